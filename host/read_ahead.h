// The next file of a run read while the current one runs.
//
//   HostReadAhead   SetNext names the file to read next, Start reads it on a
//                   thread of its own, Load gives the image of a file: the
//                   one read ahead when it is that file, read with the same
//                   options and unchanged since, else read now
//
// Method. Only files that the faster readers take are read ahead
// (HostLoadOptions::quietReadersOnly): they print nothing, so the read holds
// no lock on standard error and the run's report and progress are not held
// up by it. A file changed (another inode, size or modification time) since
// it was read is read again. One read at a time: Start and Load first wait
// for the read before.
#pragma once

#include <string>
#include <thread>

#include "image_io.h"

class HostReadAhead {
 public:
  HostReadAhead() = default;
  HostReadAhead(const HostReadAhead&) = delete;
  HostReadAhead& operator=(const HostReadAhead&) = delete;
  ~HostReadAhead() { Wait(); }

  /// The file that Start reads (empty: none), with the options Load will be given.
  void SetNext(const std::string& path, const HostLoadOptions& options);
  /// Reads the file set with SetNext on its own thread (nothing when none
  /// was set since the last Start).
  void Start();
  /// What HostLoadImage gives for path and options (see the top).
  HostBitmap Load(const std::string& path, const HostLoadOptions& options, std::string* error, std::string* warning,
                  HostImageInfo* info);
  /// Waits for the read ahead to end.
  void Wait();

 private:
  /// A file as stat() sees it: the same file, unchanged.
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    long seconds = 0;
    long nanoseconds = 0;
    bool operator==(const Identity& o) const;
  };
  static Identity IdentityOf(const std::string& path);

  std::string next_;
  HostLoadOptions nextOptions_;
  std::thread thread_;
  std::string path_;  ///< the file read ahead (empty: none)
  HostLoadOptions options_;
  Identity identity_;
  HostBitmap image_;
  std::string error_, warning_;
  HostImageInfo info_;
};
