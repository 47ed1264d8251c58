// The progress display of `daduvara correct` on standard error.
//
// On a terminal: one bar line, redrawn in place, showing the files done out of
// the total, the file in work and its progress per cent; lines printed through
// Line appear above the bar. Elsewhere (a pipe, a file): no bar, only the
// lines. Line may be called from another thread (the verbose stdout relay).
#pragma once

#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>

class ProgressDisplay {
 public:
  ProgressDisplay(FILE* out, bool terminal, size_t total);
  ~ProgressDisplay();
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  /// A file starts: index counts from 0.
  void BeginFile(size_t index, const std::string& name);
  /// Progress per cent of the file in work (0..100).
  void Progress(int percent);
  /// The file in work has ended (counts as done).
  void EndFile();
  /// A whole line (without its end of line), above the bar.
  void Line(const std::string& text);
  /// Removes the bar.
  void Close();

  bool Terminal() const { return terminal_; }

 private:
  void DrawLocked();
  void ClearLocked();

  FILE* out_;
  bool terminal_;
  size_t total_;
  size_t done_ = 0;
  size_t index_ = 0;
  std::string name_;
  int percent_ = 0;
  bool active_ = false;  // a file is in work
  bool drawn_ = false;   // the bar is on the screen
  std::mutex mutex_;
};

/// The progress value of a status string "DaduVara:%N", or -1.
int ProgressOfStatus(const std::string& status);
