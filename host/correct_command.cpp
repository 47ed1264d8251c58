// `daduvara correct`: DaduVara on each input file, its pages written to a
// folder (see commands.h). The files come from the command line or from a
// manifest (one shard of its rows, each with its own settings); with
// --json-log each file's record goes to the log as soon as the file is done,
// and --resume skips the files the log says are finished whose pages are
// still there.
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
#include <set>
#include <system_error>

#include "batch.h"
#include "batch_log.h"
#include "book_document.h"
#include "book_inputs.h"
#include "commands.h"
#include "common/bcc_parallel.h"
#include "digest.h"
#include "image_io.h"
#include "interrupt.h"
#include "output_capture.h"
#include "pipeline/pipeline.h"
#include "progress.h"
#include "read_ahead.h"
#include "restore_host.h"
#include "report.h"
#include "worker_pool.h"
#include "script/bitmap_data.h"

#ifndef DADUVARA_VERSION
#define DADUVARA_VERSION "0.0.0"
#endif

namespace {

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

/// Files known by their identity (device and inode): whether a path is one
/// of them takes one stat, however many there are (a batch has 100000s).
class FileIds {
 public:
  void Add(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) ids_.insert({st.st_dev, st.st_ino});
  }
  bool Has(const std::string& path) const {
    struct stat st {};
    return !ids_.empty() && stat(path.c_str(), &st) == 0 && ids_.count({st.st_dev, st.st_ino}) > 0;
  }

 private:
  std::set<std::pair<dev_t, ino_t>> ids_;
};

/// The inputs of the run (all the manifest's, for a shard), known before
/// any worker starts.
FileIds& InputsOfRun() {
  static FileIds inputs;
  return inputs;
}

/// The pages this process has written in this run (a worker knows its own).
FileIds& WrittenThisRun() {
  static FileIds written;
  return written;
}

/// "" when target may be written, else why not: never an input or a page
/// of this run, an existing file only with --overwrite.
std::string Refusal(const CorrectArgs& args, const std::string& target) {
  if (InputsOfRun().Has(target)) return target + " is one of the inputs";
  if (WrittenThisRun().Has(target)) return target + " was written earlier in this run";
  if (!args.files.overwrite && access(target.c_str(), F_OK) == 0) return target + " exists (--overwrite replaces it)";
  return "";
}

/// OUTDIR/<stem>_<page>.<ext> (page from 1).
std::string PagePath(const CorrectArgs& args, const std::string& stem, size_t page, const std::string& ext) {
  return args.outdir + "/" + stem + "_" + std::to_string(page) + "." + ext;
}

/// One file of the run as it is handed to a worker: the item (input, stem,
/// settings), what its input was like before it was read, and the pages of
/// it that an earlier run finished and that stay as they are.
struct Job {
  const HostBatchItem* item = nullptr;
  bool stamped = false;
  HostFileStamp stamp;
  std::vector<std::string> keep;
  size_t position = 0;  ///< among the run's items, for the report line
  double at = 0;        ///< when it started
};

/// How a file is read for the correction.
HostLoadOptions LoadOptionsOf(const CorrectArgs& args, const HostBatchItem& item) {
  HostLoadOptions load;
  load.dpi = item.settings.dpi;
  load.estimateBadDpi = item.settings.restore;
  load.acceptDamaged = args.files.acceptDamaged;
  load.maxPixels = args.files.maxPixels;
  return load;
}

