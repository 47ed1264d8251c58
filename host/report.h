// What `correct` says about each file: one plain-language line for a person
// and one JSON object for scripts (--json-log).
//
//   HostFileReport      everything known about one file's run
//   HostReportLine      the line: "OK" or "warning", the layout and how it
//                       was decided, the fold, the shadow, the edges, the
//                       pages and the time; or the failure and its reason
//   HostReportJson      the same as one JSON object (keys in report order)
//   HostJsonLog         a log file that each report is appended to as one
//                       line, flushed to the disk before the next file starts
//
// A run whose analysis fell back (no book found, an outline that failed its
// check, a shadow profile that did not look like a gutter, an orientation
// the detector could not decide) is reported as a warning, not as OK.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "layout.h"

/// One page written for a file.
struct HostPageReport {
  std::string path;
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t bytes = 0;
  int32_t number = 0;  ///< its page number in the run (--number), else 0
};

/// How a file's run ended, for the report.
enum class HostFileOutcome { Ok, Warning, Unreadable, Refused, Failed, Unwritable, Cancelled, Error, Malformed };

struct HostFileReport {
  std::string input;
  uint64_t inputBytes = 0;
  int64_t inputMtime = 0;  ///< seconds since 1970 (UTC)
  HostFileOutcome outcome = HostFileOutcome::Failed;
  std::string reason;                 ///< the failure's reason, in words
  std::vector<std::string> warnings;  ///< the file's own warnings (resolution, EXIF), in words

  bool loaded = false;             ///< the image was read (the facts below are known)
  uint32_t width = 0, height = 0;  ///< as read (after EXIF orientation)
  HostImageInfo image;
  int32_t dpi = 0;  ///< the resolution the run used

  bool laidOut = false;  ///< a layout was chosen
  HostLayout layout;
  bool examined = false;  ///< the analysis ran (the facts are known)
  HostExamination facts;
  int32_t SC = 1, PC = 1, PS = 1;     ///< the corrections asked for
  int32_t rotation = 0;               ///< degrees clockwise applied to the pages
  std::vector<HostPageReport> pages;  ///< in book order (_1 the left-hand page)
  double seconds = 0.0;
  int64_t finished = 0;  ///< seconds since 1970 (UTC) when the file was done
};

/// The kind of outcome as one word: "ok", "warning", "unreadable", ...
const char* HostFileOutcomeName(HostFileOutcome outcome);

/// Whether the analysis facts of report amount to a fallback (a warning).
bool HostReportFellBack(const HostFileReport& report);

/// What the shadow correction did, in words ("shadow lifted", "shadow not
/// lifted: the shadow profile did not look like a gutter", ...).
std::string HostShadowText(const HostFileReport& report);
/// What the page-edge straightening did, in words.
std::string HostEdgesText(const HostFileReport& report);
/// The fold as found, in words ("fold at column 612, found by 3 of 3 cues").
std::string HostFoldText(const HostFileReport& report);

/// The report line, without the "daduvara: [i/n] " head:
/// "INPUT: OK: upright book (...); fold at ...; shadow lifted; edges
/// straightened -> out/a_1.png (600 x 800), out/a_2.png (610 x 800); 1.2 s".
std::string HostReportLine(const HostFileReport& report);

/// The report as one JSON object.
nlohmann::ordered_json HostReportJson(const HostFileReport& report);

/// An append-only log of JSON lines. Each Append writes one complete line
/// and flushes it to the disk, so that a run that is cut short leaves every
/// finished file's line whole.
class HostJsonLog {
 public:
  HostJsonLog() = default;
  ~HostJsonLog();
  HostJsonLog(const HostJsonLog&) = delete;
  HostJsonLog& operator=(const HostJsonLog&) = delete;

  /// Opens (creates) path for appending. False with a one-line reason.
  bool Open(const std::string& path, std::string* error);
  /// Appends one line. False with a one-line reason when it cannot be written.
  bool Append(const nlohmann::ordered_json& line, std::string* error);
  bool IsOpen() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::string path_;
};
