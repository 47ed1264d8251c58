// DaduVara through a real Lua state: argument reading, the status sequence of
// every outcome, cancellation through the process's event, refused inputs,
// and the shape of the result table.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "script/bitmap_data.h"
#include "script/daduvara.h"
#include "script/lbitmapdata.h"
#include "script/status_channel.h"
#include "support/lua_test_host.h"
#include "synth/synth.h"

// The back-transposition failure below asks for more memory than exists; the
// address sanitizer must then answer null as the system allocator does.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

using luatest::LuaTestHost;
using luatest::NewRgbBitmap;
using Strings = std::vector<std::string>;

const Strings kNormalRun = {"DaduVara:%1",  "DaduVara:%20",  "DaduVara:%80",
                            "DaduVara:%90", "DaduVara:%100", "DaduVara:OK"};

// ---- A stand-in driver with pages of a chosen shape -----------------------

struct FakePage {
  bool present = false;  // a buffer is handed out
  uint32_t width = 0, height = 0;
  bool bogus = false;  // claims its size but holds one pixel (never read)
};

struct FakePlan {
  bool ok = true;
  FakePage a, b;
};

struct FakeSeen {
  int calls = 0;
  uint32_t width = 0, height = 0;
  uint8_t channels = 0, OR = 0, SC = 0, PC = 0, ON = 0, PS = 0;
  int32_t resolution = 0;
};

FakePlan gPlan;
FakeSeen gSeen;

// Page pixel (x, y): bytes x, y, page tag.
uint8_t* MakePage(const FakePage& page, uint8_t tag, uint32_t* w, uint32_t* h) {
  *w = page.width;
  *h = page.height;
  if (!page.present) return nullptr;
  if (page.bogus) return BitmapPixelsAlloc(3);
  uint8_t* p = BitmapPixelsAlloc(size_t{3} * page.width * page.height + 1);
  for (uint32_t y = 0; y < page.height; ++y)
    for (uint32_t x = 0; x < page.width; ++x) {
      uint8_t* q = p + 3 * (size_t{y} * page.width + x);
      q[0] = static_cast<uint8_t>(x);
      q[1] = static_cast<uint8_t>(y);
      q[2] = tag;
    }
  return p;
}

bool FakePipeline(const uint8_t*, uint32_t width, uint32_t height, uint8_t channels, uint8_t** pageA, uint32_t* widthA,
                  uint32_t* heightA, uint8_t** pageB, uint32_t* widthB, uint32_t* heightB, uint8_t OR, uint8_t SC,
                  uint8_t PC, uint8_t ON, uint8_t PS, int32_t resolution) {
  gSeen = FakeSeen{gSeen.calls + 1, width, height, channels, OR, SC, PC, ON, PS, resolution};
  *pageA = *pageB = nullptr;
  *widthA = *heightA = *widthB = *heightB = 0;
  if (!gPlan.ok) return false;
  *pageA = MakePage(gPlan.a, 'A', widthA, heightA);
  *pageB = MakePage(gPlan.b, 'B', widthB, heightB);
  return true;
}

// ---- The fixture -------------------------------------------------------------

struct Outcome {
  int results = -1;                // number of values DaduVara returned
  std::vector<std::string> pages;  // "WxH" of result[1], result[2], ...
  std::string error;               // script error, if any
};

class DaduVaraTest : public testing::Test {
 protected:
  void SetUp() override {
    gPlan = FakePlan{};
    gPlan.b = {true, 64, 64, false};
    gSeen = FakeSeen{};
    host.SetImage("img", NewRgbBitmap(64, 80, 75));
  }
  void TearDown() override { DaduVaraSetPipeline(nullptr); }

  void UseFake() { DaduVaraSetPipeline(FakePipeline); }

