// Every allocation of a whole DaduVara run made to fail, one at a time: the
// platform's failing-memory hook fails the n-th allocation (global memory and
// the stages' working buffers alike) for n = 1, 2, ... until a run makes
// fewer than n allocations. Each run must end with a status of its own and
// never crash: "DaduVara:FALSE" or "DaduVara:FAIL" with nothing returned, or
// "DaduVara:OK" with its pages (a stage may fall back to a lesser answer, the
// image passed on unchanged). The last run, which no failure reaches, gives
// the very pages of a run without the hook. Nothing may leak: LeakSanitizer
// checks that at exit in the sanitizer build.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "script/bitmap_data.h"
#include "script/lbitmapdata.h"
#include "support/lua_test_host.h"
#include "synth/synth.h"

namespace {

/// Turns the hook off again whatever way the test ends.
struct FailingAllocationOff {
  ~FailingAllocationOff() { PlatformFailAllocation(0); }
};

/// A small book at 75 dpi: a few hundred thousand pixels, so the loop of a
/// few dozen runs stays quick in the sanitizer build.
synth::Image SmallBook(int orientation) {
  synth::SpreadOptions o;
  o.dpi = 75;
  o.orientation = orientation;
  o.canvas_long_in = 9.0;
  o.canvas_short_in = 6.0;
  o.page_width_in = 3.5;
  o.page_height_in = 5.0;
  o.shadow_width_in = 0.5;
  o.curl_reach_in = 0.8;
  return synth::MakeSpread(o);
}

struct Outcome {
  std::string status;                       ///< the last status string
  std::vector<std::vector<uint8_t>> pages;  ///< pixel bytes of each page returned
  bool returnedTable = false;
};

Outcome RunDaduVara(luatest::LuaTestHost& host, const std::string& options) {
  host.ClearStatuses();
  const std::string error = host.Run("pages = DaduVara({'IM', img}" + options + ")");
  EXPECT_EQ(error, "");
  Outcome out;
  const std::vector<std::string> statuses = host.Statuses();
  if (!statuses.empty()) out.status = statuses.back();
  lua_State* L = host.L();
  lua_getglobal(L, "pages");
  out.returnedTable = lua_istable(L, -1);
  for (int i = 1; out.returnedTable; ++i) {
    lua_rawgeti(L, -1, i);
    if (!IsLBitmapData(L, -1)) {
      lua_pop(L, 1);
      break;
    }
    const BitmapDataRef* ref = static_cast<BitmapDataRef*>(lua_touserdata(L, -1));
    out.pages.push_back(luatest::BitmapBytes(*ref->bitmap));
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  host.Run("pages = nil; collectgarbage()");
  return out;
}

struct Case {
  const char* name;
  int orientation;      ///< of the synthetic book
  const char* options;  ///< the option pairs after the image
};

TEST(FailingAllocation, EachAllocationOfARunFailsInTurnWithoutCrashOrLeak) {
  const Case cases[] = {
      {"OR 0", 0, ", {'OR', 0}, {'SC', 1}, {'ON', 1}"},
      {"OR 1", 1, ", {'OR', 1}, {'SC', 1}, {'PC', 1}, {'PS', 1}"},
      {"OR 2", 1, ", {'OR', 2}, {'SC', 1}, {'PC', 1}, {'PS', 1}"},
      {"Upright", 0, ", {'OR', 1}, {'SC', 1}, {'PC', 1}, {'PS', 1}, {'Upright', 1}"},
  };
  FailingAllocationOff off;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const synth::Image book = SmallBook(c.orientation);
    ASSERT_GT(book.width, 0u) << "the book cannot be drawn";
    luatest::LuaTestHost host;
    host.SetImage("img", luatest::NewRgbBitmap(book.width, book.height, 75, book.pixels));

    PlatformFailAllocation(0);
    const Outcome reference = RunDaduVara(host, c.options);
    ASSERT_EQ(reference.status, "DaduVara:OK");
    ASSERT_FALSE(reference.pages.empty());

    int failedRuns = 0;
    for (uint64_t n = 1;; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
      PlatformFailAllocation(n);
      const Outcome out = RunDaduVara(host, c.options);
      const bool reached = PlatformAllocationCount() >= n;
      PlatformFailAllocation(0);
      if (!reached) {  // the run needs fewer allocations: nothing failed
        EXPECT_EQ(out.status, "DaduVara:OK");
        EXPECT_EQ(out.pages, reference.pages);
        EXPECT_GT(n, 3u) << "a run takes more than a few allocations";
        break;
      }
      if (out.status == "DaduVara:OK") {
        EXPECT_TRUE(out.returnedTable);
        continue;
      }
      ++failedRuns;
      EXPECT_TRUE(out.status == "DaduVara:FALSE" || out.status == "DaduVara:FAIL") << out.status;
      EXPECT_FALSE(out.returnedTable) << "a failed run returns nothing";
      ASSERT_LT(n, 10000u) << "the run never stops allocating";
    }
    EXPECT_GT(failedRuns, 0);
  }
}

}  // namespace
