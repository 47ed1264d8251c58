// The pipeline driver: input checks, crop and split decisions, page cutting
// from a hand-filled record, timing lines, and the whole run's output.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/bcc_parallel.h"
#include "common/page_setting.h"
#include "pipeline/pipeline.h"
#include "platform/platform.h"
#include "synth/synth.h"

namespace {

// Owns both page buffers that a cut or a run hands out, and releases them with the platform's own
// free function even when an ASSERT leaves the test early. A copy would free the same buffers
// twice, so pass it by reference.
struct Pages {
  uint8_t* a = nullptr;
  uint8_t* b = nullptr;
  uint32_t wa = 0, ha = 0, wb = 0, hb = 0;
  ~Pages() {
    PlatformGlobalFree(a);
    PlatformGlobalFree(b);
  }
};

TEST(InputCheck, RefusesWhatTheAnalysisCannotRunOn) {
  // The cases fit a factor of dpi / 75 rounded down and a reduced size rounded up: 253 pixels at
  // 300 dpi give 64, 252 give 63, and 64 is the smallest accepted. The 70000 x 70000 case matters
  // because its area wraps to 605032704 in 32 bits, and three times that is still below 2^31, so a
  // check on the wrapped product would let it pass.
  struct Case {
    uint32_t w, h;
    uint8_t ch;
    int32_t dpi;
    BccInputCheck expected;
  } cases[] = {
      {2550, 3300, 3, 300, BCC_INPUT_OK},
      {0, 3300, 3, 300, BCC_INPUT_EMPTY},
      {2550, 0, 3, 300, BCC_INPUT_EMPTY},
      {2550, 3300, 4, 300, BCC_INPUT_BAD_CHANNELS},
      {2550, 3300, 3, 74, BCC_INPUT_BAD_RESOLUTION},
      {2550, 3300, 3, 75, BCC_INPUT_OK},
      {30000, 30000, 3, 19199, BCC_INPUT_TOO_LARGE},       // byte count past 31 bits
      {16000, 16000, 3, 19200, BCC_INPUT_BAD_RESOLUTION},  // factor 256 does not fit 8 bits
      {70000, 70000, 3, 300, BCC_INPUT_TOO_LARGE},         // 32-bit product overflows
      {253, 300, 3, 300, BCC_INPUT_OK},                    // reduces to 64 x 75 at f = 4
      {252, 300, 3, 300, BCC_INPUT_TOO_SMALL},             // reduced width 63
      {64, 64, 3, 75, BCC_INPUT_OK},
      {63, 64, 3, 149, BCC_INPUT_TOO_SMALL},
  };
  for (const Case& c : cases) {
    const BccInputCheck got = BccCheckPipelineInput(c.w, c.h, c.ch, c.dpi);
    EXPECT_EQ(got, c.expected) << c.w << "x" << c.h << " ch " << int(c.ch) << " dpi " << c.dpi;
    // Each result needs a message, BCC_INPUT_OK included.
    EXPECT_STRNE(BccInputCheckText(got), "");
  }
}

TEST(CropAndSplit, Rules) {
  // In these cases PC = 1, PS = 1 or a nonzero ON turns cropping on, while PC = 2 and PS = 2 do
  // not. Splitting needs both OR and PS nonzero, whatever their values: OR = 44 with PS = 1
  // splits, and PS = 2 with OR = 1 splits without cropping.
  struct Case {
    uint8_t OR, PC, ON, PS;
    bool crop, split;
  } cases[] = {
      {1, 0, 0, 0, false, false}, {1, 0, 1, 0, true, false}, {0, 0, 0, 1, true, false}, {1, 2, 0, 0, false, false},
      {0, 1, 0, 0, true, false},  {1, 0, 0, 2, false, true}, {44, 0, 0, 1, true, true}, {1, 0, 7, 0, true, false},
  };
  for (const Case& c : cases) {
    // Both flags start at the opposite of the expected value, so a result that is left unwritten
    // fails.
    bool crop = !c.crop, split = !c.split;
    BccCropAndSplit(c.OR, c.PC, c.ON, c.PS, &crop, &split);
    EXPECT_EQ(crop, c.crop) << int(c.OR) << int(c.PC) << int(c.ON) << int(c.PS);
    EXPECT_EQ(split, c.split) << int(c.OR) << int(c.PC) << int(c.ON) << int(c.PS);
  }
}

// Each pixel of the test image stores its own column and row in its first two bytes, so a pixel in
// a cut page tells where it came from. The constant 200 in the third byte keeps even pixel (0, 0)
// different from the zero fill outside the image.
class CutPages : public ::testing::Test {
 protected:
  static constexpr uint32_t W = 10, H = 8;
  void SetUp() override {
    image.resize(W * H * 3);
    for (uint32_t y = 0; y < H; ++y)
      for (uint32_t x = 0; x < W; ++x) {
        uint8_t* p = &image[(y * W + x) * 3];
        p[0] = static_cast<uint8_t>(x);
        p[1] = static_cast<uint8_t>(y);
        p[2] = 200;
      }
    // Sets the whole-image defaults. Each test gets a fresh fixture and then overwrites just the
    // rectangle fields it is about.
    BccPreparePageSetting(&setting, W, H, 1, nullptr, nullptr);
  }
  // pw must be the width of the page being read, not W, because the rows of a cut page are packed
  // at its own width.
  const uint8_t* At(const uint8_t* page, uint32_t pw, uint32_t x, uint32_t y) { return page + (y * pw + x) * 3; }
  std::vector<uint8_t> image;
  BccPageSetting setting{};
};

// A page that is not split comes out in the second slot, b; the first slot stays null with size 0.
TEST_F(CutPages, WholeImageWithoutCropOrSplit) {
  Pages p;
  ASSERT_TRUE(BccCutPages(image.data(), W, H, 3, &setting, false, false, &p.a, &p.wa, &p.ha, &p.b, &p.wb, &p.hb));
  EXPECT_EQ(p.a, nullptr);
  EXPECT_EQ(p.wa, 0u);
  ASSERT_EQ(p.wb, W);
  ASSERT_EQ(p.hb, H);
  EXPECT_EQ(0, std::memcmp(p.b, image.data(), image.size()));
}

// The end coordinates are exclusive: 7 - 2 = 5 columns and 4 - 1 = 3 rows, so the last pixel (4,
// 2) comes from column 6, row 3 of the image.
TEST_F(CutPages, CropToTheMbr) {
  setting.BCC_SC_MBR_PT_X = 2;
  setting.BCC_SC_MBR_END_X = 7;
  setting.BCC_SC_MBR_PT_Y = 1;
  setting.BCC_SC_MBR_END_Y = 4;
  Pages p;
  ASSERT_TRUE(BccCutPages(image.data(), W, H, 3, &setting, true, false, &p.a, &p.wa, &p.ha, &p.b, &p.wb, &p.hb));
  ASSERT_EQ(p.wb, 5u);
  ASSERT_EQ(p.hb, 3u);
  EXPECT_EQ(At(p.b, 5, 0, 0)[0], 2);
  EXPECT_EQ(At(p.b, 5, 0, 0)[1], 1);
  EXPECT_EQ(At(p.b, 5, 4, 2)[0], 6);
  EXPECT_EQ(At(p.b, 5, 4, 2)[1], 3);
}

TEST_F(CutPages, SplitPagesMayOverlapAndReachPastTheImage) {
  // The rectangles list left, right, top, bottom, with exclusive ends. The right page goes to b as
  // 8 x 5 and the left page to a as 7 x 6. The left page keeps its full size past the image edge,
  // and the part without source pixels must be 0.
  setting.BCC_RIGHT_PAGE_RECT = {1, 9, 0, 5};
  setting.BCC_LEFT_PAGE_RECT = {6, 13, 4, 10};  // past the right and bottom edges
  Pages p;
  ASSERT_TRUE(BccCutPages(image.data(), W, H, 3, &setting, true, true, &p.a, &p.wa, &p.ha, &p.b, &p.wb, &p.hb));
  ASSERT_EQ(p.wb, 8u);
  ASSERT_EQ(p.hb, 5u);
  ASSERT_EQ(p.wa, 7u);
  ASSERT_EQ(p.ha, 6u);
  EXPECT_EQ(At(p.b, 8, 0, 4)[0], 1);
  EXPECT_EQ(At(p.b, 8, 0, 4)[1], 4);
  EXPECT_EQ(At(p.a, 7, 0, 0)[0], 6);  // row 4 belongs to both pages
  EXPECT_EQ(At(p.a, 7, 0, 0)[1], 4);
  EXPECT_EQ(At(p.a, 7, 3, 3)[0], 9);
  const uint8_t zero[3] = {0, 0, 0};
  EXPECT_EQ(0, std::memcmp(At(p.a, 7, 4, 0), zero, 3));  // column 10 lies outside
  EXPECT_EQ(0, std::memcmp(At(p.a, 7, 0, 4), zero, 3));  // row 8 lies outside
}

TEST_F(CutPages, RectanglesWithoutAreaGiveEmptyPages) {
  // A rectangle without area is not an error: the call still returns true, with null pages. The
  // second rectangle has to be caught before subtracting, since 2 - 6 in unsigned arithmetic would
  // be a width of over four billion.
  setting.BCC_RIGHT_PAGE_RECT = {5, 5, 0, 4};  // no width
  setting.BCC_LEFT_PAGE_RECT = {6, 2, 4, 8};   // right before left
  Pages p;
  ASSERT_TRUE(BccCutPages(image.data(), W, H, 3, &setting, true, true, &p.a, &p.wa, &p.ha, &p.b, &p.wb, &p.hb));
  EXPECT_EQ(p.a, nullptr);
  EXPECT_EQ(p.b, nullptr);
  EXPECT_EQ(p.wa, 0u);
  EXPECT_EQ(p.wb, 0u);
}

// The page would need about 3 x 2^64 bytes, more than a 64-bit size can express. The call must
// return false and leave the page null and its width 0.
TEST_F(CutPages, AHugeRectangleIsAnAllocationFailureNotACrash) {
  setting.BCC_SC_MBR_PT_X = 0;
  setting.BCC_SC_MBR_END_X = 0xFFFFFFF0u;
  setting.BCC_SC_MBR_END_Y = 0xFFFFFFF0u;
  Pages p;
  EXPECT_FALSE(BccCutPages(image.data(), W, H, 3, &setting, true, false, &p.a, &p.wa, &p.ha, &p.b, &p.wb, &p.hb));
  EXPECT_EQ(p.b, nullptr);
  EXPECT_EQ(p.wb, 0u);
}

// The values repeat every 251 bytes, which does not divide a 900-byte row of the 300-pixel images,
// so neighbouring rows differ and a shifted row would be noticed.
std::vector<uint8_t> Gradient(uint32_t w, uint32_t h) {
  std::vector<uint8_t> img(size_t{w} * h * 3);
  for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>((i * 7) % 251);
  return img;
}

TEST(RunPipeline, PrintsSixTimingLinesInOrder) {
  const uint32_t w = 300, h = 320;
  const std::vector<uint8_t> img = Gradient(w, h);
  Pages p;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(BccRunPipeline(img.data(), w, h, 3, &p.a, &p.wa, &p.ha, &p.b, &p.wb, &p.hb, 1, 0, 0, 0, 0, 300));
  const std::string out = testing::internal::GetCapturedStdout();
  const char* labels[] = {"BCC_ANALYSIS", "RGB2YCC", "BCC_SC", "YCC2RGB", "BCC_PC", "PAGE_SETTING_ALLOC"};
  size_t pos = 0;
  for (const char* label : labels) {
    const std::string head = std::string(" - ") + label + " : ";
    // The search starts where the previous line ended, so a label that is printed too early is not
    // found and the order is checked as well.
    const size_t at = out.find(head, pos);
    ASSERT_NE(at, std::string::npos) << label << " in\n" << out;
    const size_t eol = out.find(" ms\n", at);
    ASSERT_NE(eol, std::string::npos);
    const std::string ms = out.substr(at + head.size(), eol - at - head.size());
    // An empty string would pass the digit check below, so it is ruled out first.
    ASSERT_FALSE(ms.empty());
    EXPECT_EQ(ms.find_first_not_of("0123456789"), std::string::npos) << ms;
    pos = eol;
  }
}

TEST(RunPipeline, WithoutCorrectionsThePageIsTheColourRoundTrip) {
  const uint32_t w = 300, h = 320;
  const std::vector<uint8_t> img = Gradient(w, h);
  Pages p;
  testing::internal::CaptureStdout();
  // The flags after the orientation are all 0, so no correction, crop or split applies. At 149 dpi
  // the factor is 149 / 75 = 1.
  ASSERT_TRUE(BccRunPipeline(img.data(), w, h, 3, &p.a, &p.wa, &p.ha, &p.b, &p.wb, &p.hb, 1, 0, 0, 0, 0, 149));
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(p.wb, w);
  ASSERT_EQ(p.hb, h);
  EXPECT_EQ(p.a, nullptr);
  // The expected bytes come from the per-pixel functions, so the colour conversion may be the only
  // loss on the way through.
  for (size_t i = 0; i < size_t{w} * h; ++i) {
    uint8_t y, cb, cr, r, g, b;
    BccRgbToYcc(img[i * 3], img[i * 3 + 1], img[i * 3 + 2], &y, &cb, &cr);
    BccYccToRgb(y, cb, cr, &r, &g, &b);
    ASSERT_EQ(p.b[i * 3], r) << i;
    ASSERT_EQ(p.b[i * 3 + 1], g) << i;
    ASSERT_EQ(p.b[i * 3 + 2], b) << i;
  }
}

TEST(RunPipeline, RefusedInputsProduceNothing) {
  const std::vector<uint8_t> img = Gradient(300, 320);
  Pages p;
  // A nonzero start value shows that a refused run resets its outputs instead of leaving them
  // alone.
  p.wb = 99;
  EXPECT_FALSE(BccRunPipeline(img.data(), 300, 320, 3, &p.a, &p.wa, &p.ha, &p.b, &p.wb, &p.hb, 1, 1, 1, 1, 1, 74));
  EXPECT_FALSE(BccRunPipeline(img.data(), 300, 320, 3, &p.a, &p.wa, &p.ha, &p.b, &p.wb, &p.hb, 1, 1, 1, 1, 1, 19200));
  EXPECT_FALSE(BccRunPipeline(nullptr, 300, 320, 3, &p.a, &p.wa, &p.ha, &p.b, &p.wb, &p.hb, 1, 1, 1, 1, 1, 300));
  EXPECT_EQ(p.b, nullptr);
  EXPECT_EQ(p.wb, 0u);
}

TEST(PreparePageSetting, FallbackIsTheWholeImageWithoutOutline) {
  uint8_t p1 = 0, p2 = 0;
  BccPageSetting s;
  // The garbage fill makes every field checked below fail unless the call sets it.
  std::memset(static_cast<void*>(&s), 0x5A, sizeof s);
  BccPreparePageSetting(&s, 640, 480, 0, &p1, &p2);
  EXPECT_EQ(s.BCC_BOUNDARY_ESTIMATION, 0);
  EXPECT_EQ(s.BCC_DIRECTION, 1);
  EXPECT_EQ(s.BCC_SC_MBR_END_X, 640u);
  EXPECT_EQ(s.BCC_SC_MBR_END_Y, 480u);
  EXPECT_EQ(s.BCC_LEFT_PAGE_RECT.Right, 0u);
  EXPECT_EQ(s.BCC_SC_UR_CURVE_COEF_A, 0);
  // The setting holds the caller's pointer itself, so the profile buffers must outlive it.
  EXPECT_EQ(s.BCC_SC_SHADOW_PRFL_1, &p1);
  BccPreparePageSetting(&s, 640, 480, 1, &p1, &p2);
  EXPECT_EQ(s.BCC_DIRECTION, 0);
}

}  // namespace

