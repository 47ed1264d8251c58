// The restoration's kept working blocks: reused zeroed where asked, counted
// by the failing-memory hook on every take, and never a cause of different
// pages from one call to the next; and the pages' own memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/bcc_parallel.h"
#include "platform/platform.h"
#include "restore/restore.h"
#include "restore/restore_internal.h"
#include "synth/synth.h"

namespace {

using restore::RestoreBuffer;

constexpr bool kBlocksKept = RestoreBuffer<uint8_t>::kWorkBlockBytes != SIZE_MAX;

TEST(WorkMemory, KeptBlocksAreReusedAndTakenZeroed) {
  if (!kBlocksKept) GTEST_SKIP() << "the address sanitizer's build takes every buffer from the heap";
  BccRestoreReleaseMemory();
  const size_t count = (size_t{3} << 20) / sizeof(float) + 7;
  const float* first = nullptr;
  {
    RestoreBuffer<float> b;
    ASSERT_TRUE(b.TakeUnset(count));
    first = b.get();
    std::memset(b.get(), 0x5A, count * sizeof(float));
  }
  // The same block again (a buffer of about the same size fits it), zeroed.
  RestoreBuffer<float> b;
  ASSERT_TRUE(b.Take(count - 1000));
  EXPECT_EQ(b.get(), first);
  std::vector<float> zeros(count - 1000, 0.0f);
  EXPECT_EQ(std::memcmp(b.get(), zeros.data(), zeros.size() * sizeof(float)), 0);
  // A kept block far larger than the need is left for a large buffer.
  RestoreBuffer<uint8_t> big, small;
  ASSERT_TRUE(big.TakeUnset(size_t{8} << 20));
  uint8_t* const big_block = big.get();
  big = RestoreBuffer<uint8_t>();
  ASSERT_TRUE(small.Take(size_t{1} << 20));
  EXPECT_NE(small.get(), big_block);
  // Moved buffers hand the block over once.
  RestoreBuffer<uint8_t> moved(std::move(small));
  EXPECT_EQ(small.get(), nullptr);
  EXPECT_EQ(moved.size(), size_t{1} << 20);
  BccRestoreReleaseMemory();
}

TEST(WorkMemory, EveryTakeAsksTheFailingMemoryHook) {
  // Small and large, a kept block there to take: each take is counted, and
  // the chosen one fails.
  for (const size_t count : {size_t{100}, size_t{2} << 20}) {
    SCOPED_TRACE(count);
    {
      RestoreBuffer<int32_t> warm;
      ASSERT_TRUE(warm.Take(count));
    }
    PlatformFailAllocation(1);
    RestoreBuffer<int32_t> a, b;
    EXPECT_FALSE(a.Take(count));
    EXPECT_EQ(a.get(), nullptr);
    EXPECT_EQ(a.size(), 0u);
    EXPECT_TRUE(b.Take(count));
    EXPECT_EQ(PlatformAllocationCount(), 2u);
    PlatformFailAllocation(0);
  }
}

// The pages' memory: released by PlatformGlobalFree, filled as the test
// hook asks, and a take the failing-memory hook can refuse, small or large.
TEST(WorkMemory, LargeImagesAreGlobalMemory) {
  for (const size_t bytes : {size_t{1000}, (size_t{5} << 20) + 3}) {
    SCOPED_TRACE(bytes);
    for (const int fill : {0xA5, 0x00}) {  // the second may reuse the first's memory
      PlatformFillLargeAllocations(fill);
      auto* p = static_cast<uint8_t*>(PlatformGlobalAllocLarge(bytes));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(*std::min_element(p, p + bytes), fill);
      EXPECT_EQ(*std::max_element(p, p + bytes), fill);
      std::memset(p, 0x5A, bytes);
      PlatformGlobalFree(p);
    }
    PlatformFillLargeAllocations(-1);
    EXPECT_EQ(PlatformLargeAllocationFill(), -1);
    PlatformFailAllocation(1);
    EXPECT_EQ(PlatformGlobalAllocLarge(bytes), nullptr);
    EXPECT_EQ(PlatformAllocationCount(), 1u);
    PlatformFailAllocation(0);
  }
}

BccRestoreOptions QuarterTurned() {
  BccRestoreOptions options;
  options.quarter_turns = 1;
  return options;
}

std::vector<std::vector<uint8_t>> Pages(const synth::Image& im, const BccRestoreOptions& options = QuarterTurned(),
                                        BccRestoreStatus want = BCC_RESTORE_OK) {
  BccRestoreResult r;
  EXPECT_TRUE(BccRestore(im.pixels.data(), im.width, im.height, im.channels, im.dpi, options, &r, false)) << r.message;
  EXPECT_EQ(r.status, want) << r.message;
  std::vector<std::vector<uint8_t>> pages;
  for (int p = 0; p < r.page_count; ++p)
    pages.emplace_back(r.pages[p].pixels,
                       r.pages[p].pixels + size_t{r.pages[p].width} * r.pages[p].height * r.pages[p].channels);
  BccRestoreFree(&r);
  return pages;
}

// The pages' memory is handed out unset: every renderer writes every byte of
// a page. Pages rendered into memory filled with two different bytes are the
// same, grey and colour, turned and not, whitened and not, with the page
// reaching past the scan's border, and for the scan handed back unchanged.
TEST(WorkMemory, EveryByteOfAPageIsWritten) {
  BccSetThreadCount(3);
  struct Case {
    const char* name;
    uint8_t channels;
    double skew_deg;
    bool whiten;
    bool past_border;  // the book fills the scan; the kept margin reaches past it
    bool blank;        // nothing to restore: the upright scan
    bool upright;      // the fold runs down the scan: the page's columns read the scan's columns
  };
  const Case cases[] = {
      {"grey", 1, 0.0, true, false, false, false},
      {"grey, not whitened", 1, 0.0, false, false, false, false},
      {"grey turned", 1, 1.5, true, false, false, false},
      {"grey past the border", 1, 0.0, true, true, false, false},
      {"grey turned past", 1, -2.0, true, true, false, false},
      {"colour", 3, 0.0, true, false, false, false},
      {"colour not whitened", 3, 0.0, false, false, false, false},
      {"colour turned", 3, 1.5, true, false, false, false},
      {"colour turned, not whitened", 3, 0.5, false, true, false, false},
      {"colour past the border", 3, 0.0, true, true, false, false},
      {"grey blank", 1, 0.0, true, false, true, false},
      {"colour blank", 3, 0.0, true, false, true, false},
      {"grey upright past the border", 1, 0.0, true, true, false, true},
      {"colour upright", 3, 0.0, true, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    synth::SpreadOptions o;
    o.dpi = 150;
    o.channels = c.channels;
    o.skew_deg = c.skew_deg;
    o.cover_in = 0.15;
    o.orientation = c.upright ? 0 : 1;
    if (c.past_border) {
      o.canvas_long_in = 12.6;
      o.canvas_short_in = 9.5;
    }
    synth::Image im = synth::MakeSpread(o);
    ASSERT_GT(im.width, 0u);
    if (c.blank) std::fill(im.pixels.begin(), im.pixels.end(), uint8_t{200});
    BccRestoreOptions options;
    options.quarter_turns = c.upright ? 0 : 1;
    options.whiten = c.whiten;
    if (c.past_border) options.margin_in = 0.6;
    const BccRestoreStatus want = c.blank ? BCC_RESTORE_UNCORRECTED : BCC_RESTORE_OK;
    PlatformFillLargeAllocations(0xA5);
    const auto a = Pages(im, options, want);
    PlatformFillLargeAllocations(0x5A);
    const auto b = Pages(im, options, want);
    PlatformFillLargeAllocations(-1);
    ASSERT_EQ(a.size(), c.blank ? 1u : 2u);
    EXPECT_TRUE(a == b);
  }
  BccSetThreadCount(0);
}

// Blocks left by a restoration of another scan (larger, colour, turned) and
// by the same one: the pages do not change.
TEST(WorkMemory, PagesDoNotDependOnTheBlocksLeftBefore) {
  BccSetThreadCount(3);
  synth::SpreadOptions o;
  o.dpi = 150;
  o.channels = 1;
  o.cover_in = 0.15;
  const synth::Image grey = synth::MakeSpread(o);
  synth::SpreadOptions other = o;
  other.dpi = 200;
  other.channels = 3;
  other.skew_deg = 1.5;
  const synth::Image colour = synth::MakeSpread(other);
  BccRestoreReleaseMemory();
  const auto fresh = Pages(grey);
  ASSERT_EQ(fresh.size(), 2u);
  EXPECT_EQ(Pages(grey), fresh);
  const auto colour_pages = Pages(colour);
  EXPECT_EQ(Pages(grey), fresh);
  BccRestoreReleaseMemory();
  EXPECT_EQ(Pages(colour), colour_pages);
  BccSetThreadCount(0);
}

}  // namespace
