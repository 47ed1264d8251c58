// The status channel: CallBack chunks, bounded texts, repeat suppression of
// progress values, and the cancel event.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/status_channel.h"
#include "support/lua_test_host.h"

namespace {

using Strings = std::vector<std::string>;

// A progress value no other test sends, so that the first report of a test is
// never suppressed by whatever ran before.
int32_t FreshProgress() { return LastProgressValue() == -7 ? -8 : -7; }

TEST(StatusChannel, OutcomeAndErrorStrings) {
  luatest::LuaTestHost host;
  ReportOk(host.L(), "DaduVara");
  ReportFail(host.L(), "DaduVara");
  ReportFalse(host.L(), "DaduVara");
  ReportScriptError(host.L(), "GetColor", "No image");
  EXPECT_EQ(host.Statuses(),
            (Strings{"DaduVara:OK", "DaduVara:FAIL", "DaduVara:FALSE", "Error in function GetColor - No image"}));
}

TEST(StatusChannel, RepeatedProgressIsSentOnce) {
  luatest::LuaTestHost host;
  ReportProgress(host.L(), "DaduVara", FreshProgress());
  host.ClearStatuses();
  EXPECT_TRUE(ReportProgress(host.L(), "DaduVara", 20));
  EXPECT_TRUE(ReportProgress(host.L(), "DaduVara", 20));
  EXPECT_TRUE(ReportProgress(host.L(), "DaduVara", 100));
  EXPECT_TRUE(ReportProgress(host.L(), "DaduVara", 1));
  EXPECT_EQ(host.Statuses(), (Strings{"DaduVara:%20", "DaduVara:%100", "DaduVara:%1"}));
  EXPECT_EQ(LastProgressValue(), 1);
  // The outcome reports leave the last value alone.
  ReportOk(host.L(), "DaduVara");
  EXPECT_EQ(LastProgressValue(), 1);
}

TEST(StatusChannel, TextLengthLimits) {
  struct Case {
    size_t length;
    int complaints;
    bool delivered;
  };
  for (const Case c : {Case{1987, 0, true}, Case{1988, 1, false}, Case{1990, 2, false}, Case{5000, 2, false}}) {
    SCOPED_TRACE(c.length);
    luatest::LuaTestHost host;
    const std::string text(c.length, 'a');
    testing::internal::CaptureStderr();
    RunCallBack(host.L(), text.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    std::string expected;
    for (int i = 0; i < c.complaints; ++i) expected += "String too long\n";
    EXPECT_EQ(err, expected);
    EXPECT_EQ(host.Statuses(), c.delivered ? Strings{text} : Strings{});
  }
}

TEST(StatusChannel, BrokenChunksAndMissingCallBackAreSwallowed) {
  luatest::LuaTestHost host;
  lua_State* L = host.L();
  lua_pushinteger(L, 42);  // something below, to see the stack height kept
  const int top = lua_gettop(L);
  RunCallBack(L, "it's");        // the quote ends the literal: does not load
  RunCallBack(L, "trailing\\");  // the backslash escapes the quote
  EXPECT_EQ(lua_gettop(L), top);
  EXPECT_EQ(host.Statuses(), Strings{});

  ASSERT_EQ(host.Run("function CallBack(s) statuses[#statuses + 1] = s; error('boom') end"), "");
  RunCallBack(L, "raised");
  EXPECT_EQ(lua_gettop(L), top);
  EXPECT_EQ(host.Statuses(), Strings{"raised"});

  ASSERT_EQ(host.Run("CallBack = nil"), "");
  ReportOk(L, "DaduVara");
  EXPECT_EQ(lua_gettop(L), top);
  EXPECT_EQ(lua_tointeger(L, -1), 42);
}

TEST(StatusChannel, CancelEventIsConsumedByTheFirstCheck) {
  luatest::LuaTestHost host;
  EXPECT_FALSE(IsCancelled());  // no event: never cancelled
  ReportProgress(host.L(), "DaduVara", FreshProgress());
  host.ClearStatuses();
  const int32_t before = LastProgressValue();

  host.SetCancelEvent();
  EXPECT_FALSE(ReportProgress(host.L(), "DaduVara", 55));
  EXPECT_EQ(host.Statuses(), Strings{});
  EXPECT_EQ(LastProgressValue(), before);
  EXPECT_FALSE(IsCancelled());  // it was reset
  EXPECT_TRUE(ReportProgress(host.L(), "DaduVara", 55));
  EXPECT_EQ(host.Statuses(), Strings{"DaduVara:%55"});
}

TEST(StatusChannel, OutcomeReportsDoNotTouchTheEvent) {
  luatest::LuaTestHost host;
  host.SetCancelEvent();
  ReportFalse(host.L(), "DaduVara");
  EXPECT_EQ(host.Statuses(), Strings{"DaduVara:FALSE"});
  EXPECT_TRUE(IsCancelled());  // still set for the next check
  EXPECT_FALSE(IsCancelled());
}

}  // namespace
