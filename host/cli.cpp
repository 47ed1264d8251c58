// The command line of `daduvara` (see cli.h).
//
//   run      a Lua script in the host
//   correct  DaduVara on each input file, pages written to a folder
//   analyze  the analysis of one file: the page-settings record as JSON, the
//            analysis's intermediate records (trace) and a picture of them
//
// The module prints its log lines (registration, stage timings, analysis
// messages) on standard output. `correct` and `analyze` keep standard output
// quiet unless --verbose; with --verbose and the progress bar on a terminal
// the lines are relayed above the bar, so that the bar stays whole.
#include "cli.h"

#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "analyze.h"
#include "image_io.h"
#include "interrupt.h"
#include "lua_host.h"
#include "overlay.h"
#include "pipeline/pipeline.h"
#include "progress.h"
#include "script/bitmap_data.h"

#ifndef DADUVARA_VERSION
#define DADUVARA_VERSION "0.0.0"
#endif

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

void Error(const std::string& text) { std::fprintf(stderr, "daduvara: %s\n", text.c_str()); }

/// Standard output sent elsewhere for the life of the object (to /dev/null,
/// or to the write end of a pipe). The C stream is flushed at both ends, so
/// that no line crosses over.
class StdoutRedirect {
 public:
  explicit StdoutRedirect(int fd) {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    if (saved_ >= 0 && fd >= 0) dup2(fd, STDOUT_FILENO);
  }
  ~StdoutRedirect() { Restore(); }
  StdoutRedirect(const StdoutRedirect&) = delete;
  StdoutRedirect& operator=(const StdoutRedirect&) = delete;
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
  }

 private:
  int saved_ = -1;
};

/// Standard output quiet (to /dev/null) for the life of the object.
class QuietStdout {
 public:
  QuietStdout() : null_(open("/dev/null", O_WRONLY | O_CLOEXEC)), redirect_(null_) {}
  ~QuietStdout() {
    redirect_.Restore();
    if (null_ >= 0) close(null_);
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int null_;
  StdoutRedirect redirect_;
};

/// Standard output relayed line by line to the progress display.
class StdoutRelay {
 public:
  explicit StdoutRelay(ProgressDisplay* display) : display_(display) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    read_ = fds[0];
    redirect_ = std::make_unique<StdoutRedirect>(fds[1]);
    close(fds[1]);
    reader_ = std::thread([this] { Pump(); });
  }
  ~StdoutRelay() {
    redirect_.reset();  // closes the last write end: the reader sees the end
    if (reader_.joinable()) reader_.join();
    if (read_ >= 0) close(read_);
  }
  StdoutRelay(const StdoutRelay&) = delete;
  StdoutRelay& operator=(const StdoutRelay&) = delete;

 private:
  void Pump() {
    std::string pending;
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(read_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending.append(buffer, size_t(n));
      size_t end;
      while ((end = pending.find('\n')) != std::string::npos) {
        display_->Line(pending.substr(0, end));
        pending.erase(0, end + 1);
      }
    }
    if (!pending.empty()) display_->Line(pending);
  }

  ProgressDisplay* display_;
  int read_ = -1;
  std::unique_ptr<StdoutRedirect> redirect_;
  std::thread reader_;
};

std::string StemOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

std::string NameOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

