// Edge profiles, the line-pattern state machine and the block vote.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "orientation/orientation_steps.h"

namespace {

constexpr uint8_t E = kBccOrientationEdge;
using Profile = std::vector<uint8_t>;

/// A profile of length n, all 0, with the runs {first, last, value} filled in.
Profile Make(uint32_t n, std::initializer_list<std::pair<std::pair<uint32_t, uint32_t>, uint8_t>> runs) {
  Profile p(n, 0);
  for (const auto& r : runs) {
    for (uint32_t i = r.first.first; i <= r.first.second; ++i) p[i] = r.second;
  }
  return p;
}

uint32_t Count(const Profile& p) { return BccCountLinePatterns(p.data(), static_cast<uint32_t>(p.size())); }

TEST(OrientationLinePatterns, OneGapLineGap) {
  // Low at 2..4 (the gap; the line starts at 4), high at 5..14, low again at
  // 15 and 16 (the close, 12 positions after the start). Middle (4 + 16) / 2 = 10.
  const Profile plain = Make(24, {{{5, 14}, 9}});
  EXPECT_EQ(Count(plain), 1u);  // 9 - 90 / 24 = 6: not doubled

  Profile strong = plain;
  strong[10] = 20;  // 20 - 101 / 24 = 16 > 10: doubled
  EXPECT_EQ(Count(strong), 2u);

  Profile edge = plain;
  edge[10] = 14;  // 14 - 95 / 24 = 11 > 10: doubled
  EXPECT_EQ(Count(edge), 2u);
  edge[10] = 13;  // 13 - 94 / 24 = 10: not doubled
  EXPECT_EQ(Count(edge), 1u);

  // Positions 0, 1 and the last two are outside the sum but inside the divisor.
  Profile ends = strong;
  ends[0] = ends[1] = ends[22] = ends[23] = 255;
  EXPECT_EQ(Count(ends), 2u);
  ends[21] = 255;  // inside: 20 - 356 / 24 = 6
  EXPECT_EQ(Count(ends), 1u);
}

TEST(OrientationLinePatterns, StateMachineCases) {
  struct Case {
    const char* what;
    Profile profile;
    uint32_t patterns;
  };
  const Case cases[] = {
      {"flat low", Profile(40, 0), 0},
      {"flat high", Profile(40, 30), 0},
      {"nine highs do not make a line", Make(24, {{{5, 13}, 9}}), 0},
      {"no closing gap", Make(24, {{{5, 21}, 9}}), 0},
      {"one low does not close", Make(30, {{{5, 14}, 9}, {{16, 27}, 9}}), 0},
      {"middle values do not add to the high run", Make(26, {{{5, 9}, 9}, {{10, 11}, 6}, {{12, 16}, 9}}), 1},
      {"middle values do not close a line", Make(24, {{{5, 14}, 9}, {{15, 16}, 6}}), 1},
      {"middle values in the gap are not lows", Make(30, {{{5, 14}, 9}, {{15, 16}, 6}, {{17, 17}, 0}, {{18, 27}, 9}}),
       0},
      {"one non-low inside the gap is allowed", Make(24, {{{3, 3}, 30}, {{6, 15}, 9}}), 1},
      {"two non-lows break the gap", Make(24, {{{3, 4}, 6}, {{7, 16}, 9}}), 0},
      {"a gap needs three lows", Make(24, {{{2, 2}, 30}, {{5, 14}, 9}}), 0},
      // A high before the last gap value carries into the high run: nine more suffice.
      {"carried high", Make(24, {{{5, 5}, 9}, {{7, 15}, 9}}), 1},
      // Two highs then a low in the gap start over.
      {"two highs then a low start over", Make(26, {{{5, 6}, 9}, {{8, 17}, 9}}), 0},
      {"two lines", Make(48, {{{5, 14}, 9}, {{20, 31}, 9}}), 2},
      {"two strong lines", Make(48, {{{5, 14}, 40}, {{20, 31}, 40}}), 4},
      {"shorter than 5", Make(4, {}), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Count(c.profile), c.patterns) << c.what;
  EXPECT_EQ(BccCountLinePatterns(nullptr, 0), 0u);
  EXPECT_EQ(BccCountLinePatterns(Profile(1, 0).data(), 0), 0u);
}

TEST(OrientationEdgePixels, CountsOnly200AndClearsFirst) {
  const uint8_t block[3 * 2] = {E, 0, 199, E, 255, E};
  uint8_t rows[2] = {77, 77};
  uint8_t cols[3] = {77, 77, 77};
  ASSERT_TRUE(BccCountEdgePixels(block, rows, cols, 3, 2));
  EXPECT_EQ((Profile(rows, rows + 2)), (Profile{1, 2}));
  EXPECT_EQ((Profile(cols, cols + 3)), (Profile{2, 0, 1}));

  // Every block width, with a pattern that is not symmetric, against a plain count.
  for (uint32_t bw = 1; bw <= 128; bw += 9) {
    std::vector<uint8_t> b(static_cast<size_t>(bw) * 5);
    for (size_t k = 0; k < b.size(); ++k) b[k] = (k * 7 + k / 3) % 5 == 0 ? E : static_cast<uint8_t>(k % 3);
    Profile r(5), k(bw), wantRows(5, 0), wantCols(bw, 0);
    for (uint32_t y = 0; y < 5; ++y) {
      for (uint32_t x = 0; x < bw; ++x) {
        if (b[y * bw + x] == E) {
          ++wantRows[y];
          ++wantCols[x];
        }
      }
    }
    ASSERT_TRUE(BccCountEdgePixels(b.data(), r.data(), k.data(), bw, 5));
    EXPECT_EQ(r, wantRows) << bw;
    EXPECT_EQ(k, wantCols) << bw;
  }

  std::vector<uint8_t> full(128 * 128, E);
  Profile r(128), k(128);
  ASSERT_TRUE(BccCountEdgePixels(full.data(), r.data(), k.data(), 128, 128));
  EXPECT_EQ(r, Profile(128, 128));
  EXPECT_FALSE(BccCountEdgePixels(full.data(), r.data(), k.data(), 129, 1));
}

/// An edge map of w x h with horizontal bars of edge pixels: rows [top, top + 10)
/// every pitch rows, across columns [left, right).
std::vector<uint8_t> Bars(uint32_t w, uint32_t h, uint32_t left, uint32_t right, uint32_t pitch) {
  std::vector<uint8_t> map(static_cast<size_t>(w) * h, 0);
  for (uint32_t y = 8; y + 12 < h; y += pitch) {
    for (uint32_t t = 0; t < 10; ++t) {
      for (uint32_t x = left; x < right; ++x) map[(y + t) * w + x] = E;
    }
  }
  return map;
}

std::vector<uint8_t> Transpose(const std::vector<uint8_t>& m, uint32_t w, uint32_t h) {
  std::vector<uint8_t> t(m.size());
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) t[x * h + y] = m[y * w + x];
  }
  return t;
}

