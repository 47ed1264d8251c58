// The host engine in this process with the real module file: the script
// globals it offers, the outcome of a correction, and bad module files.
#include <gtest/gtest.h>

#include "host_test_util.h"
#include "image_io.h"
#include "lua_host.h"
#include "script/bitmap_data.h"

namespace {

using hosttest::BitmapOf;
using hosttest::Pattern;
using hosttest::ScratchDir;

/// A host with the module loaded; the test fails when it cannot be set up.
struct LoadedHost {
  LuaHost host;
  std::vector<std::string> warnings;
  std::vector<std::string> statuses;
  explicit LoadedHost(const HostScriptLimits& limits = {}) {
    host.SetLimits(limits);
    host.SetWarningHandler([this](const std::string& w) { warnings.push_back(w); });
    host.SetStatusHandler([this](const std::string& s) { statuses.push_back(s); });
    std::string error;
    EXPECT_TRUE(host.Open(&error)) << error;
    EXPECT_TRUE(host.LoadModule(DADUVARA_MODULE_PATH, &error)) << error;
  }
  std::string Run(const std::string& code) {
    std::string error;
    return host.RunString(code, &error) ? "" : error;
  }
};

TEST(HostScriptGlobals, LoadImageAndSaveImage) {
  ScratchDir dir;
  std::string error;
  ASSERT_TRUE(HostSaveImage(*BitmapOf(Pattern(20, 10, 150)), dir / "in.png", &error)) << error;
  ASSERT_TRUE(HostSaveImage(*BitmapOf(Pattern(20, 10, 150)), dir / "in.ppm", &error)) << error;
  LoadedHost h;
  const std::string d = "local d = '" + dir.Path() + "/' ";
  EXPECT_EQ(h.Run(d + R"(
    local a = LoadImage(d .. 'in.png')
    assert(a:IsRGB() and a:Width() == 20 and a:Height() == 10 and a:Resolution() == 150)
    local g = LoadImage(d .. 'in.png', {format = 'gray', dpi = 600})
    assert(g:IsGray() and g:Stride() == 20 and g:Resolution() == 600)
    SaveImage(a, d .. 'out.tif')
    assert(LoadImage(d .. 'out.tif'):IsEqual(a))
    assert(tostring(a):match('^LBitmapData: '))
  )"),
            "");
  EXPECT_TRUE(h.warnings.empty());
  EXPECT_EQ(h.Run(d + "assert(LoadImage(d .. 'in.ppm'):Resolution() == 300)"), "");
  ASSERT_EQ(h.warnings.size(), 1u);
  EXPECT_NE(h.warnings[0].find("stores no resolution; using 300 dpi"), std::string::npos) << h.warnings[0];

  // Bad options and failures are script errors with a clear message.
  struct Case {
    std::string code;
    const char* expected;
  };
  const Case cases[] = {
      {"LoadImage(d .. 'missing.png')", "LoadImage: cannot open"},
      {"LoadImage(d .. 'in.png', {format = 'cmyk'})", "format must be"},
      {"LoadImage(d .. 'in.png', {dpi = 0})", "dpi must be"},
      {"LoadImage(d .. 'in.png', {dpi = 72.5})", "dpi must be"},
      {"LoadImage(d .. 'in.png', 5)", "table expected"},
      {"SaveImage(LoadImage(d .. 'in.png'), d .. 'x.gif')", "SaveImage: cannot write"},
      {"SaveImage(LoadImage(d .. 'in.png'), d .. 'nowhere/x.png')", "SaveImage: cannot write"},
      {"local a = LoadImage(d .. 'in.png'); a:Delete(); SaveImage(a, d .. 'x.png')", "deleted"},
      {"SaveImage({}, d .. 'x.png')", "expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const std::string message = h.Run(d + c.code);
    EXPECT_NE(message.find(c.expected), std::string::npos) << message;
  }
  EXPECT_EQ(hosttest::ListDir(dir.Path()), (std::vector<std::string>{"in.png", "in.ppm", "out.tif"}));
}

TEST(HostCorrect, OutcomesOfOneCall) {
  LoadedHost h;
  std::vector<HostBitmap> pages;
  std::string reason;

  // A turned spread, split: two pages, all status strings in order.
  EXPECT_EQ(h.host.Correct(BitmapOf(hosttest::SmallSpread()), HostCorrectOptions{}, &pages, &reason), HostOutcome::Ok)
      << reason;
  ASSERT_EQ(pages.size(), 2u);
  for (const HostBitmap& p : pages) {
    EXPECT_EQ(p->Format(), 3);
    EXPECT_EQ(p->Stride(), 3 * p->Width());
    EXPECT_EQ(p->Resolution(), 150u);
  }
  EXPECT_EQ(h.statuses.back(), "DaduVara:OK");
  EXPECT_EQ(h.host.LastOutcome(), "DaduVara:OK");

  // Without split or crop: the whole image as one page.
  HostCorrectOptions whole;
  whole.PS = whole.PC = whole.ON = 0;
  whole.SC = 0;
  EXPECT_EQ(h.host.Correct(BitmapOf(hosttest::SmallSpread()), whole, &pages, &reason), HostOutcome::Ok);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0]->Width(), hosttest::SmallSpread().width);

