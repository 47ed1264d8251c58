// Image files of the stand-alone host, through Leptonica.
//
//   HostLoadImage        a file -> a new BitmapData (format 3, or 5 for grey)
//   HostSaveImage        a BitmapData -> a file, format from the extension
//   HostPrepareImage     the first half of a save: the bytes in a temporary
//                        file beside the target (HostPendingFile)
//   HostPendingFile      commits (renames) or discards such a temporary file
//   HostImageExtension   the extension of the chosen output type, for names
//
// Method. Reading goes by the file's contents, not its name: any file that
// Leptonica reads (PNG, JPEG, TIFF, PNM and more) is accepted and converted to
// 24-bit colour (alpha blended onto white) or to 8-bit grey with the luma of
// the analysis. JPEG data with decoding warnings (a truncated or damaged
// stream) is refused, not padded. Writing goes by the extension; the
// resolution travels with the image. A file is never left half written: the
// bytes go to a temporary file in the target's folder, which is renamed over
// the target only when it is complete.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

class BitmapData;

/// Deletes a bitmap with its own release (global memory).
struct HostBitmapDeleter {
  void operator()(BitmapData* bitmap) const;
};
using HostBitmap = std::unique_ptr<BitmapData, HostBitmapDeleter>;

/// Taken by everything that writes to standard error while an image file is
/// read or written (the image libraries' own messages are silenced then).
std::mutex& HostStderrMutex();

/// Resolution given to files that store none.
constexpr int32_t kHostDefaultDpi = 300;
/// Largest resolution a load option may set.
constexpr int32_t kHostMaxDpi = 1000000;
/// Quality of the JPEG files the host writes.
constexpr int kHostJpegQuality = 92;

enum class HostPixelFormat { Rgb, Gray };

struct HostLoadOptions {
  int32_t dpi = 0;                            ///< 0: the file's own (300 when it has none)
  HostPixelFormat format = HostPixelFormat::Rgb;  ///< Rgb: format 3; Gray: format 5
};

/// Reads path into a new bitmap: format 3 (stride 3 * width) or 5 (stride
/// width). Returns null with a one-line reason in *error on failure. When the
/// file stores no resolution and options.dpi is 0, the bitmap gets 300 dpi and
/// *warning says so (otherwise *warning is cleared).
HostBitmap HostLoadImage(const std::string& path, const HostLoadOptions& options, std::string* error,
                         std::string* warning);

/// A temporary file beside its target, complete and waiting to be renamed.
/// Discarded (removed) on destruction unless committed.
class HostPendingFile {
 public:
  HostPendingFile() = default;
  HostPendingFile(std::string temp, std::string target) : temp_(std::move(temp)), target_(std::move(target)) {}
  ~HostPendingFile() { Discard(); }
  HostPendingFile(HostPendingFile&& other) noexcept;
  HostPendingFile& operator=(HostPendingFile&& other) noexcept;
  HostPendingFile(const HostPendingFile&) = delete;
  HostPendingFile& operator=(const HostPendingFile&) = delete;

  /// Renames the temporary file to the target. False (with *error) on failure;
  /// the temporary file is then removed.
  bool Commit(std::string* error);
  /// Removes the temporary file, if there still is one.
  void Discard();
  const std::string& Target() const { return target_; }

 private:
  std::string temp_;
  std::string target_;
};

/// Writes image to a temporary file beside path in the format of path's
/// extension (.png, .tif/.tiff, .jpg/.jpeg, .pnm/.ppm/.pgm), with its
/// resolution. Only formats 3 and 5 can be written; .pgm takes grey images
/// only, .ppm writes grey images as colour. False with a one-line reason on
/// failure (nothing is left behind then).
bool HostPrepareImage(const BitmapData& image, const std::string& path, HostPendingFile* pending,
                      std::string* error);

/// HostPrepareImage followed by Commit.
bool HostSaveImage(const BitmapData& image, const std::string& path, std::string* error);

/// True when path's extension names a type that HostSaveImage writes.
bool HostIsImageExtension(const std::string& path);

/// Checks that files can be created in folder (creating it and its parents
/// when it is missing). False with a one-line reason otherwise.
bool HostCheckOutputFolder(const std::string& folder, std::string* error);

/// Writes text to path through a temporary file and a rename.
bool HostWriteTextFile(const std::string& path, const std::string& text, std::string* error);
