// The classic two-page analysis' fold, the restoration's last fallback.
//
//   UprightTransposeToScan   where a reduced pixel of the upright scan's transpose lies in the reduced scan
//   FindClassicFold          the classic fold mapped into the deskewed frame, kept when it is plausible
//
// A spread whose fold shows no shadow valley, no notch of the edges and no
// blank band (a camera's even light, text running close to the gutter) may
// still be split by the classic analysis' own cues: the notch of its side
// profiles, the dip of its shadow profiles and its blocks of horizontal
// edges. That analysis sees an upright book as the classic path does: the
// reduced scan turned upright and transposed, so that the fold runs across
// it. Its fold points are mapped back through the reduced scan's cells into
// the deskewed frame. The fold is kept only inside the middle third of the
// book with paper on both sides; it is moved, within kFoldSnapInches, to the
// column with the least print, and refused when that column still runs
// through print, so that no page's text is cut.
//
// The classic analysis keeps state of its own between its steps: like the
// classic path, one restoration at a time per process.
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "analysis_two_page/analysis_two_page.h"
#include "analysis_two_page/two_page_trace.h"
#include "common/page_setting.h"
#include "pipeline/pipeline.h"
#include "restore/restore_internal.h"

namespace restore {

namespace {

constexpr double kPrintShare = 0.25;       // the fold's column has at most this share of a printed column's print
constexpr double kPaperBeside = 0.5;       // inches beside the fold whose paper level is checked
constexpr double kPaperBesideShare = 0.6;  // ... at least this share of the scan's paper level
constexpr double kMaxTiltInches = 0.5;     // the fold's two ends apart by at most this much across it

/// The median of the positive values (0 when there are none).
double MedianOfPositive(const std::vector<double>& values) {
  std::vector<double> sorted;
  for (double v : values)
    if (v > 0) sorted.push_back(v);
  if (sorted.empty()) return 0;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
  return sorted[sorted.size() / 2];
}

}  // namespace

void UprightTransposeToScan(uint8_t quarter, uint32_t rw, uint32_t rh, uint32_t tx, uint32_t ty, uint32_t* sx,
                            uint32_t* sy) {
  // Transposed: column u of the upright scan is row ty, its row v column tx.
  const uint32_t u = ty, v = tx;
  switch (quarter & 3u) {
    case 0:
      *sx = u;
      *sy = v;
      break;
    case 1:
      *sx = v;
      *sy = rh - 1 - u;
      break;
    case 2:
      *sx = rw - 1 - u;
      *sy = rh - 1 - v;
      break;
    default:
      *sx = rw - 1 - v;
      *sy = u;
      break;
  }
}

bool FindClassicFold(const uint8_t* pixels, uint32_t width, uint32_t height, uint8_t channels, int32_t resolution,
                     const RestoreFrame& frame, const RestorePlane& plane, const RestoreIllumination& ill,
                     const RestoreEdges& edges, double* fold) {
  if (!ill.has_book || edges.book_last < edges.book_first + 16) return false;
  const uint8_t quarter = frame.quarter_turns & 3u;
  const bool turned = (quarter & 1u) != 0;
  // The classic path's input: the upright book transposed.
  const uint32_t tw = turned ? width : height, th = turned ? height : width;
  if (BccCheckPipelineInput(tw, th, channels, resolution) != BCC_INPUT_OK) return false;
  const auto f = static_cast<uint32_t>(resolution / 75);
  const uint32_t rw = (width + f - 1) / f, rh = (height + f - 1) / f;
  const uint32_t trw = turned ? rw : rh, trh = turned ? rh : rw;
  BccTwoPageTrace trace;
  try {
    std::vector<uint8_t> scan(size_t{rw} * rh * channels), turned_scan(scan.size());
    BccReduceImage(pixels, scan.data(), width, height, channels, static_cast<uint8_t>(f));
    for (uint32_t ty = 0; ty < trh; ++ty)
      for (uint32_t tx = 0; tx < trw; ++tx) {
        uint32_t sx, sy;
        UprightTransposeToScan(quarter, rw, rh, tx, ty, &sx, &sy);
        const uint8_t* from = scan.data() + (size_t{sy} * rw + sx) * channels;
        std::copy(from, from + channels, turned_scan.data() + (size_t{ty} * trw + tx) * channels);
      }
    std::vector<uint8_t> profile1(trh), profile2(trh);
    BccPageSetting setting{};
    BccPreparePageSetting(&setting, tw, th, 1, profile1.data(), profile2.data());
    BccAnalyzeTwoPage(turned_scan.data(), trw, trh, channels, &setting, resolution, &trace, false);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const BccFoldingPoints& points = trace.BccFoldingPoints;
  // Found at both ends of the book: a fold found at one end only is copied
  // to the other and is, as often as not, a gap between lines.
  if (trace.Fallback || points.Found[0] == 0 || points.Found[1] == 0) return false;

  // Both ends of the fold, through their cells of the reduced scan, into
  // the deskewed frame.
  double X[2];
  for (int k = 0; k < 2; ++k) {
    const auto tx = static_cast<uint32_t>(std::clamp<int64_t>(points.X[k], 0, int64_t{trw} - 1));
    const auto ty = static_cast<uint32_t>(std::clamp<int64_t>(points.Y[k], 0, int64_t{trh} - 1));
    uint32_t sx, sy;
    UprightTransposeToScan(quarter, rw, rh, tx, ty, &sx, &sy);
    double Y;
    frame.FromSource(std::min<double>(width, (sx + 0.5) * f), std::min<double>(height, (sy + 0.5) * f), &X[k], &Y);
  }
  if (std::fabs(X[0] - X[1]) > kMaxTiltInches * plane.dpi * plane.factor) return false;
  const double at = (X[0] + X[1]) / 2 / plane.factor;

  // Inside the middle third of the book.
  const double first = edges.book_first, end = edges.book_last + 1.0, third = (end - first) / 3;
  if (at < first + third || at > end - third) return false;

  // Paper on both sides.
  const auto beside = static_cast<int64_t>(std::ceil(kPaperBeside * plane.dpi));
  const auto column = static_cast<int64_t>(at);
  const auto level = [&](int64_t from, int64_t to) {
    std::vector<double> levels;
    for (int64_t i = std::max<int64_t>(from, edges.book_first); i < std::min<int64_t>(to, int64_t{edges.book_last} + 1);
         ++i)
      levels.push_back(ill.column_level[size_t(i)]);
    return MedianOfPositive(levels);
  };
  const double paper = kPaperBesideShare * ill.global_level;
  if (level(column - beside, column) < paper || level(column + 1, column + 1 + beside) < paper) return false;

  // Where the fold crosses the least print nearby; refused through print.
  const std::vector<double> print = PrintPerColumn(plane, edges);
  const double printed = PrintedColumnLevel(print, edges);
  const auto snap = static_cast<int64_t>(std::ceil(kFoldSnapInches * plane.dpi));
  int64_t best = column;
  for (int64_t d = 1; d <= snap; ++d)
    for (int64_t i : {column - d, column + d})
      if (i >= int64_t{edges.book_first} && i <= int64_t{edges.book_last} && print[size_t(i)] < print[size_t(best)])
        best = i;
  if (print[size_t(best)] > kPrintShare * printed) return false;
  *fold = best == column ? at : double(best) + 0.5;
  return true;
}

}  // namespace restore
