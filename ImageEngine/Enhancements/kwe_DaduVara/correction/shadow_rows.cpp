// BccShadowRows: the part of the shadow correction both paths share, the
// preparation of a record and the walk over a group of rows. The row work of
// each path is with its whole-image function.
#include <cstring>

#include "common/bcc_alloc.h"
#include "common/bcc_int.h"
#include "correction/correction.h"
#include "correction/shadow_law.h"

BccShadowRows::BccShadowRows() = default;
BccShadowRows::~BccShadowRows() = default;

bool BccShadowRows::Prepare(const BccPageSetting* setting, uint32_t width, uint8_t channels, int32_t resolution,
                            bool upright) {
  table_.reset();
  if (!BccShadowInputsUsable(setting)) return false;
  setting_ = setting;
  width_ = width;
  channels_ = channels;
  step_ = BccProfileStep(resolution);
  upright_ = upright;
  if (upright) {
    // Per column of the MBR inside the image: the first level and the rise to
    // the second.
    const BccPageSetting& s = *setting;
    const uint32_t mbr_left = s.BCC_SC_MBR_PT_X;
    const uint32_t x_end = std::min(mbr_left + (s.BCC_SC_MBR_END_X - s.BCC_SC_MBR_PT_X), width);
    columns_ = mbr_left < x_end ? x_end - mbr_left : 0;
    first_ = BccTake<uint8_t>(size_t{columns_} + 1);
    rise_ = BccTake<uint32_t>(size_t{columns_} + 1);
    if (!first_ || !rise_) return false;
    const auto length = static_cast<uint32_t>(s.BCC_SC_SHADOW_PRFL_LENGTH);
    for (uint32_t i = 0; i < columns_; ++i) {
      const uint32_t x = mbr_left + i;
      const uint8_t s1 = BccProfileLevel(s.BCC_SC_SHADOW_PRFL_1, length, x, step_);
      const uint8_t s2 = BccProfileLevel(s.BCC_SC_SHADOW_PRFL_2, length, x, step_);
      first_[i] = s1;
      rise_[i] = bcc::u32(int32_t{s2} - int32_t{s1});
    }
  }
  table_ = BccTakeOne<BccShadowTable>();
  if (!table_) return false;
  BccBuildShadowTable(setting, table_.get());
  return true;
}

void BccShadowRows::Correct(uint8_t* rows, uint32_t y0, uint32_t count) const {
  if (!table_) return;
  const size_t stride = size_t{width_} * channels_;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* row = rows + stride * i;
    if (upright_) {
      CorrectUprightRow(row, y0 + i);
    } else {
      CorrectTwoPageRow(row, y0 + i);
    }
  }
}
