// The orientation detector: in which of the two supported positions the book
// lies, from the direction of its text lines.
//
//   BccDetectOrientation   0 (lines across), 1 (lines down) or 3 (undecided)
//
// Method. A copy reduced to about 150 dpi is turned into an edge map of the
// print (orientation_edges.cpp), which is cut into 128 x 128 blocks that each
// vote for the direction in which their edge profile shows text-line patterns
// (orientation_vote.cpp). The majority decides; a tie, and an image in which
// no block shows a pattern, is undecided.
//
// Pixel layouts. The detector weighs the first three bytes of a pixel as red,
// green and blue. A one-channel image is taken as grey as it is, and a
// four-channel image by its first three bytes (the fourth is ignored). Any
// other channel count is undecided, as are an empty image and a resolution that
// is not positive.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/bcc_alloc.h"
#include "orientation/orientation.h"
#include "orientation/orientation_steps.h"

uint8_t BccDetectOrientation(const uint8_t* pixels, uint32_t width, uint32_t height, uint8_t channels,
                             int32_t resolution, BccOrientationVotes* votes) {
  if (votes) *votes = BccOrientationVotes{0, 0};
  if (!pixels || width == 0 || height == 0 || !BccOrientationChannelsSupported(channels)) {
    return kBccUndecided;
  }
  uint32_t w2 = 0;
  uint32_t h2 = 0;
  if (!BccResampledSize(width, height, resolution, &w2, &h2) || w2 == 0 || h2 == 0) {
    return kBccUndecided;
  }
  const uint64_t count = static_cast<uint64_t>(w2) * h2;
  if (count > SIZE_MAX / channels) return kBccUndecided;
  const size_t n = static_cast<size_t>(count);

  // Every byte of both buffers is written before it is read, so neither is
  // cleared first.
  auto edge = BccTake<uint8_t>(n);
  if (!edge) return kBccUndecided;
  {
    auto reduced = BccTake<uint8_t>(n * channels);
    if (!reduced || !BccResample(pixels, reduced.get(), width, height, channels, resolution) ||
        !BccOrientationEdgeMap(reduced.get(), edge.get(), w2, h2, channels)) {
      return kBccUndecided;
    }
  }  // the reduced copy is freed before the vote
  return BccVoteOrientation(edge.get(), w2, h2, votes);
}