/// Opens the host and loads the module; false after printing the reason.
bool OpenHost(LuaHost* host, const std::string& modulePath) {
  std::string error;
  if (!host->Open(&error) || !host->LoadModule(modulePath.empty() ? HostDefaultModulePath() : modulePath, &error)) {
    Error(error);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- run

struct RunArgs {
  std::string script;
  std::vector<std::string> args;
};

int RunCommand(const RunArgs& run, const std::string& modulePath, bool verbose) {
  LuaHost host;
  if (verbose) {
    host.SetStatusHandler([](const std::string& s) { std::fprintf(stderr, "daduvara: status %s\n", s.c_str()); });
  }
  if (!OpenHost(&host, modulePath)) return kExitFailed;
  HostAttachInterrupt(host.CancelEvent());
  std::string error;
  const bool ok = host.RunScript(run.script, run.args, &error);
  if (!ok) Error(error);
  if (HostInterrupted()) return kExitInterrupted;
  return ok ? kExitOk : kExitFailed;
}

// ---------------------------------------------------------------- correct

struct CorrectArgs {
  std::vector<std::string> inputs;
  std::string outdir;
  HostCorrectOptions options;
  int32_t dpi = 0;
  std::string format = "png";
};

std::string FailureText(HostOutcome outcome, const HostCorrectOptions& options, const std::string& reason) {
  switch (outcome) {
    case HostOutcome::Refused: return "refused: the module did not accept the image";
    case HostOutcome::Cancelled: return "cancelled";
    case HostOutcome::Failed: {
      if (!reason.empty()) return "failed: " + reason;
      const uint8_t OR = static_cast<uint8_t>(options.OR);
      if (OR == 2 || OR == 3) return "failed: the orientation could not be decided";
      return "failed: the correction could not be completed";
    }
    case HostOutcome::Error: return "error: " + reason;
    case HostOutcome::Ok: break;
  }
  return "failed";
}

/// Corrects one file; returns "" on success, else the one-line reason.
std::string CorrectOne(LuaHost* host, const CorrectArgs& args, const std::string& input, const std::string& ext,
                       ProgressDisplay* display, std::vector<std::string>* written) {
  HostLoadOptions load;
  load.dpi = args.dpi;
  std::string error, warning;
  HostBitmap image = HostLoadImage(input, load, &error, &warning);
  if (!image) return "unreadable: " + error;
  if (!warning.empty()) display->Line("daduvara: warning: " + warning);
  const BccInputCheck check =
      BccCheckPipelineInput(image->Width(), image->Height(), 3, int32_t(std::min<uint32_t>(image->Resolution(), 0x7FFFFFFFu)));
  if (check != BCC_INPUT_OK) return std::string("refused: ") + BccInputCheckText(check);

  std::vector<HostBitmap> pages;
  std::string reason;
  const HostOutcome outcome = host->Correct(std::move(image), args.options, &pages, &reason);
  if (outcome != HostOutcome::Ok) return FailureText(outcome, args.options, reason);
  if (pages.empty()) return "failed: no page was produced";

  // Every page complete in a temporary file before any is renamed.
  const std::string stem = args.outdir + "/" + StemOf(input);
  std::vector<HostPendingFile> pending(pages.size());
  for (size_t i = 0; i < pages.size(); ++i) {
    const std::string target = stem + "_" + std::to_string(i + 1) + "." + ext;
    if (!HostPrepareImage(*pages[i], target, &pending[i], &error)) return "unwritable: " + error;
  }
  for (size_t i = 0; i < pending.size(); ++i) {
    const std::string target = pending[i].Target();
    if (!pending[i].Commit(&error)) {
      for (size_t k = 0; k < i; ++k) unlink(pending[k].Target().c_str());
      return "unwritable: " + error;
    }
    written->push_back(target);
  }
  return "";
}

int CorrectCommand(const CorrectArgs& args, const std::string& modulePath, bool verbose) {
  std::string ext = args.format;
  if (ext == "tiff") ext = "tif";
  if (ext == "jpeg") ext = "jpg";
  std::map<std::string, std::string> stems;
  for (const std::string& input : args.inputs) {
    auto [it, fresh] = stems.emplace(StemOf(input), input);
    if (!fresh) {
      Error("the inputs " + it->second + " and " + input + " would write the same output names");
      return kExitUsage;
    }
  }
  std::string error;
  if (!HostCheckOutputFolder(args.outdir, &error)) {
    Error(error);
    return kExitFailed;
  }

  const bool terminal = isatty(STDERR_FILENO) != 0;
  ProgressDisplay display(stderr, terminal, args.inputs.size());
  // The module's lines: quiet, passed through, or relayed above the bar.
  std::unique_ptr<QuietStdout> quiet;
  std::unique_ptr<StdoutRelay> relay;
  if (!verbose) {
    quiet = std::make_unique<QuietStdout>();
  } else if (terminal && isatty(STDOUT_FILENO)) {
    relay = std::make_unique<StdoutRelay>(&display);
  }

  LuaHost host;
  host.SetWarningHandler([&display](const std::string& w) { display.Line("daduvara: warning: " + w); });
  host.SetStatusHandler([&display, verbose](const std::string& s) {
    const int percent = ProgressOfStatus(s);
    if (percent >= 0) display.Progress(percent);
    if (verbose && !display.Terminal()) display.Line("daduvara: status " + s);
  });
  if (!OpenHost(&host, modulePath)) return kExitFailed;
  HostAttachInterrupt(host.CancelEvent());

  size_t failed = 0, started = 0;
  const size_t total = args.inputs.size();
  for (size_t i = 0; i < total; ++i) {
    host.ClearCancel();
    if (HostInterrupted()) break;
    const std::string& input = args.inputs[i];
    ++started;
    display.BeginFile(i, NameOf(input));
    std::vector<std::string> written;
    std::string why = CorrectOne(&host, args, input, ext, &display, &written);
    if (why.empty() && HostInterrupted() && written.empty()) why = "cancelled";
    display.EndFile();
    const std::string head = "daduvara: [" + std::to_string(i + 1) + "/" + std::to_string(total) + "] " + input + ": ";
    if (why.empty()) {
      std::string list;
      for (const std::string& w : written) list += (list.empty() ? "" : ", ") + w;
      display.Line(head + "OK -> " + list);
    } else {
      ++failed;
      display.Line(head + why);
    }
  }
  display.Close();
  relay.reset();
  quiet.reset();

  if (HostInterrupted()) {
    Error("interrupted: " + std::to_string(total - started) + " of " + std::to_string(total) +
          " files not started");
    return kExitInterrupted;
  }
  if (failed > 0) {
    Error(std::to_string(failed) + " of " + std::to_string(total) + " files failed");
    return kExitFailed;
  }
  return kExitOk;
}

// ---------------------------------------------------------------- analyze

struct AnalyzeArgs {
  std::string input;
  int32_t dpi = 0;
  int32_t OR = 1;
  std::string json;
  std::string trace;
  std::string overlay;
};

/// Text to path, or to standard output for "-".
bool WriteTextOut(const std::string& path, const std::string& text, std::string* error) {
  if (path != "-") return HostWriteTextFile(path, text, error);
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
  return true;
}

int AnalyzeCommand(const AnalyzeArgs& args, bool verbose) {
  if (args.json.empty() && args.trace.empty() && args.overlay.empty()) {
    Error("analyze: give --json, --trace or --overlay (or more than one)");
    return kExitUsage;
  }
  if (args.json == "-" && args.trace == "-") {
    Error("analyze: --json and --trace cannot both go to standard output");
    return kExitUsage;
  }
  if (args.overlay == "-") {
    Error("analyze: --overlay needs a file name");
    return kExitUsage;
  }
  HostLoadOptions load;
  load.dpi = args.dpi;
  std::string error, warning;
  HostBitmap image = HostLoadImage(args.input, load, &error, &warning);
  if (!image) {
    Error(error);
    return kExitFailed;
  }
  if (!warning.empty()) Error("warning: " + warning);
  HostAnalysis analysis;
  // The intermediate records are collected only when something shows them.
  std::unique_ptr<HostAnalysisTrace> trace;
  if (!args.trace.empty() || !args.overlay.empty()) trace = std::make_unique<HostAnalysisTrace>();
  const bool toStdout = args.json == "-" || args.trace == "-";
  bool ok = false;
  {
    // The module's lines: quiet, or on standard error when a JSON takes standard output.
    std::unique_ptr<QuietStdout> quiet;
    std::unique_ptr<StdoutRedirect> toStderr;
    if (!verbose) {
      quiet = std::make_unique<QuietStdout>();
    } else if (toStdout) {
      toStderr = std::make_unique<StdoutRedirect>(STDERR_FILENO);
    }
    ok = HostAnalyze(*image, args.OR, &analysis, &error, trace.get());
  }
  if (!ok) {
    Error(args.input + ": " + error);
    return kExitFailed;
  }
  if (!args.json.empty() && !WriteTextOut(args.json, HostAnalysisJson(analysis).dump(2) + "\n", &error)) {
    Error(error);
    return kExitFailed;
  }
  if (!args.trace.empty() && !WriteTextOut(args.trace, HostTraceJson(analysis, *trace).dump(2) + "\n", &error)) {
    Error(error);
    return kExitFailed;
  }
  if (!args.overlay.empty() && !HostWriteOverlay(*image, analysis, *trace, args.overlay, &error)) {
    Error(error);
    return kExitFailed;
  }
  return kExitOk;
}

const char* kDescription =
    "daduvara - book-scan correction: finds the open book in a scan, lifts the\n"
    "shadow of the fold, straightens the page edges and cuts the pages.\n";

const char* kMainFooter =
    "Commands:\n"
    "  run SCRIPT.lua [ARGS...]      run a Lua script with the DaduVara function\n"
    "  correct INPUT... -o OUTDIR    correct scans, write OUTDIR/<name>_1.png (_2)\n"
    "  analyze INPUT --json FILE     write the page analysis of one scan as JSON\n"
    "    [--trace FILE] [--overlay FILE.png]  its intermediate records, a picture\n"
    "\n"
    "Examples:\n"
    "  daduvara correct scans/*.png -o pages\n"
    "  daduvara correct spread.tif -o out --or 0 --ps 0 --format tif\n"
    "  daduvara analyze spread.png --dpi 300 --json spread.json\n"
    "  daduvara run batch.lua in.png out.png\n"
    "\n"
    "The module file (kwe_DaduVara.so) is found next to the executable; use\n"
    "--module PATH for another. Exit status: 0 when every file gave DaduVara:OK,\n"
    "1 when a file or the command failed, 2 for a usage error, 130 after Ctrl-C.";

const char* kRunHelp =
    "run a Lua script in the host\n"
    "Usage: daduvara run [--verbose] [--module PATH] SCRIPT.lua [ARGS...]\n"
    "\n"
    "Everything after the script is passed to it, options included.\n"
    "  -v,--verbose    print every status string sent to the default CallBack\n"
    "  --module PATH   the module file (default: kwe_DaduVara.so next to daduvara)\n"
    "\n"
    "The module's log lines go to standard output, with the script's own prints.\n"
    "\n";

const char* kRunFooter =
    "Script globals: DaduVara({\"IM\", img}, {\"OR\", 1}, ...), LoadImage(path [, {dpi = N,\n"
    "format = \"rgb\"|\"gray\"}]), SaveImage(img, path), CancelRun(), CallBack(text)\n"
    "(replace it to see the status strings), arg (arg[0] is the script).\n"
    "\n"
    "Example:\n"
    "  daduvara run correct.lua scan.png out\n"
    "  -- correct.lua:\n"
    "  local pages = DaduVara({\"IM\", LoadImage(arg[1])}, {\"OR\", 1}, {\"SC\", 1},\n"
    "                         {\"PC\", 1}, {\"PS\", 1})\n"
    "  if pages then for i, p in ipairs(pages) do SaveImage(p, arg[2] .. i .. \".png\") end end";

const char* kCorrectFooter =
    "Each input INPUT gives OUTDIR/<stem>_1.<ext> and, for a split spread, _2.\n"
    "Pages are written complete or not at all. Ctrl-C cancels the running file\n"
    "and starts no other; a second Ctrl-C ends at once.\n"
    "\n"
    "Examples:\n"
    "  daduvara correct book/*.jpg -o pages\n"
    "  daduvara correct upright.png -o out --or 0 --ps 0 --on 1\n"
    "  daduvara correct scan.pnm -o out --dpi 300 --format tif";

const char* kAnalyzeFooter =
    "--json writes every field of the page-settings record under its own name\n"
    "(BCC_BOUNDARY_ESTIMATION, BCC_SC_MBR_PT_X, ...), plus OR (the orientation\n"
    "used), f (the reduction factor) and, with --or 2, OrientationVotes.\n"
    "--trace writes the intermediate records of the analysis of the orientation\n"
    "used (BccEdgeExtent, BccMbr, BccSideProfiles, the fold candidates,\n"
    "BccFoldingPoints, BccBoundaryLines, the page rectangles, the outline, ...),\n"
    "in reduced-image pixels (f times smaller) where the analysis works in them.\n"
    "--overlay draws them on the scan, about 1200 pixels on its long side, with\n"
    "a legend: the MBR, the page rectangles, the fold, the boundary lines, the\n"
    "outline and the rows it treats (turned book), or the MBR, the fold column\n"
    "and the two shadow profiles (upright book). At least one of the three.\n"
    "\n"
    "Example:\n"
    "  daduvara analyze spread.png --or 2 --json spread.json\n"
    "  daduvara analyze spread.png --json -      (to standard output)\n"
    "  daduvara analyze spread.png --trace trace.json --overlay overlay.png";

}  // namespace

std::string DaduvaraUsage() {
  return std::string(kDescription) + "\nUsage: daduvara [--version] [--help] COMMAND ...\n\n" + kMainFooter + "\n";
}

/// `run` is parsed by hand: everything after the script belongs to the
/// script, options that look like the host's included. Returns -1 when the
/// command is not `run`, else the exit status.
int MaybeRunCommand(int argc, char** argv) {
  std::string modulePath;
  bool verbose = false;
  int i = 1;
  // Global options before the command.
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-v" || a == "--verbose") {
      verbose = true;
    } else if (a == "--module" && i + 1 < argc) {
      modulePath = argv[++i];
    } else if (a.rfind("--module=", 0) == 0) {
      modulePath = a.substr(9);
    } else {
      break;
    }
  }
  if (i >= argc || std::strcmp(argv[i], "run") != 0) return -1;
  RunArgs run;
  for (++i; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-v" || a == "--verbose") {
      verbose = true;
    } else if (a == "--module" && i + 1 < argc) {
      modulePath = argv[++i];
    } else if (a.rfind("--module=", 0) == 0) {
      modulePath = a.substr(9);
    } else if (a == "-h" || a == "--help") {
      std::printf("%s%s\n", kRunHelp, kRunFooter);
      return kExitOk;
    } else if (a == "--") {
      ++i;
      break;
    } else if (!a.empty() && a[0] == '-') {
      Error("run: unknown option " + a + " (see daduvara run --help)");
      return kExitUsage;
    } else {
      break;
    }
  }
  if (i >= argc) {
    Error("run: no script given (see daduvara run --help)");
    return kExitUsage;
  }
  run.script = argv[i];
  for (++i; i < argc; ++i) run.args.emplace_back(argv[i]);
  return RunCommand(run, modulePath, verbose);
}

