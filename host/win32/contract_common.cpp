// Shared parts of the Windows contract host and its Linux reference tool.
#include "contract_common.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "orientation/orientation_steps.h"
#include "pipeline/pipeline.h"

namespace wincontract {

// 150 dpi keeps a run under wine short while exercising every stage.
const SpreadCase kSpreadCases[] = {
    {"turned_split", 1, 150, 3, "{'OR', 1}, {'SC', 1}, {'PC', 1}, {'PS', 1}"},
    {"turned_crop", 1, 150, 5, "{'OR', 1}, {'SC', 1}, {'ON', 1}"},
    {"upright_book", 0, 150, 7, "{'OR', 0}, {'SC', 1}, {'ON', 1}"},
    {"upright_option", 0, 150, 9, "{'OR', 1}, {'SC', 1}, {'PC', 1}, {'PS', 1}, {'Upright', 1}"},
    {"detect", 1, 150, 11, "{'OR', 2}, {'SC', 1}, {'PC', 1}, {'PS', 1}"},
};
const size_t kSpreadCaseCount = sizeof kSpreadCases / sizeof kSpreadCases[0];

// Exact, case-sensitive match; an unknown name gives null, which callers must check before using
// the case.
const SpreadCase* FindSpreadCase(const std::string& name) {
  for (size_t i = 0; i < kSpreadCaseCount; ++i) {
    if (name == kSpreadCases[i].name) return &kSpreadCases[i];
  }
  return nullptr;
}

// Both hosts draw their input through this function, so a change to any option here changes the
// expected pages and the reference files must be written again.
synth::Image MakeCaseImage(const SpreadCase& spreadCase) {
  synth::SpreadOptions options;
  options.orientation = spreadCase.orientation;
  options.dpi = spreadCase.dpi;
  options.seed = spreadCase.seed;
  options.cover_in = 0.3;
  options.stack_lines = 4;
  return synth::MakeSpread(options);
}

namespace {

// Eight characters without a terminating zero, so sizeof is exactly the number of bytes written
// and compared.
constexpr char kMagic[8] = {'D', 'V', 'R', 'E', 'S', 'U', 'L', '1'};

// Writes the lowest byte first whatever the machine's byte order: 0x0102 becomes 02 01 00 00.
void PutU32(std::FILE* f, uint32_t v) {
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  std::fwrite(b, 1, 4, f);
}

// On a short read *v keeps its old value, so callers must test the return value.
bool GetU32(std::FILE* f, uint32_t* v) {
  uint8_t b[4];
  if (std::fread(b, 1, 4, f) != 4) return false;
  *v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return true;
}

// unique_ptr does not call its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

/// Sanity bound for sizes read from a file (a page of this test is far smaller).
constexpr uint32_t kMaxFileBytes = 1u << 28;

}  // namespace

// The file is a plain sequence without field tags: magic, table flag, status count, each status as
// length and bytes, page count, then six numbers and the pixel bytes per page. ReadRunResult must
// read in the same order.
bool WriteRunResult(const std::string& path, const RunResult& result) {
  File f(std::fopen(path.c_str(), "wb"));
  if (!f) return false;
  std::fwrite(kMagic, 1, sizeof kMagic, f.get());
  PutU32(f.get(), result.table ? 1 : 0);
  PutU32(f.get(), static_cast<uint32_t>(result.statuses.size()));
  for (const std::string& s : result.statuses) {
    PutU32(f.get(), static_cast<uint32_t>(s.size()));
    std::fwrite(s.data(), 1, s.size(), f.get());
  }
  PutU32(f.get(), static_cast<uint32_t>(result.pages.size()));
  for (const Page& p : result.pages) {
    PutU32(f.get(), p.width);
    PutU32(f.get(), p.height);
    PutU32(f.get(), p.stride);
    PutU32(f.get(), p.resolution);
    PutU32(f.get(), static_cast<uint32_t>(p.format));
    PutU32(f.get(), static_cast<uint32_t>(p.bytes.size()));
    std::fwrite(p.bytes.data(), 1, p.bytes.size(), f.get());
  }
  return std::ferror(f.get()) == 0;
}

// A file that cannot be opened or has the wrong magic leaves *result as it was; a later failure
// leaves it partly filled.
bool ReadRunResult(const std::string& path, RunResult* result) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return false;
  char magic[sizeof kMagic];
  if (std::fread(magic, 1, sizeof magic, f.get()) != sizeof magic) return false;
  if (std::memcmp(magic, kMagic, sizeof magic) != 0) return false;
  *result = RunResult{};
  uint32_t table = 0, count = 0;
  if (!GetU32(f.get(), &table) || !GetU32(f.get(), &count) || count > 1000) return false;
  result->table = table != 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t n = 0;
    // The length is checked before the string is allocated; a single status of 4001 bytes makes
    // the whole read fail.
    if (!GetU32(f.get(), &n) || n > 4000) return false;
    std::string s(n, '\0');
    if (n != 0 && std::fread(&s[0], 1, n, f.get()) != n) return false;
    result->statuses.push_back(s);
  }
  if (!GetU32(f.get(), &count) || count > 2) return false;
  for (uint32_t i = 0; i < count; ++i) {
    Page p;
    uint32_t format = 0, n = 0;
    // The byte count is read last and bounded before the resize below, so a damaged file cannot
    // ask for more than 256 MiB per page.
    if (!GetU32(f.get(), &p.width) || !GetU32(f.get(), &p.height) || !GetU32(f.get(), &p.stride) ||
        !GetU32(f.get(), &p.resolution) || !GetU32(f.get(), &format) || !GetU32(f.get(), &n) || n > kMaxFileBytes) {
      return false;
    }
    // The format travels as an unsigned word; the cast brings a negative one back, 0xFFFFFFFF as
    // -1.
    p.format = static_cast<int32_t>(format);
    p.bytes.resize(n);
    if (n != 0 && std::fread(p.bytes.data(), 1, n, f.get()) != n) return false;
    result->pages.push_back(std::move(p));
  }
  return true;
}

