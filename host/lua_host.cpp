// LuaHost: the stand-alone host engine around one Lua 5.1 state (see lua_host.h).
//
// Lua raises errors with longjmp, which skips C++ destructors. So every
// function that Lua may leave by an error keeps its C++ objects in an inner
// scope that ends before the first Lua call that can raise, and messages are
// carried out of such scopes in plain character buffers.
#include "lua_host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <lua.hpp>

#include "interrupt.h"
#include "script/bitmap_data.h"
#include "script/lbitmapdata.h"

#ifndef DADUVARA_MODULE_FILE_NAME
#define DADUVARA_MODULE_FILE_NAME "kwe_DaduVara.so"
#endif

namespace {

constexpr size_t kMessageSize = 1024;
constexpr const char* kInterruptedMessage = "interrupted";

LuaHost* HostOf(lua_State* L) { return static_cast<LuaHost*>(lua_touserdata(L, lua_upvalueindex(1))); }

void CopyMessage(char (&buffer)[kMessageSize], const std::string& text) {
  std::snprintf(buffer, kMessageSize, "%s", text.c_str());
}

/// CallBack(text): the default status receiver.
int LuaCallBack(lua_State* L) {
  const char* text = lua_tostring(L, 1);
  if (text != nullptr) HostOf(L)->OnStatus(text);
  return 0;
}

/// CancelRun(): sets the cancel event.
int LuaCancelRun(lua_State* L) {
  HostOf(L)->RequestCancel();
  return 0;
}

/// Reads LoadImage's option table at index 2 into options (raises on bad values).
void ReadLoadOptions(lua_State* L, HostLoadOptions* options) {
  if (lua_isnoneornil(L, 2)) return;
  luaL_checktype(L, 2, LUA_TTABLE);
  lua_getfield(L, 2, "dpi");
  if (!lua_isnil(L, -1)) {
    const lua_Number dpi = lua_tonumber(L, -1);
    if (lua_type(L, -1) != LUA_TNUMBER || !(dpi >= 1) || dpi > kHostMaxDpi || std::floor(dpi) != dpi)
      luaL_argerror(L, 2, "dpi must be a whole number from 1 to 1000000");
    options->dpi = static_cast<int32_t>(dpi);
  }
  lua_pop(L, 1);
  lua_getfield(L, 2, "format");
  if (!lua_isnil(L, -1)) {
    const char* format = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "";
    if (std::strcmp(format, "rgb") == 0) {
      options->format = HostPixelFormat::Rgb;
    } else if (std::strcmp(format, "gray") == 0 || std::strcmp(format, "grey") == 0) {
      options->format = HostPixelFormat::Gray;
    } else {
      luaL_argerror(L, 2, "format must be \"rgb\" or \"gray\"");
    }
  }
  lua_pop(L, 1);
}

/// After the first Ctrl-C every host function raises, so that a script
/// stops at once instead of going on with its next file.
void CheckNotInterrupted(lua_State* L) {
  if (HostInterrupted()) luaL_error(L, "%s", kInterruptedMessage);
}

/// LoadImage(path [, opts]) -> LBitmapData.
int LuaLoadImage(lua_State* L) {
  LuaHost* host = HostOf(L);
  CheckNotInterrupted(L);
  const char* path = luaL_checkstring(L, 1);
  HostLoadOptions options;
  ReadLoadOptions(L, &options);
  // The userdata first, so that nothing native is held when Lua runs out of memory.
  BitmapDataRef* ref = LBitmapDataPushEmpty(L);
  char message[kMessageSize] = {0};
  {
    std::string error, warning;
    HostBitmap bitmap = HostLoadImage(path, options, &error, &warning);
    if (!warning.empty()) host->Warn("LoadImage: " + warning);
    if (bitmap) {
      ref->bitmap = bitmap.release();
    } else {
      CopyMessage(message, "LoadImage: " + error);
    }
  }
  if (ref->bitmap == nullptr) return luaL_error(L, "%s", message);
  CheckNotInterrupted(L);  // the image goes with its userdata
  return 1;
}

/// SaveImage(image, path): raises a script error on failure.
int LuaSaveImage(lua_State* L) {
  CheckNotInterrupted(L);
  const BitmapDataRef* ref = LBitmapDataCheck(L, 1);
  const char* path = luaL_checkstring(L, 2);
  if (ref->bitmap == nullptr) return luaL_error(L, "SaveImage: the image holds no bitmap (it was deleted)");
  char message[kMessageSize] = {0};
  bool saved = false;
  {
    std::string error;
    saved = HostSaveImage(*ref->bitmap, path, &error);
    if (!saved) CopyMessage(message, "SaveImage: " + error);
  }
  if (!saved) return luaL_error(L, "%s", message);
  return 0;
}

void SetHostFunction(lua_State* L, LuaHost* host, const char* name, lua_CFunction function) {
  lua_pushlightuserdata(L, host);
  lua_pushcclosure(L, function, 1);
  lua_setglobal(L, name);
}

/// Without --allow-debug: the debug library can give any userdata the image
/// metatable, read and change upvalues and the registry; no script needs it.
constexpr const char* kWithoutDebug = R"(
  debug = nil
  package.loaded.debug = nil
)";

