// The command line of `daduvara` (see cli.h): the dispatcher. `run` is
// parsed by hand (everything after its script belongs to the script), the
// other commands by CLI11; each command lives in a file of its own
// (commands.h), the help texts in help_text.cpp.
#include "cli.h"

#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/bcc_parallel.h"
#include "commands.h"
#include "help_text.h"
#include "image_io.h"

#ifndef DADUVARA_VERSION
#define DADUVARA_VERSION "0.0.0"
#endif

void CommandError(const std::string& text) { std::fprintf(stderr, "daduvara: %s\n", text.c_str()); }

bool OpenHost(LuaHost* host, const std::string& modulePath) {
  std::string error;
  if (!host->Open(&error) || !host->LoadModule(modulePath.empty() ? HostDefaultModulePath() : modulePath, &error)) {
    CommandError(error);
    return false;
  }
  return true;
}

std::string DaduvaraUsage() {
  return std::string(kDescription) + "\nUsage: daduvara [--version] [--help] COMMAND ...\n\n" + kMainFooter + "\n";
}

namespace {

/// --threads N: the module's thread count, handed to it (and to the analysis
/// of `analyze`, which runs in this process) through DADUVARA_THREADS.
/// False, with a message, when N is not a number 1 .. 64.
bool SetModuleThreads(const std::string& value) {
  if (BccParseThreadCount(value.c_str()) == 0) {
    CommandError("--threads: " + value + " is not a thread count from 1 to " + std::to_string(kBccMaxThreads));
    return false;
  }
  setenv("DADUVARA_THREADS", value.c_str(), 1);
  return true;
}

/// Reads a --threads option at argv[*i] (either "--threads N" or
/// "--threads=N"). 1: read and applied; 0: not this option; -1: bad value.
int ThreadsOption(int argc, char** argv, int* i) {
  const std::string a = argv[*i];
  if (a == "--threads" && *i + 1 < argc) return SetModuleThreads(argv[++*i]) ? 1 : -1;
  if (a.rfind("--threads=", 0) == 0) return SetModuleThreads(a.substr(10)) ? 1 : -1;
  return 0;
}

/// The options `run` takes before and after its name: --threads, -v and
/// --module. 1: read; 0: not one of them; -1: a bad value (said).
int CommonOption(int argc, char** argv, int* i, bool* verbose, std::string* modulePath) {
  const int threads = ThreadsOption(argc, argv, i);
  if (threads != 0) return threads;
  const std::string a = argv[*i];
  if (a == "-v" || a == "--verbose") {
    *verbose = true;
  } else if (a == "--module" && *i + 1 < argc) {
    *modulePath = argv[++*i];
  } else if (a.rfind("--module=", 0) == 0) {
    *modulePath = a.substr(9);
  } else {
    return 0;
  }
  return 1;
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
    const int common = CommonOption(argc, argv, &i, &verbose, &modulePath);
    if (common < 0) return kExitUsage;
    if (common == 0) break;
  }
  if (i >= argc || std::strcmp(argv[i], "run") != 0) return -1;
  RunArgs run;
  for (++i; i < argc; ++i) {
    const std::string a = argv[i];
    const int common = CommonOption(argc, argv, &i, &verbose, &modulePath);
    if (common < 0) return kExitUsage;
    if (common > 0) continue;
    if (a == "--allow-debug") {
      run.limits.allowDebug = true;
    } else if (a == "--sandbox") {
      run.limits.sandbox = true;
    } else if (a == "-h" || a == "--help") {
      std::printf("%s%s\n", kRunHelp, kRunFooter);
      return kExitOk;
    } else if (a == "--") {
      ++i;
      break;
    } else if (!a.empty() && a[0] == '-') {
      CommandError("run: unknown option " + a + " (see daduvara run --help)");
      return kExitUsage;
    } else {
      break;
    }
  }
  if (i >= argc) {
    CommandError("run: no script given (see daduvara run --help)");
    return kExitUsage;
  }
  run.script = argv[i];
  for (++i; i < argc; ++i) run.args.emplace_back(argv[i]);
  return RunCommand(run, modulePath, verbose);
}

}  // namespace