// Compares from coarse to fine and returns at the first kind of difference, so pixel bytes are
// only compared between pages of equal geometry and format.
std::string CompareRunResults(const RunResult& expected, const RunResult& actual) {
  char text[200];
  if (expected.table != actual.table) return "a result table on one side only";
  if (expected.statuses != actual.statuses) {
    std::string s = "status strings differ: expected";
    for (const std::string& e : expected.statuses) s += " " + e;
    s += ", got";
    for (const std::string& a : actual.statuses) s += " " + a;
    return s;
  }
  if (expected.pages.size() != actual.pages.size()) {
    std::snprintf(text, sizeof text, "%zu pages expected, %zu returned", expected.pages.size(), actual.pages.size());
    return text;
  }
  for (size_t i = 0; i < expected.pages.size(); ++i) {
    const Page& e = expected.pages[i];
    const Page& a = actual.pages[i];
    if (e.width != a.width || e.height != a.height || e.stride != a.stride || e.resolution != a.resolution ||
        e.format != a.format) {
      std::snprintf(text, sizeof text,
                    "page %zu: expected %u x %u stride %u at %u dpi format %d, got %u x %u stride %u "
                    "at %u dpi format %d",
                    i + 1, e.width, e.height, e.stride, e.resolution, e.format, a.width, a.height, a.stride,
                    a.resolution, a.format);
      return text;
    }
    // The loop below indexes both vectors with one counter and relies on equal sizes.
    if (e.bytes.size() != a.bytes.size()) return "page byte counts differ";
    size_t differing = 0, first = 0;
    // Goes through the whole page to count the differences. The offset leads back to a pixel: with
    // stride 300, offset 605 is row 2, byte 5, the third channel of pixel 1 in a 3-byte format.
    for (size_t k = 0; k < e.bytes.size(); ++k) {
      if (e.bytes[k] != a.bytes[k]) {
        if (differing == 0) first = k;
        ++differing;
      }
    }
    if (differing != 0) {
      std::snprintf(text, sizeof text, "page %zu: %zu bytes differ, the first at offset %zu (%u, %u)", i + 1, differing,
                    first, unsigned(e.bytes[first]), unsigned(a.bytes[first]));
      return text;
    }
  }
  return "";
}

namespace {

// Lives in raw Lua userdata without a collection hook, so it may hold only plain pointers that
// need no destructor.
struct CallBackState {
  std::vector<std::string>* sink;
  StatusHook hook;
  void* context;
};

int CallBack(lua_State* L) {
  auto* state = static_cast<CallBackState*>(lua_touserdata(L, lua_upvalueindex(1)));
  size_t length = 0;
  // Raises a Lua error when the argument is neither a string nor a number; nothing has been
  // recorded by then.
  const char* text = luaL_checklstring(L, 1, &length);
  state->sink->emplace_back(text, length);
  // The hook gets a reference into the sink, valid only until the sink is changed.
  if (state->hook != nullptr) state->hook(state->sink->back(), state->context);
  return 0;
}

}  // namespace

// Only the pointers are stored: sink and context must outlive every call of CallBack in this
// state.
void InstallCallBack(lua_State* L, std::vector<std::string>* sink, StatusHook hook, void* context) {
  auto* state = static_cast<CallBackState*>(lua_newuserdata(L, sizeof(CallBackState)));
  state->sink = sink;
  state->hook = hook;
  state->context = context;
  // Kept alive by the closure that holds it as an upvalue.
  lua_pushcclosure(L, CallBack, 1);
  lua_setglobal(L, "CallBack");
}