  // Calls DaduVara(<args>) with the statuses cleared and the last progress
  // value moved off 1, so that every run's first progress string is sent.
  Outcome Call(const std::string& args) {
    if (LastProgressValue() == 1) ReportProgress(host.L(), "test", 2);
    host.ClearStatuses();
    Outcome out;
    out.error = host.Run(
        "local function pack(...) return select('#', ...), ... end\n"
        "nres, res = pack(DaduVara(" +
        args +
        "))\n"
        "pages = {}\n"
        "if type(res) == 'table' then\n"
        "  for k, v in pairs(res) do assert(type(k) == 'number') end\n"
        "  for i = 1, #res do pages[i] = res[i]:Width() .. 'x' .. res[i]:Height() end\n"
        "end\n");
    if (!out.error.empty()) return out;
    lua_State* L = host.L();
    lua_getglobal(L, "nres");
    out.results = static_cast<int>(lua_tointeger(L, -1));
    lua_getglobal(L, "pages");
    for (int i = 1; i <= static_cast<int>(lua_objlen(L, -1)); ++i) {
      lua_rawgeti(L, -1, i);
      out.pages.emplace_back(lua_tostring(L, -1));
      lua_pop(L, 1);
    }
    lua_pop(L, 2);
    return out;
  }

  LuaTestHost host;
};

TEST(DaduVaraRegister, RegistersTheGlobalAndPrintsTheLine) {
  lua_State* L = luaL_newstate();
  testing::internal::CaptureStdout();
  EXPECT_EQ(DaduVaraRegister(L), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "registered - DaduVara plug-in\n");
  lua_getglobal(L, "DaduVara");
  EXPECT_EQ(lua_tocfunction(L, -1), &DaduVara);
  EXPECT_EQ(lua_getupvalue(L, -1, 1), nullptr);
  lua_close(L);
}

TEST(DaduVaraAtoi, ReadsTheLeadingInteger) {
  struct Case {
    const char* text;
    int32_t value;
  };
  for (const Case c : {Case{"2", 2}, Case{"2abc", 2}, Case{"2.9", 2}, Case{"  \t-3x", -3}, Case{"+7", 7},
                       Case{"abc", 0}, Case{"", 0}, Case{"- 1", 0}, Case{"2147483647", INT32_MAX},
                       Case{"99999999999", INT32_MAX}, Case{"-99999999999", INT32_MIN}}) {
    EXPECT_EQ(DaduVaraAtoi(c.text), c.value) << c.text;
  }
}

TEST_F(DaduVaraTest, NormalRunWithTheRealDriver) {
  testing::internal::CaptureStdout();
  const Outcome out = Call("{'IM', img}, {'OR', 1}");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.error, "");
  EXPECT_EQ(host.Statuses(), kNormalRun);
  ASSERT_EQ(out.results, 1);
  // No crop, no split: the whole image, stored at key 1 (the driver's page B).
  EXPECT_EQ(out.pages, Strings{"64x80"});
  EXPECT_EQ(host.Run("local p = res[1]\n"
                     "assert(p:Stride() == 192 and p:Resolution() == 75 and p:IsRGB() and p:Padding() == 1)"),
            "");
  // The next run starts with "%1" again: the last value sent was 100.
  host.ClearStatuses();
  testing::internal::CaptureStdout();
  host.Run("DaduVara({'IM', img}, {'OR', 1})");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(host.Statuses(), kNormalRun);
}

TEST_F(DaduVaraTest, UprightRunEqualsTheTransposedRun) {
  // With neither correction, crop nor split the driver is a pixel-wise round
  // trip through YCbCr, so the upright run's pages equal the plain run's.
  synth::Image noise = synth::MakeNoise(64, 96, 5, 75);
  host.SetImage("noisy", NewRgbBitmap(64, 96, 75, noise.pixels));
  testing::internal::CaptureStdout();
  const std::string error = host.Run(
      "local plain = DaduVara({'IM', noisy}, {'OR', 1})\n"
      "local up = DaduVara({'IM', noisy}, {'OR', 1}, {'upRIGHT', '1'})\n"
      "assert(#plain == 1 and #up == 1)\n"
      "assert(up[1]:Width() == 64 and up[1]:Height() == 96, up[1]:Width() .. 'x' .. up[1]:Height())\n"
      "assert(up[1]:IsEqual(plain[1]))\n");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(error, "");
}

