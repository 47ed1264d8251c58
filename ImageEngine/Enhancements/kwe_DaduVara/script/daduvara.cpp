// DaduVara: the script function that runs the book correction on one 24-bit
// image and returns its page(s), and register_in_engine's body.
//
// A run, with the status strings it sends through the host's CallBack:
//
//   read the option pairs (last argument first)      refused: "DaduVara:FALSE"
//   progress 1                                       cancelled: FALSE
//   Upright: transpose a copy of the input           failed: FAIL
//   OR = 2: detect the orientation
//   progress 20                                      cancelled: FALSE
//   OR = 3 (undecided)                               FAIL
//   BccRunPipeline                                   no pages could be had: FALSE
//   progress 80                                      cancelled: FALSE
//   wrap the page buffers as bitmap objects          no object: FALSE
//   progress 90                                      cancelled: FALSE
//   Upright: transpose each page back                failed: FAIL
//   progress 100 (a cancellation here is ignored), then "DaduVara:OK" and the
//   table of pages {[1] = first page, [2] = second page}
//
// Every failure returns no result. Script errors can only come from reading
// the arguments (the luaL_check* family) and from creating the result table
// and its two userdata, and all of that happens before any native resource is
// taken: a script error never leaks a bitmap. Everything the run creates and
// does not hand to the script is released on every path, and a C++ exception
// (none is expected) ends the run as "DaduVara:FALSE" at the script boundary.
#include "script/daduvara.h"

#include <climits>
#include <cstdio>
#include <lua.hpp>

#include "common/bcc_int.h"
#include "orientation/orientation.h"
#include "pipeline/pipeline.h"
#include "script/bitmap_data.h"
#include "script/lbitmapdata.h"
#include "script/script_boundary.h"
#include "script/status_channel.h"
#include "script/upright.h"

using bcc::s32;
using bcc::u8;

namespace {

constexpr const char* kPrefix = "DaduVara";

DaduVaraPipeline gPipeline = BccRunPipeline;

enum OptionKey { KEY_NONE, KEY_IM, KEY_ON, KEY_OR, KEY_SC, KEY_PC, KEY_PS, KEY_SPV, KEY_UPRIGHT };

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (AsciiLower(*a) != AsciiLower(*b)) return false;
  }
  return *a == *b;
}

OptionKey KeyOf(const char* name) {
  static const struct {
    const char* name;
    OptionKey key;
  } kKeys[] = {{"IM", KEY_IM}, {"ON", KEY_ON}, {"OR", KEY_OR},   {"SC", KEY_SC},
               {"PC", KEY_PC}, {"PS", KEY_PS}, {"SPV", KEY_SPV}, {"Upright", KEY_UPRIGHT}};
  for (const auto& k : kKeys) {
    if (EqualNoCase(name, k.name)) return k.key;
  }
  return KEY_NONE;
}

/// The option value at the top of the stack, read as text and converted.
int32_t CheckOptionValue(lua_State* L) { return DaduVaraAtoi(luaL_checklstring(L, -1, nullptr)); }

/// True when the input can be run: 24-bit pixels in packed rows, and a size
/// and resolution the pipeline accepts.
bool InputAccepted(const BitmapData& image) {
  if (image.Pixels() == nullptr) return false;
  if (uint64_t{image.Stride()} != uint64_t{3} * image.Width()) return false;
  return BccCheckPipelineInput(image.Width(), image.Height(), 3, s32(image.Resolution())) == BCC_INPUT_OK;
}

/// What a run owns at any moment; Release frees all of it, and so does the
/// end of its scope.
struct RunResources {
  RunResources() = default;
  RunResources(const RunResources&) = delete;
  RunResources& operator=(const RunResources&) = delete;
  ~RunResources() { Release(); }

  BitmapData* copy = nullptr;
  uint8_t* bufferA = nullptr;
  uint8_t* bufferB = nullptr;
  BitmapData* pageA = nullptr;
  BitmapData* pageB = nullptr;