std::string RunDaduVara(lua_State* L, const char* imageGlobal, const char* options, PageReader reader,
                        RunResult* result) {
  // The comma is added only for non-empty options, since Lua rejects a trailing comma in a call.
  // Options "{'OR', 1}" with the global image give result = DaduVara({'IM', image}, {'OR', 1}).
  const std::string code =
      std::string("result = DaduVara({'IM', ") + imageGlobal + "}" + (options[0] != '\0' ? ", " : "") + options + ")";
  const int top = lua_gettop(L);
  if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
    // Copied before the stack is reset, because Lua owns the text and may collect it once it is
    // popped.
    std::string error = lua_isstring(L, -1) ? lua_tostring(L, -1) : "script error";
    lua_settop(L, top);
    return error;
  }
  // A call that returned nothing has set result to nil; that is recorded as no table and is not an
  // error.
  lua_getglobal(L, "result");
  result->table = lua_istable(L, -1);
  result->pages.clear();
  if (result->table) {
    for (int i = 1;; ++i) {
      lua_rawgeti(L, -1, i);
      if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        break;
      }
      void* payload = lua_touserdata(L, -1);
      // The userdata holds a pointer to the bitmap, hence the second dereference. An entry that is
      // not userdata ends in the same error as a null bitmap.
      const void* bitmap = payload != nullptr ? *static_cast<void* const*>(payload) : nullptr;
      if (bitmap == nullptr) {
        lua_settop(L, top);
        return "a result entry without a bitmap";
      }
      // The Page carries its own bytes, so the caller may close the Lua state before using the
      // result.
      result->pages.push_back(reader(bitmap));
      lua_pop(L, 1);
    }
  }
  lua_settop(L, top);
  return "";
}

const char* TableName(int table) {
  switch (table) {
    case 0: return "RGB to YCbCr";
    case 1: return "YCbCr to RGB";
    default: return "orientation grey";
  }
}

// Hashes all 16,777,216 input triples in 256 blocks, starting the hash anew for each, so a
// mismatch points to the first input byte concerned.
std::vector<uint64_t> TableHashes(int table) {
  std::vector<uint64_t> hashes(256);
  std::vector<uint8_t> input(65536 * 3), output(65536 * 3);
  for (uint32_t a = 0; a < 256; ++a) {
    // k supplies the other two bytes: 0x1234 gives 0x12 as the second and 0x34 as the third.
    for (uint32_t k = 0; k < 65536; ++k) {
      input[3 * k] = uint8_t(a);
      input[3 * k + 1] = uint8_t(k >> 8);
      input[3 * k + 2] = uint8_t(k);
    }
    size_t bytes = output.size();
    if (table == 0 || table == 1) {
      for (uint32_t k = 0; k < 65536; ++k) {
        const uint8_t* i = &input[3 * k];
        uint8_t* o = &output[3 * k];
        if (table == 0) {
          BccRgbToYcc(i[0], i[1], i[2], &o[0], &o[1], &o[2]);
        } else {
          BccYccToRgb(i[0], i[1], i[2], &o[0], &o[1], &o[2]);
        }
      }
    } else {
      // Grey output is one byte per pixel, so only the first third of the buffer is hashed.
      bytes = 65536;
      BccOrientationGrey(input.data(), output.data(), 65536, 3);
    }
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (size_t k = 0; k < bytes; ++k) {
      h ^= output[k];
      h *= 1099511628211ull;
    }
    hashes[a] = h;
  }
  return hashes;
}

// Writes 3 * 256 = 768 lines, table by table and block by block; ReadTableHashes relies on that
// order alone.
bool WriteTableHashes(const std::string& path) {
  File f(std::fopen(path.c_str(), "w"));
  if (!f) return false;
  for (int t = 0; t < kTableCount; ++t) {
    for (uint64_t h : TableHashes(t)) std::fprintf(f.get(), "%016llx\n", static_cast<unsigned long long>(h));
  }
  return std::ferror(f.get()) == 0;
}

bool ReadTableHashes(const std::string& path, std::vector<std::vector<uint64_t>>* hashes) {
  File f(std::fopen(path.c_str(), "r"));
  if (!f) return false;
  // Sized before reading, so a short file leaves zeros in the unread places, while a file that
  // cannot be opened leaves *hashes untouched.
  hashes->assign(kTableCount, std::vector<uint64_t>(256));
  for (int t = 0; t < kTableCount; ++t) {
    for (uint64_t& h : (*hashes)[t]) {
      unsigned long long v = 0;
      if (std::fscanf(f.get(), "%llx", &v) != 1) return false;
      h = v;
    }
  }
  return true;
}

}  // namespace wincontract