TEST(OrientationVote, DirectionOfTheBars) {
  // 256 x 128: two blocks, each with bars across (row patterns, flat columns).
  const std::vector<uint8_t> across = Bars(256, 128, 0, 256, 24);
  BccOrientationVotes votes{};
  EXPECT_EQ(BccVoteOrientation(across.data(), 256, 128, &votes), 0);
  EXPECT_EQ(votes.LinesAcross, 2u);
  EXPECT_EQ(votes.LinesDown, 0u);

  const std::vector<uint8_t> down = Transpose(across, 256, 128);
  EXPECT_EQ(BccVoteOrientation(down.data(), 128, 256, &votes), 1);
  EXPECT_EQ(votes.LinesAcross, 0u);
  EXPECT_EQ(votes.LinesDown, 2u);
}

TEST(OrientationVote, EmptyTiesAndPartialBlocks) {
  BccOrientationVotes votes{9, 9};
  const std::vector<uint8_t> empty(300 * 200, 0);
  EXPECT_EQ(BccVoteOrientation(empty.data(), 300, 200, &votes), 3);
  EXPECT_EQ(votes.LinesAcross, 0u);
  EXPECT_EQ(votes.LinesDown, 0u);
  EXPECT_EQ(BccVoteOrientation(nullptr, 0, 0, &votes), 3);
  EXPECT_EQ(BccVoteOrientation(empty.data(), 1, 1), 3);

  // A 10 x 10 square of edges: one pattern in each profile (10 - 100 / 128 = 10,
  // not doubled). The tie goes to lines down.
  std::vector<uint8_t> square(128 * 128, 0);
  for (uint32_t y = 40; y < 50; ++y) {
    for (uint32_t x = 40; x < 50; ++x) square[y * 128 + x] = E;
  }
  uint8_t rows[128], cols[128];
  ASSERT_TRUE(BccCountEdgePixels(square.data(), rows, cols, 128, 128));
  ASSERT_EQ(BccCountLinePatterns(rows, 128), 1u);
  ASSERT_EQ(BccCountLinePatterns(cols, 128), 1u);
  EXPECT_EQ(BccVoteOrientation(square.data(), 128, 128, &votes), 1);
  EXPECT_EQ(votes.LinesDown, 1u);

  // One block across and one down: a tie of votes is undecided.
  std::vector<uint8_t> mixed(256 * 128, 0);
  const std::vector<uint8_t> bars = Bars(128, 128, 0, 128, 24);
  const std::vector<uint8_t> columns = Transpose(bars, 128, 128);
  for (uint32_t y = 0; y < 128; ++y) {
    for (uint32_t x = 0; x < 128; ++x) {
      mixed[y * 256 + x] = bars[y * 128 + x];
      mixed[y * 256 + 128 + x] = columns[y * 128 + x];
    }
  }
  EXPECT_EQ(BccVoteOrientation(mixed.data(), 256, 128, &votes), 3);
  EXPECT_EQ(votes.LinesAcross, 1u);
  EXPECT_EQ(votes.LinesDown, 1u);

  // The bottom row of blocks is 4 rows high: its row profile has no scan range,
  // and its columns are at most 4, so it does not vote.
  const std::vector<uint8_t> tall = Bars(128, 132, 0, 128, 24);
  std::vector<uint8_t> withStrip = tall;
  for (uint32_t x = 0; x < 128; ++x) withStrip[131 * 128 + x] = E;
  EXPECT_EQ(BccVoteOrientation(withStrip.data(), 128, 132, &votes), 0);
  EXPECT_EQ(votes.LinesAcross, 1u);
  EXPECT_EQ(votes.LinesDown, 0u);
}

}  // namespace
