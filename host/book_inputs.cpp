// The inputs of `correct` (see book_inputs.h).
#include "book_inputs.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

bool ReadableImageName(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  const auto dot = name.find_last_of('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  for (const char* known : {"png", "jpg", "jpeg", "tif", "tiff", "pnm", "ppm", "pgm", "pbm", "bmp", "gif", "webp"})
    if (ext == known) return true;
  return false;
}

/// The entries of folder (images, and sub-folders when recursive) in natural
/// order, each followed by what it holds.
bool Walk(const fs::path& folder, bool recursive, std::vector<std::string>* files, std::string* error) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  if (ec) {
    if (error) *error = "cannot read the folder " + folder.string() + ": " + ec.message();
    return false;
  }
  std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
    return HostNaturalLess(a.path().filename().string(), b.path().filename().string());
  });
  for (const fs::directory_entry& e : entries) {
    const std::string name = e.path().filename().string();
    std::error_code kind;
    if (e.is_directory(kind)) {
      if (recursive && name[0] != '.' && !Walk(e.path(), recursive, files, error)) return false;
    } else if (ReadableImageName(name)) {
      files->push_back(e.path().string());
    }
  }
  return true;
}

}  // namespace

bool HostNaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      // Compare the runs of digits by value: skip leading zeros, then the
      // longer run is the larger number, else the first differing digit.
      size_t ei = i, ej = j;
      while (ei < a.size() && IsDigit(a[ei])) ++ei;
      while (ej < b.size() && IsDigit(b[ej])) ++ej;
      size_t si = i, sj = j;
      while (si + 1 < ei && a[si] == '0') ++si;
      while (sj + 1 < ej && b[sj] == '0') ++sj;
      if (ei - si != ej - sj) return ei - si < ej - sj;
      const int c = a.compare(si, ei - si, b, sj, ej - sj);
      if (c != 0) return c < 0;
      if (ei - i != ej - j) return ei - i < ej - j;  // "01" before "1" only to break the tie
      i = ei;
      j = ej;
      continue;
    }
    const char ca = static_cast<char>(std::tolower(static_cast<unsigned char>(a[i])));
    const char cb = static_cast<char>(std::tolower(static_cast<unsigned char>(b[j])));
    if (ca != cb) return ca < cb;
    ++i;
    ++j;
  }
  if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
  return a < b;
}

bool HostExpandInputs(const std::vector<std::string>& args, bool recursive, std::vector<std::string>* files,
                      std::string* error) {
  for (const std::string& arg : args) {
    std::error_code ec;
    const fs::file_status status = fs::status(arg, ec);
    if (fs::is_directory(status)) {
      std::string folder = arg;
      while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
      const size_t before = files->size();
      if (!Walk(folder, recursive, files, error)) return false;
      // A folder without images stays in the list, so that reading it says so.
      if (files->size() == before) files->push_back(arg);
    } else {
      files->push_back(arg);  // a file, or a missing one: reading it says why
    }
  }
  return true;
}
