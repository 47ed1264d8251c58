// What `correct` says about each file (see report.h).
#include "report.h"

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace {

// Gives back false so that a caller can set the reason and return in one statement. A null error
// drops the reason and leaves the result unchanged.
bool Fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

// Splits the outcomes into those reported with pages and those reported with a reason alone;
// HostReportLine picks its form by it.
bool Corrected(HostFileOutcome outcome) {
  return outcome == HostFileOutcome::Ok || outcome == HostFileOutcome::Warning;
}

// Colour leaves the switch and shares the last return, so a value outside the enum also reads
// "colour".
const char* KindName(HostImageKind kind) {
  switch (kind) {
    case HostImageKind::Grey: return "grey";
    case HostImageKind::Bitonal: return "bitonal";
    case HostImageKind::Colour: break;
  }
  return "colour";
}

const char* DpiSourceName(HostDpiSource source) {
  switch (source) {
    case HostDpiSource::Option: return "option";
    case HostDpiSource::File: return "file";
    case HostDpiSource::Default: break;
  }
  return "default";
}

// Two decimals below ten seconds, one from ten on: 1.234 gives "1.23 s" and 12.34 gives "12.3 s".
// The choice is made before rounding, so 9.996 gives "10.00 s".
std::string Seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, s < 10 ? "%.2f s" : "%.1f s", s);
  return text;
}

}  // namespace

// These words are the "outcome" value in the JSON as well as the word in the printed line.
// Succeeded in report_command.cpp compares a record's outcome with "ok" and "warning", so a
// changed spelling must be changed there too.
const char* HostFileOutcomeName(HostFileOutcome outcome) {
  switch (outcome) {
    case HostFileOutcome::Ok: return "ok";
    case HostFileOutcome::Warning: return "warning";
    case HostFileOutcome::Unreadable: return "unreadable";
    case HostFileOutcome::Refused: return "refused";
    case HostFileOutcome::Failed: return "failed";
    case HostFileOutcome::Unwritable: return "unwritable";
    case HostFileOutcome::Cancelled: return "cancelled";
    case HostFileOutcome::Error: return "error";
    case HostFileOutcome::Malformed: return "malformed";
  }
  return "failed";
}

// A fallback in the layout counts even when the analysis did not run. The other tests need
// examined, because until then the facts hold no findings.
bool HostReportFellBack(const HostFileReport& r) {
  if (r.laidOut && r.layout.decision == HostLayoutDecision::Fallback) return true;
  if (!r.examined) return false;
  const HostExamination& f = r.facts;
  if (!f.bookFound) return true;
  if (f.twoPage && !f.outlineTraced) return true;
  // One profile out of two already counts: SC 1 with shadowProfiles 1 is a fallback, although
  // HostShadowText says the shadow was lifted. With SC 0 no lifting was asked for, so the profiles
  // do not matter.
  return r.SC != 0 && f.shadowProfiles < 2;
}

// SC is tested before examined, so a shadow kept by option is reported even without an analysis.
// An empty text means there is nothing to say, and HostReportLine leaves it out.
std::string HostShadowText(const HostFileReport& r) {
  if (r.SC == 0) return "shadow kept (--sc 0)";
  if (!r.examined) return "";
  const HostExamination& f = r.facts;
  if (!f.bookFound) return "shadow not lifted: no book was found in the image";
  if (f.shadowProfiles == 2) return "shadow lifted";
  if (f.shadowProfiles == 1) return "shadow lifted with one side's profile (the other did not look like a gutter)";
  return "shadow not lifted: the shadow profile did not look like a gutter";
}

// The first test that applies names the reason, so the order matters: settings come before
// findings. A one-page book run with PC 0 is explained by --or 0, not by --pc 0.
std::string HostEdgesText(const HostFileReport& r) {
  if (!r.examined) return "";
  const HostExamination& f = r.facts;
  if (!f.twoPage) return "edges not straightened (not done for a book corrected with --or 0)";
  if (r.PC == 0) return "edges not straightened (--pc 0)";
  if (!f.bookFound) return "edges not straightened: no book was found in the image";
  if (!f.outlineTraced) return "edges not straightened: the page outline did not pass its check";
  return "edges straightened";
}

