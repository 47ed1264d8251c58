// `daduvara correct`: DaduVara on each input file, its pages written to a
// folder (see commands.h).
//
// The module's log lines are quiet unless --verbose; with --verbose and the
// progress bar on a terminal they are relayed above the bar, so that the bar
// stays whole.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <system_error>
#include <thread>

#include "book_document.h"
#include "book_inputs.h"
#include "commands.h"
#include "image_io.h"
#include "interrupt.h"
#include "output_capture.h"
#include "pipeline/pipeline.h"
#include "progress.h"
#include "restore_host.h"
#include "report.h"
#include "worker_pool.h"
#include "script/bitmap_data.h"

namespace {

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

/// The size and modification time of a file (0 when it cannot be read).
void StatInput(const std::string& path, HostFileReport* report) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return;
  report->inputBytes = static_cast<uint64_t>(st.st_size);
  report->inputMtime = static_cast<int64_t>(st.st_mtime);
}

uint64_t FileBytes(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

std::string ExtensionFor(const std::string& format) {
  if (format == "tiff") return "tif";
  if (format == "jpeg") return "jpg";
  return format;
}

/// Ends a report as failed: its outcome and reason.
void Failed(HostFileReport* report, HostFileOutcome outcome, const std::string& reason) {
  report->outcome = outcome;
  report->reason = reason;
}

/// "123 MB" of a byte count, rounded up.
std::string Megabytes(uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB"; }

/// A refusal of an image that passed the input checks can only be an
/// allocation that failed.
void FailureOf(HostOutcome outcome, const HostLayout& layout, const std::string& reason, uint64_t memoryNeeded,
               HostFileReport* report) {
  switch (outcome) {
    case HostOutcome::Refused:
      return Failed(report, HostFileOutcome::Refused,
                    "not enough memory for the correction (it needs about " + Megabytes(memoryNeeded) + ")");
    case HostOutcome::Cancelled: return Failed(report, HostFileOutcome::Cancelled, "");
    case HostOutcome::Failed: {
      if (!reason.empty()) return Failed(report, HostFileOutcome::Failed, reason);
      const uint8_t OR = static_cast<uint8_t>(layout.OR);
      if (OR == 2 || OR == 3) return Failed(report, HostFileOutcome::Failed, "the orientation could not be decided");
      return Failed(report, HostFileOutcome::Failed, "the correction could not be completed");
    }
    case HostOutcome::Error: return Failed(report, HostFileOutcome::Error, reason);
    case HostOutcome::Ok: break;
  }
  Failed(report, HostFileOutcome::Failed, "");
}

/// Where the lines and the progress of the file in work go.
class FileEvents {
 public:
  virtual ~FileEvents() = default;
  virtual void Line(const std::string& text) = 0;
  virtual void Progress(int percent) = 0;
};

/// FileEvents passed on to anything with the same two calls (the progress
/// display, a worker's channel to its parent).
template <typename Target>
class EventsTo : public FileEvents {
 public:
  explicit EventsTo(Target* target) : target_(target) {}
  void Line(const std::string& text) override { target_->Line(text); }
  void Progress(int percent) override { target_->Progress(percent); }

 private:
  Target* target_;
};

/// The host's warnings and status strings to the file in work (*current).
void ConnectHost(LuaHost* host, FileEvents* const* current, bool statusLines, bool quiet) {
  host->SetWarningHandler([current, quiet](const std::string& w) {
    if (!quiet) (*current)->Line("daduvara: warning: " + w);
  });
  host->SetStatusHandler([current, statusLines](const std::string& s) {
    const int percent = ProgressOfStatus(s);
    if (percent >= 0) (*current)->Progress(percent);
    if (statusLines) (*current)->Line("daduvara: status " + s);
  });
}

/// What the parent needs of one file: its report line (without the head)
/// and its JSON, with the pages as written.
struct FileResult {
  std::string line;
  nlohmann::ordered_json json;
};

FileResult ResultOf(const HostFileReport& report) { return {HostReportLine(report), HostReportJson(report)}; }

/// A string entry of a JSON object, "" when it is missing.
std::string TextOf(const nlohmann::ordered_json& j, const char* key) {
  if (!j.is_object() || !j.contains(key)) return "";
  const nlohmann::ordered_json& value = j[key];
  const std::string* text = value.get_ptr<const std::string*>();
  return text != nullptr ? *text : std::string();
}

bool Corrected(const FileResult& result) {
  const std::string outcome = TextOf(result.json, "outcome");
  return outcome == "ok" || outcome == "warning";
}

/// text without a leading word (as "failed: "), when it starts with it.
std::string WithoutWord(const std::string& text, const std::string& word) {
  return text.rfind(word, 0) == 0 ? text.substr(word.size()) : text;
}

/// The hidden name of a numbered page before it has its number.
std::string StagedName(size_t index, size_t page) {
  return ".numbered-" + std::to_string(index) + "-" + std::to_string(page + 1);
}

/// The pages this process has written in this run (a worker knows its own).
std::vector<std::string>& WrittenThisRun() {
  static std::vector<std::string> written;
  return written;
}

/// "" when target may be written, else why not: never an input or a page
/// of this run, an existing file only with --overwrite.
std::string Refusal(const CorrectArgs& args, const std::string& target) {
  if (HostSameFileAsAny(target, args.inputs)) return target + " is one of the inputs";
  if (HostSameFileAsAny(target, WrittenThisRun())) return target + " was written earlier in this run";
  if (!args.files.overwrite && access(target.c_str(), F_OK) == 0) return target + " exists (--overwrite replaces it)";
  return "";
}

/// OUTDIR/<stem>_<page>.<ext> (page from 1).
std::string PagePath(const CorrectArgs& args, const std::string& input, size_t page, const std::string& ext) {
  return args.outdir + "/" + StemOf(input) + "_" + std::to_string(page) + "." + ext;
}

/// Corrects one file into *report (its pages written, or its failure).
void CorrectOne(LuaHost* host, const CorrectArgs& args, size_t index, FileEvents* events, bool verbose,
                HostFileReport* report) {
  const std::string& input = args.inputs[index];
  report->input = input;
  StatInput(input, report);
  std::error_code folder;
  if (std::filesystem::is_directory(input, folder)) {
    return Failed(report, HostFileOutcome::Unreadable,
                  "no image files in this folder" + std::string(args.recursive ? "" : " (-r takes its sub-folders)"));
  }
  // A page that cannot be written is known before the correction runs.
  if (!args.number) {
    const std::string ext = args.format.empty() ? "" : ExtensionFor(args.format);
    const std::string refusal = ext.empty() ? "" : Refusal(args, PagePath(args, input, 1, ext));
    if (!refusal.empty()) return Failed(report, HostFileOutcome::Unwritable, refusal);
  }
  HostLoadOptions load;
  load.dpi = args.dpi;
  load.acceptDamaged = args.files.acceptDamaged;
  load.maxPixels = args.files.maxPixels;
  std::string error, warning;
  HostBitmap image = HostLoadImage(input, load, &error, &warning, &report->image);
  if (!image) return Failed(report, HostFileOutcome::Unreadable, error);
  const uint64_t memoryNeeded = HostMemoryEstimate(image->Width(), image->Height());
  if (verbose && !args.quiet) {
    events->Line("daduvara: " + input + ": " + std::to_string(image->Width()) + " x " +
                 std::to_string(image->Height()) + " pixels, about " + Megabytes(memoryNeeded) +
                 " of memory to correct");
  }
  report->loaded = true;
  report->width = image->Width();
  report->height = image->Height();
  report->dpi = static_cast<int32_t>(std::min<uint32_t>(image->Resolution(), 0x7FFFFFFFu));
  if (!warning.empty()) {
    report->warnings.push_back(warning);
    if (!args.quiet) events->Line("daduvara: warning: " + warning);
  }
  if (report->image.exifOrientation != 0) {
    if (verbose && !args.quiet) {
      events->Line("daduvara: " + input + ": EXIF orientation " + std::to_string(report->image.exifOrientation) +
                   " applied (the photograph turned as the camera was held)");
    }
  }
  const BccInputCheck check = BccCheckPipelineInput(image->Width(), image->Height(), 3, report->dpi);
  if (check == BCC_INPUT_BAD_RESOLUTION) return Failed(report, HostFileOutcome::Refused, HostResolutionAdvice(report->dpi, report->image));
  if (check != BCC_INPUT_OK) return Failed(report, HostFileOutcome::Refused, BccInputCheckText(check));

  // The layout, and what the analysis will find with it.
  report->layout =
      HostChooseLayout(*image, args.layout, report->image.dpiSource != HostDpiSource::Default);
  report->laidOut = true;
  if (report->layout.decision == HostLayoutDecision::Fallback) {
    const std::string text = input + ": " + HostLayoutText(report->layout);
    report->warnings.push_back(HostLayoutText(report->layout));
    if (!args.quiet) events->Line("daduvara: warning: " + text);
  }
  report->examined = !args.restore && HostExamine(*image, report->layout, &report->facts, &error);
  report->SC = args.options.SC;
  report->PC = args.options.PC;
  report->PS = args.options.PS;

  HostCorrectOptions options = args.options;
  options.OR = report->layout.OR;
  options.upright = report->layout.upright;
  std::vector<HostBitmap> pages;
  std::string reason;
  // The restoration says how far it went; an uncorrected scan is written
  // (upright, unchanged) but counts as a failed file. Its pages come
  // upright and in reading order.
  std::string restoreNote;
  bool restorePartial = false;
  HostExamination facts = report->facts;
  int32_t turns = 0;
  if (args.restore) {
    BccRestoreResult restored;
    const bool made = HostRestorePages(*image, HostBookOrientation(report->layout), args.options.PS != 0, false,
                                       &restored, &pages, &reason);
    const BccRestoreStatus status = restored.status;
    const std::string message = restored.message;
    BccRestoreFree(&restored);
    if (!made) return Failed(report, HostFileOutcome::Failed, WithoutWord(reason, "failed: "));
    if (status == BCC_RESTORE_UNCORRECTED) {
      restoreNote = message;
    } else if (status == BCC_RESTORE_PARTIAL) {
      report->warnings.push_back(message);
      restorePartial = true;
      if (!args.quiet) events->Line("daduvara: " + input + ": " + message);
    }
  } else {
    const HostOutcome outcome = host->Correct(std::move(image), options, &pages, &reason);
    if (outcome != HostOutcome::Ok) return FailureOf(outcome, report->layout, reason, memoryNeeded, report);
    // Book order and turn.
    if (!report->examined) {
      facts.twoPage = static_cast<uint8_t>(options.OR) != 0;
      facts.transposed = options.upright != 0;
    }
    if (pages.size() == 2 && HostPagesReversed(facts)) std::swap(pages[0], pages[1]);
    turns = args.rotate == kRotateAuto ? HostAutoRotation(facts) : args.rotate;
  }
  if (pages.empty()) return Failed(report, HostFileOutcome::Failed, "no page was produced");
  if (args.restore && args.rotate != kRotateAuto) turns = args.rotate;
  report->rotation = 90 * turns;
  const HostImageKind kind = report->image.kind;
  for (HostBitmap& page : pages) {
    if (turns != 0) page = HostRotatedCopy(*page, turns);
    if (page && kind != HostImageKind::Colour) page = HostGreyCopy(*page);
    if (!page) return Failed(report, HostFileOutcome::Failed, "out of memory");
  }

  // Every page complete in a temporary file before any is renamed.
  const std::string ext = args.format.empty() ? HostOutputTypeOf(report->image) : ExtensionFor(args.format);
  HostSaveOptions save;
  save.resolution = report->image.dpiSource != HostDpiSource::Default;
  save.bitonal = kind == HostImageKind::Bitonal;
  std::vector<HostPendingFile> pending(pages.size());
  // The pages are encoded at once, each on a thread of its own. Numbered
  // pages wait under a hidden name of their file until the run gives them
  // their numbers, in input order.
  std::vector<std::string> errors(pages.size());
  std::vector<char> prepared(pages.size(), 0);
  const auto prepare = [&](size_t i) {
    const std::string name = args.number ? StagedName(index, i) : StemOf(input) + "_" + std::to_string(i + 1);
    const std::string target = args.outdir + "/" + name + "." + ext;
    prepared[i] = HostPrepareImage(*pages[i], target, &pending[i], &errors[i], save);
  };
  std::vector<std::thread> encoders;
  for (size_t i = 1; i < pages.size(); ++i) {
    try {
      encoders.emplace_back(prepare, i);
    } catch (const std::system_error&) {
      prepare(i);  // no thread to be had: here, after the others
    }
  }
  prepare(0);
  for (std::thread& t : encoders) t.join();
  for (size_t i = 0; i < pages.size(); ++i)
    if (!prepared[i]) return Failed(report, HostFileOutcome::Unwritable, errors[i]);
  // A page once in place stays, also when a later one cannot be written.
  for (size_t i = 0; i < pending.size(); ++i) {
    const std::string target = pending[i].Target();
    const std::string refusal = args.number ? "" : Refusal(args, target);
    if (!refusal.empty() || !pending[i].Commit(&error, args.files.overwrite || args.number)) {
      const std::string why = refusal.empty() ? error : refusal;
      return Failed(report, HostFileOutcome::Unwritable,
                    why + (report->pages.empty() ? "" : " (written: " + report->pages.front().path + ")"));
    }
    WrittenThisRun().push_back(target);
    HostPageReport page;
    page.path = target;
    page.width = pages[i]->Width();
    page.height = pages[i]->Height();
    page.bytes = FileBytes(target);
    report->pages.push_back(page);
  }
  // One page where an earlier run wrote two: the old second page is not
  // this run's.
  const std::string second = PagePath(args, input, 2, ext);
  if (!args.number && pages.size() == 1 && access(second.c_str(), F_OK) == 0) {
    if (!args.files.overwrite || HostSameFileAsAny(second, args.inputs)) {
      report->warnings.push_back(second + " is from an earlier run (--overwrite removes it)");
      events->Line("daduvara: note: " + second + " is from an earlier run (--overwrite removes it)");
    } else if (unlink(second.c_str()) == 0) {
      events->Line("daduvara: note: removed " + second + " of an earlier run");
    }
  }

  if (!restoreNote.empty()) {
    report->outcome = HostFileOutcome::Failed;
    report->reason = restoreNote;
    return;
  }
  report->outcome = HostReportFellBack(*report) || restorePartial ? HostFileOutcome::Warning : HostFileOutcome::Ok;
}

/// The processors this process may run on.
size_t CoreCount() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return size_t(CPU_COUNT(&set));
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? size_t(online) : 1;
}

/// CorrectOne, timed, as the parent needs it.
FileResult CorrectFile(LuaHost* host, const CorrectArgs& args, size_t index, FileEvents* events, bool verbose) {
  host->ClearCancel();
  const auto begin = std::chrono::steady_clock::now();
  HostFileReport report;
  CorrectOne(host, args, index, events, verbose, &report);
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  report.finished = static_cast<int64_t>(std::time(nullptr));
  return ResultOf(report);
}

/// The documents of a run (--pdf, --tiff), null when not asked for.
struct RunDocuments {
  HostBookDocument* pdf = nullptr;
  HostBookDocument* tiff = nullptr;
};

/// The parent's side of every file, in input order: the page numbers, the
/// documents, the log, the report line and the counts.
class RunReport {
 public:
  RunReport(const CorrectArgs& args, ProgressDisplay* display, HostJsonLog* log, RunDocuments documents)
      : args_(args), display_(display), log_(log), documents_(documents) {}

  void Deliver(size_t index, FileResult result) {
    std::string error;
    const bool corrected = Corrected(result);
    if (corrected && args_.number) Number(&result);
    if (corrected) AddToDocuments(result);
    if (log_->IsOpen() && !log_->Append(result.json, &error)) display_->Line("daduvara: warning: " + error);
    if (!corrected) ++failed_;
    if (TextOf(result.json, "outcome") == "warning") ++warned_;
    if (!corrected || !args_.quiet) {
      display_->Line("daduvara: [" + std::to_string(index + 1) + "/" + std::to_string(args_.inputs.size()) + "] " +
                     result.line);
    }
  }

  size_t Failed() const { return failed_; }
  size_t Warned() const { return warned_; }
  bool DocumentsOk() const { return documentsOk_; }

 private:
  /// Gives the staged pages of a file their numbers.
  void Number(FileResult* result) {
    for (auto& page : result->json["pages"]) {
      const std::string staged = page["path"];
      char name[32];
      std::snprintf(name, sizeof name, "page_%04d", next_);
      const auto dot = staged.find_last_of('.');
      const std::string target = args_.outdir + "/" + name + staged.substr(dot);
      // Linked (never over an existing file) unless --overwrite.
      const bool placed = args_.files.overwrite ? std::rename(staged.c_str(), target.c_str()) == 0
                                                : link(staged.c_str(), target.c_str()) == 0 &&
                                                      unlink(staged.c_str()) == 0;
      if (!placed) {
        display_->Line("daduvara: warning: cannot name " + staged + " " + target + ": " + std::strerror(errno) +
                       (errno == EEXIST ? " (--overwrite replaces it)" : ""));
        continue;
      }
      const auto at = result->line.find(staged);
      if (at != std::string::npos) result->line.replace(at, staged.size(), target);
      page["path"] = target;
      page["number"] = next_++;
    }
  }

  void AddToDocuments(const FileResult& result) {
    if (documents_.pdf == nullptr && documents_.tiff == nullptr) return;
    HostDocumentPage how;
    const std::string kind = TextOf(result.json["image"], "kind");
    how.kind = kind == "grey" ? HostImageKind::Grey : kind == "bitonal" ? HostImageKind::Bitonal : HostImageKind::Colour;
    how.resolution = TextOf(result.json["image"], "dpi_source") != "default";
    how.dpi = result.json["image"]["dpi"].get<int32_t>();
    for (HostBookDocument* document : {documents_.pdf, documents_.tiff}) {
      if (document == nullptr) continue;
      for (const auto& page : result.json["pages"]) {
        std::string error;
        if (!document->AddFile(page["path"], how, &error)) {
          display_->Line("daduvara: warning: " + error);
          documentsOk_ = false;
        }
      }
    }
  }

  const CorrectArgs& args_;
  ProgressDisplay* display_;
  HostJsonLog* log_;
  RunDocuments documents_;
  int32_t next_ = 1;
  size_t failed_ = 0;
  size_t warned_ = 0;
  bool documentsOk_ = true;
};

/// How many files were started.
struct BatchCount {
  size_t started = 0;
};

/// The files one after the other in this process.
BatchCount CorrectInProcess(const CorrectArgs& args, LuaHost* host, ProgressDisplay* display, RunReport* report,
                            bool verbose, bool statusLines) {
  EventsTo<ProgressDisplay> events(display);
  FileEvents* current = &events;
  ConnectHost(host, &current, statusLines, args.quiet);
  HostAttachInterrupt();
  BatchCount count;
  for (size_t i = 0; i < args.inputs.size(); ++i) {
    host->ClearCancel();
    if (HostInterrupted()) break;
    ++count.started;
    display->BeginFile(i, NameOf(args.inputs[i]));
    FileResult result = CorrectFile(host, args, i, &events, verbose);
    display->EndFile();
    report->Deliver(i, std::move(result));
  }
  return count;
}

// ------------------------------------------------------------ worker processes

std::string EncodeResult(const FileResult& result) {
  nlohmann::ordered_json j;
  j["line"] = result.line;
  j["report"] = result.json;
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

FileResult DecodeResult(const std::string& bytes) {
  const nlohmann::ordered_json j = nlohmann::ordered_json::parse(bytes, nullptr, false);
  if (j.is_discarded() || !j.contains("line") || !j.contains("report")) return {"failed: the worker's report was lost", {}};
  return {j["line"].get<std::string>(), j["report"]};
}

/// The parent's side of the workers: each file's lines are kept until the
/// files before it are reported, so that the report reads in input order;
/// the bar follows the first file in work.
class BatchReport : public PoolHandler {
 public:
  BatchReport(const CorrectArgs& args, ProgressDisplay* display, RunReport* report, bool relayStdout)
      : args_(args), display_(display), report_(report), relayStdout_(relayStdout), files_(args.inputs.size()) {}

  void Started(size_t job) override {
    ++count_.started;
    files_[job].inWork = true;
    ShowFirstInWork();
  }
  void Progress(size_t job, int percent) override {
    files_[job].percent = percent;
    if (job == shown_) display_->Progress(percent);
  }
  void Line(size_t job, const std::string& text) override { files_[job].lines.push_back({text, false}); }
  void Output(size_t job, const std::string& text, bool stderrLine) override {
    if (job == kNoJob) {
      // Between files: a worker's own complaints; its module's start-up lines
      // were shown once already.
      if (stderrLine) display_->Line(text);
      return;
    }
    files_[job].lines.push_back({text, !stderrLine && !relayStdout_});
  }
  void Finished(size_t job, const std::string& result) override { Complete(job, DecodeResult(result)); }
  void Lost(size_t job, const std::string& why) override {
    HostFileReport lost;
    lost.input = args_.inputs[job];
    lost.outcome = HostFileOutcome::Failed;
    lost.reason = why;
    lost.finished = static_cast<int64_t>(std::time(nullptr));
    Complete(job, ResultOf(lost));
  }

  BatchCount Count() const { return count_; }

 private:
  struct PendingLine {
    std::string text;
    bool toStdout;
  };
  struct File {
    bool inWork = false;
    bool done = false;
    int percent = 0;
    std::vector<PendingLine> lines;
    FileResult outcome;
  };

  void Complete(size_t job, FileResult outcome) {
    File& f = files_[job];
    f.inWork = false;
    f.done = true;
    f.outcome = std::move(outcome);
    display_->EndFile();
    if (job == shown_) shown_ = kNoJob;
    for (; next_ < files_.size() && files_[next_].done; ++next_) {
      File& ready = files_[next_];
      for (const PendingLine& line : ready.lines) {
        if (line.toStdout) {
          std::fputs((line.text + "\n").c_str(), stdout);
          std::fflush(stdout);
        } else {
          display_->Line(line.text);
        }
      }
      report_->Deliver(next_, std::move(ready.outcome));
      ready = File{true, true, 0, {}, {}};  // the lines are out: free them
    }
    ShowFirstInWork();
  }

  void ShowFirstInWork() {
    size_t first = next_;
    while (first < files_.size() && !files_[first].inWork) ++first;
    if (first >= files_.size() || first == shown_) return;
    shown_ = first;
    display_->BeginFile(first, NameOf(args_.inputs[first]));
    display_->Progress(files_[first].percent);
  }

  const CorrectArgs& args_;
  ProgressDisplay* display_;
  RunReport* report_;
  bool relayStdout_;
  std::vector<File> files_;
  size_t next_ = 0;  ///< the first file not yet reported
  size_t shown_ = kNoJob;
  BatchCount count_;
};

/// The files in worker processes, each with its own host and module.
BatchCount CorrectInWorkers(const CorrectArgs& args, const std::string& modulePath, size_t workers,
                            ProgressDisplay* display, RunReport* runReport, bool verbose, bool statusLines,
                            bool relayStdout) {
  HostAttachInterrupt(false);  // the workers cancel their own runs
  std::unique_ptr<LuaHost> host;  // the worker's
  WorkerPoolOptions options;
  options.jobs = args.inputs.size();
  options.workers = workers;
  options.keepStdout = verbose;
  // The workers share the processors: unless told otherwise (--threads), each
  // run takes its share of them, so that N runs do not start N times the
  // threads the machine has. The pages are the same for any count.
  const std::string share = std::to_string(std::max<size_t>(1, CoreCount() / workers));
  options.setup = [&host, &modulePath, &share] {
    if (std::getenv("DADUVARA_THREADS") == nullptr) setenv("DADUVARA_THREADS", share.c_str(), 1);
    host = std::make_unique<LuaHost>();
    if (!OpenHost(host.get(), modulePath)) return false;
    HostAttachInterrupt();
    return true;
  };
  options.teardown = [&host] { host.reset(); };
  options.run = [&host, &args, verbose, statusLines](size_t job, WorkerChannel& channel) {
    EventsTo<WorkerChannel> events(&channel);
    FileEvents* current = &events;
    ConnectHost(host.get(), &current, statusLines, args.quiet);
    return EncodeResult(CorrectFile(host.get(), args, job, &events, verbose));
  };
  options.stop = [] { return HostInterrupted(); };
  BatchReport report(args, display, runReport, relayStdout);
  RunWorkerPool(options, &report);
  return report.Count();
}

/// Starts the documents that the options ask for; false after printing why.
bool BeginDocuments(const CorrectArgs& args, HostBookDocument* pdf, HostBookDocument* tiff) {
  std::string error;
  if (!args.pdf.empty() && !pdf->Begin(args.pdf, HostDocumentType::Pdf, &error)) {
    CommandError(error);
    return false;
  }
  if (!args.tiff.empty() && !tiff->Begin(args.tiff, HostDocumentType::Tiff, &error)) {
    CommandError(error);
    return false;
  }
  return true;
}

}  // namespace

int CorrectCommand(const CorrectArgs& given, const std::string& modulePath, bool verbose) {
  std::string error;
  CorrectArgs args = given;
  args.inputs.clear();
  if (!HostExpandInputs(given.inputs, given.recursive, &args.inputs, &error)) {
    CommandError(error);
    return kExitFailed;
  }
  if (!args.number) {
    std::map<std::string, std::string> stems;
    for (const std::string& input : args.inputs) {
      auto [it, fresh] = stems.emplace(StemOf(input), input);
      if (!fresh) {
        CommandError("the inputs " + it->second + " and " + input +
                     " would write the same output names (--number numbers the pages instead)");
        return kExitUsage;
      }
    }
  }
  if (!HostCheckOutputFolder(args.outdir, &error)) {
    CommandError(error);
    return kExitFailed;
  }
  // No page may take the place of an input (a scanner's scan.png and
  // scan_1.png side by side), whatever --overwrite says.
  for (const std::string& input : args.inputs) {
    for (const char* ext : {"png", "jpg", "tif", "pnm"}) {
      for (size_t page = 1; page <= 2 && !args.number; ++page) {
        const std::string target = PagePath(args, input, page, ext);
        if (HostSameFileAsAny(target, args.inputs)) {
          CommandError("the page " + target + " of " + input + " would overwrite an input; choose another -o folder");
          return kExitUsage;
        }
      }
    }
  }
  HostJsonLog log;
  if (!args.jsonLog.empty() && !log.Open(args.jsonLog, &error)) {
    CommandError(error);
    return kExitFailed;
  }
  HostBookDocument pdf, tiff;
  if (!BeginDocuments(args, &pdf, &tiff)) return kExitFailed;
  if (!args.quiet && args.layout.OR == 0) {
    CommandError(
        "note: --or 0 corrects an upright book as one page with its shadow lifted; --ps and --pc do not apply "
        "to it (the default --or auto splits an upright book at its fold)");
  }

  const bool terminal = isatty(STDERR_FILENO) != 0;
  ProgressDisplay display(stderr, terminal && !args.quiet, args.inputs.size());
  // The module's lines: quiet, passed through, or relayed above the bar.
  std::unique_ptr<QuietStdout> quiet;
  std::unique_ptr<StdoutRelay> relay;
  if (!verbose) {
    quiet = std::make_unique<QuietStdout>();
  } else if (terminal && isatty(STDOUT_FILENO)) {
    relay = std::make_unique<StdoutRelay>([&display](const std::string& line) { display.Line(line); });
  }

  // The module is loaded here first, so that a bad one is reported once.
  auto host = std::make_unique<LuaHost>();
  if (!OpenHost(host.get(), modulePath)) return kExitFailed;
  const bool statusLines = verbose && !terminal;
  const size_t total = args.inputs.size();
  const size_t workers = std::min(total, args.jobs > 0 ? size_t(args.jobs) : CoreCount());
  RunReport report(args, &display, &log,
                   RunDocuments{args.pdf.empty() ? nullptr : &pdf, args.tiff.empty() ? nullptr : &tiff});
  BatchCount count;
  if (workers <= 1) {
    count = CorrectInProcess(args, host.get(), &display, &report, verbose, statusLines);
  } else {
    const bool relayStdout = relay != nullptr;
    relay.reset();  // no thread of the host's while the workers are forked
    host.reset();
    count = CorrectInWorkers(args, modulePath, workers, &display, &report, verbose, statusLines, relayStdout);
  }
  display.Close();
  relay.reset();
  quiet.reset();

  if (HostInterrupted()) {
    CommandError("interrupted: " + std::to_string(total - count.started) + " of " + std::to_string(total) +
                 " files not started" + (args.pdf.empty() && args.tiff.empty() ? "" : "; no book document written"));
    return kExitInterrupted;
  }
  bool documentsOk = report.DocumentsOk();
  for (HostBookDocument* document : {args.pdf.empty() ? nullptr : &pdf, args.tiff.empty() ? nullptr : &tiff}) {
    if (document == nullptr) continue;
    const int32_t pages = document->Pages();
    if (!document->Finish(&error)) {
      CommandError(error);
      documentsOk = false;
    } else if (!args.quiet) {
      CommandError("wrote " + document->Path() + " (" + std::to_string(pages) + " pages" +
                   (report.Failed() ? ", without the pages of the " + std::to_string(report.Failed()) + " failed files)"
                                    : ")"));
    }
  }
  if (report.Failed() > 0) {
    CommandError(std::to_string(report.Failed()) + " of " + std::to_string(total) + " files failed");
    return kExitFailed;
  }
  if (report.Warned() > 0 && !args.quiet) {
    CommandError(std::to_string(report.Warned()) + " of " + std::to_string(total) +
                 " files were corrected with a warning (see their lines)");
  }
  return documentsOk ? kExitOk : kExitFailed;
}