/// --sandbox: no programs, no native code, no precompiled chunks (their
/// bytes are not checked by the loader and can reach any memory).
constexpr const char* kSandbox = R"(
  os.execute = nil
  io.popen = nil
  package.loadlib = nil
  package.cpath = ""
  string.dump = nil
  local rawLoadstring, open, concat = loadstring, io.open, table.concat
  local function IsBinary(text) return text:sub(1, 1) == "\27" end
  function loadstring(text, name)
    if type(text) == "string" and IsBinary(text) then
      return nil, "precompiled chunks are not loaded in the sandbox"
    end
    return rawLoadstring(text, name)
  end
  function load(reader, name)
    local parts = {}
    while true do
      local part = reader()
      if part == nil or part == "" then break end
      parts[#parts + 1] = part
    end
    return loadstring(concat(parts), name)
  end
  function loadfile(path)
    if path == nil then return nil, "loadfile from standard input is not available in the sandbox" end
    local file, message = open(path, "rb")
    if not file then return nil, message end
    local text = file:read("*a")
    file:close()
    if text:sub(1, 1) == "#" then text = "--" .. text end
    return loadstring(text, "@" .. path)
  end
  function dofile(path)
    local chunk = assert(loadfile(path))
    return chunk()
  end
  local loaders = package.loaders
  loaders[2] = function(name)
    local tried = {}
    for pattern in string.gmatch(package.path, "[^;]+") do
      local path = string.gsub(pattern, "%?", (string.gsub(name, "%.", "/")))
      local file = open(path)
      if file then
        file:close()
        return assert(loadfile(path))
      end
      tried[#tried + 1] = "\n\tno file '" .. path .. "'"
    end
    return concat(tried)
  end
  loaders[3] = nil
  loaders[4] = nil
)";

/// Runs one of the set-up chunks above (raises on an error).
void RunSetUp(lua_State* L, const char* text, const char* name) {
  if (luaL_loadbuffer(L, text, std::strlen(text), name) != 0) lua_error(L);
  lua_call(L, 0, 0);
}

/// Protected part of Open: libraries, metatable, globals.
int OpenProtected(lua_State* L) {
  auto* host = static_cast<LuaHost*>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  luaL_openlibs(L);
  if (!host->Limits().allowDebug) RunSetUp(L, kWithoutDebug, "=without debug");
  if (host->Limits().sandbox) RunSetUp(L, kSandbox, "=sandbox");
  LBitmapDataRegisterMetatable(L);
  LBitmapDataRegisterTag(L);
  SetHostFunction(L, host, "CallBack", LuaCallBack);
  SetHostFunction(L, host, "CancelRun", LuaCancelRun);
  SetHostFunction(L, host, "LoadImage", LuaLoadImage);
  SetHostFunction(L, host, "SaveImage", LuaSaveImage);
  return 0;
}

typedef int (*RegisterFunction)(lua_State*);

struct RegisterCall {
  RegisterFunction entry;
  LuaHost* host;
  bool registered;
};

/// True (with the reason on the stack top) when the script must not run:
/// interrupted, or a cancel event that is not the host's.
bool PushRefusal(lua_State* L) {
  if (HostInterrupted()) {
    lua_pushstring(L, kInterruptedMessage);
    return true;
  }
  char message[kMessageSize] = {0};
  {
    std::string why;
    if (HostCancelEventClear(&why)) return false;
    CopyMessage(message, why);
  }
  lua_pushstring(L, message);
  return true;
}

/// The script's DaduVara: the module's (upvalue 2), refused after Ctrl-C or
/// while a foreign cancel event exists, and raising "interrupted" when a
/// Ctrl-C came during the run, so that a batch loop ends at once. A cancel
/// that the run has used up removes the event (its waits stop with it).
int LuaDaduVara(lua_State* L) {
  LuaHost* host = HostOf(L);
  if (!host->InCorrect() && PushRefusal(L)) return lua_error(L);
  const int args = lua_gettop(L);
  lua_pushvalue(L, lua_upvalueindex(2));
  lua_insert(L, 1);
  lua_call(L, args, LUA_MULTRET);
  if (host->InCorrect()) return lua_gettop(L);
  HostSettleCancelEvent(false);
  if (PushRefusal(L)) return lua_error(L);
  return lua_gettop(L);
}

int RegisterProtected(lua_State* L) {
  auto* call = static_cast<RegisterCall*>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  call->entry(L);
  lua_settop(L, 0);
  lua_getglobal(L, "DaduVara");
  call->registered = lua_isfunction(L, -1) != 0;
  if (call->registered) {
    lua_pushlightuserdata(L, call->host);
    lua_insert(L, -2);
    lua_pushcclosure(L, LuaDaduVara, 2);
    lua_setglobal(L, "DaduVara");
  }
  lua_settop(L, 0);
  return 0;
}

/// Everything one DaduVara call of Correct needs, kept out of the C++ frames
/// that Lua may jump over.
struct CorrectCall {
  BitmapData* image;  // owned until it is in its userdata
  const HostCorrectOptions* options;
  BitmapData* pages[2];
  int pageCount;
  bool gotTable;
};

void PushIntPair(lua_State* L, const char* name, int32_t value) {
  lua_createtable(L, 2, 0);
  lua_pushstring(L, name);
  lua_rawseti(L, -2, 1);
  lua_pushinteger(L, value);
  lua_rawseti(L, -2, 2);
}

int CorrectProtected(lua_State* L) {
  auto* call = static_cast<CorrectCall*>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  lua_getglobal(L, "DaduVara");
  if (!lua_isfunction(L, -1)) return luaL_error(L, "DaduVara is not defined (the module is not loaded)");

  lua_createtable(L, 2, 0);
  lua_pushstring(L, "IM");
  lua_rawseti(L, -2, 1);
  BitmapDataRef* ref = LBitmapDataPushEmpty(L);
  ref->bitmap = call->image;
  call->image = nullptr;
  lua_rawseti(L, -2, 2);

  const HostCorrectOptions& o = *call->options;
  PushIntPair(L, "OR", o.OR);
  PushIntPair(L, "SC", o.SC);
  PushIntPair(L, "PC", o.PC);
  PushIntPair(L, "ON", o.ON);
  PushIntPair(L, "PS", o.PS);
  PushIntPair(L, "Upright", o.upright);
  lua_call(L, 7, LUA_MULTRET);

  if (lua_gettop(L) < 1 || !lua_istable(L, 1)) return 0;
  call->gotTable = true;
  for (int i = 1; i <= 2; ++i) {
    lua_rawgeti(L, 1, i);
    if (IsLBitmapData(L, -1)) {
      auto* page = static_cast<BitmapDataRef*>(lua_touserdata(L, -1));
      if (page->bitmap != nullptr) {
        call->pages[call->pageCount++] = page->bitmap;
        page->bitmap = nullptr;
      }
    }
    lua_pop(L, 1);
  }
  return 0;
}

int ScriptErrorHandler(lua_State* L) {
  if (!lua_isstring(L, 1)) lua_pushliteral(L, "a script error without a message");
  return 1;
}

}  // namespace

