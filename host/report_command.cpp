// `daduvara report LOG...`: one summary of the batch logs of a run, every
// shard and every resumed run merged (see commands.h).
//
// Each row's last record counts (the latest "at" across logs): a row that
// failed and was then done again by a resumed run is OK. The rows a run was
// to do are known from the logs' run records (the manifest's row count) or
// from --manifest; a row without any record is missing. The time is that of
// the runs' intervals merged (four shards running side by side for a minute
// are a minute), and pages per second are the pages written in that time.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "batch_log.h"
#include "commands.h"
#include "image_io.h"
#include "manifest.h"

namespace {

std::string Text(const nlohmann::json& r, const char* name) {
  const auto it = r.find(name);
  return it != r.end() && it->is_string() ? it->get<std::string>() : "";
}

double Number(const nlohmann::json& r, const char* name) {
  const auto it = r.find(name);
  return it != r.end() && it->is_number() ? it->get<double>() : 0.0;
}

/// OK, or corrected with a warning.
bool Succeeded(const nlohmann::json& r) {
  const std::string outcome = Text(r, "outcome");
  return outcome == "ok" || outcome == "warning";
}

/// The pages a record lists.
size_t PagesOf(const nlohmann::json& r) {
  const auto it = r.find("pages");
  return it != r.end() && it->is_array() ? it->size() : 0;
}

bool HasRow(const nlohmann::json& r) {
  const auto it = r.find("row");
  return it != r.end() && it->is_number_unsigned();
}

/// The union of [begin, end) intervals, in seconds.
double UnionSeconds(std::vector<std::pair<double, double>> spans) {
  std::sort(spans.begin(), spans.end());
  double total = 0, begin = 0, end = 0;
  bool open = false;
  for (const auto& [b, e] : spans) {
    if (open && b <= end) {
      end = std::max(end, e);
      continue;
    }
    if (open) total += end - begin;
    begin = b;
    end = e;
    open = true;
  }
  if (open) total += end - begin;
  return total;
}

std::string Fixed(double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

struct Summary {
  std::map<size_t, nlohmann::json> rows;                                // manifest rows: last record
  std::map<std::pair<std::string, std::string>, nlohmann::json> files;  // plain inputs: last record
  std::vector<std::pair<double, double>> spans;                         // the runs' intervals
  std::set<std::string> digests;
  size_t manifestRows = 0;
  bool haveRowCount = false;
  size_t runs = 0, records = 0, pages = 0, damaged = 0;
  double fileSeconds = 0;
};

void Keep(nlohmann::json* slot, const nlohmann::json& record) {
  if (slot->is_null() || Number(record, "at") >= Number(*slot, "at")) *slot = record;
}

/// Adds one log's records; a run's interval ends with its end record, or
/// with the last file it logged when it was killed.
void AddLog(const std::vector<nlohmann::json>& records, Summary* s) {
  bool inRun = false;
  double begin = 0, end = 0;
  auto close = [&] {
    if (inRun) s->spans.emplace_back(begin, std::max(begin, end));
    inRun = false;
  };
  for (const nlohmann::json& r : records) {
    const std::string event = Text(r, "event");
    if (event == "run") {
      close();
      inRun = true;
      begin = end = Number(r, "at");
      ++s->runs;
      const std::string digest = Text(r, "manifest_digest");
      if (!digest.empty()) s->digests.insert(digest);
      const auto rows = r.find("manifest_rows");
      if (rows != r.end() && rows->is_number_unsigned()) {
        s->manifestRows = std::max(s->manifestRows, rows->get<size_t>());
        s->haveRowCount = true;
      }
    } else if (event == "file") {
      ++s->records;
      const double seconds = Number(r, "seconds");
      s->fileSeconds += seconds;
      end = std::max(end, Number(r, "at") + seconds);
      if (!inRun) s->spans.emplace_back(Number(r, "at"), Number(r, "at") + seconds);  // a plain run's file
      if (Succeeded(r)) s->pages += PagesOf(r);
      if (HasRow(r)) {
        Keep(&s->rows[r["row"].get<size_t>()], r);
      } else {
        Keep(&s->files[{Text(r, "input"), Text(r, "stem")}], r);
      }
    } else if (event == "end") {
      end = std::max(end, Number(r, "at"));
      close();
    }
  }
  close();
}

/// "row 7, line 9: scans/x.png" (or the input alone for a plain run).
std::string RowLabel(const nlohmann::json& r) {
  std::string label;
  if (HasRow(r)) label = "row " + std::to_string(r["row"].get<size_t>());
  const auto line = r.find("line");
  if (line != r.end() && line->is_number_unsigned() && line->get<size_t>() > 0)
    label += ", line " + std::to_string(line->get<size_t>());
  const std::string input = Text(r, "input");
  if (!input.empty()) label += (label.empty() ? "" : ": ") + input;
  return label;
}

}  // namespace

int ReportCommand(const ReportArgs& args) {
  Summary s;
  std::string error;
  for (const std::string& path : args.logs) {
    std::vector<nlohmann::json> records;
    size_t damaged = 0;
    if (!HostReadBatchLog(path, false, &records, &damaged, &error)) {
      CommandError("report: " + error);
      return kExitUsage;
    }
    if (damaged > 0)
      CommandError("report: warning: " + path + ": " + std::to_string(damaged) + " damaged line(s) skipped");
    s.damaged += damaged;
    AddLog(records, &s);
  }
  Manifest manifest;
  if (!args.manifest.empty()) {
    if (!HostReadManifest(args.manifest, &manifest, &error)) {
      CommandError("report: " + error);
      return kExitUsage;
    }
    if (!s.digests.empty() && (s.digests.size() > 1 || *s.digests.begin() != manifest.digest)) {
      CommandError("report: the logs are not of the manifest " + args.manifest +
                   " (it changed since, or they are of another run)");
      return kExitUsage;
    }
    s.manifestRows = manifest.rows.size();
    s.haveRowCount = true;
  } else if (s.digests.size() > 1) {
    CommandError("report: the logs are of " + std::to_string(s.digests.size()) +
                 " different manifests; report each run on its own");
    return kExitUsage;
  }

  // The final record of every row and file, by outcome.
  std::map<std::string, size_t> outcomes;
  std::vector<const nlohmann::json*> failures;
  for (const auto& [index, r] : s.rows) {
    if (s.haveRowCount && index >= s.manifestRows) continue;
    ++outcomes[Text(r, "outcome")];
    if (!Succeeded(r)) failures.push_back(&r);
  }
  for (const auto& [key, r] : s.files) {
    ++outcomes[Text(r, "outcome")];
    if (!Succeeded(r)) failures.push_back(&r);
  }
  std::vector<size_t> missing;
  if (s.haveRowCount)
    for (size_t i = 0; i < s.manifestRows; ++i)
      if (!s.rows.count(i)) missing.push_back(i);
  auto missingLabel = [&](size_t index) {
    std::string label = "row " + std::to_string(index);
    if (index < manifest.rows.size()) {
      const ManifestRow& row = manifest.rows[index];
      label += ", line " + std::to_string(row.line) + (row.input.empty() ? "" : ": " + row.input);
    }
    return label;
  };

  const double busy = UnionSeconds(s.spans);
  const double pagesPerSecond = busy > 0 ? double(s.pages) / busy : 0.0;
  const size_t finalCount = s.rows.size() + s.files.size();
  std::string out;
  out += "daduvara report: " + std::to_string(args.logs.size()) + " log(s), " + std::to_string(s.runs) + " run(s), ";
  out += s.haveRowCount ? std::to_string(s.manifestRows) + " rows\n" : std::to_string(finalCount) + " files\n";
  for (const auto& [outcome, n] : outcomes) out += "  " + outcome + ": " + std::to_string(n) + "\n";
  if (s.haveRowCount) out += "  missing: " + std::to_string(missing.size()) + "\n";
  if (!failures.empty()) {
    out += "failures:\n";
    for (const nlohmann::json* r : failures)
      out += "  " + RowLabel(*r) + ": " + Text(*r, "outcome") + ": " + Text(*r, "reason") + "\n";
  }
  if (!missing.empty()) {
    out += "missing (no record in any log):\n";
    for (size_t index : missing) out += "  " + missingLabel(index) + "\n";
  }
  out += "time: " + Fixed(busy, 1) + " s with a run going (" + Fixed(s.fileSeconds, 1) + " s over the files), " +
         std::to_string(s.pages) + " pages, " + Fixed(pagesPerSecond, 2) + " pages per second\n";
  if (!s.haveRowCount && finalCount == 0) out += "no file records in the logs\n";
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);

