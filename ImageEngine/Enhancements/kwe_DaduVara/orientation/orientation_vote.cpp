// The block vote of the orientation detector.
//
//   BccCountEdgePixels    edge pixels per row and per column of one block
//   BccCountLinePatterns  text-line patterns in one profile
//   BccVoteOrientation    one vote per block, the majority decides
//
// Method. The edge map is cut into blocks of 128 x 128 pixels (smaller at the
// right and bottom). In a block whose text lines run across, the row profile
// (edge pixels per row) rises over each line of letters and drops in the gaps
// between lines, while the column profile stays level; lines running down give
// the reverse. A small state machine counts such rise-and-drop patterns in each
// profile, and the block votes for the profile with more of them. Blocks with
// no pattern in either profile (margins, pictures, bare paper) do not vote.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "orientation/orientation_steps.h"
#include "common/row_loops.h"

namespace {

/// Profile classes of the line-pattern state machine.
constexpr uint8_t kLowBelow = 5;     ///< counts under 5: a gap between lines
constexpr uint8_t kHighAbove = 8;    ///< counts over 8: a row through the letters
constexpr int32_t kLineRun = 10;     ///< high values needed to enter a line
constexpr int32_t kMinSpan = 10;     ///< a pattern must end more than this after its gap
constexpr int32_t kStrongLine = 10;  ///< middle above the mean by more than this doubles

enum State { kIdle = 0, kGapSeen = 1, kInGap = 2, kInLine = 3 };

/// Adds the edge pixels of one block row to the column profile and returns
/// their number, in chunks (see row_loops.h).
BCC_ROW_FUNCTION uint8_t CountRow(const uint8_t* __restrict row, uint8_t* __restrict columns, size_t bw) {
  uint32_t inRow = 0;
  size_t x = 0;
  for (; x + kBccRowChunk <= bw; x += kBccRowChunk) {
    for (size_t t = 0; t < kBccRowChunk; ++t) {
      const uint8_t edge = row[x + t] == kBccOrientationEdge ? 1 : 0;
      inRow += edge;
      columns[x + t] = static_cast<uint8_t>(columns[x + t] + edge);
    }
  }
  for (; x < bw; ++x) {
    const uint8_t edge = row[x] == kBccOrientationEdge ? 1 : 0;
    inRow += edge;
    columns[x] = static_cast<uint8_t>(columns[x] + edge);
  }
  return static_cast<uint8_t>(inRow);  // at most 128
}

}  // namespace

bool BccCountEdgePixels(const uint8_t* block, uint8_t* rowProfile, uint8_t* columnProfile, uint32_t bw, uint32_t bh) {
  if (bw > kBccOrientationBlock || bh > kBccOrientationBlock) return false;
  if (bh > 0) std::memset(rowProfile, 0, bh);
  if (bw > 0) std::memset(columnProfile, 0, bw);
  for (uint32_t y = 0; y < bh; ++y) {
    rowProfile[y] = CountRow(block + static_cast<size_t>(y) * bw, columnProfile, bw);
  }
  return true;
}

uint32_t BccCountLinePatterns(const uint8_t* profile, uint32_t length) {
  if (!profile || length < 5) return 0;
  int32_t state = kIdle;
  int32_t lowRun = 0;
  int32_t highRun = 0;
  int32_t start = 0;
  uint32_t count = 0;
  int32_t bestMiddle = 0;
  int64_t sum = 0;
  const int32_t last = static_cast<int32_t>(length > INT32_MAX ? INT32_MAX : length) - 3;
  for (int32_t i = 2; i <= last; ++i) {
    const uint8_t v = profile[i];
    sum += v;
    const bool low = v < kLowBelow;
    const bool high = v > kHighAbove;
    switch (state) {
      case kIdle:
        lowRun = 0;
        highRun = 0;
        if (low) state = kGapSeen;
        break;
      case kGapSeen:
        if (low) {
          if (++lowRun >= 2) {
            start = i;
            state = kInGap;
          }
        } else if (++highRun >= 2) {
          state = kIdle;
        }
        break;
      case kInGap:
        if (low) {
          ++lowRun;
          if (highRun < 2) {
            start = i;
          } else {
            state = kIdle;
          }
        } else if (high) {
          if (++highRun >= kLineRun) {
            lowRun = 0;
            state = kInLine;
          }
        }
        break;
      case kInLine:
        if (low && ++lowRun >= 2) {
          state = kIdle;
          if (i - start > kMinSpan) {
            ++count;
            const int32_t middle = (start + i) / 2;
            if (profile[middle] > bestMiddle) bestMiddle = profile[middle];
          }
        }
        break;
      default: break;
    }
  }
  if (count != 0 && bestMiddle - sum / static_cast<int64_t>(length) > kStrongLine) count *= 2;
  return count;
}

uint8_t BccVoteOrientation(const uint8_t* edge, uint32_t w2, uint32_t h2, BccOrientationVotes* votes) {
  uint32_t across = 0;
  uint32_t down = 0;
  if (edge) {
    uint8_t block[kBccOrientationBlock * kBccOrientationBlock];
    uint8_t rowProfile[kBccOrientationBlock];
    uint8_t columnProfile[kBccOrientationBlock];
    const size_t stride = w2;
    // 64-bit block origins: the step past the last block cannot wrap.
    for (uint64_t by = 0; by < h2; by += kBccOrientationBlock) {
      const uint32_t bh = static_cast<uint32_t>(h2 - by < kBccOrientationBlock ? h2 - by : kBccOrientationBlock);
      for (uint64_t bx = 0; bx < w2; bx += kBccOrientationBlock) {
        const uint32_t bw = static_cast<uint32_t>(w2 - bx < kBccOrientationBlock ? w2 - bx : kBccOrientationBlock);
        for (uint32_t y = 0; y < bh; ++y) {
          std::memcpy(block + static_cast<size_t>(y) * bw, edge + static_cast<size_t>((by + y) * stride + bx), bw);
        }
        BccCountEdgePixels(block, rowProfile, columnProfile, bw, bh);
        const uint32_t r1 = BccCountLinePatterns(rowProfile, bh);
        const uint32_t r2 = BccCountLinePatterns(columnProfile, bw);
        if (r2 < r1) {
          ++across;
        } else if (r1 + r2 != 0) {
          ++down;
        }
      }
    }
  }
  if (votes) *votes = BccOrientationVotes{across, down};
  if (down > across) return kBccLinesDown;
  if (across > down) return kBccLinesAcross;
  return kBccUndecided;
}
