// The loadable module: its one entry, loaded as the host engine loads it.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <vector>

#include "support/lua_test_host.h"

namespace {

TEST(Module, RegisterInEngineRunsTheModulesOwnDaduVara) {
  void* module = dlopen(DADUVARA_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  using Entry = int (*)(lua_State*);
  auto entry = reinterpret_cast<Entry>(dlsym(module, "register_in_engine"));
  ASSERT_NE(entry, nullptr);
  // Nothing else is visible from outside.
  EXPECT_EQ(dlsym(module, "DaduVara"), nullptr);
  EXPECT_EQ(dlsym(module, "_Z8DaduVaraP9lua_State"), nullptr);
  {
    luatest::LuaTestHost host;
    testing::internal::CaptureStdout();
    EXPECT_EQ(entry(host.L()), 0);
    const std::string registered = testing::internal::GetCapturedStdout();
    EXPECT_EQ(registered, "registered - DaduVara plug-in\n");
    host.SetImage("img", luatest::NewRgbBitmap(64, 64, 75));
    testing::internal::CaptureStdout();
    EXPECT_EQ(host.Run("local pages = DaduVara({'IM', img}, {'OR', 1}, {'SC', 1})\n"
                       "assert(#pages == 1 and pages[1]:Width() == 64 and pages[1]:IsRGB())"),
              "");
    testing::internal::GetCapturedStdout();
    // The module keeps its own last progress value, so its first run sends "%1".
    EXPECT_EQ(host.Statuses(), (std::vector<std::string>{"DaduVara:%1", "DaduVara:%20", "DaduVara:%80", "DaduVara:%90",
                                                         "DaduVara:%100", "DaduVara:OK"}));
  }
  dlclose(module);
}

}  // namespace
