// The commands of `daduvara`, each in a file of its own, called by the
// dispatcher in cli.cpp with their parsed arguments.
//
//   RunCommand      run: a Lua script in the host (run_command.cpp)
//   CorrectCommand  correct: DaduVara on each input file, pages written to a
//                   folder (correct_command.cpp)
//   AnalyzeCommand  analyze: the analysis of one file as JSON, its trace and
//                   a picture of them (analyze_command.cpp)
//   ReportCommand   report: the summary of the batch logs of a run, shards
//                   merged (report_command.cpp)
//
// Each returns the exit status below.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "layout.h"
#include "lua_host.h"

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

/// "daduvara: text" on standard error.
void CommandError(const std::string& text);

/// Opens the host and loads the module (the default one next to the program
/// when modulePath is empty); false after printing the reason.
bool OpenHost(LuaHost* host, const std::string& modulePath);

struct RunArgs {
  std::string script;
  std::vector<std::string> args;
  HostScriptLimits limits;
};

/// Quarter turns of the pages chosen by the layout (--rotate auto).
constexpr int32_t kRotateAuto = -1;
/// What `correct` and `analyze` share: how files are read and written.
struct FileArgs {
  bool overwrite = false;                      ///< replace existing output files (never an input)
  bool acceptDamaged = false;                  ///< read files whose decoder reports damage
  uint64_t maxPixels = kHostDefaultMaxPixels;  ///< the pixel budget (0: none)
};

struct CorrectArgs {
  std::vector<std::string> inputs;  ///< files and folders
  bool recursive = false;           ///< folders with their sub-folders
  std::string outdir;
  HostCorrectOptions options;  ///< SC, PC, ON, PS (OR and Upright come from the layout)
  HostLayoutOptions layout;
  int32_t rotate = kRotateAuto;  ///< quarter turns clockwise, or kRotateAuto
  int32_t dpi = 0;
  std::string format;    ///< "" keeps each input's type
  bool number = false;   ///< pages named page_0001, ... across the run
  std::string pdf;       ///< one PDF of every page
  std::string tiff;      ///< one multi-page TIFF of every page
  std::string jsonLog;   ///< one JSON line per file appended here
  bool quiet = false;    ///< only failures on standard error
  int32_t jobs = 0;      ///< files in flight, each in a worker process (0: one per processor)
  bool restore = false;  ///< the restoration mode instead of DaduVara
  FileArgs files;
  std::string manifest;  ///< the rows to run instead of inputs
  std::string shard;     ///< "K/N": only the rows whose index modulo N is K
  bool resume = false;   ///< skip what the log says is finished and still there
  bool verify = false;   ///< SHA-256 of inputs and pages in the log, checked on resume
};

struct AnalyzeArgs {
  std::string input;
  int32_t dpi = 0;
  HostLayoutOptions layout;
  FileArgs files;
  std::string json;
  std::string trace;
  std::string overlay;
  bool restore = false;  ///< the restoration mode's geometry, levels and mapping
};

int RunCommand(const RunArgs& run, const std::string& modulePath, bool verbose);
int CorrectCommand(const CorrectArgs& args, const std::string& modulePath, bool verbose);
int AnalyzeCommand(const AnalyzeArgs& args, bool verbose);

struct ReportArgs {
  std::vector<std::string> logs;
  std::string manifest;  ///< names the rows no log has; checks the logs are of it
  std::string json;      ///< the summary as JSON too (- for standard output)
};

int ReportCommand(const ReportArgs& args);