// Column 612 with three cues reads "split at the fold, column 612 (found by 3 of 3 cues)". When
// foldFound is false the split position is still named, as "split at column 612 (no fold found)".
std::string HostFoldText(const HostFileReport& r) {
  if (!r.examined) return "";
  const HostExamination& f = r.facts;
  const std::string where = std::string(f.foldIsColumn ? "column " : "row ") + std::to_string(f.foldAt);
  if (!f.twoPage) return "one page (--or 0 does not split)" + (f.foldFound ? ", fold at " + where : std::string());
  if (!f.bookFound) return "no book found";
  const std::string cues = "found by " + std::to_string(f.foldCues) + " of 3 cues";
  if (r.PS == 0) return "not split (--ps 0), fold at " + where + " (" + cues + ")";
  if (!f.foldFound) return "split at " + where + " (no fold found)";
  return "split at the fold, " + where + " (" + cues + ")";
}

std::string HostReportLine(const HostFileReport& r) {
  std::string line = r.input + ": ";
  // A file that was not corrected ends here with its outcome word and, if there is one, the
  // reason; no analysis texts, pages or time follow.
  if (!Corrected(r.outcome)) {
    const std::string word = HostFileOutcomeName(r.outcome);
    return line + (r.reason.empty() ? word : word + ": " + r.reason);
  }
  line += r.outcome == HostFileOutcome::Warning ? "warning: " : "OK: ";
  std::string parts;
  // Skips empty texts and puts the separator only between parts, so a stage that did not run
  // leaves no stray "; ".
  const auto add = [&parts](const std::string& part) {
    if (!part.empty()) parts += (parts.empty() ? "" : "; ") + part;
  };
  if (r.laidOut) add(HostLayoutText(r.layout));
  add(HostFoldText(r));
  add(HostShadowText(r));
  add(HostEdgesText(r));
  if (r.rotation != 0) add("pages turned " + std::to_string(r.rotation) + " degrees clockwise");
  line += parts + " -> ";
  for (size_t i = 0; i < r.pages.size(); ++i) {
    const HostPageReport& p = r.pages[i];
    line += (i ? ", " : "") + p.path + " (" + std::to_string(p.width) + " x " + std::to_string(p.height) + ")";
  }
  return line + "; " + Seconds(r.seconds);
}

