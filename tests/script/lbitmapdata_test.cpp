// LBitmapData through a real Lua state: the methods, the metamethods, and the
// check and push operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/bitmap_data.h"
#include "script/lbitmapdata.h"
#include "support/lua_test_host.h"

namespace {

using luatest::LuaTestHost;
using luatest::NewRgbBitmap;
using Strings = std::vector<std::string>;

// Each test gets its own Lua state with three globals: img, other (same shape, one byte different)
// and twin (a separate copy of img). A test may therefore delete or drop an image without
// disturbing the next test.
class LBitmapDataTest : public testing::Test {
 protected:
  void SetUp() override {
    // Width 4, height 3, resolution 200. Only the bytes of pixel (0, 0) are given; the GetColor
    // test relies on the last pixel reading as zeros.
    host.SetImage("img", NewRgbBitmap(4, 3, 200, {10, 20, 30}));
    // An image whose only difference is its bytes, and a copy of img.
    host.SetImage("other", NewRgbBitmap(4, 3, 200, {10, 20, 31}));
    lua_getglobal(host.L(), "img");
    const BitmapDataRef* ref = LBitmapDataCheck(host.L(), -1);
    // ref points into the userdata, which outlives this pop because the global img still refers to
    // it.
    lua_pop(host.L(), 1);
    host.SetImage("twin", BitmapData::NewCopy(*ref->bitmap));
  }
  // Runs code and returns the global "r" as a string (tostring).
  std::string Eval(const std::string& code) {
    // The global r is not cleared between calls, so a chunk that neither sets it nor fails returns
    // the previous answer.
    const std::string error = host.Run(code);
    if (!error.empty()) return "error: " + error;
    // The conversion runs in Lua because lua_tostring gives null for booleans and nil, which could
    // not initialise the std::string below.
    host.Run("r = tostring(r)");
    lua_getglobal(host.L(), "r");
    // Copied before the pop, since Lua guarantees the characters only while the value is on the
    // stack.
    std::string out = lua_tostring(host.L(), -1);
    lua_pop(host.L(), 1);
    return out;
  }
  LuaTestHost host;
};

TEST_F(LBitmapDataTest, Queries) {
  struct Case {
    const char* code;
    const char* result;
  };
  // The stride is 4 pixels * 3 bytes = 12, and 3 bytes make 24 bits per pixel.
  const Case cases[] = {
      {"r = img:Width()", "4"},        {"r = img:Height()", "3"},     {"r = img:Stride()", "12"},
      {"r = img:Resolution()", "200"}, {"r = img:Bpp()", "24"},       {"r = img:Padding()", "1"},
      {"r = img:IsRGB()", "true"},     {"r = img:IsGray()", "false"}, {"r = img:IsIndexed()", "false"},
      {"r = img:IsBW()", "false"},
  };
  for (const Case& c : cases) EXPECT_EQ(Eval(c.code), c.result) << c.code;
}

TEST_F(LBitmapDataTest, DeletedImageAnswersNothing) {
  // select('#', ...) counts the returned values, so "0" means no value at all, which a plain nil
  // would not show. The second Delete must pass without raising an error.
  EXPECT_EQ(Eval("img:Delete(); img:Delete(); r = select('#', img:Width())"), "0");
  for (const char* m : {"Height", "Padding", "Stride", "Bpp", "Resolution", "IsRGB", "IsGray", "IsIndexed", "IsBW"}) {
    EXPECT_EQ(Eval(std::string("r = select('#', img:") + m + "())"), "0") << m;
  }
  // These queries stay silent on a deleted image, unlike GetColor and IsEqual, which report "No
  // image".
  EXPECT_EQ(host.Statuses(), Strings{});
}

TEST_F(LBitmapDataTest, ToString) {
  lua_getglobal(host.L(), "img");
  char expected[64];
  // The address printed is that of the userdata block, not of the bitmap it refers to.
  std::snprintf(expected, sizeof expected, "LBitmapData: %p", lua_touserdata(host.L(), -1));
  lua_pop(host.L(), 1);
  EXPECT_EQ(Eval("r = tostring(img)"), expected);
}

TEST_F(LBitmapDataTest, GetColor) {
  EXPECT_EQ(Eval("local c = img:GetColor(0, 0); r = c[1] .. ',' .. c[2] .. ',' .. c[3] .. ',' .. #c"), "10,20,30,3");
  // (3, 2) is the last valid pixel of a 4 x 3 image, so this checks the upper bounds from the
  // inside.
  EXPECT_EQ(Eval("local c = img:GetColor(3, 2); r = c[1] .. ',' .. c[2] .. ',' .. c[3]"), "0,0,0");
  EXPECT_EQ(host.Statuses(), Strings{});
  // Outside the image, or no image: a script error report and no result.
  EXPECT_EQ(Eval("r = select('#', img:GetColor(4, 0)) .. select('#', img:GetColor(0, -1)) .. "
                 "select('#', img:GetColor(2^32, 0))"),
            "000");
  EXPECT_EQ(Eval("img:Delete(); r = select('#', img:GetColor(0, 0))"), "0");
  // One report per failed call, in call order. The 2^32 case guards against narrowing: cut to 32
  // bits it would become column 0 and wrongly succeed.
  EXPECT_EQ(host.Statuses(),
            (Strings{"Error in function GetColor - Outside the image", "Error in function GetColor - Outside the image",
                     "Error in function GetColor - Outside the image", "Error in function GetColor - No image"}));
  // An argument of the wrong type raises a Lua error, which Eval returns as text, instead of
  // sending a status.
  EXPECT_NE(Eval("img:GetColor('x', 0)").find("number expected"), std::string::npos);
}

TEST_F(LBitmapDataTest, IsEqual) {
  EXPECT_EQ(Eval("r = img:IsEqual(twin)"), "true");
  EXPECT_EQ(Eval("r = img:IsEqual(other)"), "false");
  EXPECT_EQ(host.Statuses(), Strings{});
  // The deleted image is tried first as the argument, then as the receiver. Both give false plus a
  // report, not an empty result.
  EXPECT_EQ(Eval("twin:Delete(); r = img:IsEqual(twin)"), "false");
  EXPECT_EQ(Eval("r = twin:IsEqual(img)"), "false");
  EXPECT_EQ(host.Statuses(), (Strings{"Error in function IsEqual - No image", "Error in function IsEqual - No image"}));
}

TEST_F(LBitmapDataTest, WrongKindsRaiseScriptErrors) {
  // Calling with a dot instead of a colon lets the test choose the self argument, here a number.
  EXPECT_NE(Eval("img.Width(5)").find("userdata expected, got number"), std::string::npos);
  // io.stdout is a real userdata of another type, so it gets past the first check and must be
  // stopped by the type check.
  EXPECT_NE(Eval("img.Width(io.stdout)").find("LBitmapData expected, got userdata"), std::string::npos);
  EXPECT_NE(Eval("img:IsEqual(io.stdout)").find("LBitmapData expected"), std::string::npos);
  // Delete of a userdata of another type must not delete what it holds.
  EXPECT_NE(Eval("img.Delete(io.stdout)").find("LBitmapData expected"), std::string::npos);
  EXPECT_NE(Eval("img.Delete()").find("LBitmapData expected"), std::string::npos);
  // Writing to a closed file would raise an error, so this shows that the refused Delete left
  // io.stdout open.
  EXPECT_EQ(Eval("io.stdout:write(''); r = img:Width()"), "4");
}

TEST_F(LBitmapDataTest, CollectorReleasesTheBitmap) {
  // Run under the address sanitizer, a bitmap the collector did not release
  // shows as a leak.
  EXPECT_EQ(Eval("img = nil; twin = nil; collectgarbage('collect'); r = other:Width()"), "4");
}

TEST(LBitmapData, PushOfNullPushesNothing) {
  LuaTestHost host;
  const int top = lua_gettop(host.L());
  EXPECT_EQ(LBitmapDataPush(host.L(), nullptr), nullptr);
  EXPECT_EQ(lua_gettop(host.L()), top);
  BitmapData* b = NewRgbBitmap(1, 1, 300);
  const BitmapDataRef* ref = LBitmapDataPush(host.L(), b);
  ASSERT_NE(ref, nullptr);
  // The userdata holds the very pointer that was pushed, not a copy, so the test does not delete b
  // itself.
  EXPECT_EQ(ref->bitmap, b);
  EXPECT_EQ(LBitmapDataCheck(host.L(), -1), ref);
  lua_setglobal(host.L(), "pushed");
  EXPECT_EQ(host.Run("assert(pushed:Width() == 1)"), "");
}

TEST(LBitmapData, MethodAndMetamethodLists) {
  const char* const methods[] = {"Width",   "Height", "Padding", "Stride",    "Bpp",  "Resolution", "Delete",
                                 "IsEqual", "IsRGB",  "IsGray",  "IsIndexed", "IsBW", "GetColor"};
  size_t i = 0;
  for (; kLBitmapDataMethods[i].name != nullptr; ++i) {
    // Stops at a surplus entry before methods[i] would be read past its end.
    ASSERT_LT(i, std::size(methods));
    EXPECT_STREQ(kLBitmapDataMethods[i].name, methods[i]);
  }
  // Catches a missing entry, which would end the loop early.
  EXPECT_EQ(i, std::size(methods));
  EXPECT_STREQ(kLBitmapDataMetamethods[0].name, "__gc");
  EXPECT_STREQ(kLBitmapDataMetamethods[1].name, "__tostring");
  EXPECT_EQ(kLBitmapDataMetamethods[2].name, nullptr);
}

}  // namespace
