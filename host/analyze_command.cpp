// `daduvara analyze`: the analysis of one file as the page-settings record in
// JSON, the analysis's intermediate records (trace) and a picture of them
// (see commands.h).
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "analyze.h"
#include "commands.h"
#include "image_io.h"
#include "layout.h"
#include "output_capture.h"
#include "overlay.h"
#include "restore_host.h"
#include "script/bitmap_data.h"

namespace {

/// Text to path, or to standard output for "-" (a write that fails there,
/// a closed or full standard output, is a failure too).
bool WriteTextOut(const std::string& path, const std::string& text, bool replace, std::string* error) {
  if (path != "-") return HostWriteTextFile(path, text, error, replace);
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  if (written && std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  if (error) *error = std::string("cannot write to standard output: ") + std::strerror(errno != 0 ? errno : EIO);
  return false;
}
/// analyze --restore: the restoration's JSON and picture (a trace it has not).
int AnalyzeRestore(const AnalyzeArgs& args, const BitmapData& image, HostLayout layout) {
  if (!args.trace.empty()) {
    CommandError("analyze: --trace belongs to the classic analysis; with --restore give --json or --overlay");
    return kExitUsage;
  }
  BccRestoreResult result;
  std::vector<HostBitmap> pages;
  std::string error;
  // An undecided orientation is the fallback's guess, as in correct.
  const bool guessed = layout.decision == HostLayoutDecision::Fallback && layout.OR == 1;
  bool turnedOver = false, upsideDown = false;
  const bool made = HostRestorePages(image, HostBookOrientation(layout), true, true, &result, &pages, &error,
                                     guessed ? &turnedOver : nullptr,
                                     layout.decision != HostLayoutDecision::Option ? &upsideDown : nullptr);
  if (turnedOver || upsideDown) {
    if (turnedOver) layout.upright = layout.upright != 0 ? 0 : 1;
    layout.byFold = turnedOver;
    layout.turnedOver = upsideDown;
    CommandError("warning: " + args.input + ": " + HostLayoutText(layout));
  }
  int status = kExitOk;
  if (!made) {
    CommandError(args.input + ": " + error);
    status = kExitFailed;
  } else if (result.status == BCC_RESTORE_UNCORRECTED) {
    CommandError(args.input + ": " + result.message);
    status = kExitFailed;
  }
  if (made && !args.json.empty() &&
      !WriteTextOut(args.json, HostRestoreJson(result, image.Resolution()).dump(2) + "\n", args.files.overwrite,
                    &error)) {
    CommandError(error);
    status = kExitFailed;
  }
  if (made && !args.overlay.empty() && !HostRestoreOverlay(image, result, args.overlay, &error, args.files.overwrite)) {
    CommandError(error);
    status = kExitFailed;
  }
  BccRestoreFree(&result);
  return status;
}

}  // namespace

int AnalyzeCommand(const AnalyzeArgs& args, bool verbose) {
  if (args.json.empty() && args.trace.empty() && args.overlay.empty()) {
    CommandError("analyze: give --json, --trace or --overlay (or more than one)");
    return kExitUsage;
  }
  if (args.json == "-" && args.trace == "-") {
    CommandError("analyze: --json and --trace cannot both go to standard output");
    return kExitUsage;
  }
  if (args.overlay == "-") {
    CommandError("analyze: --overlay needs a file name");
    return kExitUsage;
  }
  // The outputs: never the input, never one another; an existing file only
  // with --overwrite.
  const std::string outputs[] = {args.json, args.trace, args.overlay};
  for (size_t i = 0; i < 3; ++i) {
    const std::string& out = outputs[i];
    if (out.empty() || out == "-") continue;
    if (HostSameFileAsAny(out, {args.input}) || out == args.input) {
      CommandError("analyze: " + out + " is the input; it would be overwritten");
      return kExitUsage;
    }
    for (size_t k = 0; k < i; ++k) {
      if (out == outputs[k] || HostSameFileAsAny(out, {outputs[k]})) {
        CommandError("analyze: " + out + " is named for two outputs");
        return kExitUsage;
      }
    }
  }
  HostLoadOptions load;
  load.dpi = args.dpi;
  load.estimateBadDpi = args.restore;
  load.acceptDamaged = args.files.acceptDamaged;
  load.maxPixels = args.files.maxPixels;
  std::string error, warning;
  HostImageInfo info;
  HostBitmap image = HostLoadImage(args.input, load, &error, &warning, &info);
  if (!image) {
    CommandError(error);
    return kExitFailed;
  }
  if (!warning.empty()) CommandError("warning: " + warning);
  const int32_t dpi = static_cast<int32_t>(std::min<uint32_t>(image->Resolution(), 0x7FFFFFFFu));
  const std::string advice = HostResolutionAdvice(dpi, info);
  if (!advice.empty()) {
    CommandError(args.input + ": refused: " + advice);
    return kExitFailed;
  }
  if (args.restore) {
    return AnalyzeRestore(args, *image,
                          HostChooseLayout(*image, args.layout, info.dpiSource != HostDpiSource::Default));
  }
  HostAnalysis analysis;
  auto trace = std::make_unique<HostAnalysisTrace>();
  const bool toStdout = args.json == "-" || args.trace == "-";
  bool ok = false;
  HostLayout layout;
  HostExamination facts;
  {
    // The module's lines: quiet, or on standard error when a JSON takes standard output.
    std::unique_ptr<QuietStdout> quiet;
    std::unique_ptr<StdoutRedirect> toStderr;
    if (!verbose) {
      quiet = std::make_unique<QuietStdout>();
    } else if (toStdout) {
      toStderr = std::make_unique<StdoutRedirect>(STDERR_FILENO);
    }
    // The layout as correct chooses it, and its analysis as correct runs it.
    layout = HostChooseLayout(*image, args.layout, info.dpiSource != HostDpiSource::Default);
    ok = HostExamine(*image, layout, &facts, &error, &analysis, trace.get());
  }
  // An undecided orientation still writes what exists (OR 3, the votes), then fails.
  const bool undecided = !ok && analysis.OR == 3;
  if (!ok && !undecided) {
    CommandError(args.input + ": " + error);
    return kExitFailed;
  }
  if (layout.decision == HostLayoutDecision::Fallback)
    CommandError("warning: " + args.input + ": " + HostLayoutText(layout));
  // After the record: the layout as correct uses it (not for an undecided
  // orientation, which has no record).
  nlohmann::ordered_json json = HostAnalysisJson(analysis);
  if (!undecided) {
    json["Upright"] = layout.upright;
    json["Layout"] = {{"book", HostBookName(layout)},
                      {"decided", HostDecisionName(layout.decision)},
                      {"text", HostLayoutText(layout)},
                      {"PagesReversed", HostPagesReversed(facts)},
                      {"Rotation", 90 * HostAutoRotation(facts)}};
    if (layout.voted) {
      json["Layout"]["votes"] = {{"LinesAcross", layout.votes.LinesAcross}, {"LinesDown", layout.votes.LinesDown}};
    }
  }
  // The picture shows the image as the analysis saw it (transposed for an
  // upright book split through the transposition).
  const HostBitmap analysed = args.overlay.empty() ? nullptr : HostAnalysisImage(*image, layout, &error);
  if (!args.json.empty() && !WriteTextOut(args.json, json.dump(2) + "\n", args.files.overwrite, &error)) {
    CommandError(error);
    return kExitFailed;
  }
  if (!args.trace.empty() &&
      !WriteTextOut(args.trace, HostTraceJson(analysis, *trace).dump(2) + "\n", args.files.overwrite, &error)) {
    CommandError(error);
    return kExitFailed;
  }
  if (!args.overlay.empty() &&
      !HostWriteOverlay(analysed ? *analysed : *image, analysis, *trace, args.overlay, &error, args.files.overwrite)) {
    CommandError(error);
    return kExitFailed;
  }
  if (undecided) {
    CommandError(args.input + ": " + error);
    return kExitFailed;
  }
  return kExitOk;
}
