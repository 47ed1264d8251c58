// Whether the text of the deskewed frame reads upright or upside down.
//
// The book is cut into bands of columns; in each band the ink of every row
// (how far each pixel of the scan lies below its paper level) is summed.
// The x-height bands of the text lines are the runs of rows well inked
// against the band's upper decile. In upright Latin print the rows just
// above an x-height band (capitals, ascenders, dots, accents) hold clearly
// more ink than the rows just below it (descenders); upside down the
// reverse. Each line whose two sides differ clearly votes; the verdict needs
// many votes and a majority both large and unlikely by chance, else it is
// undecided (figures vote at random, symmetric strokes not at all). Runs
// too tall for print (plates, photographs) do not vote.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/bcc_cpu.h"
#include "common/bcc_pixel.h"
#include "restore/restore_internal.h"

#if BCC_CPU_DISPATCH
#include <immintrin.h>
#endif

namespace restore {

namespace {

constexpr double kBandInches = 0.3;      // width of a band of columns
constexpr double kMinInkLevels = 24.0;   // a pixel this far below its paper is ink
constexpr double kMinCorePixels = 3.0;   // an x-height band is at least this tall (the resolution may be a guess) ...
constexpr double kMaxCoreInches = 0.25;  // ... and at most this tall
constexpr double kCoreShare = 0.4;       // of the upper decile of a band's inked rows: an x-height band
constexpr double kMinTailShare = 0.08;   // the rows beyond the x-height band hold at least this share
constexpr double kLineVoteImbalance = 0.15;     // a line votes when its tails differ by this much
constexpr uint32_t kMinVotingLines = 20;        // fewer voting lines: undecided
constexpr double kClearMargin = 0.25;           // |up - down| / (up + down) needed for a verdict ...
constexpr double kMinExcess = 1.5;              // ... and |up - down| of at least this many sqrt(up + down)
                                                // (lines voting at random, as figures do, rarely reach it)
constexpr uint32_t kColumnsPerStep = 512;       // of the book's width: each step of the sampled columns ...
constexpr uint32_t kMaxColumnStep = 4;          // ... up to this many
constexpr uint32_t kBandStride = 4;             // bands taken in this stride first
constexpr uint32_t kEnoughVotes = 200;          // no further band is looked at
constexpr size_t kReachNum = 1, kReachDen = 2;  // an x-height band's ascender and descender reach, of its height
constexpr size_t kFirstBatch = 8;               // bands read together first (along the scan's rows) ...
constexpr size_t kMaxBatch = 16;                // ... and at most
constexpr uint32_t kAheadRows = 8;   // frame rows between the one read and the one fetched ahead (along rows) ...
constexpr uint32_t kLanes = 4;       // frame rows walked together
constexpr uint32_t kAheadWalk = 32;  // ... and down a column
constexpr float kNoPaper = -1e30f;   // the paper level of a cell that does not count (no sample counts there)

/// The votes of one band's profile: its x-height bands are the runs of rows
/// holding at least kCoreShare of the band's well-inked rows (their upper
/// decile); each reaches up and down by half its height, at most halfway to
/// its neighbours, for the ink of its ascenders and descenders.
void VoteBand(const double* profile, size_t h, double min_core, double max_core, UprightText* out) {
  std::vector<double> inked;
  for (size_t j = 0; j < h; ++j)
    if (profile[j] > 0) inked.push_back(profile[j]);
  if (inked.size() < 8) return;
  const size_t at = inked.size() * 9 / 10;
  std::nth_element(inked.begin(), inked.begin() + static_cast<std::ptrdiff_t>(at), inked.end());
  const double core_ink = kCoreShare * inked[at];
  struct Core {
    size_t first, last;
  };
  std::vector<Core> cores;
  for (size_t j = 0; j < h;) {
    if (profile[j] < core_ink) {
      ++j;
      continue;
    }
    size_t end = j;
    while (end + 1 < h && profile[end + 1] >= core_ink) ++end;
    cores.push_back({j, end});
    j = end + 1;
  }
  for (size_t k = 0; k < cores.size(); ++k) {
    const Core& c = cores[k];
    const double height = static_cast<double>(c.last - c.first + 1);
    if (height < min_core || height > max_core) continue;
    const size_t reach = std::max<size_t>(1, (c.last - c.first + 2) * kReachNum / kReachDen);
    const size_t up_limit = k > 0 ? (cores[k - 1].last + c.first + 1) / 2 : 0;
    const size_t down_limit = k + 1 < cores.size() ? (c.last + cores[k + 1].first) / 2 : h - 1;
    const size_t top = std::max(up_limit, c.first >= reach ? c.first - reach : 0);
    const size_t bottom = std::min(down_limit, c.last + reach);
    double above = 0, below = 0, core = 0;
    for (size_t j = top; j < c.first; ++j) above += profile[j];
    for (size_t j = c.last + 1; j <= bottom; ++j) below += profile[j];
    for (size_t j = c.first; j <= c.last; ++j) core += profile[j];
    if (above + below < kMinTailShare * core) continue;
    const double imbalance = (above - below) / (above + below);
    if (imbalance >= kLineVoteImbalance) ++out->up_lines;
    if (imbalance <= -kLineVoteImbalance) ++out->down_lines;
  }
}

#if BCC_CPU_DISPATCH
/// The ink of scan point (sx, sy) against paper level `level`: how far the
/// pixel lies below it when at least kMinInkLevels, else 0 (also outside the
/// scan, and where level is kNoPaper, which no pixel lies that far below).
inline double InkAt(const uint8_t* pixels, uint8_t channels, uint32_t sw, uint32_t sh, float level, double sx,
                    double sy) {
  if (level == kNoPaper || !(sx >= 0 && sy >= 0 && sx < sw && sy < sh)) return 0.0;
  const uint8_t* p = pixels + (size_t{static_cast<uint32_t>(sy)} * sw + static_cast<uint32_t>(sx)) * channels;
  const double d = static_cast<double>(level) - (channels == 1 ? p[0] : BccLuma(p[0], p[1], p[2]));
  return d >= kMinInkLevels ? d : 0.0;
}

/// One sampled column of a band walked down the frame's rows: each row's
/// scan point (stepped by (dsx, dsy) once it is read) and the ink added to
/// its profile; the column's paper level by plane row and each row's plane
/// row.
struct ColumnWalk {
  const uint8_t* pixels;
  uint8_t channels;
  uint32_t sw, sh, rows;
  const float* paper;
  const uint32_t* plane_row;
  double *at_x, *at_y, *profile;
  double dsx, dsy;
  bool fetch_ahead;  // the pixels kAheadWalk rows on fetched ahead, every 16th row
};

void WalkColumnRows(const ColumnWalk& w, uint32_t from, uint32_t to) {
  for (uint32_t j = from; j < to; ++j) {
    const double sx = w.at_x[j], sy = w.at_y[j];
    w.at_x[j] = sx + w.dsx;
    w.at_y[j] = sy + w.dsy;
    w.profile[j] += InkAt(w.pixels, w.channels, w.sw, w.sh, w.paper[w.plane_row[j]], sx, sy);
  }
}

/// The 4 bytes at p + at as one little-endian word.
inline int Word(const uint8_t* p, int at) {
  int v;
  std::memcpy(&v, p + at, sizeof v);
  return v;
}

/// WalkColumnRows over all rows, four rows to a vector (the same points and
/// sums: each lane does the scalar walk's operations), for one or three
/// channels and a scan of 4 bytes to 2 GiB. The pixels are loaded one by one
/// (gathers are slower here); a colour pixel as the last 3 of the 4 bytes
/// that end with it, so nothing beyond the scan is read, and a group of rows
/// reaching the scan's first pixel is walked by the scalar code.
__attribute__((target("avx2"))) void WalkColumnAvx2(const ColumnWalk& w) {
  const __m256d dsx = _mm256_set1_pd(w.dsx), dsy = _mm256_set1_pd(w.dsy), zero = _mm256_setzero_pd();
  const __m256d width = _mm256_set1_pd(w.sw), height = _mm256_set1_pd(w.sh);
  const __m256d none = _mm256_set1_pd(static_cast<double>(kNoPaper)), least = _mm256_set1_pd(kMinInkLevels);
  const __m128i sw = _mm_set1_epi32(static_cast<int>(w.sw)), byte = _mm_set1_epi32(0xff), one = _mm_set1_epi32(1);
  const __m256i even = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  const uint8_t* p = w.pixels;
  const float* paper = w.paper;
  const uint32_t end = w.rows & ~3u;
  for (uint32_t j = 0; j < end; j += 4) {
    if (w.fetch_ahead && (j & 15) == 0 && j + kAheadWalk < w.rows) {
      const double ax = w.at_x[j + kAheadWalk], ay = w.at_y[j + kAheadWalk];
      if (ax >= 0 && ay >= 0 && ax < w.sw && ay < w.sh)
        __builtin_prefetch(p + (size_t{static_cast<uint32_t>(ay)} * w.sw + static_cast<uint32_t>(ax)) * w.channels);
    }
    const __m256d x = _mm256_loadu_pd(w.at_x + j), y = _mm256_loadu_pd(w.at_y + j);
    _mm256_storeu_pd(w.at_x + j, _mm256_add_pd(x, dsx));
    _mm256_storeu_pd(w.at_y + j, _mm256_add_pd(y, dsy));
    const uint32_t* r = w.plane_row + j;
    const __m256d level = _mm256_cvtps_pd(_mm_setr_ps(paper[r[0]], paper[r[1]], paper[r[2]], paper[r[3]]));
    const __m256d inside =
        _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(x, zero, _CMP_GE_OQ), _mm256_cmp_pd(y, zero, _CMP_GE_OQ)),
                      _mm256_and_pd(_mm256_cmp_pd(x, width, _CMP_LT_OQ), _mm256_cmp_pd(y, height, _CMP_LT_OQ)));
    const __m256d counts = _mm256_and_pd(inside, _mm256_cmp_pd(level, none, _CMP_NEQ_OQ));
    if (_mm256_movemask_pd(counts) == 0) continue;
    // The pixel of each row that counts; the others read pixel 0.
    const __m128i lanes = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(counts), even));
    const __m128i at =
        _mm_and_si128(_mm_add_epi32(_mm_mullo_epi32(_mm256_cvttpd_epi32(y), sw), _mm256_cvttpd_epi32(x)), lanes);
    __m128i luma;
    if (w.channels == 1) {
      luma = _mm_setr_epi32(p[_mm_cvtsi128_si32(at)], p[_mm_extract_epi32(at, 1)], p[_mm_extract_epi32(at, 2)],
                            p[_mm_extract_epi32(at, 3)]);
    } else {
      if (_mm_movemask_ps(_mm_castsi128_ps(_mm_and_si128(lanes, _mm_cmplt_epi32(at, one)))) != 0) {
        alignas(32) double xs[4], ys[4];
        _mm256_store_pd(xs, x);
        _mm256_store_pd(ys, y);
        for (uint32_t q = 0; q < 4; ++q) w.profile[j + q] += InkAt(p, 3, w.sw, w.sh, paper[r[q]], xs[q], ys[q]);
        continue;
      }
      const __m128i from = _mm_and_si128(_mm_sub_epi32(_mm_add_epi32(_mm_add_epi32(at, at), at), one), lanes);
      const __m128i v = _mm_setr_epi32(Word(p, _mm_cvtsi128_si32(from)), Word(p, _mm_extract_epi32(from, 1)),
                                       Word(p, _mm_extract_epi32(from, 2)), Word(p, _mm_extract_epi32(from, 3)));
      const __m128i sum =
          _mm_add_epi32(_mm_add_epi32(_mm_mullo_epi32(_mm_and_si128(_mm_srli_epi32(v, 8), byte), _mm_set1_epi32(299)),
                                      _mm_mullo_epi32(_mm_and_si128(_mm_srli_epi32(v, 16), byte), _mm_set1_epi32(587))),
                        _mm_mullo_epi32(_mm_srli_epi32(v, 24), _mm_set1_epi32(114)));
      luma = _mm_srli_epi32(_mm_add_epi32(_mm_mullo_epi32(sum, _mm_set1_epi32(1048)), _mm_set1_epi32(524288)), 20);
    }
    const __m256d d = _mm256_sub_pd(level, _mm256_cvtepi32_pd(luma));
    const __m256d keep = _mm256_and_pd(counts, _mm256_cmp_pd(d, least, _CMP_GE_OQ));
    _mm256_storeu_pd(w.profile + j, _mm256_add_pd(_mm256_loadu_pd(w.profile + j), _mm256_and_pd(d, keep)));
  }
  WalkColumnRows(w, end, w.rows);
}
#endif

}  // namespace

