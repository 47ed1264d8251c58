// The detector on real book photos and scans, where they are present. The
// cases are the lines of real_data.txt beside this file (file name, dpi,
// expected direction); each file is read as stored (no camera rotation
// applied), with the resolution given there. The test is skipped when none
// of the files is in the real-data folder.
#include <gtest/gtest.h>

#if __has_include("image_io.h")
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "image_io.h"
#include "orientation/orientation.h"
#include "script/bitmap_data.h"

namespace {

struct Case {
  std::string file;
  int32_t dpi = 0;
  int lines = 0;
};

/// The cases of the manifest; comment lines and blank lines are skipped.
std::vector<Case> ReadManifest(const std::string& path) {
  std::vector<Case> cases;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Case c;
    if (fields >> c.file >> c.dpi >> c.lines)
      cases.push_back(c);
    else
      ADD_FAILURE() << path << ": cannot read the line \"" << line << "\"";
  }
  return cases;
}

/// Every regular file under root by its name.
std::map<std::string, std::string> FilesByName(const std::string& root) {
  std::map<std::string, std::string> files;
  std::error_code error;
  if (!std::filesystem::is_directory(root, error)) return files;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file(error)) files.emplace(it->path().filename().string(), it->path().string());
  }
  return files;
}

TEST(OrientationRealData, DirectionOfTheTextLines) {
  const std::vector<Case> cases = ReadManifest(std::string(DADUVARA_SOURCE_DIR) + "/tests/orientation/real_data.txt");
  ASSERT_FALSE(cases.empty());
  const std::map<std::string, std::string> files = FilesByName(DADUVARA_REAL_DATA_DIR);
  int seen = 0;
  for (const Case& c : cases) {
    const auto found = files.find(c.file);
    if (found == files.end()) continue;
    HostLoadOptions options;
    options.dpi = c.dpi;
    options.applyExifOrientation = false;
    std::string error, warning;
    const HostBitmap bitmap = HostLoadImage(found->second, options, &error, &warning);
    ASSERT_TRUE(bitmap) << c.file << ": " << error;
    ASSERT_EQ(bitmap->Stride(), bitmap->Width() * 3) << c.file;
    BccOrientationVotes votes{};
    EXPECT_EQ(BccDetectOrientation(bitmap->Pixels(), bitmap->Width(), bitmap->Height(), 3, c.dpi, &votes), c.lines)
        << c.file << ": " << votes.LinesAcross << " across, " << votes.LinesDown << " down";
    ++seen;
  }
  if (seen == 0) GTEST_SKIP() << "none of the real scans is in " << DADUVARA_REAL_DATA_DIR;
}

}  // namespace
#endif