  void Release() {
    BitmapData::Delete(copy);
    BitmapPixelsFree(bufferA);
    BitmapPixelsFree(bufferB);
    BitmapData::Delete(pageA);
    BitmapData::Delete(pageB);
    copy = pageA = pageB = nullptr;
    bufferA = bufferB = nullptr;
  }
};

int Fail(lua_State* L, RunResources* run) {
  run->Release();
  ReportFail(L, kPrefix);
  return 0;
}

int False(lua_State* L, RunResources* run) {
  run->Release();
  ReportFalse(L, kPrefix);
  return 0;
}

}  // namespace

int32_t DaduVaraAtoi(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > int64_t{INT32_MAX} + 1) break;  // saturated either way
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

DaduVaraPipeline DaduVaraSetPipeline(DaduVaraPipeline pipeline) {
  const DaduVaraPipeline previous = gPipeline;
  gPipeline = pipeline != nullptr ? pipeline : BccRunPipeline;
  return previous;
}

int DaduVaraRegister(lua_State* L) {
  lua_pushcfunction(L, DaduVara);
  lua_setglobal(L, "DaduVara");
  std::printf("registered - DaduVara plug-in\n");
  std::fflush(stdout);
  return 0;
}

namespace {

/// Reads the option pairs, from the last argument to the first, stopping at
/// the first one that is not a table. The arguments stay on the stack for the
/// whole run, and the image userdata is also held in the stack slot anchor
/// (pushed here), so that it cannot be collected while the run uses it.
/// False when the image is empty or not 24-bit colour; script errors come
/// from the luaL_check* reads.
bool ReadOptions(lua_State* L, DaduVaraOptions* options, const BitmapDataRef** imageRef) {
  const int argc = lua_gettop(L);
  lua_pushnil(L);
  const int anchor = argc + 1;
  for (int arg = argc; arg >= 1 && lua_istable(L, arg); --arg) {
    lua_pushnil(L);
    if (lua_next(L, arg) == 0) continue;  // an empty table names nothing
    const OptionKey key = KeyOf(luaL_checklstring(L, -1, nullptr));
    lua_pop(L, 1);
    if (lua_next(L, arg) == 0) continue;  // a name without a value
    switch (key) {
      case KEY_IM: {
        const BitmapDataRef* ref = LBitmapDataCheck(L, -1);
        if (ref->bitmap == nullptr || ref->bitmap->Format() != BITMAP_FORMAT_RGB) return false;
        *imageRef = ref;
        options->image = ref->bitmap;
        lua_pushvalue(L, -1);
        lua_replace(L, anchor);
        break;
      }
      case KEY_ON: options->ON = u8(CheckOptionValue(L)); break;
      case KEY_OR: options->OR = u8(CheckOptionValue(L)); break;
      case KEY_SC: options->SC = u8(CheckOptionValue(L)); break;
      case KEY_PC: options->PC = u8(CheckOptionValue(L)); break;
      case KEY_PS: options->PS = u8(CheckOptionValue(L)); break;
      case KEY_SPV: options->SPV = CheckOptionValue(L); break;
      case KEY_UPRIGHT: options->upright = CheckOptionValue(L); break;
      case KEY_NONE: break;
    }
    lua_pop(L, 2);
  }
  return true;
}

int RunDaduVara(lua_State* L) {
  DaduVaraOptions options{};
  const BitmapDataRef* imageRef = nullptr;
  if (!ReadOptions(L, &options, &imageRef)) {
    ReportFalse(L, kPrefix);
    return 0;
  }

  // No image, or one the pipeline cannot take: refused before any progress.
  if (options.image == nullptr || !InputAccepted(*options.image)) {
    ReportFalse(L, kPrefix);
    return 0;
  }
  const BitmapData* const image = options.image;
  const uint32_t resolution = image->Resolution();

  // The result table and the two page userdata. The pages are moved into
  // these, created before the run so that storing a page can no longer raise
  // a script error while the module owns it.
  lua_createtable(L, 0, 0);
  const int table = lua_gettop(L);
  BitmapDataRef* slots[2] = {LBitmapDataPushEmpty(L), LBitmapDataPushEmpty(L)};
  const int firstSlot = table + 1;

  RunResources run;
  // The host's CallBack runs script code at every progress point; an input
  // deleted by it (Delete on the image) is treated as a refused input.
  auto inputGone = [&]() { return imageRef->bitmap != image; };

  if (!ReportProgress(L, kPrefix, 1)) return False(L, &run);
  if (inputGone()) return False(L, &run);

  if (options.upright != 0) {
    run.copy = BitmapData::New();
    if (run.copy == nullptr) return Fail(L, &run);
    if (!run.copy->CopyFrom(*image)) return False(L, &run);  // "memory full"
    if (!TransposeForUpright(run.copy)) return Fail(L, &run);
  }
  const BitmapData* working = run.copy != nullptr ? run.copy : image;

  if (options.OR == 2) {
    options.OR = BccDetectOrientation(working->Pixels(), working->Width(), working->Height(), u8(working->Bpp() / 8),
                                      s32(resolution));
  }

  if (!ReportProgress(L, kPrefix, 20)) return False(L, &run);
  if (run.copy == nullptr && inputGone()) return False(L, &run);
  if (options.OR == 3) return Fail(L, &run);

  uint32_t widthA = 0, heightA = 0, widthB = 0, heightB = 0;
  const bool produced = gPipeline(working->Pixels(), working->Width(), working->Height(), u8(working->Bpp() / 8),
                                  &run.bufferA, &widthA, &heightA, &run.bufferB, &widthB, &heightB, options.OR,
                                  options.SC, options.PC, options.ON, options.PS, s32(resolution));
  // The working copy is not needed after the pipeline.
  BitmapData::Delete(run.copy);
  run.copy = nullptr;
  working = nullptr;
  if (!produced) return False(L, &run);

  if (!ReportProgress(L, kPrefix, 80)) return False(L, &run);

  run.pageA = BitmapData::New();
  run.pageB = BitmapData::New();
  if (run.pageA == nullptr || run.pageB == nullptr) return False(L, &run);
  if (run.bufferA != nullptr) {
    run.pageA->Set(run.bufferA, widthA, heightA, 3 * widthA, resolution, BITMAP_FORMAT_RGB, 0, nullptr);
    run.bufferA = nullptr;
  }
  if (run.bufferB != nullptr) {
    run.pageB->Set(run.bufferB, widthB, heightB, 3 * widthB, resolution, BITMAP_FORMAT_RGB, 0, nullptr);
    run.bufferB = nullptr;
  }

  if (!ReportProgress(L, kPrefix, 90)) return False(L, &run);

  // Page A, then page B, each into the next free slot; a page without pixels
  // or without width is left out.
  int stored = 0;
  BitmapData** pages[2] = {&run.pageA, &run.pageB};
  for (BitmapData** page : pages) {
    if ((*page)->Pixels() != nullptr && (*page)->Width() > 0) {
      if (options.upright != 0 && !TransposeBack(*page)) return Fail(L, &run);
      slots[stored]->bitmap = *page;  // the userdata owns it from here on
      *page = nullptr;
      ++stored;
    } else {
      BitmapData::Delete(*page);
      *page = nullptr;
    }
  }
  for (int n = 1; n <= stored; ++n) {
    lua_pushvalue(L, firstSlot + n - 1);
    lua_rawseti(L, table, n);
  }

  ReportProgress(L, kPrefix, 100);  // a cancellation here is ignored
  ReportOk(L, kPrefix);
  lua_pushvalue(L, table);
  return 1;
}

}  // namespace

int DaduVara(lua_State* L) {
  return CatchAtScriptBoundary(L, RunDaduVara, [](lua_State* state, const char*) {
    ReportFalse(state, kPrefix);
    return 0;
  });
}
