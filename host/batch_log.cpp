// The batch log (see batch_log.h): appends of whole lines with O_APPEND and
// fdatasync, a tolerant reader, file stamps and the --resume check.
#include "batch_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "digest.h"

// The clean-up works on the text alone: "/data/x/../a.tif" becomes "/data/a.tif", the file need
// not exist and symbolic links are not resolved. If the working folder cannot be found, the path
// comes back unchanged.
std::string HostAbsolutePath(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.lexically_normal().string();
}

// Counted in whole milliseconds before the division, so 1766655600125 becomes 1766655600.125.
double HostNowSeconds() {
  using namespace std::chrono;
  return double(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count()) / 1000.0;
}

std::string HostUtcText(double seconds) {
  // The fraction is cut off, not rounded: 0.9 still gives "1970-01-01T00:00:00Z".
  const std::time_t t = std::time_t(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

bool HostReadBatchLog(const std::string& path, bool missingIsEmpty, std::vector<nlohmann::json>* records,
                      size_t* damaged, std::string* error) {
  records->clear();
  *damaged = 0;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    // Only a file that does not exist counts as an empty log; a refused permission, for one, stays
    // an error even with missingIsEmpty.
    if (errno == ENOENT && missingIsEmpty) return true;
    *error = "the log " + path + " cannot be read: " + std::strerror(errno);
    return false;
  }
  // Checked before opening, since opening a named pipe for reading could wait for a writer.
  if (!S_ISREG(st.st_mode)) {
    *error = "the log " + path + " is not a regular file";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "the log " + path + " cannot be read";
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    // The false turns exceptions off, so a line cut short comes back as a discarded value and is
    // counted instead of ending the read.
    nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
    if (record.is_discarded() || !record.is_object()) {
      ++*damaged;
      continue;
    }
    records->push_back(std::move(record));
  }
  // getline ends the loop alike at the end of the file and on a read error; without this test a
  // partly read log would pass as complete.
  if (in.bad()) {
    *error = "the log " + path + " cannot be read";
    return false;
  }
  return true;
}

bool HostStampFile(const std::string& path, bool hash, HostFileStamp* stamp, std::string* error) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  stamp->size = uint64_t(st.st_size);
  stamp->mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  // Cleared so that a reused stamp cannot carry the hash of another file.
  stamp->sha256.clear();
  return !hash || HostFileSha256Hex(path, &stamp->sha256, error);
}

namespace {

// A missing field or one of the wrong type gives the fallback instead of an exception, so callers
// choose fallbacks that cannot pass for a real value.
template <typename T>
T Field(const nlohmann::json& record, const char* name, T fallback) {
  const auto it = record.find(name);
  if (it == record.end()) return fallback;
  if constexpr (std::is_same_v<T, std::string>) {
    return it->is_string() ? it->template get<std::string>() : fallback;
  } else {
    return it->is_number() ? it->template get<T>() : fallback;
  }
}

/// An OK record, or one corrected with a warning.
bool Finished(const nlohmann::json& record) {
  const std::string outcome = Field<std::string>(record, "outcome", "");
  return outcome == "ok" || outcome == "warning";
}

}  // namespace

// Records must be added in file order, as each replaces the one before it for the same input and
// stem: a failure logged after an "ok" makes the file unfinished again. The "run" and "end"
// records are passed over.
void HostFinishedFiles::Add(const nlohmann::json& record) {
  if (Field<std::string>(record, "event", "") != "file") return;
  const std::string input = Field<std::string>(record, "input_path", "");
  const std::string stem = Field<std::string>(record, "stem", "");
  if (input.empty() || stem.empty()) return;
  last_[{input, stem}] = record;
}

bool HostFinishedFiles::Has(const std::string& input, const std::string& stem) const {
  const auto it = last_.find({input, stem});
  return it != last_.end() && Finished(it->second);
}

// The checks run from the record to the settings, the input and then the pages. An early return
// leaves *intactPages empty, so pages are offered for keeping only when settings and input still
// match.
bool HostFinishedFiles::IsFinished(const std::string& input, const std::string& stem, const std::string& settings,
                                   const HostFileStamp& now, bool verify, std::string* why,
                                   std::vector<std::string>* intactPages) const {
  why->clear();
  if (intactPages != nullptr) intactPages->clear();
  const auto it = last_.find({input, stem});
  if (it == last_.end()) return false;
  const nlohmann::json& r = it->second;
  if (!Finished(r)) return false;
  if (Field<std::string>(r, "settings", "") != settings) {
    *why = "finished with other settings (" + Field<std::string>(r, "settings", "") + ")";
    return false;
  }
  const std::string hash = Field<std::string>(r, "input_sha256", "");
  // When both hashes are known they alone decide, so an input merely copied or touched still
  // counts as unchanged. Otherwise size and time must both match, and the fallbacks make a record
  // lacking either one fail.
  if (verify && !hash.empty() && !now.sha256.empty()) {
    if (hash != now.sha256) {
      *why = "the input changed since it was finished (its SHA-256 differs)";
      return false;
    }
  } else if (Field<uint64_t>(r, "input_bytes", ~uint64_t{0}) != now.size ||
             Field<int64_t>(r, "input_mtime_ns", -1) != now.mtimeNs) {
    *why = "the input changed since it was finished (size or time)";
    return false;
  }
  const auto outputs = r.find("outputs");
  if (outputs == r.end() || !outputs->is_array() || outputs->empty()) {
    *why = "the log names no page of it";
    return false;
  }
  // The loop goes on after a bad page so that *intactPages becomes complete, while *why keeps the
  // first problem. With three pages and the second deleted, the first and third are listed and the
  // result is false.
  for (const nlohmann::json& out : *outputs) {
    const std::string path = out.is_object() ? Field<std::string>(out, "path", "") : "";
    const std::string pageHash = out.is_object() ? Field<std::string>(out, "sha256", "") : "";
    HostFileStamp page;
    std::string error, problem;
    // A page is hashed only under verify and when its record holds a hash; otherwise its presence
    // and size decide.
    if (path.empty() || !HostStampFile(path, verify && !pageHash.empty(), &page, &error)) {
      problem = "its page " + path + " is missing";
    } else if (page.size != Field<uint64_t>(out, "size", ~uint64_t{0})) {
      problem = "its page " + path + " is not of the size written";
    } else if (verify && !pageHash.empty() && page.sha256 != pageHash) {
      problem = "its page " + path + " is not the one written (its SHA-256 differs)";
    }
    if (problem.empty()) {
      if (intactPages != nullptr) intactPages->push_back(path);
    } else if (why->empty()) {
      *why = problem;
    }
  }
  return why->empty();
}