const char* HostOutcomeText(HostOutcome outcome) {
  switch (outcome) {
    case HostOutcome::Ok: return "OK";
    case HostOutcome::Refused: return "refused";
    case HostOutcome::Cancelled: return "cancelled";
    case HostOutcome::Failed: return "failed";
    case HostOutcome::Error: return "error";
  }
  return "failed";
}

LuaHost::LuaHost() = default;

LuaHost::~LuaHost() {
  HostDetachInterrupt();
  if (L_ != nullptr) lua_close(L_);
  if (module_ != nullptr) dlclose(module_);
  HostSettleCancelEvent(true);
}

bool LuaHost::Open(std::string* error) {
  if (L_ != nullptr) return true;
  if (!HostPrepareCancelEvent(error)) return false;
  L_ = luaL_newstate();
  if (L_ == nullptr) {
    if (error) *error = "cannot create the script state (out of memory)";
    return false;
  }
  if (lua_cpcall(L_, OpenProtected, this) != 0) {
    if (error) *error = std::string("cannot set up the script state: ") + lua_tostring(L_, -1);
    lua_close(L_);
    L_ = nullptr;
    return false;
  }
  return true;
}

bool LuaHost::LoadModule(const std::string& path, std::string* error) {
  if (L_ == nullptr) {
    if (error) *error = "the script state is not open";
    return false;
  }
  if (module_ != nullptr) {
    if (error) *error = "a module is already loaded";
    return false;
  }
  if (access(path.c_str(), R_OK) != 0) {
    if (error) *error = "cannot load the module " + path + ": " + std::strerror(errno);
    return false;
  }
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    if (error) *error = "cannot load the module " + path + ": " + (why ? why : "unknown reason");
    return false;
  }
  RegisterCall call{reinterpret_cast<RegisterFunction>(dlsym(handle, "register_in_engine")), this, false};
  if (call.entry == nullptr) {
    dlclose(handle);
    if (error) *error = "cannot load the module " + path + ": it has no register_in_engine";
    return false;
  }
  module_ = handle;
  const int rc = lua_cpcall(L_, RegisterProtected, &call);
  std::fflush(stdout);
  if (rc != 0) {
    if (error) *error = std::string("register_in_engine failed: ") + lua_tostring(L_, -1);
    lua_settop(L_, 0);
    return false;
  }
  if (!call.registered) {
    if (error) *error = "the module " + path + " registered no DaduVara function";
    return false;
  }
  return true;
}

