// The progress display of `daduvara correct` (see progress.h).
#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

#include "image_io.h"

namespace {

// The filled part is percent_ * 24 / 100 rounded down: 50 gives 12 cells and 99 gives 23, so the
// bar is full only at 100.
constexpr int kBarCells = 24;

size_t TerminalColumns(FILE* out) {
  winsize size{};
  // A failed call, or a reported width under 20 such as 0, falls back to 80 columns.
  if (ioctl(fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col >= 20) return size.ws_col;
  return 80;
}

}  // namespace

ProgressDisplay::ProgressDisplay(FILE* out, bool terminal, size_t total)
    : out_(out), terminal_(terminal), total_(total) {}

ProgressDisplay::~ProgressDisplay() { Close(); }

void ProgressDisplay::BeginFile(size_t index, const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Each method that takes both locks takes mutex_ first and this one second; the reverse order in
  // one of them could deadlock.
  std::lock_guard<std::mutex> out(HostStderrMutex());
  index_ = index;
  name_ = name;
  percent_ = 0;
  active_ = true;
  DrawLocked();
}

void ProgressDisplay::Progress(int percent) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::lock_guard<std::mutex> out(HostStderrMutex());
  percent_ = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
  DrawLocked();
}

void ProgressDisplay::EndFile() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::lock_guard<std::mutex> out(HostStderrMutex());
  active_ = false;
  ++done_;
  DrawLocked();
}

void ProgressDisplay::Line(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::lock_guard<std::mutex> out(HostStderrMutex());
  // The bar must go before the text is printed, or the text would continue on the bar's row.
  // Without a terminal nothing is erased or drawn and only the text comes out.
  ClearLocked();
  std::fprintf(out_, "%s\n", text.c_str());
  DrawLocked();
}

void ProgressDisplay::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::lock_guard<std::mutex> out(HostStderrMutex());
  ClearLocked();
  // From here DrawLocked returns at once, so later calls cannot bring the bar back, while Line
  // still prints. The destructor's second Close finds drawn_ false and erases nothing.
  terminal_ = false;
}

void ProgressDisplay::ClearLocked() {
  if (drawn_) std::fputs("\r\x1b[K", out_);
  drawn_ = false;
  std::fflush(out_);
}

void ProgressDisplay::DrawLocked() {
  if (!terminal_) return;
  std::string line = "daduvara " + std::to_string(done_) + "/" + std::to_string(total_) + " done";
  if (active_) {
    const int filled = percent_ * kBarCells / 100;
    line += "  [" + std::string(size_t(filled), '#') + std::string(size_t(kBarCells - filled), '.') + "] ";
    const std::string pc = std::to_string(percent_) + "%";
    line += std::string(4 - (pc.size() < 4 ? pc.size() : 4), ' ') + pc;
    line += "  file " + std::to_string(index_ + 1) + ": ";
    // One column stays free so that the line does not wrap: the carriage return and erase reach
    // one row only.
    const size_t room = TerminalColumns(out_) - 1;
    const size_t left = line.size() < room ? room - line.size() : 0;
    std::string name = name_;
    // The end of the name is kept: with left at 10, a 15-byte name becomes "..." and its last 7
    // bytes. With 3 or less no name is shown.
    if (name.size() > left) name = left > 3 ? "..." + name.substr(name.size() - (left - 3)) : "";
    line += name;
  }
  std::fputs("\r\x1b[K", out_);
  std::fputs(line.c_str(), out_);
  std::fflush(out_);
  drawn_ = true;
}

int ProgressOfStatus(const std::string& status) {
  static const std::string prefix = "DaduVara:%";
  if (status.compare(0, prefix.size(), prefix) != 0 || status.size() == prefix.size()) return -1;
  int value = 0;
  for (size_t i = prefix.size(); i < status.size(); ++i) {
    const char c = status[i];
    // Testing value before it grows bounds the result at 10009, so no digit string overflows the
    // int. Values over 100 are returned as they are; Progress clamps them.
    if (c < '0' || c > '9' || value > 1000) return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}