namespace {

// The bands of the full-resolution pass are shared out among threads: any
// count must give the same pages, on both paths, with and without the
// corrections, split or cropped.
TEST(RunPipeline, PagesAreTheSameForAnyThreadCount) {
  // The fields stand in the order in which BccRunPipeline takes them, after the orientation and
  // before the resolution.
  struct Flags {
    uint8_t sc, pc, on, ps;
  };
  const Flags flags[] = {{1, 1, 1, 1}, {1, 0, 1, 0}, {0, 1, 0, 0}};
  for (int orientation : {1, 0}) {
    synth::SpreadOptions options;
    options.dpi = 150;
    options.orientation = orientation;
    options.cover_in = 0.15;
    options.skew_deg = 0.7;
    const synth::Image im = synth::MakeSpread(options);
    for (const Flags& f : flags) {
      std::vector<uint8_t> first_a, first_b;
      // The single-thread run must stay first in the list, because its pages are the reference for
      // the other counts.
      for (uint32_t threads : {1u, 2u, 3u, 8u}) {
        BccSetThreadCount(threads);
        Pages p;
        testing::internal::CaptureStdout();
        const bool ok = BccRunPipeline(im.pixels.data(), im.width, im.height, im.channels, &p.a, &p.wa, &p.ha, &p.b,
                                       &p.wb, &p.hb, static_cast<uint8_t>(orientation), f.sc, f.pc, f.on, f.ps, im.dpi);
        // The capture ends before the result is asserted, because a failing ASSERT leaves the test
        // and a capture still open would break the next one.
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok);
        ASSERT_NE(p.b, nullptr);
        // The pages are copied because p frees its buffers at the end of each pass. An unsplit run
        // has a null first page of size 0, which gives an empty vector.
        const std::vector<uint8_t> a(p.a, p.a + size_t{p.wa} * p.ha * im.channels);
        const std::vector<uint8_t> b(p.b, p.b + size_t{p.wb} * p.hb * im.channels);
        if (threads == 1) {
          first_a = a;
          first_b = b;
          continue;
        }
        // Comparing to a bool first keeps page bytes out of the failure message, which names the
        // flags and thread count instead.
        EXPECT_TRUE(a == first_a && b == first_b) << "OR " << orientation << " SC " << int{f.sc} << " PC " << int{f.pc}
                                                  << " PS " << int{f.ps} << ", " << threads << " threads against 1";
      }
    }
  }
  BccSetThreadCount(0);
}

}  // namespace
