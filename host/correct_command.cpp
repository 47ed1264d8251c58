// `daduvara correct`: DaduVara on each input file, its pages written to a
// folder (see commands.h).
//
// The module's log lines are quiet unless --verbose; with --verbose and the
// progress bar on a terminal they are relayed above the bar, so that the bar
// stays whole.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <system_error>
#include <thread>

#include "commands.h"
#include "image_io.h"
#include "interrupt.h"
#include "output_capture.h"
#include "pipeline/pipeline.h"
#include "progress.h"
#include "restore_host.h"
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
void ConnectHost(LuaHost* host, FileEvents* const* current, bool statusLines) {
  host->SetWarningHandler([current](const std::string& w) { (*current)->Line("daduvara: warning: " + w); });
  host->SetStatusHandler([current, statusLines](const std::string& s) {
    const int percent = ProgressOfStatus(s);
    if (percent >= 0) (*current)->Progress(percent);
    if (statusLines) (*current)->Line("daduvara: status " + s);
  });
}

/// How one file ended: why is "" on success, else the one-line reason.
struct FileOutcome {
  std::string why;
  std::vector<std::string> written;
};

/// Corrects one file; returns "" on success, else the one-line reason.
std::string CorrectOne(LuaHost* host, const CorrectArgs& args, const std::string& input, const std::string& ext,
                       FileEvents* events, std::vector<std::string>* written) {
  HostLoadOptions load;
  load.dpi = args.dpi;
  std::string error, warning;
  HostBitmap image = HostLoadImage(input, load, &error, &warning);
  if (!image) return "unreadable: " + error;
  if (!warning.empty()) events->Line("daduvara: warning: " + warning);
  const BccInputCheck check =
      BccCheckPipelineInput(image->Width(), image->Height(), 3, int32_t(std::min<uint32_t>(image->Resolution(), 0x7FFFFFFFu)));
  if (check != BCC_INPUT_OK) return std::string("refused: ") + BccInputCheckText(check);

  std::vector<HostBitmap> pages;
  std::string reason;
  // The restoration says how far it went; an uncorrected scan is written
  // (upright, unchanged) but counts as a failed file.
  std::string restoreNote;
  if (args.restore) {
    BccRestoreResult restored;
    const bool made = HostRestorePages(*image, args.options.OR, args.options.PS != 0, false, &restored, &pages, &reason);
    const BccRestoreStatus status = restored.status;
    const std::string message = restored.message;
    BccRestoreFree(&restored);
    if (!made) return reason;
    if (status == BCC_RESTORE_UNCORRECTED) restoreNote = message;
    else if (status == BCC_RESTORE_PARTIAL) events->Line("daduvara: " + input + ": " + message);
  } else {
    const HostOutcome outcome = host->Correct(std::move(image), args.options, &pages, &reason);
    if (outcome != HostOutcome::Ok) return FailureText(outcome, args.options, reason);
  }
  if (pages.empty()) return "failed: no page was produced";

  // Every page complete in a temporary file before any is renamed.
  const std::string stem = args.outdir + "/" + StemOf(input);
  std::vector<HostPendingFile> pending(pages.size());
  // The pages are encoded at once, each on a thread of its own.
  std::vector<std::string> errors(pages.size());
  std::vector<char> prepared(pages.size(), 0);
  const auto prepare = [&](size_t i) {
    const std::string target = stem + "_" + std::to_string(i + 1) + "." + ext;
    prepared[i] = HostPrepareImage(*pages[i], target, &pending[i], &errors[i]);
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
    if (!prepared[i]) return "unwritable: " + errors[i];
  for (size_t i = 0; i < pending.size(); ++i) {
    const std::string target = pending[i].Target();
    if (!pending[i].Commit(&error)) {
      for (size_t k = 0; k < i; ++k) unlink(pending[k].Target().c_str());
      return "unwritable: " + error;
    }
    written->push_back(target);
  }
  if (!restoreNote.empty()) {
    std::string list;
    for (const std::string& w : *written) list += (list.empty() ? "" : ", ") + w;
    return restoreNote + " -> " + list;
  }
  return "";
}

/// The processors this process may run on.
size_t CoreCount() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return size_t(CPU_COUNT(&set));
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? size_t(online) : 1;
}

/// CorrectOne with the outcome's rule for an interrupt.
FileOutcome CorrectFile(LuaHost* host, const CorrectArgs& args, size_t index, const std::string& ext,
                        FileEvents* events) {
  host->ClearCancel();
  FileOutcome outcome;
  outcome.why = CorrectOne(host, args, args.inputs[index], ext, events, &outcome.written);
  if (outcome.why.empty() && HostInterrupted() && outcome.written.empty()) outcome.why = "cancelled";
  return outcome;
}

/// The report line of file index; counts a failure in *failed.
std::string ReportLine(const CorrectArgs& args, size_t index, const FileOutcome& outcome, size_t* failed) {
  const std::string head = "daduvara: [" + std::to_string(index + 1) + "/" + std::to_string(args.inputs.size()) +
                           "] " + args.inputs[index] + ": ";
  if (!outcome.why.empty()) {
    ++*failed;
    return head + outcome.why;
  }
  std::string list;
  for (const std::string& w : outcome.written) list += (list.empty() ? "" : ", ") + w;
  return head + "OK -> " + list;
}

/// How a run of the command went.
struct BatchCount {
  size_t started = 0;
  size_t failed = 0;
};

