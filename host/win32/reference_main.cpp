// daduvara_win_reference: the Linux side of the Windows contract tests.
//
//   daduvara_win_reference tables FILE       hashes of the conversion tables
//   daduvara_win_reference case NAME FILE    statuses and pages of one spread case
//
// Each case runs in a process of its own, as on the Windows side, so that the
// module's process-wide state (last progress value, edge extent) starts the
// same on both.
#include <cstdio>
#include <cstring>
#include <string>

#include <lua.hpp>

#include "contract_common.h"
#include "script/bitmap_data.h"
#include "script/daduvara.h"
#include "script/lbitmapdata.h"

namespace {

wincontract::Page ReadPage(const void* payload) {
  const auto* bitmap = static_cast<const BitmapData*>(payload);
  wincontract::Page page;
  page.width = bitmap->Width();
  page.height = bitmap->Height();
  page.stride = bitmap->Stride();
  page.resolution = bitmap->Resolution();
  page.format = bitmap->Format();
  const size_t bytes = size_t{page.stride} * page.height;
  if (bitmap->Pixels() != nullptr) page.bytes.assign(bitmap->Pixels(), bitmap->Pixels() + bytes);
  return page;
}

int RunCase(const char* name, const char* path) {
  const wincontract::SpreadCase* spreadCase = wincontract::FindSpreadCase(name);
  if (spreadCase == nullptr) {
    std::fprintf(stderr, "unknown case %s\n", name);
    return 2;
  }
  const synth::Image image = wincontract::MakeCaseImage(*spreadCase);
  BitmapData* bitmap = BitmapData::New();
  uint8_t* pixels = BitmapPixelsAlloc(image.pixels.size());
  if (bitmap == nullptr || pixels == nullptr || image.width == 0) {
    std::fprintf(stderr, "no input image\n");
    return 1;
  }
  std::memcpy(pixels, image.pixels.data(), image.pixels.size());
  bitmap->Set(pixels, image.width, image.height, 3 * image.width, static_cast<uint32_t>(image.dpi), BITMAP_FORMAT_RGB,
              0, nullptr);

  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  LBitmapDataRegisterMetatable(L);
  wincontract::RunResult result;
  wincontract::InstallCallBack(L, &result.statuses, nullptr, nullptr);
  DaduVaraRegister(L);
  LBitmapDataPush(L, bitmap);
  lua_setglobal(L, "image");
  const std::string error = wincontract::RunDaduVara(L, "image", spreadCase->options, ReadPage, &result);
  lua_close(L);
  if (!error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  if (!wincontract::WriteRunResult(path, result)) {
    std::fprintf(stderr, "cannot write %s\n", path);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "tables") == 0) {
    return wincontract::WriteTableHashes(argv[2]) ? 0 : 1;
  }
  if (argc == 4 && std::strcmp(argv[1], "case") == 0) return RunCase(argv[2], argv[3]);
  if (argc == 2 && std::strcmp(argv[1], "cases") == 0) {
    for (size_t i = 0; i < wincontract::kSpreadCaseCount; ++i) {
      std::printf("%s\n", wincontract::kSpreadCases[i].name);
    }
    return 0;
  }
  std::fprintf(stderr, "usage: %s tables FILE | case NAME FILE | cases\n", argv[0]);
  return 2;
}
