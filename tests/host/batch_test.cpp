// Batches end to end with the built command: `correct --manifest` with its
// shards, the batch log, `--resume` (after a finished run, a changed input or
// page, and a run killed in the middle of a file) and `report`.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "host_test_util.h"
#include "image_io.h"

namespace {

using hosttest::ListDir;
using hosttest::ReadFile;
using hosttest::RunHost;
using hosttest::ScratchDir;
using hosttest::WriteFile;

/// Spreads a.png, b.png, c.png (different seeds) and a file that is no image.
void WriteInputs(const ScratchDir& dir) {
  std::string error;
  uint32_t seed = 1;
  for (const char* name : {"a.png", "b.png", "c.png"}) {
    synth::SpreadOptions o;
    o.dpi = 120;
    o.seed = seed++;
    ASSERT_TRUE(HostSaveImage(*hosttest::BitmapOf(synth::MakeSpread(o)), dir / name, &error)) << error;
  }
  WriteFile(dir / "junk.png", "not an image");
}

/// The log's records of one event; file records in row order (files in
/// flight side by side are logged as they end).
std::vector<nlohmann::json> LogRecords(const std::string& path, const std::string& event) {
  std::vector<nlohmann::json> records;
  for (const std::string& line : hosttest::Lines(ReadFile(path))) {
    const nlohmann::json r = nlohmann::json::parse(line, nullptr, false);
    if (r.is_object() && r.contains("event") && r["event"] == event) records.push_back(r);
  }
  std::stable_sort(records.begin(), records.end(), [](const nlohmann::json& a, const nlohmann::json& b) {
    return a.contains("row") && b.contains("row") && a["row"].get<size_t>() < b["row"].get<size_t>();
  });
  return records;
}

/// Modification time of a file in nanoseconds, -1 when it is missing.
int64_t MtimeNs(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

const char* kManifest =
    "input,output,ps\n"
    "a.png,vol1/a,\n"
    "junk.png,,\n"
    "b.png,,0\n"
    "c.png,x,,too many\n"
    "c.png,,\n";

TEST(HostBatch, ManifestRowsRunWithTheirOwnOptionsAndAreLoggedOneByOne) {
  ScratchDir dir;
  WriteInputs(dir);
  WriteFile(dir / "m.csv", kManifest);
  auto r =
      RunHost({"correct", "--manifest", dir / "m.csv", "-o", dir / "out", "--json-log", dir / "log.jsonl"}, dir.Path());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find(dir / "m.csv line 5: malformed: 4 fields where the header has 3"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("junk.png: unreadable: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("2 of 5 files failed"), std::string::npos) << r.err;
  // The stem's folder is made; ps 0 on its row gives one page.
  EXPECT_EQ(ListDir(dir / "out"), (std::vector<std::string>{"b_1.png", "c_1.png", "c_2.png", "vol1"}));
  EXPECT_EQ(ListDir(dir / "out/vol1"), (std::vector<std::string>{"a_1.png", "a_2.png"}));

  // Each page is the one a plain run writes.
  r = RunHost({"correct", dir / "a.png", dir / "c.png", "-o", dir / "plain"}, dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "out/vol1/a_1.png"), ReadFile(dir / "plain/a_1.png"));
  EXPECT_EQ(ReadFile(dir / "out/c_2.png"), ReadFile(dir / "plain/c_2.png"));

  // One run record, one record per row in order, one end record.
  const auto runs = LogRecords(dir / "log.jsonl", "run");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["manifest_rows"], 5);
  EXPECT_EQ(runs[0]["shard"], "0/1");
  EXPECT_EQ(runs[0]["manifest_digest"].get<std::string>().size(), 64u);
  const auto files = LogRecords(dir / "log.jsonl", "file");
  ASSERT_EQ(files.size(), 5u);
  const char* outcomes[] = {"ok", "unreadable", "ok", "malformed", "ok"};
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(files[i]["row"], i);
    EXPECT_EQ(files[i]["line"], i + 2);
    EXPECT_EQ(files[i]["outcome"], outcomes[i]) << files[i].dump();
  }
  EXPECT_EQ(files[0]["stem"], "vol1/a");
  EXPECT_EQ(files[0]["input_bytes"], ReadFile(dir / "a.png").size());
  EXPECT_EQ(files[0]["input_path"], dir / "a.png");
  ASSERT_EQ(files[0]["outputs"].size(), 2u);
  EXPECT_EQ(files[0]["outputs"][1]["size"], ReadFile(dir / "out/vol1/a_2.png").size());
  EXPECT_EQ(files[2]["settings"],
            "or=auto or-fallback=1 upright=-1 sc=1 pc=1 on=1 ps=0 rotate=auto dpi=0 format=input");
  EXPECT_EQ(files[3]["reason"], "4 fields where the header has 3");
  const auto ends = LogRecords(dir / "log.jsonl", "end");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0]["ok"], 3);
  EXPECT_EQ(ends[0]["failed"], 2);
}

