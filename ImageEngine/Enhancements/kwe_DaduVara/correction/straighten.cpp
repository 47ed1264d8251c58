// BccStraightenPageEdges: the page-edge straightening of the two-page path.
//
// Works on the RGB image after the shadow correction. Everything outside the
// outline of the book becomes white. In the rows where the outline curves in
// toward the fold (the curve zone of each side), each half of the row is
// stretched outward from the centre column c of the MBR toward the straight
// line L that the page edge follows away from the fold: the left half maps the
// destination columns L .. c - 1 onto the source columns left .. c - 1, the
// right half the destination columns c .. L onto the source columns c .. right.
// The source column s is stepped along with an error term, as a line is
// drawn, so that it advances by n / d per column; whole pixels are taken from
// the nearest source column, and content only ever moves outward (away from
// c), never inward. Destination columns between the line and the curve stay
// white, because the outline test uses the curved outline.
//
// Notes:
//  1. Each pixel is copied or whitened in all its channels (1, 3 or 4).
//  2. A row reads the source along that row only; a source column past the
//     right edge of the image gives white.
//  3. The resolution is not used.
#include <algorithm>
#include <cstring>

#include "common/bcc_int.h"
#include "correction/correction.h"
#include "correction/outline.h"

using bcc::s32;
using bcc::trunc_div;

namespace {

constexpr uint8_t kWhite = 255;

/// One half of a row: its columns [begin, end), whether it lies in the curve
/// zone, and the straight piece L of its quadrant at the row.
struct Half {
  uint32_t begin;
  uint32_t end;
  bool curve_zone;
  uint32_t line;
};

/// The source column and error term of a stretch, stepped column by column.
struct Stretch {
  uint32_t s = 0;
  int32_t e = 0;
  int32_t n = 0;
  int32_t d = 0;

  /// Start of a stretch of d destination columns over n source columns, at
  /// source column `first`.
  void Start(uint32_t first, int32_t d_columns, int32_t n_columns) {
    d = d_columns;
    n = n_columns;
    s = first;
    e = s32(int64_t{n} - trunc_div(s32(int64_t{d} + 1), 2));
  }
  /// The next column of the stretch.
  void Advance() {
    e = e >= 0 ? s32(int64_t{e} + n - d) : s32(int64_t{e} + n);
    if (e >= 0) ++s;
  }
};

class RowWriter {
 public:
  RowWriter(const uint8_t* src, uint8_t* dst, uint32_t width, uint8_t channels, BccSpan span)
      : src_(src), dst_(dst), width_(width), channels_(channels), span_(span) {}

  /// Destination column x shows source column s, or white when s lies past the
  /// image or x outside the outline.
  void Put(uint32_t x, uint32_t s) const {
    uint8_t* out = dst_ + size_t{x} * channels_;
    if (s >= width_ || x < span_.Left || x >= span_.Right) {
      std::memset(out, kWhite, channels_);
      return;
    }
    const uint8_t* in = src_ + size_t{s} * channels_;
    if (channels_ == 3) {  // the usual RGB pixel, without a call per pixel
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
    } else {
      std::memcpy(out, in, channels_);
    }
  }

  /// Columns [begin, end) without a stretch: copied inside the outline, white outside.
  void Plain(uint32_t begin, uint32_t end) const {
    if (begin >= end) return;
    const uint32_t in_begin = std::clamp(span_.Left, begin, end);
    const uint32_t in_end = std::clamp(span_.Right, in_begin, end);
    const size_t c = channels_;
    std::memset(dst_ + begin * c, kWhite, (in_begin - begin) * c);
    std::memcpy(dst_ + in_begin * c, src_ + in_begin * c, (in_end - in_begin) * c);
    std::memset(dst_ + in_end * c, kWhite, (end - in_end) * c);
  }

