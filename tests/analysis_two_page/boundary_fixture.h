// Small hand-made landmark sets for the boundary-model tests: an MBR, two side
// profiles given per absolute row, and the fold rows.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "analysis_two_page/boundary.h"
#include "analysis_two_page/landmarks.h"

struct ProfileFixture {
  BccMbr mbr{};
  std::vector<uint32_t> side[2];
  BccSideProfiles profiles{};
  BccFoldingPoints folding{};

  ProfileFixture(int32_t left, int32_t right, int32_t top, int32_t bottom) {
    mbr = BccMbr{left, right, top, bottom};
    const uint32_t rows = BccMbrRows(mbr);
    side[0].assign(rows, 0);
    side[1].assign(rows, 0);
    Bind();
  }

  void Bind() {
    profiles.Profile[0] = side[0].data();
    profiles.Profile[1] = side[1].data();
    profiles.Length = static_cast<uint32_t>(side[0].size());
  }

  /// Sets side s at every MBR row y to column(y).
  void Set(int s, const std::function<uint32_t(int32_t)>& column) {
    for (size_t i = 0; i < side[s].size(); ++i) {
      side[s][i] = column(mbr.Top + static_cast<int32_t>(i));
    }
  }

  void Fold(int32_t y0, int32_t y1) {
    folding.Y[0] = y0;
    folding.Y[1] = y1;
    folding.X[0] = static_cast<int32_t>(BccSideProfileAt(profiles, mbr, 0, y0));
    folding.X[1] = static_cast<int32_t>(BccSideProfileAt(profiles, mbr, 1, y1));
    folding.Found[0] = folding.Found[1] = 1;
  }
};

/// A boundary line with only its end points set (and a vertical slope).
inline BccBoundaryLine Ends(int32_t startX, int32_t startY, int32_t endX, int32_t endY) {
  BccBoundaryLine l{};
  l.SlopeNum = 0;
  l.SlopeDen = 1;
  l.Intercept = startX * 1024;
  l.StartX = startX;
  l.StartY = startY;
  l.EndX = endX;
  l.EndY = endY;
  l.Length = endY - startY;
  return l;
}

/// The curve's column at full-resolution row y, in the 32-bit arithmetic of
/// the record: C + ((((A * d) >> 2) * (d >> 1)) >> 17), d = y - B.
inline int32_t CurveColumn(int32_t a, int32_t b, int32_t c, int32_t y) {
  const int32_t d = bcc::s32(int64_t{y} - b);
  const int32_t p = bcc::asr(bcc::s32(int64_t{d} * a), 2);
  return bcc::s32(int64_t{c} + bcc::asr(bcc::s32(int64_t{p} * bcc::asr(d, 1)), 17));
}
