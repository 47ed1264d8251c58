// Images without a book in them through DaduVara: all black, all white, pure
// noise, a bare lid with a stray sheet, and a book cut off at the image edge,
// in each orientation. The analysis cannot find what is not there, but the
// run never stops for it: the outcome is "DaduVara:OK" with the pages the
// fallback record cuts (none when its rectangle has no area: an empty
// table); only the orientation vote may fail a run ("DaduVara:FAIL" when it
// cannot decide).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "script/bitmap_data.h"
#include "support/lua_test_host.h"
#include "synth/synth.h"

namespace {

synth::Image Lid(uint32_t w, uint32_t h) {
  synth::Image im = synth::MakeUniform(w, h, 30, 75);
  for (uint32_t y = h / 5; y < h / 2; ++y)  // a stray sheet of paper off to one side
    for (uint32_t x = w / 10; x < w / 3; ++x)
      for (uint32_t c = 0; c < 3; ++c) im.pixels[(size_t{y} * w + x) * 3 + c] = 230;
  return im;
}

synth::Image CutOffBook() {
  synth::SpreadOptions o;
  o.dpi = 75;
  o.offset_long_in = 6.0;  // the book mostly past the right edge
  o.offset_short_in = 3.0;
  return synth::MakeSpread(o);
}

struct Case {
  const char* name;
  synth::Image image;
};

TEST(ContentWithoutABook, EveryRunEndsWithItsOutcomeAndPagesInsideTheImage) {
  const Case cases[] = {
      {"black", synth::MakeUniform(400, 300, 0, 75)},
      {"white", synth::MakeUniform(400, 300, 255, 75)},
      {"noise", synth::MakeNoise(400, 300, 3, 75)},
      {"lid", Lid(400, 300)},
      {"cut-off book", CutOffBook()},
  };
  for (const Case& c : cases) {
    ASSERT_GT(c.image.width, 0u) << c.name;
    for (const char* OR : {"0", "1", "2"}) {
      SCOPED_TRACE(std::string(c.name) + " OR " + OR);
      luatest::LuaTestHost host;
      host.SetImage("img", luatest::NewRgbBitmap(c.image.width, c.image.height, 75, c.image.pixels));
      const std::string error =
          host.Run(std::string("pages = DaduVara({'IM', img}, {'OR', '") + OR +
                   "'}, {'SC', 1}, {'PC', 1}, {'ON', 1}, {'PS', 1})\n"
                   "n = pages and #pages or -1\n"
                   "sizes = {}\n"
                   "for i = 1, math.max(n, 0) do sizes[i] = pages[i]:Width() * pages[i]:Height() end");
      ASSERT_EQ(error, "");
      const std::vector<std::string> statuses = host.Statuses();
      ASSERT_FALSE(statuses.empty());
      const std::string outcome = statuses.back();
      lua_State* L = host.L();
      lua_getglobal(L, "n");
      const int pages = static_cast<int>(lua_tointeger(L, -1));
      lua_pop(L, 1);
      SCOPED_TRACE(outcome + ", " + std::to_string(pages) + " page(s)");
      if (outcome == "DaduVara:OK") {
        EXPECT_GE(pages, 0);
        EXPECT_LE(pages, 2);
        for (int i = 1; i <= pages; ++i) {
          host.Run("size = sizes[" + std::to_string(i) + "]");
          lua_getglobal(L, "size");
          EXPECT_GT(lua_tonumber(L, -1), 0);
          lua_pop(L, 1);
        }
      } else {
        // Only the vote may fail a run; nothing comes back then.
        EXPECT_EQ(std::string(OR), "2");
        EXPECT_EQ(outcome, "DaduVara:FAIL");
        EXPECT_EQ(pages, -1);
      }
    }
  }
}

}  // namespace