TEST_F(DaduVaraTest, ArgumentsAreReadLastToFirst) {
  UseFake();
  struct Case {
    const char* args;
    uint8_t OR, ON, SC, PC, PS;
  };
  const Case cases[] = {
      {"{'IM', img}, {'OR', 1}, {'or', 0}", 1, 0, 0, 0, 0},  // the earlier argument wins
      {"{'IM', img}, {'OR', 300}", 44, 0, 0, 0, 0},          // low 8 bits
      {"{'im', img}, {'on', '2abc'}, {'Sc', 2.9}", 0, 2, 2, 0, 0},
      {"{'Im', img}, {'pc', ' -3'}, {'PS', 'x'}", 0, 0, 0, 253, 0},
      {"{'IM', img}, {'PS', 1, 'ignored'}, {'XX', 9}, {}, {'OR'}", 0, 0, 0, 0, 1},
      {"{'IM', img}, {'SPV', 12345}, {'SC', 1}", 0, 0, 1, 0, 0},  // SPV changes nothing
      {"{'IM', img}, {1, 5}, {'SC', 1}", 0, 0, 1, 0, 0},          // a number as a name
      {"5, {'IM', img}, {'OR', 7}", 7, 0, 0, 0, 0},               // before a non-table: ignored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome out = Call(c.args);
    EXPECT_EQ(out.error, "");
    EXPECT_EQ(out.results, 1);
    EXPECT_EQ(gSeen.OR, c.OR);
    EXPECT_EQ(gSeen.ON, c.ON);
    EXPECT_EQ(gSeen.SC, c.SC);
    EXPECT_EQ(gSeen.PC, c.PC);
    EXPECT_EQ(gSeen.PS, c.PS);
    EXPECT_EQ(gSeen.width, 64u);
    EXPECT_EQ(gSeen.height, 80u);
    EXPECT_EQ(gSeen.channels, 3);
    EXPECT_EQ(gSeen.resolution, 75);
  }
}

TEST_F(DaduVaraTest, MalformedArgumentsRaiseScriptErrors) {
  UseFake();
  EXPECT_NE(Call("{'IM', 5}").error.find("userdata expected, got number"), std::string::npos);
  EXPECT_NE(Call("{'IM', io.stdout}").error.find("LBitmapData expected, got userdata"), std::string::npos);
  EXPECT_NE(Call("{'IM', img}, {{}, 1}").error.find("string expected"), std::string::npos);
  EXPECT_NE(Call("{'IM', img}, {'OR', {}}").error.find("string expected"), std::string::npos);
  EXPECT_EQ(host.Statuses(), Strings{});
  // A refused image ends the reading: the malformed argument before it is never read.
  host.Run("img:Delete()");
  const Outcome out = Call("{'OR', {}}, {'IM', img}");
  EXPECT_EQ(out.error, "");
  EXPECT_EQ(out.results, 0);
  EXPECT_EQ(host.Statuses(), Strings{"DaduVara:FALSE"});
  EXPECT_EQ(gSeen.calls, 0);
}

TEST_F(DaduVaraTest, RefusedBeforeAnyProgress) {
  UseFake();
  auto bitmap = [](uint32_t w, uint32_t h, uint32_t stride, uint32_t dpi, int32_t format, size_t bytes) {
    BitmapData* b = BitmapData::New();
    b->Set(BitmapPixelsAlloc(bytes), w, h, stride, dpi, format, 0, nullptr);
    return b;
  };
  struct Case {
    const char* what;
    BitmapData* image;  // null: the image is deleted first
  };
  const Case cases[] = {
      {"grey", bitmap(64, 64, 64, 75, BITMAP_FORMAT_GRAY, 64 * 64)},
      {"stride not 3 x width", bitmap(64, 64, 195, 75, BITMAP_FORMAT_RGB, 195 * 64)},
      {"width 0", bitmap(0, 64, 0, 75, BITMAP_FORMAT_RGB, 1)},
      {"no pixels", bitmap(64, 64, 192, 75, BITMAP_FORMAT_RGB, 0)},
      {"resolution 74", bitmap(64, 64, 192, 74, BITMAP_FORMAT_RGB, 192 * 64)},
      {"resolution 19200", bitmap(20000, 20000, 60000, 19200, BITMAP_FORMAT_RGB, 1)},
      {"resolution beyond 31 bits", bitmap(64, 64, 192, 0x80000000u, BITMAP_FORMAT_RGB, 192 * 64)},
      {"too small", bitmap(63, 64, 189, 75, BITMAP_FORMAT_RGB, 189 * 64)},
      {"byte count overflow", bitmap(40000, 40000, 120000, 300, BITMAP_FORMAT_RGB, 1)},
      {"deleted", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.image != nullptr) {
      host.SetImage("bad", c.image);
    } else {
      host.SetImage("bad", NewRgbBitmap(64, 64, 75));
      host.Run("bad:Delete()");
    }
    const Outcome out = Call("{'IM', bad}, {'OR', 1}");
    EXPECT_EQ(out.error, "");
    EXPECT_EQ(out.results, 0);
    EXPECT_EQ(host.Statuses(), Strings{"DaduVara:FALSE"});
  }
  // No image at all, also when a non-table argument hides it.
  for (const char* args : {"", "{'OR', 1}", "{'IM', img}, 5, {'OR', 1}", "img"}) {
    SCOPED_TRACE(args);
    const Outcome out = Call(args);
    EXPECT_EQ(out.results, 0);
    EXPECT_EQ(host.Statuses(), Strings{"DaduVara:FALSE"});
  }
  EXPECT_EQ(gSeen.calls, 0);
}