/// The files one after the other in this process.
BatchCount CorrectInProcess(const CorrectArgs& args, const std::string& ext, LuaHost* host, ProgressDisplay* display,
                            bool statusLines) {
  EventsTo<ProgressDisplay> events(display);
  FileEvents* current = &events;
  ConnectHost(host, &current, statusLines);
  HostAttachInterrupt(host->CancelEvent());
  BatchCount count;
  for (size_t i = 0; i < args.inputs.size(); ++i) {
    host->ClearCancel();
    if (HostInterrupted()) break;
    ++count.started;
    display->BeginFile(i, NameOf(args.inputs[i]));
    const FileOutcome outcome = CorrectFile(host, args, i, ext, &events);
    display->EndFile();
    display->Line(ReportLine(args, i, outcome, &count.failed));
  }
  return count;
}

// ------------------------------------------------------------ worker processes

std::string EncodeOutcome(const FileOutcome& outcome) {
  std::string bytes = outcome.why;
  for (const std::string& w : outcome.written) bytes += '\0' + w;
  return bytes;
}

FileOutcome DecodeOutcome(const std::string& bytes) {
  FileOutcome outcome;
  size_t start = 0, end = bytes.find('\0');
  outcome.why = bytes.substr(0, end);
  while (end != std::string::npos) {
    start = end + 1;
    end = bytes.find('\0', start);
    outcome.written.push_back(bytes.substr(start, end == std::string::npos ? std::string::npos : end - start));
  }
  return outcome;
}

/// The parent's side of the workers: each file's lines are kept until the
/// files before it are reported, so that the report reads in input order;
/// the bar follows the first file in work.
class BatchReport : public PoolHandler {
 public:
  BatchReport(const CorrectArgs& args, ProgressDisplay* display, bool relayStdout)
      : args_(args), display_(display), relayStdout_(relayStdout), files_(args.inputs.size()) {}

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
  void Finished(size_t job, const std::string& result) override { Complete(job, DecodeOutcome(result)); }
  void Lost(size_t job, const std::string& why) override {
    FileOutcome outcome;
    outcome.why = "failed: " + why;
    Complete(job, outcome);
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
    FileOutcome outcome;
  };

  void Complete(size_t job, FileOutcome outcome) {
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
      display_->Line(ReportLine(args_, next_, ready.outcome, &count_.failed));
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
  bool relayStdout_;
  std::vector<File> files_;
  size_t next_ = 0;  ///< the first file not yet reported
  size_t shown_ = kNoJob;
  BatchCount count_;
};

/// The files in worker processes, each with its own host and module.
BatchCount CorrectInWorkers(const CorrectArgs& args, const std::string& ext, const std::string& modulePath,
                            size_t workers, ProgressDisplay* display, bool verbose, bool statusLines,
                            bool relayStdout) {
  HostAttachInterrupt(nullptr);
  std::unique_ptr<LuaHost> host;  // the worker's
  WorkerPoolOptions options;
  options.jobs = args.inputs.size();
  options.workers = workers;
  options.keepStdout = verbose;
  options.setup = [&host, &modulePath] {
    host = std::make_unique<LuaHost>();
    if (!OpenHost(host.get(), modulePath)) return false;
    HostAttachInterrupt(host->CancelEvent());
    return true;
  };
  options.teardown = [&host] { host.reset(); };
  options.run = [&host, &args, &ext, statusLines](size_t job, WorkerChannel& channel) {
    EventsTo<WorkerChannel> events(&channel);
    FileEvents* current = &events;
    ConnectHost(host.get(), &current, statusLines);
    return EncodeOutcome(CorrectFile(host.get(), args, job, ext, &events));
  };
  options.stop = [] { return HostInterrupted(); };
  BatchReport report(args, display, relayStdout);
  RunWorkerPool(options, &report);
  return report.Count();
}

}  // namespace

int CorrectCommand(const CorrectArgs& args, const std::string& modulePath, bool verbose) {
  std::string ext = args.format;
  if (ext == "tiff") ext = "tif";
  if (ext == "jpeg") ext = "jpg";
  std::map<std::string, std::string> stems;
  for (const std::string& input : args.inputs) {
    auto [it, fresh] = stems.emplace(StemOf(input), input);
    if (!fresh) {
      CommandError("the inputs " + it->second + " and " + input + " would write the same output names");
      return kExitUsage;
    }
  }
  std::string error;
  if (!HostCheckOutputFolder(args.outdir, &error)) {
    CommandError(error);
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
    relay = std::make_unique<StdoutRelay>([&display](const std::string& line) { display.Line(line); });
  }

  // The module is loaded here first, so that a bad one is reported once.
  auto host = std::make_unique<LuaHost>();
  if (!OpenHost(host.get(), modulePath)) return kExitFailed;
  const bool statusLines = verbose && !terminal;
  const size_t total = args.inputs.size();
  const size_t workers = std::min(total, args.jobs > 0 ? size_t(args.jobs) : CoreCount());
  BatchCount count;
  if (workers <= 1) {
    count = CorrectInProcess(args, ext, host.get(), &display, statusLines);
  } else {
    const bool relayStdout = relay != nullptr;
    relay.reset();  // no thread of the host's while the workers are forked
    host.reset();
    count = CorrectInWorkers(args, ext, modulePath, workers, &display, verbose, statusLines, relayStdout);
  }
  display.Close();
  relay.reset();
  quiet.reset();

  if (HostInterrupted()) {
    CommandError("interrupted: " + std::to_string(total - count.started) + " of " + std::to_string(total) +
                 " files not started");
    return kExitInterrupted;
  }
  if (count.failed > 0) {
    CommandError(std::to_string(count.failed) + " of " + std::to_string(total) + " files failed");
    return kExitFailed;
  }
  return kExitOk;
}