  /// Left half of a curve-zone row: the stretch runs from x = L to c - 1.
  void LeftHalf(const Half& h, uint32_t centre) const {
    Stretch st;
    for (uint32_t x = h.begin; x < h.end; ++x) {
      uint32_t s = x;
      if (x >= h.line) {
        if (x == h.line) {
          st.Start(span_.Left, s32(int64_t{centre} - h.line), s32(int64_t{centre} - span_.Left));
        } else {
          st.Advance();
        }
        s = st.s;
      }
      if (s < x) s = x;  // outward only
      Put(x, s);
    }
  }

  /// Right half of a curve-zone row: the stretch runs from x = c to L.
  void RightHalf(const Half& h, uint32_t centre) const {
    Stretch st;
    for (uint32_t x = h.begin; x < h.end; ++x) {
      uint32_t s = x;
      if (x <= h.line) {
        if (x == centre) {
          st.Start(centre, s32(int64_t{h.line} - centre), s32(int64_t{span_.Right} - centre));
        } else {
          st.Advance();
        }
        s = st.s;
      }
      if (s > x) s = x;  // outward only
      Put(x, s);
    }
  }

 private:
  const uint8_t* src_;
  uint8_t* dst_;
  uint32_t width_;
  size_t channels_;
  BccSpan span_;
};

}  // namespace

void BccStraightenRows(const uint8_t* source, uint8_t* destination, uint32_t width, uint8_t channels,
                       const BccPageSetting* setting, uint32_t y0, uint32_t count) {
  const size_t stride = size_t{width} * channels;
  const BccPageSetting& p = *setting;
  const bool estimated = p.BCC_BOUNDARY_ESTIMATION != 0;
  const uint32_t centre = p.BCC_SC_MBR_PT_X + ((p.BCC_SC_MBR_END_X - p.BCC_SC_MBR_PT_X) >> 1);
  const uint32_t split = std::min(centre, width);  // left half [0, split), right half [split, width)

  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t y = y0 + i;
    const RowWriter row(source + stride * i, destination + stride * i, width, channels, BccOutlineSpan(setting, y));

    Half left{0, split, false, 0};
    if (estimated && p.BCC_SC_UR_CURVE_PT_Y <= y && y <= p.BCC_SC_UL_CURVE_PT_Y) {
      left.curve_zone = true;
      left.line = y < p.BCC_SC_U_FOLDING_PT_Y ? BccLinePieceColumn(p.BCC_SC_UR_LINE_COEF_A, p.BCC_SC_UR_LINE_COEF_B, y)
                                              : BccLinePieceColumn(p.BCC_SC_UL_LINE_COEF_A, p.BCC_SC_UL_LINE_COEF_B, y);
    }
    Half right{split, width, false, 0};
    if (estimated && p.BCC_SC_LR_CURVE_PT_Y <= y && y <= p.BCC_SC_LL_CURVE_PT_Y) {
      right.curve_zone = true;
      right.line = y < p.BCC_SC_L_FOLDING_PT_Y
                       ? BccLinePieceColumn(p.BCC_SC_LR_LINE_COEF_A, p.BCC_SC_LR_LINE_COEF_B, y)
                       : BccLinePieceColumn(p.BCC_SC_LL_LINE_COEF_A, p.BCC_SC_LL_LINE_COEF_B, y);
    }

    if (left.curve_zone) {
      row.LeftHalf(left, centre);
    } else {
      row.Plain(left.begin, left.end);
    }
    if (right.curve_zone) {
      row.RightHalf(right, centre);
    } else {
      row.Plain(right.begin, right.end);
    }
  }
}

void BccStraightenPageEdges(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height,
                            uint8_t channels, const BccPageSetting* setting, int32_t /*resolution*/) {
  if (source == nullptr || destination == nullptr) return;
  const size_t stride = size_t{width} * channels;
  if (stride == 0 || height == 0) return;
  if (setting == nullptr) {
    std::memcpy(destination, source, stride * height);
    return;
  }
  BccStraightenRows(source, destination, width, channels, setting, 0, height);
}