TEST_F(DaduVaraTest, CancellationAtEachProgressPoint) {
  UseFake();
  struct Case {
    const char* cancelAt;  // "" = before the run
    Strings statuses;
    int results;
  };
  const Case cases[] = {
      {"", {"DaduVara:FALSE"}, 0},
      {"DaduVara:%1", {"DaduVara:%1", "DaduVara:FALSE"}, 0},
      {"DaduVara:%20", {"DaduVara:%1", "DaduVara:%20", "DaduVara:FALSE"}, 0},
      {"DaduVara:%80", {"DaduVara:%1", "DaduVara:%20", "DaduVara:%80", "DaduVara:FALSE"}, 0},
      // Consumed by the check at 100, which sends nothing but is ignored.
      {"DaduVara:%90", {"DaduVara:%1", "DaduVara:%20", "DaduVara:%80", "DaduVara:%90", "DaduVara:OK"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cancelAt);
    for (const char* upright : {"0", "1"}) {
      host.CancelOn(c.cancelAt);
      if (std::string(c.cancelAt).empty()) host.SetCancelEvent();
      const Outcome out = Call(std::string("{'IM', img}, {'OR', 1}, {'Upright', ") + upright + "}");
      EXPECT_EQ(host.Statuses(), c.statuses);
      EXPECT_EQ(out.results, c.results);
      EXPECT_FALSE(IsCancelled()) << "the request was consumed";
    }
  }
  EXPECT_EQ(gSeen.calls, 6);  // not run after a cancellation at 1 or before
  host.RemoveCancelEvent();
}

TEST_F(DaduVaraTest, UndecidedOrientationFails) {
  UseFake();
  const Strings failed = {"DaduVara:%1", "DaduVara:%20", "DaduVara:FAIL"};
  EXPECT_EQ(Call("{'IM', img}, {'OR', 3}").results, 0);
  EXPECT_EQ(host.Statuses(), failed);
  EXPECT_EQ(Call("{'IM', img}, {'OR', 259}").results, 0);  // 259 & 255 = 3
  EXPECT_EQ(host.Statuses(), failed);
  // A uniform image has no text lines: the detection cannot decide.
  EXPECT_EQ(Call("{'IM', img}, {'OR', 2}").results, 0);
  EXPECT_EQ(host.Statuses(), failed);
  EXPECT_EQ(gSeen.calls, 0);
}

TEST_F(DaduVaraTest, DriverFailureIsFalse) {
  UseFake();
  gPlan.ok = false;
  EXPECT_EQ(Call("{'IM', img}, {'OR', 1}").results, 0);
  EXPECT_EQ(host.Statuses(), (Strings{"DaduVara:%1", "DaduVara:%20", "DaduVara:FALSE"}));
}

// A driver that hands out a page and then throws: the run ends as FALSE at the
// script boundary, the page and the upright copy are released (LeakSanitizer
// in the sanitizer build), and nothing reaches the script.
bool ThrowingPipeline(const uint8_t*, uint32_t, uint32_t, uint8_t, uint8_t** pageA, uint32_t*, uint32_t*,
                      uint8_t** pageB, uint32_t*, uint32_t*, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, int32_t) {
  *pageA = nullptr;
  *pageB = BitmapPixelsAlloc(64);
  throw std::bad_alloc();
}

TEST_F(DaduVaraTest, AnExceptionInTheRunIsFalseAtTheBoundary) {
  DaduVaraSetPipeline(ThrowingPipeline);
  for (const char* upright : {"0", "1"}) {
    SCOPED_TRACE(std::string("Upright ") + upright);
    const Outcome out = Call(std::string("{'IM', img}, {'OR', 1}, {'Upright', ") + upright + "}");
    EXPECT_EQ(out.error, "");
    EXPECT_EQ(out.results, 0);
    EXPECT_EQ(host.Statuses(), (Strings{"DaduVara:%1", "DaduVara:%20", "DaduVara:FALSE"}));
  }
}

TEST_F(DaduVaraTest, ResultTableKeys) {
  UseFake();
  struct Case {
    const char* what;
    FakePage a, b;
    const char* upright;
    Strings pages;
  };
  const Case cases[] = {
      {"single page", {}, {true, 10, 8, false}, "0", {"10x8"}},
      {"split", {true, 5, 8, false}, {true, 6, 8, false}, "0", {"5x8", "6x8"}},
      {"split, empty left page", {false, 0, 8, false}, {true, 6, 8, false}, "0", {"6x8"}},
      {"split, left page of width 0", {true, 0, 8, false}, {true, 6, 8, false}, "0", {"6x8"}},
      {"no page at all", {}, {false, 0, 0, false}, "0", {}},
      {"upright", {}, {true, 100, 40, false}, "-1", {"40x100"}},
      {"upright split", {true, 3, 7, false}, {true, 4, 7, false}, "'2'", {"7x3", "7x4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gPlan.a = c.a;
    gPlan.b = c.b;
    const Outcome out = Call(std::string("{'IM', img}, {'OR', 1}, {'PS', 1}, {'Upright', ") + c.upright + "}");
    EXPECT_EQ(out.error, "");
    EXPECT_EQ(host.Statuses(), kNormalRun);
    ASSERT_EQ(out.results, 1);
    EXPECT_EQ(out.pages, c.pages);
    const bool upright = std::string(c.upright) != "0";
    EXPECT_EQ(gSeen.width, upright ? 80u : 64u);
    EXPECT_EQ(gSeen.height, upright ? 64u : 80u);
  }
  // The transposed page's pixel (y, x) is the driver's (x, y) = bytes x, y, 'B'.
  EXPECT_EQ(host.Run("local c = res[2]:GetColor(5, 2)\n"
                     "assert(c[1] == 2 and c[2] == 5 and c[3] == string.byte('B'))\n"
                     "assert(res[2]:Stride() == 21 and res[2]:Resolution() == 75)"),
            "");
}

TEST_F(DaduVaraTest, BackTranspositionFailureAfterTheFirstPage) {
  UseFake();
  // Page B claims a size whose transpose cannot be allocated.
  gPlan.a = {true, 3, 7, false};
  gPlan.b = {true, 1u << 20, 1u << 19, true};
  EXPECT_EQ(Call("{'IM', img}, {'OR', 1}, {'PS', 1}, {'Upright', 1}").results, 0);
  EXPECT_EQ(host.Statuses(), (Strings{"DaduVara:%1", "DaduVara:%20", "DaduVara:%80", "DaduVara:%90", "DaduVara:FAIL"}));
  host.Run("collectgarbage('collect')");  // page A went to its userdata
}

TEST_F(DaduVaraTest, InputDeletedByTheCallBackIsRefused) {
  UseFake();
  ASSERT_EQ(host.Run("local old = CallBack\n"
                     "function CallBack(s) old(s); if s == 'DaduVara:%1' then victim:Delete() end end"),
            "");
  for (const char* upright : {"0", "1"}) {
    SCOPED_TRACE(upright);
    host.SetImage("victim", NewRgbBitmap(64, 64, 75));
    const Outcome out = Call(std::string("{'IM', victim}, {'OR', 1}, {'Upright', ") + upright + "}");
    EXPECT_EQ(out.results, 0);
    EXPECT_EQ(host.Statuses(), (Strings{"DaduVara:%1", "DaduVara:FALSE"}));
  }
  EXPECT_EQ(gSeen.calls, 0);
}

}  // namespace