namespace {

/// Ctrl-C stops a running script, not only the DaduVara call it may be in:
/// once the interrupt has arrived, the next count hook raises an error.
/// (Otherwise a batch loop would go on with its next file, and the second
/// Ctrl-C that ends the process at once would leave the cancel event behind.)
void InterruptHook(lua_State* L, lua_Debug*) {
  if (HostInterrupted()) luaL_error(L, "%s", kInterruptedMessage);
}

/// True when the file starts (after a "#" line) with the mark of a
/// precompiled chunk, which the sandbox does not load.
bool IsPrecompiled(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  int c = std::fgetc(file);
  if (c == '#') {
    while (c != EOF && c != '\n') c = std::fgetc(file);
    c = std::fgetc(file);
  }
  std::fclose(file);
  return c == 0x1b;
}

constexpr int kInterruptHookCount = 10000;

/// Ends a protected call: clears the stack and, on an error, hands its message on.
bool FinishCall(lua_State* L, int rc, std::string* error) {
  if (rc != 0 && error) *error = lua_tostring(L, -1);
  lua_settop(L, 0);
  return rc == 0;
}

}  // namespace

bool LuaHost::RunScript(const std::string& path, const std::vector<std::string>& args, std::string* error) {
  if (L_ == nullptr) {
    if (error) *error = "the script state is not open";
    return false;
  }
  lua_settop(L_, 0);
  lua_pushcfunction(L_, ScriptErrorHandler);
  if (limits_.sandbox && IsPrecompiled(path)) {
    if (error) *error = path + ": precompiled chunks are not loaded in the sandbox";
    lua_settop(L_, 0);
    return false;
  }
  if (luaL_loadfile(L_, path.c_str()) != 0) return FinishCall(L_, 1, error);
  // arg[0] = the script, arg[1..n] = its arguments, as the Lua interpreter does.
  lua_createtable(L_, static_cast<int>(args.size()), 1);
  lua_pushstring(L_, path.c_str());
  lua_rawseti(L_, -2, 0);
  for (size_t i = 0; i < args.size(); ++i) {
    lua_pushstring(L_, args[i].c_str());
    lua_rawseti(L_, -2, static_cast<int>(i + 1));
  }
  lua_setglobal(L_, "arg");
  for (const std::string& a : args) lua_pushstring(L_, a.c_str());
  lua_sethook(L_, InterruptHook, LUA_MASKCOUNT, kInterruptHookCount);
  const int rc = lua_pcall(L_, static_cast<int>(args.size()), 0, 1);
  lua_sethook(L_, nullptr, 0, 0);
  std::fflush(stdout);
  return FinishCall(L_, rc, error);
}