TEST(HostBatch, ShardsSplitTheRowsAndTheReportMergesTheirLogs) {
  ScratchDir dir;
  WriteInputs(dir);
  WriteFile(dir / "m.csv", kManifest);
  for (const char* k : {"0", "1"}) {
    RunHost({"correct", "--manifest", dir / "m.csv", "-o", dir / "out", "--shard", std::string(k) + "/2", "--json-log",
             dir / ("log-" + std::string(k) + ".jsonl")},
            dir.Path());
  }
  // Rows 0, 2, 4 in shard 0; 1 and 3 in shard 1.
  std::vector<size_t> rows[2];
  for (size_t k = 0; k < 2; ++k)
    for (const auto& f : LogRecords(dir / ("log-" + std::to_string(k) + ".jsonl"), "file"))
      rows[k].push_back(f["row"].get<size_t>());
  EXPECT_EQ(rows[0], (std::vector<size_t>{0, 2, 4}));
  EXPECT_EQ(rows[1], (std::vector<size_t>{1, 3}));

  auto r = RunHost({"report", dir / "log-0.jsonl", dir / "log-1.jsonl", "--json", dir / "summary.json"}, dir.Path());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("5 rows"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  ok: 3\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  missing: 0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("row 1, line 3: " + dir / "junk.png: unreadable: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("row 3, line 5: " + dir / "c.png: malformed: 4 fields"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" pages per second"), std::string::npos) << r.out;
  const nlohmann::json summary = nlohmann::json::parse(ReadFile(dir / "summary.json"));
  EXPECT_EQ(summary["rows"], 5);
  EXPECT_EQ(summary["pages"], 5);
  ASSERT_EQ(summary["failures"].size(), 2u);
  EXPECT_EQ(summary["failures"][0]["row"], 1);
  EXPECT_EQ(summary["failures"][1]["row"], 3);
  EXPECT_GT(summary["pages_per_second"].get<double>(), 0.0);

  // One shard's log alone: the other shard's rows are missing, named from the manifest.
  r = RunHost({"report", dir / "log-0.jsonl", "--manifest", dir / "m.csv", "--json", "-"}, dir.Path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("  missing: 2\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  row 1, line 3: " + dir / "junk.png\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  row 3, line 5: " + dir / "c.png\n"), std::string::npos) << r.out;

  // Every row OK: status 0. A manifest that is not the logs' one is refused.
  WriteFile(dir / "good.csv", "input\na.png\nb.png\n");
  r = RunHost({"correct", "--manifest", dir / "good.csv", "-o", dir / "good", "--json-log", dir / "good.jsonl"},
              dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  r = RunHost({"report", dir / "good.jsonl"}, dir.Path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  r = RunHost({"report", dir / "good.jsonl", "--manifest", dir / "m.csv"}, dir.Path());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("the logs are not of the manifest"), std::string::npos) << r.err;
  r = RunHost({"report", dir / "good.jsonl", dir / "log-0.jsonl"}, dir.Path());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("2 different manifests"), std::string::npos) << r.err;
}

TEST(HostBatch, ResumeRedoesOnlyWhatIsNotFinished) {
  ScratchDir dir;
  WriteInputs(dir);
  WriteFile(dir / "m.csv", "input\na.png\nb.png\nc.png\njunk.png\n");
  const std::vector<std::string> run = {"correct",    "--manifest",      dir / "m.csv", "-o",      dir / "out",
                                        "--json-log", dir / "log.jsonl", "--resume",    "--verify"};
  auto r = RunHost(run, dir.Path());
  ASSERT_EQ(r.status, 1) << r.err;
  const int64_t a1 = MtimeNs(dir / "out/a_1.png"), b1 = MtimeNs(dir / "out/b_1.png"), c1 = MtimeNs(dir / "out/c_1.png");
  const std::string b2 = ReadFile(dir / "out/b_2.png");

  // A finished file whose input was copied anew (same bytes, new time) stays
  // finished under --verify; a missing page and a repaired input are done
  // again, and the page still there is left as it is.
  WriteFile(dir / "c.png", ReadFile(dir / "c.png"));
  std::remove((dir / "out/b_2.png").c_str());
  WriteFile(dir / "junk.png", ReadFile(dir / "a.png"));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  r = RunHost(run, dir.Path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("b.png: done again: its page " + dir / "out/b_2.png is missing"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("2 of 4 files finished earlier, skipped"), std::string::npos) << r.err;
  EXPECT_EQ(MtimeNs(dir / "out/a_1.png"), a1);
  EXPECT_EQ(MtimeNs(dir / "out/c_1.png"), c1);
  EXPECT_EQ(MtimeNs(dir / "out/b_1.png"), b1);
  EXPECT_EQ(ReadFile(dir / "out/b_2.png"), b2);
  EXPECT_EQ(ReadFile(dir / "out/junk_1.png"), ReadFile(dir / "out/a_1.png"));

  // Other settings: done again (its pages replaced only with --overwrite);
  // then nothing is left to do.
  auto other = run;
  other.insert(other.end(), {"--sc", "0"});
  r = RunHost(other, dir.Path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("a.png: done again: finished with other settings"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("a_1.png exists (--overwrite replaces it)"), std::string::npos) << r.err;
  EXPECT_EQ(MtimeNs(dir / "out/a_1.png"), a1);
  other.push_back("--overwrite");
  r = RunHost(other, dir.Path());
  EXPECT_EQ(r.status, 0) << r.err;
  r = RunHost(other, dir.Path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("4 of 4 files finished earlier, skipped"), std::string::npos) << r.err;
  // Without --verify a new time is a change.
  WriteFile(dir / "c.png", ReadFile(dir / "c.png"));
  other.erase(std::find(other.begin(), other.end(), "--verify"));
  r = RunHost(other, dir.Path());
  EXPECT_NE(r.err.find("c.png: done again: the input changed since it was finished (size or time)"), std::string::npos)
      << r.err;
  r = RunHost({"report", dir / "log.jsonl"}, dir.Path());
  EXPECT_EQ(r.status, 0) << r.out;  // the last record of each row counts
}

TEST(HostBatch, ARunKilledInTheMiddleResumesWithoutRewritingFinishedPages) {
  ScratchDir dir;
  std::string error;
  // Enough files that the run cannot end between the first one logged and
  // the kill, however the machine is loaded.
  constexpr uint32_t kFiles = 12;
  std::string manifest = "input\n";
  for (uint32_t i = 0; i < kFiles; ++i) {
    synth::SpreadOptions o;
    o.dpi = 150;
    o.seed = 10 + i;
    const std::string name = "s" + std::to_string(i) + ".png";
    ASSERT_TRUE(HostSaveImage(*hosttest::BitmapOf(synth::MakeSpread(o)), dir / name, &error)) << error;
    manifest += name + "\n";
  }
  WriteFile(dir / "m.csv", manifest);
  // --overwrite: a page written just before the kill, whose record was not,
  // is replaced.
  const std::vector<std::string> args = {"correct",    "--manifest",      dir / "m.csv", "-o",          dir / "out",
                                         "--json-log", dir / "log.jsonl", "--resume",    "--overwrite", "-j",
                                         "2"};
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);  // killed with its workers, as a cluster's time limit does
    freopen("/dev/null", "w", stderr);
    hosttest::ExecHost(args);
  }
  ASSERT_GT(pid, 0);
  setpgid(pid, pid);
  // Killed as soon as the first file is logged: others are in flight.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  while (LogRecords(dir / "log.jsonl", "file").empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  kill(-pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  const auto before = LogRecords(dir / "log.jsonl", "file");
  ASSERT_GE(before.size(), 1u);
  ASSERT_LT(before.size(), kFiles) << "the run ended before it could be killed";
  // What a kill during a write leaves: a temporary page and a cut record.
  WriteFile(dir / "out/.s5_1.png.Ab12Cd", "half a page");
  WriteFile(dir / "out/.other_1.png.Ab12Cd", "not ours");
  {
    std::ofstream log(dir / "log.jsonl", std::ios::app);
    log << "{\"event\": \"file\", \"input\": ";
  }
  std::vector<int64_t> finished;
  for (const auto& f : before) finished.push_back(MtimeNs(f["outputs"][0]["path"]));

  auto r = RunHost(args, dir.Path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("1 damaged line(s) skipped"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("unfinished page file(s) of a killed run removed"), std::string::npos) << r.err;
  for (size_t i = 0; i < before.size(); ++i)
    EXPECT_EQ(MtimeNs(before[i]["outputs"][0]["path"]), finished[i]) << before[i]["input"];
  EXPECT_EQ(LogRecords(dir / "log.jsonl", "file").size(), kFiles);  // each file logged once

  // The pages are those of one uninterrupted run.
  r = RunHost({"correct", "--manifest", dir / "m.csv", "-o", dir / "whole"}, dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> pages = ListDir(dir / "whole");
  EXPECT_EQ(pages.size(), 2 * kFiles);
  std::vector<std::string> resumed = ListDir(dir / "out");
  resumed.erase(std::remove(resumed.begin(), resumed.end(), "log.jsonl"), resumed.end());
  pages.insert(pages.begin(), ".other_1.png.Ab12Cd");  // another's file is left alone
  EXPECT_EQ(resumed, pages);
  for (const std::string& page : ListDir(dir / "whole"))
    EXPECT_EQ(ReadFile(dir / ("out/" + page)), ReadFile(dir / ("whole/" + page))) << page;
  r = RunHost({"report", dir / "log.jsonl"}, dir.Path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("2 run(s), " + std::to_string(kFiles) + " rows"), std::string::npos) << r.out;
}

TEST(HostBatch, UsageErrors) {
  ScratchDir dir;
  WriteFile(dir / "m.csv", "input\na.png\n");
  const std::string m = dir / "m.csv", o = dir / "out";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"correct", "-o", o}, 2, "give input files or --manifest FILE"},
      {{"correct", dir / "a.png", "--manifest", m, "-o", o}, 2, "give input files or --manifest FILE"},
      {{"correct", "--manifest", m, "-o", o, "--resume"}, 2, "--resume needs the log: --json-log FILE"},
      {{"correct", "--manifest", m, "-o", o, "--verify"}, 2, "--verify needs the log"},
      {{"correct", "--manifest", m, "-o", o, "--shard", "2/2"}, 2, "give K/N with 0 <= K < N"},
      {{"correct", "--manifest", dir / "none.csv", "-o", o}, 1, "cannot be read"},
      {{"correct", "--manifest", m, "-o", o, "--json-log", dir.Path()}, 1, "cannot open the log"},
      {{"correct", "--manifest", m, "-o", o, "--json-log", dir / "l", "--resume", "--pdf", dir / "b.pdf"},
       2,
       "do not go with --shard or --resume"},
      {{"correct", "--manifest", m, "-o", o, "--number"}, 2, "--number does not go with --manifest"},
      {{"report", dir / "none.jsonl"}, 2, "cannot be read"},
  };
  for (const Case& c : cases) {
    const auto r = RunHost(c.args, dir.Path());
    EXPECT_EQ(r.status, c.status) << c.message << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

}  // namespace
