// Replays every input that once crashed a fuzz target
// (tests/regression/inputs/<target>/) and the seed corpora
// (fuzz/corpus/<target>/) through the targets themselves. A fault shows as a
// sanitizer report in the sanitizer build and as an abort of a target's own
// checks (a failed run with pages, pages without "DaduVara:OK") in any build.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_targets.h"

namespace {

namespace fs = std::filesystem;
using Target = int (*)(const uint8_t*, size_t);

std::vector<fs::path> FilesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

size_t Replay(Target target, const fs::path& folder) {
  size_t count = 0;
  for (const fs::path& file : FilesIn(folder)) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(file.string());
    target(bytes.data(), bytes.size());
    ++count;
  }
  return count;
}

struct Case {
  const char* name;
  Target target;
};

class FuzzReplay : public ::testing::TestWithParam<Case> {};

TEST_P(FuzzReplay, FixedCrashesAndSeedsRunCleanly) {
  const fs::path source = DADUVARA_SOURCE_DIR;
  const size_t fixed = Replay(GetParam().target, source / "tests/regression/inputs" / GetParam().name);
  const size_t seeds = Replay(GetParam().target, source / "fuzz/corpus" / GetParam().name);
  EXPECT_GT(seeds, 0u) << "no seed corpus for " << GetParam().name;
  RecordProperty("fixed_inputs", static_cast<int>(fixed));
}

#ifdef DADUVARA_FUZZ_IMAGE_FILE
int ReplayImageFile(const uint8_t* data, size_t size) {
  static const int ready = FuzzImageFileInit(nullptr, nullptr);
  return ready + FuzzImageFileOne(data, size);
}
#endif

const Case kCases[] = {
    {"fuzz_pipeline", FuzzPipelineOne},       {"fuzz_orientation", FuzzOrientationOne},
    {"fuzz_corrections", FuzzCorrectionsOne}, {"fuzz_script", FuzzScriptOne},
#ifdef DADUVARA_FUZZ_IMAGE_FILE
    {"fuzz_image_file", ReplayImageFile},
#endif
};

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
