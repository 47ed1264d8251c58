// daduvara_win_host: a small Windows host engine for kwe_DaduVara.dll and the
// contract tests it runs (under wine in CI).
//
// It does what the real host engine does: loads the DLL with LoadLibrary,
// finds register_in_engine with GetProcAddress, gives it a Lua 5.1 state
// (lua51.dll, shared with the DLL), registers the "LBitmapData" metatable,
// defines CallBack, creates input bitmaps in the host's own layout from
// global memory, creates the cancel event with CreateEventA and sets it with
// SetEvent.
//
//   daduvara_win_host layout | status | cancel | methods
//   daduvara_win_host tables HASH_FILE
//   daduvara_win_host spread CASE REFERENCE_FILE
//
// Each prints "N passed, N failed" and exits with 0 only when nothing failed.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include <lua.hpp>

#include "contract_common.h"
#include "script/bitmap_data.h"
#include "script/lbitmapdata.h"

namespace {

// --- the host's definition of the shared bitmap object ---------------------

struct HostBitmapData {
  uint32_t width;
  uint32_t height;
  uint32_t stride;
  int32_t format;
  uint8_t* pixels;
  uint32_t resolution;
  uint32_t paletteCount;
  uint8_t paletteEntries[256][3];
  uint32_t paletteExtra;
};

static_assert(sizeof(void*) == 4, "the host engine is a 32-bit program");
static_assert(offsetof(HostBitmapData, width) == 0, "width");
static_assert(offsetof(HostBitmapData, height) == 4, "height");
static_assert(offsetof(HostBitmapData, stride) == 8, "stride");
static_assert(offsetof(HostBitmapData, format) == 12, "format");
static_assert(offsetof(HostBitmapData, pixels) == 16, "pixels");
static_assert(offsetof(HostBitmapData, resolution) == 20, "resolution");
static_assert(offsetof(HostBitmapData, paletteCount) == 24, "palette count");
static_assert(offsetof(HostBitmapData, paletteEntries) == 28, "palette entries");
static_assert(offsetof(HostBitmapData, paletteExtra) == 796, "palette extra");
static_assert(sizeof(HostBitmapData) == 800, "size");
// The module's class has the same size and alignment and is standard layout,
// so its fields (all private, declared in the same order and widths) lie at
// the host's offsets; the layout test checks each one through a real object.
static_assert(sizeof(BitmapData) == sizeof(HostBitmapData), "BitmapData size");
static_assert(alignof(BitmapData) == alignof(HostBitmapData), "BitmapData alignment");
static_assert(std::is_standard_layout<BitmapData>::value, "BitmapData layout");
static_assert(sizeof(BitmapPalette) == 772 && offsetof(BitmapPalette, Entries) == 4, "palette block");

/// A bitmap made the way the host engine makes one: object and pixels from
/// global memory, fields written by the host. stride * height pixel bytes.
HostBitmapData* HostNewBitmap(uint32_t width, uint32_t height, uint32_t stride, int32_t format, uint32_t resolution) {
  auto* bitmap = static_cast<HostBitmapData*>(
      reinterpret_cast<void*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, sizeof(HostBitmapData))));
  if (bitmap == nullptr) return nullptr;
  const SIZE_T bytes = SIZE_T{stride} * height;
  bitmap->pixels =
      static_cast<uint8_t*>(reinterpret_cast<void*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bytes == 0 ? 1 : bytes)));
  if (bitmap->pixels == nullptr) {
    GlobalFree(reinterpret_cast<HGLOBAL>(bitmap));
    return nullptr;
  }
  bitmap->width = width;
  bitmap->height = height;
  bitmap->stride = stride;
  bitmap->format = format;
  bitmap->resolution = resolution;
  return bitmap;
}

/// Sets global name to a new LBitmapData that owns bitmap (the metatable's
/// collection hook releases it with the global release).
void HostSetImage(lua_State* L, const char* name, HostBitmapData* bitmap) {
  void** payload = static_cast<void**>(lua_newuserdata(L, sizeof(void*)));
  *payload = bitmap;
  luaL_getmetatable(L, kLBitmapDataName);
  lua_setmetatable(L, -2);
  lua_setglobal(L, name);
}

