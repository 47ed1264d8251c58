// Reading the JSON log of `daduvara correct --json-log FILE` (written by
// HostJsonLog, report.h: one JSON object per line, each flushed to the disk
// as its file ends) for --resume and `daduvara report`.
//
//   HostReadBatchLog    the records of a log file, a damaged line skipped
//   HostStampFile       size and modification time of a file (and its SHA-256)
//   HostFinishedFiles   which files a log says are finished, for --resume
//
// A file's record is the report of report.h (input, input_bytes, outcome,
// reason, image, layout, pages, seconds, finished, ...) with the batch's
// fields added:
//
//   "event": "file", "at": 1766655600.125 (when it started, seconds since
//   1970), "row": 5, "line": 7 (manifest rows only), "stem": "vol1/a",
//   "settings": "or=auto or-fallback=1 ...", "input_path": the input made
//   absolute, "input_mtime_ns", "input_sha256" (--verify), "outputs":
//   [{"path": absolute, "size": bytes, "sha256": (--verify)}, ...]
//
// A batch run (--manifest, --shard or --resume) also writes
//
//   {"event": "run", "at": ..., "time": "2026-12-25T09:40:00Z", "host": "node7",
//    "pid": 4711, "version": "1.0.0", "shard": "1/4", "files": 10,
//    "manifest": path, "manifest_digest": "<sha256>", "manifest_rows": 40,
//    "resume": true, "verify": false}
//
// when it starts and {"event": "end", "at": ..., "seconds": ..., "ok": 9,
// "failed": 1, "skipped": 0, "interrupted": false} when it ends.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

/// The path made absolute (from the working folder) and without "." or
/// ".." steps, so that runs from other folders name the same files alike.
std::string HostAbsolutePath(const std::string& path);

/// Seconds since 1970 (with fractions), for the records' "at".
double HostNowSeconds();

/// A time in seconds since 1970 as "YYYY-MM-DDTHH:MM:SSZ".
std::string HostUtcText(double seconds);

/// The records of a log file in file order. A line that is not a JSON object
/// (a record cut short) is skipped and counted in *damaged. False only when
/// the file cannot be read; a missing file is an error too unless
/// missingIsEmpty.
bool HostReadBatchLog(const std::string& path, bool missingIsEmpty, std::vector<nlohmann::json>* records,
                      size_t* damaged, std::string* error);

/// What identifies the contents of a file without reading it (size and
/// modification time), and with hash its SHA-256 as well.
struct HostFileStamp {
  uint64_t size = 0;
  int64_t mtimeNs = 0;
  std::string sha256;  ///< empty unless asked for
};

bool HostStampFile(const std::string& path, bool hash, HostFileStamp* stamp, std::string* error);

/// The finished files of earlier runs, from their log records: a file counts
/// as finished when its last record for that input (its absolute path) and
/// stem is "ok" or "warning".
class HostFinishedFiles {
 public:
  void Add(const nlohmann::json& record);
  /// Whether the log has a finished record of input to stem.
  bool Has(const std::string& input, const std::string& stem) const;

  /// True when input (now stamped as `now`) went to stem with these settings
  /// in a finished record, the input has not changed since (size and time;
  /// under verify, its SHA-256 when the record has one, else size and time),
  /// and every page it wrote is still there, of the size written (and,
  /// under verify, of the same SHA-256). Otherwise false with the reason in
  /// *why ("" when the log has no finished record of it). When only pages
  /// are missing or changed, *intactPages (if given) lists the pages that
  /// are still as written: a run that does the file again leaves them be.
  bool IsFinished(const std::string& input, const std::string& stem, const std::string& settings,
                  const HostFileStamp& now, bool verify, std::string* why,
                  std::vector<std::string>* intactPages = nullptr) const;

 private:
  std::map<std::pair<std::string, std::string>, nlohmann::json> last_;
};
