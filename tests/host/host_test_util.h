// Helpers of the host tests: a scratch folder, small bitmaps, and running the
// built daduvara command.
#pragma once

#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "image_io.h"
#include "script/bitmap_data.h"
#include "synth/synth.h"

namespace hosttest {

/// A fresh folder, removed with everything in it at the end of the test.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "daduvara-host-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    path_ = mkdtemp(name.data()) ? name.data() : "";
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

/// The names in a folder, sorted.
inline std::vector<std::string> ListDir(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

/// A format-3 (or, with channels 1, format-5) bitmap of a synth image.
inline HostBitmap BitmapOf(const synth::Image& im) {
  HostBitmap b(BitmapData::New());
  const uint32_t stride = im.width * im.channels;
  uint8_t* px = BitmapPixelsAlloc(size_t{stride} * im.height);
  std::copy(im.pixels.begin(), im.pixels.end(), px);
  b->Set(px, im.width, im.height, stride, static_cast<uint32_t>(im.dpi), im.channels == 3 ? 3 : 5, 0, nullptr);
  return b;
}

/// A small picture with distinct pixels: (x * 7 + y, x * 3, 255 - y) etc.
inline synth::Image Pattern(uint32_t w, uint32_t h, int32_t dpi, uint8_t channels = 3) {
  synth::Image im;
  im.width = w;
  im.height = h;
  im.dpi = dpi;
  im.channels = channels;
  im.pixels.resize(size_t{w} * h * channels);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (uint32_t c = 0; c < channels; ++c)
        im.pixels[(size_t{y} * w + x) * channels + c] = static_cast<uint8_t>(x * (7 + c) + y * (3 + 5 * c) + 11 * c);
  return im;
}

/// A turned-book spread small enough for the sanitizer build.
inline synth::Image SmallSpread(int orientation = 1) {
  synth::SpreadOptions o;
  o.dpi = 150;
  o.orientation = orientation;
  return synth::MakeSpread(o);
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

struct ProcessResult {
  int status = -1;  ///< exit status, or -1 when the process did not exit normally
  std::string out;
  std::string err;
};

/// In a child process: replaces it with the built daduvara run with args (its
/// module found next to it); exits 127 when that cannot be done.
[[noreturn]] inline void ExecHost(const std::vector<std::string>& args) {
  std::vector<std::string> all{DADUVARA_HOST_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(DADUVARA_HOST_PATH, argv.data());
  _exit(127);
}

/// Runs the built daduvara with args (its module found next to it).
inline ProcessResult RunHost(const std::vector<std::string>& args, const std::string& scratch) {
  ProcessResult r;
  const std::string outPath = scratch + "/.stdout", errPath = scratch + "/.stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(o, STDOUT_FILENO);
    dup2(e, STDERR_FILENO);
    ExecHost(args);
  }
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  r.out = ReadFile(outPath);
  r.err = ReadFile(errPath);
  std::remove(outPath.c_str());
  std::remove(errPath.c_str());
  return r;
}

/// The lines of a text, without their ends.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace hosttest