int DaduvaraMain(int argc, char** argv) {
  const int runStatus = MaybeRunCommand(argc, argv);
  if (runStatus >= 0) return runStatus;

  CLI::App app{kDescription, "daduvara"};
  app.set_version_flag("--version", std::string("daduvara ") + DADUVARA_VERSION);
  app.require_subcommand(1);
  app.fallthrough();
  std::string modulePath;
  bool verbose = false;
  app.add_option("--module", modulePath, "the module file (default: kwe_DaduVara.so next to daduvara)");
  app.add_flag("-v,--verbose", verbose, "show the module's log lines and status strings");

  RunArgs run;
  CLI::App* runCmd = app.add_subcommand("run", "run a Lua script in the host");
  runCmd->add_option("script", run.script, "the script file")->required();
  runCmd->add_option("args", run.args, "arguments for the script (its `arg` table)");
  runCmd->prefix_command();
  runCmd->footer(kRunFooter);

  CorrectArgs correct;
  CLI::App* correctCmd = app.add_subcommand("correct", "correct scans and write their pages");
  correctCmd->add_option("inputs", correct.inputs, "scan files (PNG, JPEG, TIFF, PNM)")->required();
  correctCmd->add_option("-o,--output", correct.outdir, "output folder (created when missing)")->required();
  correctCmd->add_option("--or,--orientation", correct.options.OR,
                         "0 upright book, 1 turned book (fold across), 2 detect")
      ->capture_default_str();
  correctCmd->add_option("--sc,--shadow", correct.options.SC, "shadow correction (0 off)")->capture_default_str();
  correctCmd->add_option("--pc,--straighten", correct.options.PC, "page-edge straightening (0 off)")
      ->capture_default_str();
  correctCmd->add_option("--on,--crop", correct.options.ON, "crop to the book (0 off)")->capture_default_str();
  correctCmd->add_option("--ps,--split", correct.options.PS, "split into two pages (0 off)")->capture_default_str();
  correctCmd->add_option("--upright", correct.options.upright, "transpose before and after the run (0 off)")
      ->capture_default_str();
  correctCmd->add_option("--dpi", correct.dpi, "resolution of the inputs (default: the files' own, else 300)")
      ->check(CLI::Range(1, kHostMaxDpi));
  correctCmd->add_option("--format", correct.format, "output type")
      ->check(CLI::IsMember({"png", "tif", "tiff", "jpg", "jpeg"}))
      ->capture_default_str();
  correctCmd->footer(kCorrectFooter);

  AnalyzeArgs analyze;
  CLI::App* analyzeCmd =
      app.add_subcommand("analyze", "write the page analysis of one scan as JSON, its trace, a picture");
  analyzeCmd->add_option("input", analyze.input, "the scan file")->required();
  analyzeCmd->add_option("--dpi", analyze.dpi, "resolution of the input (default: the file's own, else 300)")
      ->check(CLI::Range(1, kHostMaxDpi));
  analyzeCmd->add_option("--or,--orientation", analyze.OR, "0 upright book, 1 turned book, 2 detect")
      ->capture_default_str();
  analyzeCmd->add_option("--json", analyze.json, "page-settings record file (- for standard output)");
  analyzeCmd->add_option("--trace", analyze.trace, "intermediate records file (- for standard output)");
  analyzeCmd->add_option("--overlay", analyze.overlay, "picture of the analysis on the scan (PNG)");
  analyzeCmd->footer(kAnalyzeFooter);

  app.footer(kMainFooter);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitUsage;
  }

  if (*runCmd) {
    for (const std::string& extra : runCmd->remaining()) run.args.push_back(extra);
    return RunCommand(run, modulePath, verbose);
  }
  if (*correctCmd) return CorrectCommand(correct, modulePath, verbose);
  if (*analyzeCmd) return AnalyzeCommand(analyze, verbose);
  std::fputs(DaduvaraUsage().c_str(), stderr);
  return kExitUsage;
}
