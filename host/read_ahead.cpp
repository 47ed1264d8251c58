// The next file of a run read while the current one runs (see read_ahead.h).
#include "read_ahead.h"

#include <sys/stat.h>

#include <system_error>
#include <utility>

#include "script/bitmap_data.h"

namespace {

bool SameOptions(const HostLoadOptions& a, const HostLoadOptions& b) {
  return a.dpi == b.dpi && a.format == b.format && a.applyExifOrientation == b.applyExifOrientation &&
         a.maxPixels == b.maxPixels && a.acceptDamaged == b.acceptDamaged && a.estimateBadDpi == b.estimateBadDpi;
}

}  // namespace

bool HostReadAhead::Identity::operator==(const Identity& o) const {
  return device == o.device && inode == o.inode && size == o.size && seconds == o.seconds &&
         nanoseconds == o.nanoseconds;
}

HostReadAhead::Identity HostReadAhead::IdentityOf(const std::string& path) {
  struct stat st {};
  Identity id;
  if (stat(path.c_str(), &st) == 0) id = {st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  return id;
}

void HostReadAhead::Wait() {
  if (thread_.joinable()) thread_.join();
}

void HostReadAhead::SetNext(const std::string& path, const HostLoadOptions& options) {
  next_ = path;
  nextOptions_ = options;
}

void HostReadAhead::Start() {
  Wait();
  path_.clear();
  image_.reset();
  if (next_.empty()) return;
  path_ = std::move(next_);
  next_.clear();
  options_ = nextOptions_;
  options_.quietReadersOnly = true;
  identity_ = IdentityOf(path_);
  error_.clear();
  warning_.clear();
  info_ = HostImageInfo{};
  try {
    thread_ = std::thread([this] { image_ = HostLoadImage(path_, options_, &error_, &warning_, &info_); });
  } catch (const std::system_error&) {  // no thread: the file is read in its turn
    path_.clear();
  }
}

HostBitmap HostReadAhead::Load(const std::string& path, const HostLoadOptions& options, std::string* error,
                               std::string* warning, HostImageInfo* info) {
  Wait();
  // A file the faster readers do not take comes back without an image and
  // without a reason: it is read now.
  const bool ahead = !path_.empty() && path_ == path && SameOptions(options_, options) && (image_ || !error_.empty()) &&
                     IdentityOf(path) == identity_;
  path_.clear();
  if (!ahead) {
    image_.reset();
    return HostLoadImage(path, options, error, warning, info);
  }
  *error = std::move(error_);
  *warning = std::move(warning_);
  if (info) *info = std::move(info_);
  return std::move(image_);
}
