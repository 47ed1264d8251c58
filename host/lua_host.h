// LuaHost: the stand-alone host engine around one Lua 5.1 state.
//
// It plays the part of the scanning application's engine for the module:
//
//   Open            the state with the standard libraries (without `debug`
//                   unless allowed; fewer in the sandbox), the "LBitmapData"
//                   metatable and tag, a default CallBack and the globals
//                   LoadImage, SaveImage and CancelRun
//   LoadModule      dlopen of the module file and its register_in_engine;
//                   the script's DaduVara is the module's behind a wrapper
//                   that stops a script after Ctrl-C
//   RunScript       a script file with its arguments (global `arg` and ...)
//   Correct         one DaduVara call on a bitmap, with its outcome and pages
//   RequestCancel   makes and sets the cancel event
//                   "IMAGEENG_CANCELED_EVENT_<pid>" (CancelRun and Ctrl-C;
//                   see interrupt.h: it exists only once a cancel is asked for)
//
// Scripts are trusted code, as a shell script is: `os` and `io` are there.
// Limits: without allowDebug the `debug` library is absent; sandbox also
// removes os.execute, io.popen, package.loadlib, C modules, string.dump and
// the loading of precompiled chunks, for scripts that one did not write.
//
// After the first Ctrl-C, LoadImage, SaveImage and DaduVara raise
// "interrupted" (as does the count hook), so a batch script stops at once.
// Script globals:
//   LoadImage(path [, {dpi = N, format = "rgb"|"gray"}]) -> LBitmapData
//   SaveImage(image, path)    format from the extension; raises on failure
//   CancelRun()               the next check inside a running DaduVara sees it
//   CallBack(text)            default: hands the status string to the host
//
// One host at a time per process: the cancel event is named by the process
// id, and the module keeps its last progress value per process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image_io.h"

struct lua_State;

/// What a script may use (see above).
struct HostScriptLimits {
  bool allowDebug = false;
  bool sandbox = false;
};

/// The option values of one correction (the DaduVara option pairs).
struct HostCorrectOptions {
  int32_t OR = 1;
  int32_t SC = 1;
  int32_t PC = 1;
  int32_t ON = 1;
  int32_t PS = 1;
  int32_t upright = 0;
};

/// How one DaduVara call ended.
enum class HostOutcome {
  Ok,         ///< "DaduVara:OK" and a page table
  Refused,    ///< "DaduVara:FALSE" without a cancel request
  Cancelled,  ///< "DaduVara:FALSE" after a cancel request
  Failed,     ///< "DaduVara:FAIL", or no outcome at all
  Error,      ///< a script error raised inside the call
};

/// A short word for an outcome: "OK", "refused", "cancelled", "failed", "error".
const char* HostOutcomeText(HostOutcome outcome);

class LuaHost {
 public:
  using TextHandler = std::function<void(const std::string&)>;

  LuaHost();
  ~LuaHost();
  LuaHost(const LuaHost&) = delete;
  LuaHost& operator=(const LuaHost&) = delete;

  /// What scripts may use; takes effect at Open.
  void SetLimits(const HostScriptLimits& limits) { limits_ = limits; }
  const HostScriptLimits& Limits() const { return limits_; }

  /// Creates the state, the metatable and the globals, after removing stale
  /// cancel events (HostPrepareCancelEvent). False with a one-line reason
  /// when the state cannot be created, or when another user holds this
  /// process's cancel event name.
  bool Open(std::string* error);

  /// Loads the module file and calls its register_in_engine. False with a
  /// one-line reason when the file cannot be loaded, lacks the entry, or
  /// registers no DaduVara.
  bool LoadModule(const std::string& path, std::string* error);

  /// Runs a script file; `arg` holds the script as arg[0] and args from 1,
  /// and the chunk receives args as `...`. False with the script's error
  /// message on failure.
  bool RunScript(const std::string& path, const std::vector<std::string>& args, std::string* error);

  /// Runs a chunk of script text (for tests and small jobs).
  bool RunString(const std::string& text, std::string* error);

  /// One DaduVara call on image (the host keeps no reference to it). On Ok
  /// *pages receives the pages of the result table in order (one or two, or
  /// none when the table is empty). *reason receives the error text on Error,
  /// which is also the outcome when a cancel event of someone else exists
  /// before or after the run.
  HostOutcome Correct(HostBitmap image, const HostCorrectOptions& options, std::vector<HostBitmap>* pages,
                      std::string* reason);

  /// Makes and sets the cancel event; also notes that a cancel was asked for.
  void RequestCancel();
  /// Removes the event and the note (before a new file).
  void ClearCancel();
  /// True after RequestCancel or an interrupt (Ctrl-C) since the last ClearCancel.
  bool CancelRequested() const;
  /// True while Correct runs DaduVara (the wrapper leaves the checks to it).
  bool InCorrect() const { return inCorrect_; }

  /// Receives every string sent to the default CallBack.
  void SetStatusHandler(TextHandler handler) { statusHandler_ = std::move(handler); }
  /// Receives warnings (LoadImage on a file without resolution, a missing
  /// cancel event). Default: "daduvara: warning: ..." on standard error.
  void SetWarningHandler(TextHandler handler) { warningHandler_ = std::move(handler); }

  /// The last outcome string ("DaduVara:OK", ":FAIL", ":FALSE") that reached
  /// the default CallBack, or "" (cleared by Correct at its start).
  const std::string& LastOutcome() const { return lastOutcome_; }

  lua_State* State() const { return L_; }

  // Called from the script functions.
  void OnStatus(const char* text);
  void Warn(const std::string& text);

 private:
  lua_State* L_ = nullptr;
  void* module_ = nullptr;
  HostScriptLimits limits_;
  bool cancelRequested_ = false;
  bool inCorrect_ = false;
  std::string lastOutcome_;
  TextHandler statusHandler_;
  TextHandler warningHandler_;
};

/// The module file next to the running executable.
std::string HostDefaultModulePath();