/// Corrects one file into *report (its pages written, or its failure).
void CorrectOne(LuaHost* host, const CorrectArgs& args, const Job& job, FileEvents* events, bool verbose,
                HostFileReport* report, HostReadAhead* ahead) {
  const HostBatchItem& item = *job.item;
  const HostFileSettings& settings = item.settings;
  const std::string& input = item.input;
  report->input = input;
  if (!item.error.empty()) return Failed(report, HostFileOutcome::Malformed, item.error);
  StatInput(input, report);
  std::error_code folder;
  if (std::filesystem::is_directory(input, folder)) {
    return Failed(report, HostFileOutcome::Unreadable,
                  "no image files in this folder" + std::string(args.recursive ? "" : " (-r takes its sub-folders)"));
  }
  // A page that cannot be written is known before the correction runs.
  if (!args.number) {
    const std::string ext = settings.format.empty() ? "" : ExtensionFor(settings.format);
    const std::string first = ext.empty() ? "" : PagePath(args, item.stem, 1, ext);
    const bool kept = std::find(job.keep.begin(), job.keep.end(), HostAbsolutePath(first)) != job.keep.end();
    const std::string refusal = ext.empty() || kept ? "" : Refusal(args, first);
    if (!refusal.empty()) return Failed(report, HostFileOutcome::Unwritable, refusal);
  }
  const HostLoadOptions load = LoadOptionsOf(args, item);
  std::string error, warning;
  HostBitmap image = ahead ? ahead->Load(input, load, &error, &warning, &report->image)
                           : HostLoadImage(input, load, &error, &warning, &report->image);
  if (ahead) ahead->Start();  // the next file, while this one runs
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
  if (check == BCC_INPUT_BAD_RESOLUTION)
    return Failed(report, HostFileOutcome::Refused, HostResolutionAdvice(report->dpi, report->image));
  if (check != BCC_INPUT_OK) return Failed(report, HostFileOutcome::Refused, BccInputCheckText(check));

  // The layout, and what the analysis will find with it.
  report->layout = HostChooseLayout(*image, settings.layout, report->image.dpiSource != HostDpiSource::Default);
  report->laidOut = true;
  size_t layoutWarning = report->warnings.size();
  if (report->layout.decision == HostLayoutDecision::Fallback) {
    const std::string text = input + ": " + HostLayoutText(report->layout);
    layoutWarning = report->warnings.size();
    report->warnings.push_back(HostLayoutText(report->layout));
    if (!args.quiet) events->Line("daduvara: warning: " + text);
  }
  report->examined = !settings.restore && HostExamine(*image, report->layout, &report->facts, &error);
  report->SC = settings.options.SC;
  report->PC = settings.options.PC;
  report->PS = settings.options.PS;

  HostCorrectOptions options = settings.options;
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
  if (settings.restore) {
    BccRestoreResult restored;
    // An undecided orientation is the fallback's guess: the restoration's
    // fold may say otherwise.
    const bool guessed = report->layout.decision == HostLayoutDecision::Fallback && report->layout.OR == 1;
    // A chosen orientation may also read upside down.
    const bool chosen = report->layout.decision != HostLayoutDecision::Option;
    bool turnedOver = false, upsideDown = false;
    const bool made =
        HostRestorePages(*image, HostBookOrientation(report->layout), settings.options.PS != 0, false, &restored,
                         &pages, &reason, guessed ? &turnedOver : nullptr, chosen ? &upsideDown : nullptr);
    if (turnedOver || upsideDown) {
      if (turnedOver) report->layout.upright = report->layout.upright != 0 ? 0 : 1;
      report->layout.byFold = turnedOver;
      report->layout.turnedOver = upsideDown;
      if (layoutWarning < report->warnings.size())
        report->warnings[layoutWarning] = HostLayoutText(report->layout);
      else
        report->warnings.push_back(HostLayoutText(report->layout));
      if (!args.quiet) events->Line("daduvara: warning: " + input + ": " + HostLayoutText(report->layout));
    }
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
    turns = settings.rotate == kRotateAuto ? HostAutoRotation(facts) : settings.rotate;
  }
  if (pages.empty()) return Failed(report, HostFileOutcome::Failed, "no page was produced");
  if (settings.restore && settings.rotate != kRotateAuto) turns = settings.rotate;
  report->rotation = 90 * turns;
  const HostImageKind kind = report->image.kind;
  for (HostBitmap& page : pages) {
    if (turns != 0) page = HostRotatedCopy(*page, turns);
    if (page && kind != HostImageKind::Colour) page = HostGreyCopy(*page);
    if (!page) return Failed(report, HostFileOutcome::Failed, "out of memory");
  }

  // Every page complete in a temporary file before any is renamed.
  const std::string ext = settings.format.empty() ? HostOutputTypeOf(report->image) : ExtensionFor(settings.format);
  HostSaveOptions save;
  save.resolution = report->image.dpiSource != HostDpiSource::Default;
  save.bitonal = kind == HostImageKind::Bitonal;
  // A stem with folders (from a manifest) writes into them.
  if (!args.number && item.stem.find('/') != std::string::npos) {
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::path(args.outdir + "/" + item.stem).parent_path();
    std::filesystem::create_directories(parent, ec);
    if (ec) return Failed(report, HostFileOutcome::Unwritable, parent.string() + ": " + ec.message());
  }
  std::vector<HostPendingFile> pending(pages.size());
  std::vector<std::string> targets(pages.size());
  for (size_t i = 0; i < pages.size(); ++i) {
    const std::string name = args.number ? StagedName(item.index, i) : item.stem + "_" + std::to_string(i + 1);
    targets[i] = args.outdir + "/" + name + "." + ext;
  }
  // The pages are encoded at once, on the run's threads; a page an
  // earlier run finished is not written again. Numbered pages wait under a
  // hidden name of their file until the run gives them their numbers, in
  // input order.
  std::vector<std::string> errors(pages.size());
  std::vector<char> prepared(pages.size(), 0);
  const auto prepare = [&](size_t i) {
    if (std::find(job.keep.begin(), job.keep.end(), HostAbsolutePath(targets[i])) != job.keep.end()) {
      prepared[i] = 1;
      return;
    }
    prepared[i] = HostPrepareImage(*pages[i], targets[i], &pending[i], &errors[i], save);
  };
  BccParallelFor(uint32_t(pages.size()), [&](uint32_t i, uint32_t) { prepare(i); });
  for (size_t i = 0; i < pages.size(); ++i)
    if (!prepared[i]) return Failed(report, HostFileOutcome::Unwritable, errors[i]);
  // A page once in place stays, also when a later one cannot be written; a
  // page an earlier run finished (kept) is not written again.
  for (size_t i = 0; i < pending.size(); ++i) {
    const std::string& target = targets[i];
    if (!pending[i].Target().empty()) {
      const std::string refusal = args.number ? "" : Refusal(args, target);
      if (!refusal.empty() || !pending[i].Commit(&error, args.files.overwrite || args.number)) {
        const std::string why = refusal.empty() ? error : refusal;
        return Failed(report, HostFileOutcome::Unwritable,
                      why + (report->pages.empty() ? "" : " (written: " + report->pages.front().path + ")"));
      }
      WrittenThisRun().Add(target);
    }
    HostPageReport page;
    page.path = target;
    page.width = pages[i]->Width();
    page.height = pages[i]->Height();
    page.bytes = FileBytes(target);
    report->pages.push_back(page);
  }
  // One page where an earlier run wrote two: the old second page is not
  // this run's.
  const std::string second = PagePath(args, item.stem, 2, ext);
  if (!args.number && pages.size() == 1 && access(second.c_str(), F_OK) == 0) {
    if (!args.files.overwrite || InputsOfRun().Has(second)) {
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
FileResult CorrectFile(LuaHost* host, const CorrectArgs& args, const Job& job, FileEvents* events, bool verbose,
                       HostReadAhead* ahead = nullptr) {
  host->ClearCancel();
  const auto begin = std::chrono::steady_clock::now();
  HostFileReport report;
  CorrectOne(host, args, job, events, verbose, &report, ahead);
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  report.finished = static_cast<int64_t>(std::time(nullptr));
  return ResultOf(report);
}

/// The documents of a run (--pdf, --tiff), null when not asked for.
struct RunDocuments {
  HostBookDocument* pdf = nullptr;
  HostBookDocument* tiff = nullptr;
};

/// The run's files and what is known of them before they run.
struct Batch {
  std::vector<HostBatchItem> items;
  std::vector<Job> jobs;  ///< the items to run (with --resume, those not finished)
  Manifest manifest;
  bool fromManifest = false;
  size_t shardK = 0, shardN = 1;
  bool verify = false;
  /// A batch run (--manifest, --shard, --resume) logs each file the moment
  /// it ends, so that a kill loses only the files in flight; a plain run
  /// logs its files in input order.
  bool logAtEnd = false;
};

/// The parent's side of every file: its log record as soon as it ends, and
/// in input order the page numbers, the documents, the report line and the
/// counts.
class RunReport {
 public:
  RunReport(const CorrectArgs& args, Batch* batch, ProgressDisplay* display, HostJsonLog* log, RunDocuments documents)
      : args_(args), batch_(batch), display_(display), log_(log), documents_(documents) {}

  /// A job has ended: in a batch run its record goes to the log now.
  void Ended(size_t job, FileResult* result) {
    if (batch_->logAtEnd) Log(job, result);
  }

  void Deliver(size_t job, FileResult result) {
    const bool corrected = Corrected(result);
    if (corrected && args_.number) Number(&result);
    if (!batch_->logAtEnd) Log(job, &result);
    if (corrected) AddToDocuments(result);
    if (!corrected) ++failed_;
    if (TextOf(result.json, "outcome") == "warning") ++warned_;
    if (!corrected || !args_.quiet) {
      const Job& j = batch_->jobs[job];
      const HostBatchItem& item = *j.item;
      const std::string line = item.error.empty() ? result.line
                                                  : batch_->manifest.path + " line " + std::to_string(item.line) +
                                                        ": malformed: " + item.error;
      display_->Line("daduvara: [" + std::to_string(j.position + 1) + "/" + std::to_string(batch_->items.size()) +
                     "] " + line);
    }
  }

  size_t Failed() const { return failed_; }
  size_t Warned() const { return warned_; }
  bool DocumentsOk() const { return documentsOk_; }

 private:
  /// The record of a job with the batch's fields, appended to the log.
  void Log(size_t job, FileResult* result) {
    if (!log_->IsOpen()) return;
    const Job& j = batch_->jobs[job];
    const HostBatchItem& item = *j.item;
    nlohmann::ordered_json& r = result->json;
    r["event"] = "file";
    r["at"] = j.at;
    if (batch_->fromManifest) {
      r["row"] = item.index;
      r["line"] = item.line;
    }
    r["stem"] = item.stem;
    r["settings"] = item.settings.Signature();
    if (!item.error.empty()) return Append(r);
    r["input_path"] = HostAbsolutePath(item.input);
    if (j.stamped) {
      r["input_bytes"] = j.stamp.size;
      r["input_mtime_ns"] = j.stamp.mtimeNs;
      std::string sha = j.stamp.sha256, error;
      if (batch_->verify && sha.empty()) HostFileSha256Hex(item.input, &sha, &error);
      if (!sha.empty()) r["input_sha256"] = sha;
    }
    nlohmann::ordered_json outputs = nlohmann::ordered_json::array();
    if (r.contains("pages") && r["pages"].is_array()) {
      for (const auto& page : r["pages"]) {
        const std::string path = TextOf(page, "path");
        HostFileStamp stamp;
        std::string error;
        nlohmann::ordered_json o;
        o["path"] = HostAbsolutePath(path);
        if (HostStampFile(path, batch_->verify, &stamp, &error)) {
          o["size"] = stamp.size;
          if (!stamp.sha256.empty()) o["sha256"] = stamp.sha256;
        }
        outputs.push_back(std::move(o));
      }
    }
    r["outputs"] = std::move(outputs);
    Append(r);
  }

  void Append(const nlohmann::ordered_json& record) {
    std::string error;
    if (!log_->Append(record, &error)) display_->Line("daduvara: warning: " + error);
  }

  /// Gives the staged pages of a file their numbers.
  void Number(FileResult* result) {
    for (auto& page : result->json["pages"]) {
      const std::string staged = page["path"];
      char name[32];
      std::snprintf(name, sizeof name, "page_%04d", next_);
      const auto dot = staged.find_last_of('.');
      const std::string target = args_.outdir + "/" + name + staged.substr(dot);
      // Linked (never over an existing file) unless --overwrite.
      const bool placed = args_.files.overwrite
                              ? std::rename(staged.c_str(), target.c_str()) == 0
                              : link(staged.c_str(), target.c_str()) == 0 && unlink(staged.c_str()) == 0;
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
    how.kind = kind == "grey"      ? HostImageKind::Grey
               : kind == "bitonal" ? HostImageKind::Bitonal
                                   : HostImageKind::Colour;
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
  Batch* batch_;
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
BatchCount CorrectInProcess(const CorrectArgs& args, Batch* batch, LuaHost* host, ProgressDisplay* display,
                            RunReport* report, bool verbose, bool statusLines) {
  EventsTo<ProgressDisplay> events(display);
  FileEvents* current = &events;
  ConnectHost(host, &current, statusLines, args.quiet);
  HostAttachInterrupt();
  BatchCount count;
  HostReadAhead ahead;
  for (size_t i = 0; i < batch->jobs.size(); ++i) {
    host->ClearCancel();
    if (HostInterrupted()) break;
    ++count.started;
    Job& job = batch->jobs[i];
    job.at = HostNowSeconds();
    display->BeginFile(job.position, NameOf(job.item->input));
    // The next file is read while this one runs, once this one is read.
    const HostBatchItem* next = i + 1 < batch->jobs.size() ? batch->jobs[i + 1].item : nullptr;
    ahead.SetNext(next && next->error.empty() ? next->input : std::string(),
                  next ? LoadOptionsOf(args, *next) : HostLoadOptions{});
    FileResult result = CorrectFile(host, args, job, &events, verbose, &ahead);
    display->EndFile();
    report->Ended(i, &result);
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
  if (j.is_discarded() || !j.contains("line") || !j.contains("report"))
    return {"failed: the worker's report was lost", {}};
  return {j["line"].get<std::string>(), j["report"]};
}

/// The parent's side of the workers: each file's lines are kept until the
/// files before it are reported, so that the report reads in input order;
/// the bar follows the first file in work.
class BatchReport : public PoolHandler {
 public:
  BatchReport(Batch* batch, ProgressDisplay* display, RunReport* report, bool relayStdout)
      : batch_(batch), display_(display), report_(report), relayStdout_(relayStdout), files_(batch->jobs.size()) {}

  void Started(size_t job) override {
    ++count_.started;
    batch_->jobs[job].at = HostNowSeconds();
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
    lost.input = batch_->jobs[job].item->input;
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
    report_->Ended(job, &f.outcome);  // at once: the report lines below may wait for earlier files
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
    display_->BeginFile(batch_->jobs[first].position, NameOf(batch_->jobs[first].item->input));
    display_->Progress(files_[first].percent);
  }

  Batch* batch_;
  ProgressDisplay* display_;
  RunReport* report_;
  bool relayStdout_;
  std::vector<File> files_;
  size_t next_ = 0;  ///< the first file not yet reported
  size_t shown_ = kNoJob;
  BatchCount count_;
};

/// The files in worker processes, each with its own host and module.
BatchCount CorrectInWorkers(const CorrectArgs& args, Batch* batch, const std::string& modulePath, size_t workers,
                            ProgressDisplay* display, RunReport* runReport, bool verbose, bool statusLines,
                            bool relayStdout) {
  HostAttachInterrupt(false);     // the workers cancel their own runs
  std::unique_ptr<LuaHost> host;  // the worker's
  WorkerPoolOptions options;
  options.jobs = batch->jobs.size();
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
  options.run = [&host, &args, batch, verbose, statusLines](size_t job, WorkerChannel& channel) {
    EventsTo<WorkerChannel> events(&channel);
    FileEvents* current = &events;
    ConnectHost(host.get(), &current, statusLines, args.quiet);
    return EncodeResult(CorrectFile(host.get(), args, batch->jobs[job], &events, verbose));
  };
  options.stop = [] { return HostInterrupted(); };
  BatchReport report(batch, display, runReport, relayStdout);
  RunWorkerPool(options, &report);
  return report.Count();
}

/// Starts the documents that the options ask for; false after printing why.
bool BeginDocuments(const CorrectArgs& args, HostBookDocument* pdf, HostBookDocument* tiff) {
  std::string error;
  for (const std::string* path : {&args.pdf, &args.tiff}) {
    const std::string why = path->empty() ? "" : Refusal(args, *path);
    if (!why.empty()) {
      CommandError("cannot write " + *path + ": " + why);
      return false;
    }
  }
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

/// The files of the run, from the inputs (folders expanded) or from the
/// manifest's shard; false after printing the reason (*status the exit
/// status).
bool CollectBatch(const CorrectArgs& given, CorrectArgs* args, Batch* batch, int* status) {
  *status = kExitUsage;
  std::string error;
  if (given.manifest.empty() == given.inputs.empty()) {
    CommandError("correct: give input files or --manifest FILE (one of the two)");
    return false;
  }
  if ((given.resume || given.verify) && given.jsonLog.empty()) {
    CommandError(std::string("correct: ") + (given.resume ? "--resume" : "--verify") +
                 " needs the log: --json-log FILE");
    return false;
  }
  const bool sharded = !given.shard.empty() || given.resume;
  if (sharded && (given.number || !given.pdf.empty() || !given.tiff.empty())) {
    CommandError("correct: --number, --pdf and --tiff take a whole run; they do not go with --shard or --resume");
    return false;
  }
  if (!given.shard.empty() && !HostParseShard(given.shard, &batch->shardK, &batch->shardN, &error)) {
    CommandError("correct: " + error);
    return false;
  }
  batch->verify = given.verify;
  const HostFileSettings base = HostSettingsOf(given);
  if (given.manifest.empty()) {
    if (!HostExpandInputs(given.inputs, given.recursive, &args->inputs, &error)) {
      CommandError(error);
      *status = kExitFailed;
      return false;
    }
    std::vector<HostBatchItem> all;
    if (!HostItemsOfInputs(args->inputs, base, !given.number, &all, &error)) {
      CommandError(error + (given.number ? "" : " (--number numbers the pages instead)"));
      return false;
    }
    for (HostBatchItem& item : all)
      if (HostInShard(item.index, batch->shardK, batch->shardN)) batch->items.push_back(std::move(item));
    return true;
  }
  if (given.number) {
    CommandError("correct: a manifest names its pages (output); --number does not go with --manifest");
    return false;
  }
  if (!HostReadManifest(given.manifest, &batch->manifest, &error)) {
    CommandError(error);
    *status = kExitFailed;
    return false;
  }
  batch->fromManifest = true;
  batch->items = HostItemsOfManifest(batch->manifest, base, batch->shardK, batch->shardN);
  // Every row's input, not the shard's only: no page may take an input's place.
  for (const ManifestRow& row : batch->manifest.rows)
    if (row.error.empty()) args->inputs.push_back(row.input);
  return true;
}

nlohmann::ordered_json RunRecord(const CorrectArgs& args, const Batch& batch, double at) {
  char host[256] = {0};
  gethostname(host, sizeof host - 1);
  nlohmann::ordered_json r;
  r["event"] = "run";
  r["at"] = at;
  r["time"] = HostUtcText(at);
  r["host"] = host;
  r["pid"] = int64_t(getpid());
  r["version"] = DADUVARA_VERSION;
  r["shard"] = std::to_string(batch.shardK) + "/" + std::to_string(batch.shardN);
  r["files"] = batch.items.size();
  r["resume"] = args.resume;
  r["verify"] = args.verify;
  if (batch.fromManifest) {
    r["manifest"] = HostAbsolutePath(batch.manifest.path);
    r["manifest_digest"] = batch.manifest.digest;
    r["manifest_rows"] = batch.manifest.rows.size();
  }
  return r;
}

/// The jobs of the run: every item but those an earlier run finished (with
/// --resume), each with its input's stamp taken before it is read, so that
/// a change during the run shows on the next resume. Returns how many were
/// skipped.
size_t PlanJobs(const CorrectArgs& args, const HostFinishedFiles& finished, bool verbose, Batch* batch) {
  size_t skipped = 0;
  for (size_t i = 0; i < batch->items.size(); ++i) {
    Job job;
    job.item = &batch->items[i];
    job.position = i;
    const HostBatchItem& item = *job.item;
    if (item.error.empty()) {
      const std::string input = HostAbsolutePath(item.input);
      // The SHA-256 up front only where a finished record is to be checked.
      const bool hash = args.resume && args.verify && finished.Has(input, item.stem);
      std::string error;
      job.stamped = HostStampFile(item.input, hash, &job.stamp, &error);
      if (args.resume && job.stamped) {
        const std::string head =
            "[" + std::to_string(i + 1) + "/" + std::to_string(batch->items.size()) + "] " + item.input + ": ";
        std::string why;
        if (finished.IsFinished(input, item.stem, item.settings.Signature(), job.stamp, args.verify, &why, &job.keep)) {
          ++skipped;
          if (verbose) CommandError(head + "finished earlier, skipped");
          continue;
        }
        if (!why.empty() && !args.quiet) CommandError(head + "done again: " + why);
      }
    }
    batch->jobs.push_back(std::move(job));
  }
  return skipped;
}

}  // namespace

int CorrectCommand(const CorrectArgs& given, const std::string& modulePath, bool verbose) {
  std::string error;
  CorrectArgs args = given;
  args.inputs.clear();
  Batch batch;
  int status = kExitUsage;
  if (!CollectBatch(given, &args, &batch, &status)) return status;
  if (!HostCheckOutputFolder(args.outdir, &error)) {
    CommandError(error);
    return kExitFailed;
  }
  // No page may take the place of an input (a scanner's scan.png and
  // scan_1.png side by side), whatever --overwrite says.
  for (const std::string& input : args.inputs) InputsOfRun().Add(input);
  for (const HostBatchItem& item : batch.items) {
    if (!item.error.empty()) continue;
    for (const char* ext : {"png", "jpg", "tif", "pnm"}) {
      for (size_t page = 1; page <= 2 && !args.number; ++page) {
        const std::string target = PagePath(args, item.stem, page, ext);
        if (InputsOfRun().Has(target)) {
          CommandError("the page " + target + " of " + item.input +
                       " would overwrite an input; choose another -o folder");
          return kExitUsage;
        }
      }
    }
  }
  // What earlier runs finished, before this run adds to the log.
  HostFinishedFiles finished;
  if (args.resume) {
    std::vector<nlohmann::json> records;
    size_t damaged = 0;
    if (!HostReadBatchLog(args.jsonLog, true, &records, &damaged, &error)) {
      CommandError(error);
      return kExitFailed;
    }
    for (const nlohmann::json& r : records) finished.Add(r);
    if (damaged > 0)
      CommandError("warning: " + args.jsonLog + ": " + std::to_string(damaged) +
                   " damaged line(s) skipped (a record cut short: its file is done again)");
  }
  HostJsonLog log;
  if (!args.jsonLog.empty() && InputsOfRun().Has(args.jsonLog)) {
    CommandError("cannot write " + args.jsonLog + ": " + args.jsonLog + " is one of the inputs");
    return kExitUsage;
  }
  if (!args.jsonLog.empty() && !log.Open(args.jsonLog, &error)) {
    CommandError(error);
    return kExitFailed;
  }
  // A batch run says when it started and what it is; a plain run's log
  // holds its files only.
  const bool batchRun = batch.fromManifest || !args.shard.empty() || args.resume;
  batch.logAtEnd = batchRun;
  const double runStart = HostNowSeconds();
  const auto append = [&log](const nlohmann::ordered_json& record) {
    std::string why;
    if (log.IsOpen() && !log.Append(record, &why)) CommandError("warning: " + why);
  };
  if (batchRun) append(RunRecord(args, batch, runStart));
  const size_t skipped = PlanJobs(args, finished, verbose, &batch);
  // A run killed while writing leaves its temporary pages behind; a resumed
  // run removes those of its own files (never another shard's).
  if (args.resume) {
    const size_t removed = HostRemoveStaleTemporaries(args.outdir, batch.items);
    if (removed > 0) CommandError(std::to_string(removed) + " unfinished page file(s) of a killed run removed");
  }

  HostBookDocument pdf, tiff;
  if (!BeginDocuments(args, &pdf, &tiff)) return kExitFailed;
  if (!args.quiet && args.layout.OR == 0) {
    CommandError(
        "note: --or 0 corrects an upright book as one page with its shadow lifted; --ps and --pc do not apply "
        "to it (the default --or auto splits an upright book at its fold)");
  }

  const bool terminal = isatty(STDERR_FILENO) != 0;
  ProgressDisplay display(stderr, terminal && !args.quiet, batch.items.size());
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
  const size_t total = batch.items.size();
  const size_t workers = std::min(batch.jobs.size(), args.jobs > 0 ? size_t(args.jobs) : CoreCount());
  RunReport report(args, &batch, &display, &log,
                   RunDocuments{args.pdf.empty() ? nullptr : &pdf, args.tiff.empty() ? nullptr : &tiff});
  BatchCount count;
  if (workers <= 1) {
    count = CorrectInProcess(args, &batch, host.get(), &display, &report, verbose, statusLines);
  } else {
    const bool relayStdout = relay != nullptr;
    relay.reset();  // no thread of the host's while the workers are forked
    host.reset();
    count = CorrectInWorkers(args, &batch, modulePath, workers, &display, &report, verbose, statusLines, relayStdout);
  }
  display.Close();
  relay.reset();
  quiet.reset();

  if (batchRun) {
    const double runEnd = HostNowSeconds();
    nlohmann::ordered_json end;
    end["event"] = "end";
    end["at"] = runEnd;
    end["seconds"] = runEnd - runStart;
    end["ok"] = count.started - std::min(count.started, report.Failed());
    end["failed"] = report.Failed();
    end["skipped"] = skipped;
    end["interrupted"] = HostInterrupted();
    append(end);
  }
  if (skipped > 0)
    CommandError(std::to_string(skipped) + " of " + std::to_string(total) + " files finished earlier, skipped");
  if (HostInterrupted()) {
    CommandError("interrupted: " + std::to_string(batch.jobs.size() - count.started) + " of " + std::to_string(total) +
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
      CommandError(
          "wrote " + document->Path() + " (" + std::to_string(pages) + " pages" +
          (report.Failed() ? ", without the pages of the " + std::to_string(report.Failed()) + " failed files)" : ")"));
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
