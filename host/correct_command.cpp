// `daduvara correct`: DaduVara on each input file, its pages written to a
// folder (see commands.h).
//
// The module's log lines are quiet unless --verbose; with --verbose and the
// progress bar on a terminal they are relayed above the bar, so that the bar
// stays whole.
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>

#include "commands.h"
#include "image_io.h"
#include "interrupt.h"
#include "output_capture.h"
#include "pipeline/pipeline.h"
#include "progress.h"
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
    CommandError("interrupted: " + std::to_string(total - started) + " of " + std::to_string(total) +
          " files not started");
    return kExitInterrupted;
  }
  if (failed > 0) {
    CommandError(std::to_string(failed) + " of " + std::to_string(total) + " files failed");
    return kExitFailed;
  }
  return kExitOk;
}