/// The options of how files are read and written, shared by correct and analyze.
void AddFileOptions(CLI::App* command, FileArgs* files) {
  command->add_flag("--overwrite", files->overwrite, "replace output files that exist (never an input)");
  command->add_flag("--accept-damaged", files->acceptDamaged,
                    "read files whose decoder reports damage, as far as it gets");
  command
      ->add_option_function<std::string>(
          "--max-pixels",
          [files](const std::string& text) {
            if (!HostParsePixelCount(text, &files->maxPixels))
              throw CLI::ValidationError("--max-pixels", "a pixel count such as 300M, 40000000 or 0 (no budget)");
          },
          "largest image to read, in pixels: 300M (the default), 1G, 0 for no budget")
      ->type_name("N");
}

namespace {

/// A closed standard stream would be taken by the next file opened (and
/// the program's output would go into it): each closed one gets /dev/null,
/// read-only, so that writes to it fail and are seen as failures.
void GuardStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
}

/// The exit status once standard output is flushed: a write that failed
/// there (closed, full) fails the command.
int FlushedStatus(int status) {
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  if (status != kExitOk) return status;  // the command has said why it failed
  std::fprintf(stderr, "daduvara: cannot write to standard output: %s\n", std::strerror(errno != 0 ? errno : EIO));
  return kExitFailed;
}

int Dispatch(int argc, char** argv);

}  // namespace

int DaduvaraMain(int argc, char** argv) {
  GuardStandardStreams();
  return FlushedStatus(Dispatch(argc, argv));
}