void JudgeUprightText(const uint8_t* pixels, uint8_t channels, const RestoreFrame& frame, const RestorePlane& plane,
                      const RestoreIllumination& ill, const RestoreEdges& edges, UprightText* out) {
  *out = UprightText{};
  // The profiles are taken from the scan at up to 1/4 of the plane's cell:
  // print a few plane cells tall still shows its x-height band.
  const uint32_t f = plane.factor;
  const uint32_t step = std::max<uint32_t>(1, (f + 2) / 4);
  const uint32_t w = plane.width, rows = static_cast<uint32_t>(frame.canvas_height / step);
  if (w == 0 || plane.height == 0 || rows == 0 || !ill.has_book) return;
  const double dpi = plane.dpi * f / step;
  const uint32_t first = std::min(edges.book_first, w - 1), last = std::min(std::max(edges.book_last, first), w - 1);
  const uint32_t x0 = first * f / step,
                 x1 = std::min<uint32_t>(static_cast<uint32_t>(frame.canvas_width / step), (last + 1) * f / step);
  const uint32_t band = std::max<uint32_t>(8, static_cast<uint32_t>(std::lround(kBandInches * dpi)));
  const double min_line = kMinCorePixels, max_line = kMaxCoreInches * dpi;
  const uint32_t sw = frame.source_width, sh = frame.source_height;
  // The bands in an order spread over the book (every kBandStride-th first),
  // until enough lines have voted.
  const uint32_t bands = x1 > x0 ? (x1 - x0 + band / 2) / band : 0;
  const uint32_t per = (bands + kBandStride - 1) / kBandStride;
  std::vector<uint32_t> order;
  for (uint32_t n = 0; n < per * kBandStride; ++n) {
    const uint32_t index = (n % per) * kBandStride + n / per;
    if (index < bands) order.push_back(index);
  }
  // Columns sampled across a band: every one on a small scan, sparser on a
  // large one (its letters many pixels wide).
  const uint32_t column_step = std::clamp<uint32_t>((x1 - x0) / kColumnsPerStep, 1, kMaxColumnStep);
  const double dX = double(step) * column_step;
  const double dsx = frame.ax * dX, dsy = frame.ay * dX;
  // A band's sampled columns: their plane columns; the first one's frame X.
  std::vector<uint32_t> cells;
  const auto band_cells = [&](uint32_t index, std::vector<uint32_t>* to) {
    const uint32_t b0 = x0 + index * band;
    const uint32_t b1 = std::min(x1, b0 + band);
    for (uint32_t i = b0; i < b1; i += column_step)
      to->push_back(std::min(plane.width - 1, static_cast<uint32_t>((i + 0.5) * step / f)));
    return (b0 + 0.5) * step;
  };
  // One sample: the ink of the scan point (sx, sy) against the paper of
  // plane cell `cell`, 0 where it does not count.
  const auto ink = [&](size_t cell, double sx, double sy) {
    if (plane.void_mask[cell] || edges.background[cell] || !(sx >= 0 && sy >= 0 && sx < sw && sy < sh)) return 0.0;
    const uint8_t* p = pixels + (size_t{static_cast<uint32_t>(sy)} * sw + static_cast<uint32_t>(sx)) * channels;
    const double d = static_cast<double>(ill.paper[cell]) - (channels == 1 ? p[0] : BccLuma(p[0], p[1], p[2]));
    return d >= kMinInkLevels ? d : 0.0;
  };
  std::vector<uint32_t> plane_row(rows);
  std::vector<size_t> row_of(rows);
  for (uint32_t j = 0; j < rows; ++j) {
    plane_row[j] = std::min(plane.height - 1, static_cast<uint32_t>((j + 0.5) * step / f));
    row_of[j] = size_t{plane_row[j]} * plane.width;
  }
  // A frame turned by about a quarter turn: its rows run along the scan's
  // columns, and its columns along the scan's rows.
  if (std::fabs(frame.ay) > std::fabs(frame.ax)) {
    // Walk each sampled column down the frame's rows, which runs along the
    // scan's rows. Each row keeps its own scan point, stepped once per
    // column, so the points are those of a walk along the row.
    std::vector<double> profile(rows), at_x(rows), at_y(rows);
#if BCC_CPU_DISPATCH
    // With AVX2 each column's paper levels are gathered first, by plane row
    // (kNoPaper where the cell's samples do not count).
    const auto paper_of = [&](size_t cell) {
      return plane.void_mask[cell] || edges.background[cell] ? kNoPaper : ill.paper[cell];
    };
    const size_t scan_bytes = size_t{sw} * sh * channels;
    const bool avx2 =
        BccCpuHasAvx2() && (channels == 1 || channels == 3) && scan_bytes >= 4 && scan_bytes <= size_t{INT32_MAX};
    const uint32_t plane_rows = plane_row[rows - 1] + 1;
    std::vector<float> column_paper(avx2 ? plane_rows : 0);
    // A colour walk crossing scan rows waits on memory: its pixels are
    // fetched ahead (grey and straight walks gain nothing from it).
    const bool fetch_ahead = channels == 3 && std::fabs(frame.by) * frame.canvas_height >= 1;
    const ColumnWalk walk{
        pixels,      channels,       sw,  sh,  rows,       column_paper.data(), plane_row.data(), at_x.data(),
        at_y.data(), profile.data(), dsx, dsy, fetch_ahead};
#endif
    for (size_t n = 0; n < order.size() && out->up_lines + out->down_lines < kEnoughVotes; ++n) {
      cells.clear();
      const double X0 = band_cells(order[n], &cells);
      std::fill(profile.begin(), profile.end(), 0.0);
      for (uint32_t j = 0; j < rows; ++j) frame.ToSource(X0, (j + 0.5) * step, &at_x[j], &at_y[j]);
      for (const uint32_t c : cells) {
#if BCC_CPU_DISPATCH
        if (avx2) {
          for (uint32_t r = 0; r < plane_rows; ++r) column_paper[r] = paper_of(size_t{r} * plane.width + c);
          WalkColumnAvx2(walk);
          continue;
        }
#endif
        for (uint32_t j = 0; j < rows; ++j) {
          const double sx = at_x[j], sy = at_y[j];
          at_x[j] = sx + dsx;
          at_y[j] = sy + dsy;
          // ink(cell, sx, sy) written out, added only where it counts (a
          // tenth faster than through the lambda).
          const size_t cell = row_of[j] + c;
          if (plane.void_mask[cell] || edges.background[cell] || !(sx >= 0 && sy >= 0 && sx < sw && sy < sh)) continue;
          const uint8_t* p = pixels + (size_t{static_cast<uint32_t>(sy)} * sw + static_cast<uint32_t>(sx)) * channels;
          const double d = static_cast<double>(ill.paper[cell]) - (channels == 1 ? p[0] : BccLuma(p[0], p[1], p[2]));
          if (d >= kMinInkLevels) profile[j] += d;
        }
      }
      VoteBand(profile.data(), rows, min_line, max_line, out);
    }
  } else {
    // Along the scan's rows: the bands are taken several at a time, each
    // frame row of all of them in one walk over its scan row (the scan is
    // read once per batch, in order, instead of once per band). A batch is
    // as many bands as are likely still needed at the votes seen so far.
    const size_t scan_bytes = size_t{sw} * sh * channels;
    std::vector<double> profiles;
    std::vector<uint32_t> batch_at;  // the batch's bands, left to right: their first cell ...
    std::vector<double> batch_x;     // ... and first frame X
    size_t next = 0;
    while (next < order.size() && out->up_lines + out->down_lines < kEnoughVotes) {
      const uint32_t votes = out->up_lines + out->down_lines;
      size_t take = next == 0 || votes == 0 ? kFirstBatch : (size_t{kEnoughVotes - votes} * next + votes - 1) / votes;
      take = std::clamp<size_t>(take, 1, std::min(kMaxBatch, order.size() - next));
      std::vector<uint32_t> members(order.begin() + static_cast<std::ptrdiff_t>(next),
                                    order.begin() + static_cast<std::ptrdiff_t>(next + take));
      std::sort(members.begin(), members.end());
      cells.clear();
      batch_at.clear();
      batch_x.clear();
      for (const uint32_t index : members) {
        batch_at.push_back(static_cast<uint32_t>(cells.size()));
        batch_x.push_back(band_cells(index, &cells));
      }
      batch_at.push_back(static_cast<uint32_t>(cells.size()));
      profiles.assign(take * rows, 0.0);
      // Rows L at a time, so that their walks (each a chain of additions)
      // overlap; each row's points and sum are those of its own walk.
      const auto walk_rows = [&](uint32_t j, auto lanes) {
        constexpr uint32_t L = decltype(lanes)::value;
        for (size_t m = 0; m < take; ++m) {
          const size_t span = size_t{batch_at[m + 1] - batch_at[m]} * column_step * step * channels;
          double sx[L], sy[L], sum[L];
          for (uint32_t q = 0; q < L; ++q) {
            // The scan row read kAheadRows rows further on, fetched ahead.
            frame.ToSource(batch_x[m], (j + q + kAheadRows + 0.5) * step, &sx[q], &sy[q]);
            if (sx[q] >= 0 && sy[q] >= 0 && sx[q] < sw && sy[q] < sh) {
              const size_t from = (size_t{static_cast<uint32_t>(sy[q])} * sw + static_cast<uint32_t>(sx[q])) * channels;
              for (size_t o = from; o < std::min(from + span, scan_bytes); o += 64) __builtin_prefetch(pixels + o);
            }
            frame.ToSource(batch_x[m], (j + q + 0.5) * step, &sx[q], &sy[q]);
            sum[q] = 0;
          }
          for (uint32_t k = batch_at[m]; k < batch_at[m + 1]; ++k) {
            const uint32_t c = cells[k];
            for (uint32_t q = 0; q < L; ++q) {
              sum[q] += ink(row_of[j + q] + c, sx[q], sy[q]);
              sx[q] += dsx;
              sy[q] += dsy;
            }
          }
          for (uint32_t q = 0; q < L; ++q) profiles[m * rows + j + q] = sum[q];
        }
      };
      uint32_t j = 0;
      for (; j + kLanes <= rows; j += kLanes) walk_rows(j, std::integral_constant<uint32_t, kLanes>{});
      for (; j < rows; ++j) walk_rows(j, std::integral_constant<uint32_t, 1>{});
      for (size_t n = next; n < next + take && out->up_lines + out->down_lines < kEnoughVotes; ++n) {
        const size_t m =
            static_cast<size_t>(std::lower_bound(members.begin(), members.end(), order[n]) - members.begin());
        VoteBand(profiles.data() + m * rows, rows, min_line, max_line, out);
      }
      next += take;
    }
  }
  const uint32_t votes = out->up_lines + out->down_lines;
  if (votes == 0) return;
  out->margin = (double(out->up_lines) - double(out->down_lines)) / votes;
  const double excess = std::fabs(double(out->up_lines) - double(out->down_lines));
  if (votes < kMinVotingLines || std::fabs(out->margin) < kClearMargin ||
      excess < kMinExcess * std::sqrt(double(votes)))
    return;
  out->verdict = out->margin > 0 ? BCC_READING_UPRIGHT : BCC_READING_UPSIDE_DOWN;
}

}  // namespace restore
