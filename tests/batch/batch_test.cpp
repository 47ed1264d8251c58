// The long batch through the built daduvara command: one process corrects
// the same spread a few hundred times and then a mixed list of inputs
// (refused, failing, cancelled at each progress point, script errors, an
// unreadable file) several times. Its resident memory after the first runs
// stays flat, and in the sanitizer build LeakSanitizer finds nothing at its
// exit (the command then exits non-zero).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "host/host_test_util.h"
#include "image_io.h"
#include "synth/synth.h"

#if defined(__SANITIZE_ADDRESS__)
#define DADUVARA_BATCH_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DADUVARA_BATCH_SANITIZED 1
#endif
#endif

namespace {

using hosttest::ScratchDir;

#ifdef DADUVARA_BATCH_SANITIZED
// The sanitizers keep freed memory in quarantine, so resident memory says
// nothing there; LeakSanitizer checks the process at its exit instead.
constexpr int kRuns = 12;
constexpr int kRounds = 2;
constexpr bool kCheckMemory = false;
#else
constexpr int kRuns = 150;
constexpr int kRounds = 3;
constexpr bool kCheckMemory = true;
#endif

/// Resident memory may grow by this much after the first runs (the
/// allocator's own slack); a page kept per run would add megabytes each time.
constexpr long kAllowedGrowthKb = 8 * 1024;

void Save(const synth::Image& image, const std::string& path) {
  std::string error;
  ASSERT_TRUE(HostSaveImage(*hosttest::BitmapOf(image), path, &error)) << error;
}

/// The inputs of batch.lua: a small turned spread at 75 dpi and the rest.
void WriteInputs(const ScratchDir& dir) {
  synth::SpreadOptions o;
  o.dpi = 75;
  o.canvas_long_in = 14.0;
  o.canvas_short_in = 10.0;
  o.cover_in = 0.15;  // the boards beside the pages let the outline model succeed
  Save(synth::MakeSpread(o), dir / "spread.png");
  o.orientation = 0;
  Save(synth::MakeSpread(o), dir / "upright.png");
  synth::SpreadOptions g;
  g.dpi = 75;
  g.canvas_long_in = 14.0;
  g.canvas_short_in = 10.0;
  g.channels = 1;
  Save(synth::MakeSpread(g), dir / "grey.png");
  Save(synth::MakeUniform(40, 40, 200, 75), dir / "tiny.png");
  Save(synth::MakeUniform(600, 450, 200, 75), dir / "blank.png");
  Save(synth::MakeNoise(600, 450, 5, 75), dir / "noise.png");
  Save(synth::MakeUniform(600, 450, 0, 75), dir / "black.png");
  Save(synth::MakeUniform(600, 450, 255, 75), dir / "white.png");
  const std::string bytes = hosttest::ReadFile(dir / "spread.png");
  hosttest::WriteFile(dir / "cut.png", bytes.substr(0, bytes.size() / 2));
}

struct BatchOutput {
  std::vector<std::pair<std::string, long>> rss;  ///< label -> kB, in order
  std::map<std::string, int> counts;
  std::map<std::string, std::string> jobs;  ///< mixed job -> its outcomes in the first round
};

int EnvOr(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

BatchOutput Parse(const std::string& out) {
  BatchOutput b;
  for (const std::string& line : hosttest::Lines(out)) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (words.size() >= 3 && words[0] == "rss") {
      std::string label = words[1];
      for (size_t i = 2; i + 1 < words.size(); ++i) label += " " + words[i];
      b.rss.emplace_back(label, std::stol(words.back()));
    } else if (words.size() >= 2 && words[0] == "job") {
      const size_t colon = line.find(": ");
      if (colon != std::string::npos) b.jobs[line.substr(4, colon - 4)] = line.substr(colon + 2);
    } else if (words.size() == 3 && words[0] == "count") {
      b.counts[words[1]] = std::stoi(words[2]);
    }
  }
  return b;
}

TEST(LongBatch, MemoryStaysFlatAndEveryOutcomeIsTheExpectedOne) {
  ScratchDir dir;
  WriteInputs(dir);
  // DADUVARA_BATCH_RUNS and DADUVARA_BATCH_ROUNDS change the length.
  const int runs = EnvOr("DADUVARA_BATCH_RUNS", kRuns), rounds = EnvOr("DADUVARA_BATCH_ROUNDS", kRounds);
  const auto r = hosttest::RunHost({"run", std::string(DADUVARA_SOURCE_DIR) + "/tests/batch/batch.lua", dir.Path(),
                                    std::to_string(runs), std::to_string(rounds)},
                                   dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  const BatchOutput b = Parse(r.out);

  // Every run of the same spread succeeds; each job of the mixed list ends
  // the way it should, every round.
  std::map<std::string, int> c = b.counts;
  EXPECT_GE(c["DaduVara:OK"], runs) << r.out;
  const std::map<std::string, std::string> expected = {
      {"turned, no split", "DaduVara:OK"},
      {"upright", "DaduVara:OK"},
      {"detected", "DaduVara:OK"},
      {"transposed", "DaduVara:OK"},
      {"grey", "DaduVara:FALSE"},
      {"tiny", "DaduVara:FALSE"},
      {"resolution", "DaduVara:FALSE"},
      {"blank", "DaduVara:FAIL"},
      {"noise", "DaduVara:OK"},
      {"black", "DaduVara:OK"},
      {"white", "DaduVara:OK"},
      {"no image", "DaduVara:FALSE"},
      {"bad option", "error"},
      {"bad image", "error"},
      {"deleted", "DaduVara:FALSE"},
      {"cancelled", "DaduVara:FALSE DaduVara:FALSE DaduVara:FALSE DaduVara:FALSE"},
      {"failing CallBack", "DaduVara:OK"},
      {"unreadable", "unreadable"},
  };
  EXPECT_EQ(b.jobs, expected) << r.out;
  EXPECT_EQ(c["error"], 2 * rounds) << r.out;
  EXPECT_EQ(c["unreadable"], rounds) << r.out;
  EXPECT_EQ(c["none"], 0) << r.out;

  ASSERT_FALSE(b.rss.empty()) << r.out;
  std::string figures;
  for (const auto& [label, kb] : b.rss) figures += label + "=" + std::to_string(kb) + "kB ";
  RecordProperty("rss", figures);
  if (!kCheckMemory || runs < 50) return;
  // After the first runs nothing grows beyond the allocator's slack: the
  // repeated spread against its 25th run, the mixed rounds against the first.
  long base = -1, mixedBase = -1;
  for (const auto& [label, kb] : b.rss) {
    if (label == "25") base = kb;
    if (label == "mixed 1") mixedBase = kb;
    const bool mixedPhase = label.rfind("mixed", 0) == 0 || label == "end";
    const long reference = mixedPhase ? mixedBase : base;
    if (reference > 0) {
      EXPECT_LE(kb - reference, kAllowedGrowthKb) << label << ": " << figures;
    }
  }
  EXPECT_GT(base, 0) << figures;
  EXPECT_GT(mixedBase, 0) << figures;
}

}  // namespace