  if (!args.json.empty()) {
    nlohmann::json j = {{"logs", args.logs.size()},
                        {"runs", s.runs},
                        {"outcomes", outcomes},
                        {"busy_seconds", busy},
                        {"file_seconds", s.fileSeconds},
                        {"pages", s.pages},
                        {"pages_per_second", pagesPerSecond},
                        {"damaged_lines", s.damaged}};
    if (s.haveRowCount) j["rows"] = s.manifestRows;
    nlohmann::json fails = nlohmann::json::array();
    for (const nlohmann::json* r : failures) {
      nlohmann::json f = {
          {"input", Text(*r, "input")}, {"outcome", Text(*r, "outcome")}, {"reason", Text(*r, "reason")}};
      if (HasRow(*r)) f["row"] = (*r)["row"];
      if (r->contains("line")) f["line"] = (*r)["line"];
      fails.push_back(std::move(f));
    }
    j["failures"] = std::move(fails);
    nlohmann::json miss = nlohmann::json::array();
    for (size_t index : missing) {
      nlohmann::json m = {{"row", index}};
      if (index < manifest.rows.size()) {
        m["line"] = manifest.rows[index].line;
        m["input"] = manifest.rows[index].input;
      }
      miss.push_back(std::move(m));
    }
    j["missing"] = std::move(miss);
    const std::string text = j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    if (args.json == "-") {
      std::fputs(text.c_str(), stdout);
    } else if (!HostWriteTextFile(args.json, text, &error)) {
      CommandError("report: " + error);
      return kExitUsage;
    }
  }
  return failures.empty() && missing.empty() ? kExitOk : kExitFailed;
}