  // A grey image is refused; OR 3 fails; a cancel request cancels.
  EXPECT_EQ(h.host.Correct(BitmapOf(Pattern(300, 300, 150, 1)), {}, &pages, &reason), HostOutcome::Refused);
  EXPECT_TRUE(pages.empty());
  HostCorrectOptions undecided;
  undecided.OR = 3;
  EXPECT_EQ(h.host.Correct(BitmapOf(hosttest::SmallSpread()), undecided, &pages, &reason), HostOutcome::Failed);
  h.host.RequestCancel();
  EXPECT_EQ(h.host.Correct(BitmapOf(hosttest::SmallSpread()), {}, &pages, &reason), HostOutcome::Cancelled);
  EXPECT_EQ(h.host.LastOutcome(), "DaduVara:FALSE");
  h.host.ClearCancel();
  EXPECT_FALSE(h.host.CancelRequested());

  // A script that replaced DaduVara with a failing function: an error with its message.
  EXPECT_EQ(h.Run("DaduVara = function() error('broken') end"), "");
  EXPECT_EQ(h.host.Correct(BitmapOf(hosttest::SmallSpread()), {}, &pages, &reason), HostOutcome::Error);
  EXPECT_NE(reason.find("broken"), std::string::npos) << reason;
}

// Scripts are trusted code, but the debug library (which can give any
// userdata the image metatable) only comes when asked for; the sandbox also
// takes away programs, native code and precompiled chunks.
TEST(HostScriptLimits, DebugOnlyWhenAllowedAndTheSandboxTakesAwayWhatEscapesIt) {
  ScratchDir dir;
  hosttest::WriteFile(dir / "plain.lua", "return 42");
  const std::string d = "local d = '" + dir.Path() + "/' ";
  struct Case {
    const char* name;
    HostScriptLimits limits;
    std::string code;  // must run without an error
  };
  const Case cases[] = {
      {"default", {}, "assert(debug == nil and package.loaded.debug == nil and os.execute and io.popen)"},
      {"default", {}, "assert(require('string') == string and os.remove and io.open)"},
      {"allowed", {true, false}, "assert(debug.setmetatable and debug.getregistry)"},
      {"sandbox",
       {false, true},
       "assert(debug == nil and os.execute == nil and io.popen == nil and package.loadlib == nil)"},
      {"sandbox", {false, true}, "assert(string.dump == nil and package.loaders[3] == nil and package.cpath == '')"},
      {"sandbox", {false, true}, "local f, e = loadstring('\\27Lua'); assert(f == nil and e:find('precompiled'))"},
      {"sandbox", {false, true}, "assert(loadstring('return 1 + 1')() == 2 and dofile(d .. 'plain.lua') == 42)"},
      {"sandbox",
       {false, true},
       "package.path = d .. '?.lua'; assert(require('plain') == 42); assert(not pcall(require, 'nothere'))"},
      {"sandbox", {false, true}, "assert(os.time() and io.open(d .. 'plain.lua')):close()"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.code);
    LoadedHost h(c.limits);
    EXPECT_EQ(h.Run(d + c.code), "");
  }
  // A script file of precompiled bytes is not run in the sandbox.
  hosttest::WriteFile(dir / "compiled.lua", "#!/usr/bin/env daduvara\n\x1bLua\x51");
  LoadedHost sandboxed({false, true});
  std::string error;
  EXPECT_FALSE(sandboxed.host.RunScript(dir / "compiled.lua", {}, &error));
  EXPECT_NE(error.find("precompiled"), std::string::npos) << error;
}

TEST(HostModule, BadModuleFilesAreRefusedWithAReason) {
  ScratchDir dir;
  hosttest::WriteFile(dir / "text.so", "not a shared object");
  struct Case {
    std::string path;
    const char* expected;
  };
  const Case cases[] = {
      {dir / "missing.so", "No such file"},
      {dir / "text.so", "cannot load the module"},
      {dir.Path(), "cannot load the module"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    LuaHost host;
    std::string error;
    ASSERT_TRUE(host.Open(&error)) << error;
    EXPECT_FALSE(host.LoadModule(c.path, &error));
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

}  // namespace