bool LuaHost::RunString(const std::string& text, std::string* error) {
  if (L_ == nullptr) {
    if (error) *error = "the script state is not open";
    return false;
  }
  lua_settop(L_, 0);
  lua_pushcfunction(L_, ScriptErrorHandler);
  int rc = luaL_loadbuffer(L_, text.data(), text.size(), "=script");
  if (rc == 0) rc = lua_pcall(L_, 0, 0, 1);
  std::fflush(stdout);
  return FinishCall(L_, rc, error);
}

HostOutcome LuaHost::Correct(HostBitmap image, const HostCorrectOptions& options, std::vector<HostBitmap>* pages,
                             std::string* reason) {
  if (pages) pages->clear();
  if (reason) reason->clear();
  if (L_ == nullptr) {
    if (reason) *reason = "the script state is not open";
    return HostOutcome::Error;
  }
  lastOutcome_.clear();
  // A cancel event that is not the host's could cancel or stall the run.
  if (!HostCancelEventClear(reason)) return HostOutcome::Error;
  CorrectCall call{image.release(), &options, {nullptr, nullptr}, 0, false};
  lua_settop(L_, 0);
  inCorrect_ = true;
  const int rc = lua_cpcall(L_, CorrectProtected, &call);
  inCorrect_ = false;
  std::fflush(stdout);
  BitmapData::Delete(call.image);  // only when the call failed before taking it
  std::vector<HostBitmap> taken;
  for (int i = 0; i < call.pageCount; ++i) taken.emplace_back(call.pages[i]);
  std::string message;
  if (rc != 0) message = lua_isstring(L_, -1) ? lua_tostring(L_, -1) : "a script error without a message";
  lua_settop(L_, 0);
  lua_gc(L_, LUA_GCCOLLECT, 0);

  if (rc != 0) {
    if (reason) *reason = message;
    return HostOutcome::Error;
  }
  HostSettleCancelEvent(false);
  std::string foreign;
  if (!HostCancelEventClear(&foreign)) {
    if (reason) *reason = foreign + " (it appeared during the run; its result is not used)";
    return HostOutcome::Error;
  }
  if (call.gotTable && lastOutcome_ != "DaduVara:FAIL" && lastOutcome_ != "DaduVara:FALSE") {
    if (pages) *pages = std::move(taken);
    return HostOutcome::Ok;
  }
  if (lastOutcome_ == "DaduVara:FALSE") return CancelRequested() ? HostOutcome::Cancelled : HostOutcome::Refused;
  if (reason && lastOutcome_ != "DaduVara:FAIL") *reason = "no outcome was reported";
  return HostOutcome::Failed;
}

void LuaHost::RequestCancel() {
  cancelRequested_ = true;
  std::string error;
  if (!HostRequestCancel(&error)) Warn(error + "; the run is not cancelled");
}

void LuaHost::ClearCancel() {
  cancelRequested_ = false;
  HostSettleCancelEvent(true);
}

bool LuaHost::CancelRequested() const { return cancelRequested_ || HostInterrupted(); }

void LuaHost::OnStatus(const char* text) {
  if (std::strcmp(text, "DaduVara:OK") == 0 || std::strcmp(text, "DaduVara:FAIL") == 0 ||
      std::strcmp(text, "DaduVara:FALSE") == 0)
    lastOutcome_ = text;
  if (!statusHandler_) return;
  try {
    statusHandler_(text);
  } catch (...) {
    // A display problem must not disturb the run.
  }
}

void LuaHost::Warn(const std::string& text) {
  try {
    if (warningHandler_) {
      warningHandler_(text);
    } else {
      std::fprintf(stderr, "daduvara: warning: %s\n", text.c_str());
    }
  } catch (...) {
  }
}

std::string HostDefaultModulePath() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  std::string folder = ".";
  if (n > 0) {
    buffer[n] = '\0';
    std::string exe(buffer);
    const auto slash = exe.find_last_of('/');
    if (slash != std::string::npos) folder = slash == 0 ? "" : exe.substr(0, slash);
  }
  return folder + "/" + DADUVARA_MODULE_FILE_NAME;
}
