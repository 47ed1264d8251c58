// LuaHost: the stand-alone host engine around one Lua 5.1 state.
//
// It plays the part of the scanning application's engine for the module:
//
//   Open            the state with the standard libraries, the "LBitmapData"
//                   metatable, a default CallBack, the cancel event
//                   "IMAGEENG_CANCELED_EVENT_<pid>" and the globals LoadImage,
//                   SaveImage and CancelRun
//   LoadModule      dlopen of the module file and its register_in_engine
//   RunScript       a script file with its arguments (global `arg` and ...)
//   Correct         one DaduVara call on a bitmap, with its outcome and pages
//   RequestCancel   sets the cancel event (CancelRun and Ctrl-C use it)
//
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
struct PlatformEvent;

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

  /// Creates the state, the metatable, the globals and the cancel event.
  /// False with a one-line reason when the state cannot be created. A cancel
  /// event that cannot be created only gives a warning (no run is cancelled).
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
  /// none when the table is empty). *reason receives the error text on Error.
  HostOutcome Correct(HostBitmap image, const HostCorrectOptions& options, std::vector<HostBitmap>* pages,
                      std::string* reason);

  /// Sets the cancel event; also notes that a cancel was asked for.
  void RequestCancel();
  /// Resets the event and the note (before a new file).
  void ClearCancel();
  /// True after RequestCancel or an interrupt (Ctrl-C) since the last ClearCancel.
  bool CancelRequested() const;
  /// The cancel event (null when it could not be created).
  PlatformEvent* CancelEvent() const { return event_; }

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
  PlatformEvent* event_ = nullptr;
  bool cancelRequested_ = false;
  std::string lastOutcome_;
  TextHandler statusHandler_;
  TextHandler warningHandler_;
};

/// The module file next to the running executable.
std::string HostDefaultModulePath();