wincontract::Page HostReadPage(const void* payload) {
  const auto* bitmap = static_cast<const HostBitmapData*>(payload);
  wincontract::Page page;
  page.width = bitmap->width;
  page.height = bitmap->height;
  page.stride = bitmap->stride;
  page.resolution = bitmap->resolution;
  page.format = bitmap->format;
  if (bitmap->pixels != nullptr) {
    page.bytes.assign(bitmap->pixels, bitmap->pixels + size_t{bitmap->stride} * bitmap->height);
  }
  return page;
}

HostBitmapData* HostBitmapFromImage(const synth::Image& image) {
  HostBitmapData* bitmap =
      HostNewBitmap(image.width, image.height, 3 * image.width, 3, static_cast<uint32_t>(image.dpi));
  if (bitmap != nullptr) std::memcpy(bitmap->pixels, image.pixels.data(), image.pixels.size());
  return bitmap;
}

// --- checks ----------------------------------------------------------------

int gPassed = 0;
int gFailed = 0;

void Expect(bool ok, const std::string& what) {
  if (ok) {
    ++gPassed;
  } else {
    ++gFailed;
    std::printf("FAILED: %s\n", what.c_str());
    std::fflush(stdout);
  }
}

std::string Join(const std::vector<std::string>& items) {
  std::string s;
  for (const std::string& item : items) s += (s.empty() ? "" : " ") + item;
  return "[" + s + "]";
}

void ExpectStatuses(const std::vector<std::string>& actual, const std::vector<std::string>& expected,
                    const std::string& what) {
  Expect(actual == expected, what + ": expected " + Join(expected) + ", got " + Join(actual));
}

/// expect(condition, text) for the checks written as script code.
int ScriptExpect(lua_State* L) {
  Expect(lua_toboolean(L, 1) != 0, luaL_optstring(L, 2, "script check"));
  return 0;
}

// --- the host engine -------------------------------------------------------

std::string ModulePath() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string s(path, n < MAX_PATH ? n : 0);
  const size_t slash = s.find_last_of("\\/");
  return (slash == std::string::npos ? std::string() : s.substr(0, slash + 1)) + "kwe_DaduVara.dll";
}

std::string CancelEventName() { return "IMAGEENG_CANCELED_EVENT_" + std::to_string(GetCurrentProcessId()); }