// An ordered_json keeps keys in the order they are assigned, so moving a statement here moves the
// key in the log. The image, layout and fold groups are absent, not null, when their stage was not
// reached.
nlohmann::ordered_json HostReportJson(const HostFileReport& r) {
  nlohmann::ordered_json j;
  j["input"] = r.input;
  j["input_bytes"] = r.inputBytes;
  j["input_mtime"] = r.inputMtime;
  j["outcome"] = HostFileOutcomeName(r.outcome);
  j["reason"] = r.reason;
  j["warnings"] = r.warnings;
  if (r.loaded) {
    nlohmann::ordered_json im;
    im["width"] = r.width;
    im["height"] = r.height;
    im["type"] = r.image.type;
    im["kind"] = KindName(r.image.kind);
    im["dpi"] = r.dpi;
    im["dpi_source"] = DpiSourceName(r.image.dpiSource);
    im["file_dpi"] = r.image.fileDpi;
    im["dpi_origin"] = r.image.dpiOrigin;
    im["exif_orientation"] = r.image.exifOrientation;
    j["image"] = im;
  }
  if (r.laidOut) {
    nlohmann::ordered_json l;
    l["book"] = HostBookName(r.layout);
    l["OR"] = r.layout.OR;
    l["Upright"] = r.layout.upright;
    l["decided"] = HostDecisionName(r.layout.decision);
    // The votes exist only if the detector voted, and a detect_dpi of zero is left out.
    if (r.layout.voted) {
      l["votes"] = {{"LinesAcross", r.layout.votes.LinesAcross}, {"LinesDown", r.layout.votes.LinesDown}};
      if (r.layout.detectDpi) l["detect_dpi"] = r.layout.detectDpi;
    }
    l["text"] = HostLayoutText(r.layout);
    j["layout"] = l;
  }
  if (r.examined) {
    const HostExamination& f = r.facts;
    nlohmann::ordered_json fold;
    // Worked out from the same conditions under which HostFoldText says "split at"; change the two
    // together.
    fold["split"] = f.twoPage && r.PS != 0 && f.bookFound;
    fold["found"] = f.foldFound;
    fold["axis"] = f.foldIsColumn ? "column" : "row";
    fold["at"] = f.foldAt;
    fold["cues"] = f.foldCues;
    fold["text"] = HostFoldText(r);
    j["fold"] = fold;
    j["book_found"] = f.bookFound;
    // One profile is enough for lifted, so a record can have lifted true and fell_back true at
    // once.
    j["shadow"] = {{"lifted", r.SC != 0 && f.bookFound && f.shadowProfiles > 0},
                   {"profiles", f.shadowProfiles},
                   {"text", HostShadowText(r)}};
    j["edges"] = {{"straightened", f.twoPage && r.PC != 0 && f.outlineTraced},
                  {"outline_traced", f.outlineTraced},
                  {"text", HostEdgesText(r)}};
  }
  j["fell_back"] = HostReportFellBack(r);
  j["rotation"] = r.rotation;
  // Created as an array so that a file without pages gives [] and not null.
  nlohmann::ordered_json pages = nlohmann::ordered_json::array();
  for (const HostPageReport& p : r.pages) {
    nlohmann::ordered_json page;
    page["path"] = p.path;
    page["width"] = p.width;
    page["height"] = p.height;
    page["bytes"] = p.bytes;
    if (p.number > 0) page["number"] = p.number;
    pages.push_back(page);
  }
  j["pages"] = pages;
  // Rounded to milliseconds: 1.23456 becomes 1.235.
  j["seconds"] = std::round(r.seconds * 1000.0) / 1000.0;
  j["finished"] = r.finished;
  return j;
}

HostJsonLog::~HostJsonLog() {
  if (fd_ >= 0) close(fd_);
}

// O_APPEND keeps the lines of earlier runs, and reading is allowed as well because the last byte
// is looked at below.
bool HostJsonLog::Open(const std::string& path, std::string* error) {
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd_ < 0) return Fail(error, "cannot open the log " + path + ": " + std::strerror(errno));
  path_ = path;
  // A line cut short by a kill is ended, so that the next one starts on a
  // line of its own.
  struct stat st {};
  // Starts as a newline, so an empty file is taken as properly ended.
  char last = '\n';
  // Only a failed write of the newline is an error. An empty file, an unreadable last byte or a
  // last byte that is already a newline each stop the chain earlier, and the log is used as it is.
  if (fstat(fd_, &st) == 0 && st.st_size > 0 && pread(fd_, &last, 1, st.st_size - 1) == 1 && last != '\n' &&
      write(fd_, "\n", 1) != 1) {
    return Fail(error, "cannot write the log " + path + ": " + std::strerror(errno));
  }
  return true;
}

// The dump has no indentation and escapes newlines inside strings, so one record is exactly one
// line. Bytes that are not valid UTF-8, which a file name may hold, are replaced instead of making
// dump throw.
bool HostJsonLog::Append(const nlohmann::ordered_json& line, std::string* error) {
  if (fd_ < 0) return Fail(error, "the log is not open");
  // One write of the whole line: with O_APPEND it lands whole at the end,
  // even beside another writer.
  const std::string text = line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  size_t done = 0;
  // A write may take fewer bytes than asked for. If 100 of 250 are taken, done is 100 and the next
  // pass sends the other 150.
  while (done < text.size()) {
    const ssize_t n = write(fd_, text.data() + done, text.size() - done);
    // An interrupted call wrote nothing, so the same bytes are sent again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(error, "cannot write the log " + path_ + ": " + std::strerror(errno));
    done += size_t(n);
  }
  fdatasync(fd_);
  return true;
}