namespace {

int Dispatch(int argc, char** argv) {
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
  uint32_t threads = 0;
  app.add_option("--threads", threads,
                 "threads of the module's run (default: DADUVARA_THREADS, else the cores, up to 8)")
      ->check(CLI::Range(1u, kBccMaxThreads));

  RunArgs run;
  CLI::App* runCmd = app.add_subcommand("run", "run a Lua script in the host");
  runCmd->add_option("script", run.script, "the script file")->required();
  runCmd->add_option("args", run.args, "arguments for the script (its `arg` table)");
  runCmd->prefix_command();
  runCmd->footer(kRunFooter);

  // The orientation as the command line takes it: auto or 0..3 (the module
  // reads any value; the command line keeps to the ones with a meaning).
  const auto orientationCheck = CLI::Validator(
      [](std::string& value) -> std::string {
        if (value == "auto" || value == "0" || value == "1" || value == "2" || value == "3") return "";
        return "--or takes auto, 0, 1, 2 or 3, not " + value;
      },
      "auto|0|1|2|3");
  const auto orientationOf = [](const std::string& text) { return text == "auto" ? kHostLayoutAuto : std::stoi(text); };
  const auto addLayoutOptions = [&orientationCheck](CLI::App* cmd, std::string* orText, HostLayoutOptions* layout) {
    cmd->add_option("--or,--orientation", *orText,
                    "the book's layout: auto (default: found from the text lines), 0 upright book corrected as one "
                    "page, 1 book lying sideways, 2 the module's detector, 3 undecided")
        ->check(orientationCheck);
    cmd->add_option("--or-fallback", layout->orFallback,
                    "with --or auto, the layout of a scan whose text lines do not decide it (default 1)")
        ->check(CLI::Range(0, 3));
    cmd->add_option("--upright", layout->upright,
                    "1: an upright book split through the transposition (with --or 1; auto chooses it itself)");
  };

  CorrectArgs correct;
  std::string correctOr = "auto", correctRotate = "auto";
  CLI::App* correctCmd = app.add_subcommand("correct", "correct scans and write their pages");
  correctCmd->add_option("inputs", correct.inputs, "scan files or folders of them (PNG, JPEG, TIFF, PNM)");
  correctCmd->add_option("-o,--output", correct.outdir, "output folder (created when missing)")->required();
  correctCmd->add_flag("-r,--recursive", correct.recursive, "take the sub-folders of a folder too");
  addLayoutOptions(correctCmd, &correctOr, &correct.layout);
  correctCmd->add_option("--sc,--shadow", correct.options.SC, "shadow correction (0 off)")->capture_default_str();
  correctCmd->add_option("--pc,--straighten", correct.options.PC, "page-edge straightening (0 off)")
      ->capture_default_str();
  correctCmd->add_option("--on,--crop", correct.options.ON, "crop to the book (0 off)")->capture_default_str();
  correctCmd->add_option("--ps,--split", correct.options.PS, "split into two pages (0 off)")->capture_default_str();
  correctCmd
      ->add_option("--rotate", correctRotate,
                   "turn the written pages: auto (default: pages of a book lying sideways stand upright), 0, "
                   "90, 180 or 270 degrees clockwise")
      ->check(CLI::IsMember({"auto", "0", "90", "180", "270"}));
  correctCmd->add_option("--dpi", correct.dpi, "resolution of the inputs (default: the files' own, else 300)")
      ->check(CLI::Range(1, kHostMaxDpi));
  correctCmd->add_option("--format", correct.format, "output type (default: the input's own)")
      ->check(CLI::IsMember({"png", "tif", "tiff", "jpg", "jpeg", "pnm"}));
  correctCmd->add_flag("--number", correct.number, "name the pages page_0001, page_0002, ... in reading order");
  correctCmd->add_option("--pdf", correct.pdf, "also write every page into one PDF file");
  correctCmd->add_option("--tiff", correct.tiff, "also write every page into one multi-page TIFF file");
  correctCmd->add_option("--json-log", correct.jsonLog, "append one JSON line per file to this file");
  correctCmd->add_flag("-q,--quiet", correct.quiet, "print only failures");
  correctCmd
      ->add_option("-j,--jobs", correct.jobs,
                   "files in flight, each in a process of its own (default: one per processor)")
      ->check(CLI::Range(1, 1024));
  correctCmd->add_flag("--restore", correct.restore,
                       "the restoration mode: every gutter shadow lifted, pages deskewed and straightened, "
                       "upright, in reading order (--or and --ps apply; --sc, --pc, --on and --upright do not)");
  AddFileOptions(correctCmd, &correct.files);
  correctCmd->add_option("--manifest", correct.manifest, "the files to correct, one row each (CSV or JSON lines)");
  correctCmd->add_option("--shard", correct.shard, "K/N: only the rows whose index modulo N is K");
  correctCmd->add_flag("--resume", correct.resume, "skip the files the log says are finished");
  correctCmd->add_flag("--verify", correct.verify, "log SHA-256 digests of inputs and pages; check them on resume");
  correctCmd->footer(kCorrectFooter);

  AnalyzeArgs analyze;
  std::string analyzeOr = "auto";
  CLI::App* analyzeCmd =
      app.add_subcommand("analyze", "write the page analysis of one scan as JSON, its trace, a picture");
  analyzeCmd->add_option("input", analyze.input, "the scan file")->required();
  analyzeCmd->add_option("--dpi", analyze.dpi, "resolution of the input (default: the file's own, else 300)")
      ->check(CLI::Range(1, kHostMaxDpi));
  addLayoutOptions(analyzeCmd, &analyzeOr, &analyze.layout);
  analyzeCmd->add_option("--json", analyze.json, "page-settings record file (- for standard output)");
  analyzeCmd->add_option("--trace", analyze.trace, "intermediate records file (- for standard output)");
  analyzeCmd->add_option("--overlay", analyze.overlay, "picture of the analysis on the scan (PNG)");
  analyzeCmd->add_flag("--restore", analyze.restore,
                       "the restoration mode: --json gives the page geometry, skew and levels, --overlay the "
                       "paper level and the mapping grid");
  AddFileOptions(analyzeCmd, &analyze.files);
  analyzeCmd->footer(kAnalyzeFooter);

  ReportArgs report;
  CLI::App* reportCmd = app.add_subcommand("report", "summarise the batch logs of a run (shards merged)");
  reportCmd->add_option("logs", report.logs, "batch logs written by correct --json-log")->required();
  reportCmd->add_option("--manifest", report.manifest, "the run's manifest: names the rows no log has");
  reportCmd->add_option("--json", report.json, "the summary as JSON too (- for standard output)");
  reportCmd->footer(kReportFooter);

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

  if (threads != 0 && !SetModuleThreads(std::to_string(threads))) return kExitUsage;
  if (*runCmd) {
    for (const std::string& extra : runCmd->remaining()) run.args.push_back(extra);
    return RunCommand(run, modulePath, verbose);
  }
  if (*correctCmd) {
    correct.layout.OR = orientationOf(correctOr);
    correct.rotate = correctRotate == "auto" ? kRotateAuto : std::stoi(correctRotate) / 90;
    return CorrectCommand(correct, modulePath, verbose);
  }
  if (*analyzeCmd) {
    analyze.layout.OR = orientationOf(analyzeOr);
    return AnalyzeCommand(analyze, verbose);
  }
  if (*reportCmd) return ReportCommand(report);
  std::fputs(DaduvaraUsage().c_str(), stderr);
  return kExitUsage;
}

}  // namespace