class Host {
 public:
  Host() {
    module_ = LoadLibraryA(ModulePath().c_str());
    Expect(module_ != nullptr, "LoadLibrary of " + ModulePath());
    L_ = luaL_newstate();
    luaL_openlibs(L_);
    LBitmapDataRegisterMetatable(L_);
    wincontract::InstallCallBack(L_, &statuses_, &Host::OnStatus, this);
    lua_register(L_, "expect", ScriptExpect);
    if (module_ == nullptr) return;
    auto entry =
        reinterpret_cast<lua_CFunction>(reinterpret_cast<void*>(GetProcAddress(module_, "register_in_engine")));
    Expect(entry != nullptr, "GetProcAddress register_in_engine");
    if (entry == nullptr) return;
    Expect(entry(L_) == 0, "register_in_engine returns 0");
    lua_getglobal(L_, "DaduVara");
    registered_ = lua_isfunction(L_, -1);
    lua_pop(L_, 1);
    Expect(registered_, "DaduVara registered as a global function");
  }
  ~Host() {
    lua_close(L_);
    if (event_ != nullptr) CloseHandle(event_);
    // The DLL stays loaded until the process ends, as in the host engine.
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  lua_State* L() const { return L_; }
  bool Ready() const { return registered_; }
  std::vector<std::string>& Statuses() { return statuses_; }

  /// Runs a chunk; "" or the error.
  std::string Run(const std::string& code) {
    const int top = lua_gettop(L_);
    std::string error;
    if (luaL_loadstring(L_, code.c_str()) != 0 || lua_pcall(L_, 0, 0, 0) != 0) {
      error = lua_isstring(L_, -1) ? lua_tostring(L_, -1) : "script error";
    }
    lua_settop(L_, top);
    return error;
  }

  HANDLE Event() {
    if (event_ == nullptr) event_ = CreateEventA(nullptr, TRUE, FALSE, CancelEventName().c_str());
    return event_;
  }
  /// SetEvent when CallBack receives status ("" for never).
  void CancelOn(const std::string& status) {
    Event();
    cancelOn_ = status;
  }

 private:
  static void OnStatus(const std::string& status, void* context) {
    auto* host = static_cast<Host*>(context);
    if (!host->cancelOn_.empty() && status == host->cancelOn_) SetEvent(host->Event());
  }

  HMODULE module_ = nullptr;
  lua_State* L_ = nullptr;
  HANDLE event_ = nullptr;
  bool registered_ = false;
  std::string cancelOn_;
  std::vector<std::string> statuses_;
};

/// A small turned spread for the status and cancel runs.
synth::Image SmallSpread() {
  synth::SpreadOptions options;
  options.dpi = 100;
  options.seed = 21;
  return synth::MakeSpread(options);
}

const char* const kRunCode = "result = DaduVara({'IM', image}, {'OR', 1}, {'SC', 1}, {'PC', 1}, {'PS', 1})";

int PagesOfResult(lua_State* L) {
  lua_getglobal(L, "result");
  const int pages = lua_istable(L, -1) ? static_cast<int>(lua_objlen(L, -1)) : -1;
  lua_pop(L, 1);
  return pages;
}

// --- the test groups -------------------------------------------------------

void TestLayout() {
  // Field by field through a module-made object, read with the host's layout.
  BitmapData* bitmap = BitmapData::New();
  uint8_t* pixels = BitmapPixelsAlloc(8 * 3);
  Expect(bitmap != nullptr && pixels != nullptr, "global memory for a bitmap");
  if (bitmap == nullptr || pixels == nullptr) return;
  const auto* empty = reinterpret_cast<const HostBitmapData*>(bitmap);
  Expect(empty->format == -1 && empty->resolution == 300 && empty->pixels == nullptr && empty->width == 0 &&
             empty->paletteCount == 0,
         "a new bitmap in the host's layout: format -1, 300 dpi, no pixels");
  BitmapPalette palette{};
  palette.Count = 7;
  palette.Entries[0][0] = 11;
  palette.Entries[255][2] = 99;
  bitmap->Set(pixels, 2, 4, 6, 123, BITMAP_FORMAT_INDEXED, 0xA5A5A5A5u, &palette);
  const auto* host = reinterpret_cast<const HostBitmapData*>(bitmap);
  Expect(host->width == 2, "width at offset 0");
  Expect(host->height == 4, "height at offset 4");
  Expect(host->stride == 6, "stride at offset 8");
  Expect(host->format == 8, "format at offset 12");
  Expect(host->pixels == pixels, "pixels at offset 16");
  Expect(host->resolution == 123, "resolution at offset 20");
  Expect(host->paletteCount == 7, "palette count at offset 24");
  Expect(host->paletteEntries[0][0] == 11 && host->paletteEntries[255][2] == 99, "palette entries at offset 28");
  Expect(host->paletteExtra == 0xA5A5A5A5u, "palette extra at offset 796");
  // Object and pixels are global memory: the host's release works on them.
  Expect(GlobalSize(reinterpret_cast<HGLOBAL>(bitmap)) >= sizeof(HostBitmapData),
         "the object is a global memory block");
  Expect(GlobalSize(reinterpret_cast<HGLOBAL>(pixels)) >= 24, "the pixels are a global memory block");
  BitmapData::Delete(bitmap);
}

void TestStatus() {
  Host host;
  if (!host.Ready()) return;
  lua_State* L = host.L();
  auto& statuses = host.Statuses();

  // No image, and an image of another format: refused before any progress.
  Expect(host.Run("result = DaduVara({'OR', 1})").empty(), "run without an image");
  ExpectStatuses(statuses, {"DaduVara:FALSE"}, "no image");
  Expect(PagesOfResult(L) == -1, "no image: nothing returned");
  statuses.clear();
  HostSetImage(L, "grey", HostNewBitmap(64, 64, 64, 5, 300));
  Expect(host.Run("result = DaduVara({'IM', grey}, {'OR', 1})").empty(), "run on a grey image");
  ExpectStatuses(statuses, {"DaduVara:FALSE"}, "grey image");
  Expect(PagesOfResult(L) == -1, "grey image: nothing returned");

  // A full run, twice: the second starts again at 1 because 100 differs.
  HostSetImage(L, "image", HostBitmapFromImage(SmallSpread()));
  const std::vector<std::string> full = {"DaduVara:%1",  "DaduVara:%20",  "DaduVara:%80",
                                         "DaduVara:%90", "DaduVara:%100", "DaduVara:OK"};
  for (int run = 1; run <= 2; ++run) {
    statuses.clear();
    Expect(host.Run(kRunCode).empty(), "full run");
    ExpectStatuses(statuses, full, "full run " + std::to_string(run));
    Expect(PagesOfResult(L) == 2, "full run: two pages");
  }

  // Undecided orientation of a featureless image.
  statuses.clear();
  synth::Image blank = synth::MakeUniform(600, 400, 200, 150);
  HostSetImage(L, "blank", HostBitmapFromImage(blank));
  Expect(host.Run("result = DaduVara({'IM', blank}, {'OR', 2})").empty(), "run with OR 2");
  ExpectStatuses(statuses, {"DaduVara:%1", "DaduVara:%20", "DaduVara:FAIL"}, "undecided orientation");
  Expect(PagesOfResult(L) == -1, "undecided orientation: nothing returned");

  // A CallBack that raises an error does not stop the run.
  statuses.clear();
  Expect(host.Run("local record = CallBack; CallBack = function(s) record(s); error('host') end").empty(),
         "failing CallBack installed");
  Expect(host.Run(kRunCode).empty(), "run with a failing CallBack");
  ExpectStatuses(statuses, full, "failing CallBack");
  Expect(PagesOfResult(L) == 2, "failing CallBack: two pages");
}

void TestCancel() {
  Host host;
  if (!host.Ready()) return;
  lua_State* L = host.L();
  auto& statuses = host.Statuses();
  HostSetImage(L, "image", HostBitmapFromImage(SmallSpread()));
  HANDLE event = host.Event();
  Expect(event != nullptr, "CreateEventA of " + CancelEventName());
  if (event == nullptr) return;

  struct Point {
    int progress;                       ///< the check that sees the event
    const char* setOn;                  ///< status on which the host sets it ("" before the run)
    std::vector<std::string> expected;  ///< with the repeat suppression of the runs before
    int pages;                          ///< -1: nothing returned
  };
  const Point points[] = {
      {1, "", {"DaduVara:FALSE"}, -1},
      {20, "DaduVara:%1", {"DaduVara:%1", "DaduVara:FALSE"}, -1},
      // The last value sent is 1, so the first report of this run is not repeated.
      {80, "DaduVara:%20", {"DaduVara:%20", "DaduVara:FALSE"}, -1},
      {90, "DaduVara:%80", {"DaduVara:%1", "DaduVara:%20", "DaduVara:%80", "DaduVara:FALSE"}, -1},
      // At 100 a cancellation is ignored (and consumed); %100 is not sent.
      {100, "DaduVara:%90", {"DaduVara:%1", "DaduVara:%20", "DaduVara:%80", "DaduVara:%90", "DaduVara:OK"}, 2},
  };
  for (const Point& point : points) {
    const std::string what = "cancel at " + std::to_string(point.progress);
    statuses.clear();
    if (point.setOn[0] == '\0') {
      host.CancelOn("");
      SetEvent(event);
    } else {
      host.CancelOn(point.setOn);
    }
    Expect(host.Run(kRunCode).empty(), what + ": run");
    ExpectStatuses(statuses, point.expected, what);
    Expect(PagesOfResult(L) == point.pages, what + ": result");
    Expect(WaitForSingleObject(event, 0) == WAIT_TIMEOUT, what + ": the module reset the event");
  }

  // With the event present but never set, a run is complete.
  host.CancelOn("");
  statuses.clear();
  Expect(host.Run(kRunCode).empty(), "run with the event not set");
  ExpectStatuses(statuses,
                 {"DaduVara:%1", "DaduVara:%20", "DaduVara:%80", "DaduVara:%90", "DaduVara:%100", "DaduVara:OK"},
                 "event not set");
  // A refusal does not look at the event: it stays set for the next run.
  SetEvent(event);
  statuses.clear();
  Expect(host.Run("result = DaduVara({'OR', 1})").empty(), "refused run with the event set");
  ExpectStatuses(statuses, {"DaduVara:FALSE"}, "refused run with the event set");
  Expect(WaitForSingleObject(event, 0) == WAIT_OBJECT_0, "a refusal leaves the event set");
  ResetEvent(event);
}

void TestMethods() {
  Host host;
  if (!host.Ready()) return;
  lua_State* L = host.L();
  auto& statuses = host.Statuses();

  // Host-made images of every class.
  HostBitmapData* rgb = HostNewBitmap(4, 3, 12, 3, 200);
  rgb->pixels[0] = 10;
  rgb->pixels[1] = 20;
  rgb->pixels[2] = 30;
  rgb->pixels[12 * 2 + 9] = 7;  // pixel (3, 2)
  HostSetImage(L, "rgb", rgb);
  HostBitmapData* rgbCopy = HostNewBitmap(4, 3, 12, 3, 200);
  std::memcpy(rgbCopy->pixels, rgb->pixels, 36);
  HostSetImage(L, "rgbCopy", rgbCopy);
  HostBitmapData* grey = HostNewBitmap(5, 2, 8, 5, 300);
  grey->pixels[8 + 4] = 77;
  HostSetImage(L, "grey", grey);
  HostBitmapData* bw = HostNewBitmap(16, 1, 2, 6, 300);
  bw->pixels[1] = 0x40;  // x = 9
  HostSetImage(L, "bw", bw);
  HostBitmapData* indexed = HostNewBitmap(2, 1, 2, 8, 300);
  indexed->paletteCount = 2;
  indexed->paletteEntries[1][0] = 1;
  indexed->paletteEntries[1][1] = 2;
  indexed->paletteEntries[1][2] = 3;
  indexed->pixels[1] = 1;
  HostSetImage(L, "indexed", indexed);

  const std::string checks = R"(
    expect(rgb:Width() == 4 and rgb:Height() == 3 and rgb:Stride() == 12, 'Width, Height, Stride')
    expect(rgb:Resolution() == 200 and rgb:Bpp() == 24 and rgb:Padding() == 1, 'Resolution, Bpp, Padding')
    expect(rgb:IsRGB() and not rgb:IsGray() and not rgb:IsIndexed() and not rgb:IsBW(), 'IsRGB')
    local c = rgb:GetColor(0, 0)
    expect(c[1] == 10 and c[2] == 20 and c[3] == 30, 'GetColor (0, 0) of RGB')
    expect(rgb:GetColor(3, 2)[1] == 7, 'GetColor (3, 2) of RGB')
    expect(grey:IsGray() and grey:Bpp() == 8 and grey:Padding() == 4, 'grey: IsGray, Bpp, Padding')
    local g = grey:GetColor(4, 1)
    expect(g[1] == 77 and g[2] == 77 and g[3] == 77, 'GetColor of grey')
    expect(bw:IsBW() and bw:Bpp() == 1, 'IsBW, Bpp 1')
    expect(bw:GetColor(9, 0)[1] == 255 and bw:GetColor(8, 0)[1] == 0, 'GetColor of black and white')
    expect(indexed:IsIndexed() and indexed:Bpp() == 8, 'IsIndexed')
    local p = indexed:GetColor(1, 0)
    expect(p[1] == 1 and p[2] == 2 and p[3] == 3, 'GetColor of indexed')
    expect(rgb:IsEqual(rgbCopy) and not rgb:IsEqual(grey), 'IsEqual')
    expect(string.sub(tostring(rgb), 1, 13) == 'LBitmapData: ' and #tostring(rgb) > 13, '__tostring')
    rgbCopy:Delete()
    rgbCopy:Delete()
    expect(rgbCopy:Width() == nil and select('#', rgbCopy:Width()) == 0, 'Width of a deleted image')
    expect(rgb:IsEqual(rgbCopy) == false, 'IsEqual with a deleted image')
    expect(select('#', rgbCopy:GetColor(0, 0)) == 0, 'GetColor of a deleted image')
    expect(not pcall(function() return rgb.Width(42) end), 'a number is no LBitmapData')
  )";
  statuses.clear();
  const std::string error = host.Run(checks);
  Expect(error.empty(), "method checks ran: " + error);
  ExpectStatuses(statuses, {"Error in function IsEqual - No image", "Error in function GetColor - No image"},
                 "No image reports");

  // The methods on a page the DLL made, read against the host's view of it.
  HostSetImage(L, "image", HostBitmapFromImage(SmallSpread()));
  Expect(host.Run(kRunCode).empty(), "run for pages");
  Expect(PagesOfResult(L) == 2, "two pages");
  lua_getglobal(L, "result");
  lua_rawgeti(L, -1, 1);
  const auto* page = *static_cast<HostBitmapData* const*>(lua_touserdata(L, -1));
  lua_pop(L, 2);
  if (page == nullptr) {
    Expect(false, "the first page has a bitmap");
    return;
  }
  const uint8_t* last = page->pixels + size_t{page->stride} * (page->height - 1) + 3 * (page->width - 1);
  char code[600];
  std::snprintf(code, sizeof code,
                "local page = result[1]\n"
                "expect(page:Width() == %u and page:Height() == %u, 'page size')\n"
                "expect(page:Stride() == 3 * page:Width() and page:Padding() == 1, 'page stride')\n"
                "expect(page:IsRGB() and page:Bpp() == 24 and page:Resolution() == 100, 'page format')\n"
                "local c = page:GetColor(page:Width() - 1, page:Height() - 1)\n"
                "expect(c[1] == %u and c[2] == %u and c[3] == %u, 'page GetColor')\n"
                "expect(page:IsEqual(page), 'page IsEqual itself')\n"
                "page:Delete()\n"
                "expect(page:Width() == nil, 'deleted page')\n",
                page->width, page->height, unsigned(last[0]), unsigned(last[1]), unsigned(last[2]));
  Expect(host.Run(code).empty(), "page checks ran");
  // Everything is released by the collector on close (pages with GlobalFree).
}

void TestTables(const char* path) {
  std::vector<std::vector<uint64_t>> expected;
  Expect(wincontract::ReadTableHashes(path, &expected), std::string("read ") + path);
  if (expected.empty()) return;
  for (int t = 0; t < wincontract::kTableCount; ++t) {
    const std::vector<uint64_t> actual = wincontract::TableHashes(t);
    std::string differing;
    int count = 0;
    for (int b = 0; b < 256; ++b) {
      if (actual[size_t(b)] != expected[size_t(t)][size_t(b)]) {
        if (++count <= 8) differing += " " + std::to_string(b);
      }
    }
    Expect(count == 0, std::string(wincontract::TableName(t)) + ": " + std::to_string(count) +
                           " of 256 blocks differ from the Linux build (first byte" + differing + ")");
  }
}

void TestSpread(const char* name, const char* path) {
  const wincontract::SpreadCase* spreadCase = wincontract::FindSpreadCase(name);
  Expect(spreadCase != nullptr, std::string("known case ") + name);
  wincontract::RunResult expected;
  Expect(wincontract::ReadRunResult(path, &expected), std::string("read ") + path);
  if (spreadCase == nullptr || expected.statuses.empty()) return;
  Host host;
  if (!host.Ready()) return;
  wincontract::RunResult actual;
  host.Statuses().clear();
  HostSetImage(host.L(), "image", HostBitmapFromImage(wincontract::MakeCaseImage(*spreadCase)));
  const std::string error = wincontract::RunDaduVara(host.L(), "image", spreadCase->options, HostReadPage, &actual);
  Expect(error.empty(), "run: " + error);
  actual.statuses = host.Statuses();
  const std::string difference = wincontract::CompareRunResults(expected, actual);
  Expect(difference.empty(), std::string(name) + ": " + difference);
  Expect(!actual.pages.empty(), std::string(name) + ": pages returned");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string group = argc > 1 ? argv[1] : "";
  if (group == "layout" && argc == 2) {
    TestLayout();
  } else if (group == "status" && argc == 2) {
    TestStatus();
  } else if (group == "cancel" && argc == 2) {
    TestCancel();
  } else if (group == "methods" && argc == 2) {
    TestMethods();
  } else if (group == "tables" && argc == 3) {
    TestTables(argv[2]);
  } else if (group == "spread" && argc == 4) {
    TestSpread(argv[2], argv[3]);
  } else {
    std::fprintf(stderr, "usage: %s layout|status|cancel|methods | tables FILE | spread CASE FILE\n", argv[0]);
    return 2;
  }
  std::printf("%s: %d passed, %d failed\n", group.c_str(), gPassed, gFailed);
  return gFailed == 0 && gPassed > 0 ? 0 : 1;
}
