// Image files of the stand-alone host, through Leptonica.
//
//   HostLoadImage        a file -> a new BitmapData (format 3, or 5 for grey),
//                        with what the file said about itself (HostImageInfo)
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
// stream) is refused, not padded. A JPEG file's EXIF orientation is applied,
// so that the bitmap stands as a viewer shows the photograph. The resolution
// is the file's own: the JFIF, PNG, TIFF or PNM header's, else the EXIF
// one; a camera's 72 dpi (an EXIF resolution of 72 in a file that names its
// camera) is no scan resolution and counts as none. Writing goes by the
// extension; the resolution travels with the image unless the caller says
// it was not known. A file is never left half written: the
// bytes go to a temporary file in the target's folder, which is renamed over
// the target only when it is complete.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class BitmapData;
struct Pix;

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

/// The pixel budget: files whose header states more pixels are not decoded.
constexpr uint64_t kHostDefaultMaxPixels = 300000000;

struct HostLoadOptions {
  int32_t dpi = 0;                                ///< 0: the file's own (300 when it has none)
  HostPixelFormat format = HostPixelFormat::Rgb;  ///< Rgb: format 3; Gray: format 5
  bool applyExifOrientation = true;               ///< false: the pixels as stored, the camera's turn ignored
  uint64_t maxPixels = kHostDefaultMaxPixels;     ///< the pixel budget; 0 for none
  bool acceptDamaged = false;                     ///< read files whose decoder reports damage, as far as it gets
  /// Only files that the faster readers take (image_readers.h), which print
  /// nothing and so hold no lock on standard error: any other file is not
  /// read, and HostLoadImage returns null with *error empty. For reading
  /// beside a run that reports on standard error.
  bool quietReadersOnly = false;
  /// For the restoration: a resolution the file states outside 75 to
  /// 19199 dpi (a placeholder such as 1 or 72 dpi on a photograph, or a
  /// small picture's own) is replaced by HostEstimatedDpi, with a warning;
  /// it is not written into the pages.
  bool estimateBadDpi = false;
};

/// The resolution a picture of a book has when its longer side spans about
/// 12 inches (an open book, or a page with its surroundings), within 75 to
/// 600 dpi.
int32_t HostEstimatedDpi(uint32_t width, uint32_t height);

/// "300 MP", "1.5 MP", "12000 pixels": a pixel count for messages.
std::string HostPixelCountText(uint64_t pixels);

/// Parses a pixel count as given on the command line: digits with an
/// optional K, M or G (thousand, million, billion; 300M). False when text is
/// not such a count.
bool HostParsePixelCount(const std::string& text, uint64_t* pixels);

/// About how many bytes `correct` needs for an image of width x height
/// pixels at its peak: the decoded file, its 24-bit bitmap, the module's
/// working images and the pages.
uint64_t HostMemoryEstimate(uint64_t width, uint64_t height);

/// What the pixels of a file are, whatever format they were loaded in.
enum class HostImageKind { Colour, Grey, Bitonal };

/// Where the resolution of a loaded bitmap came from.
enum class HostDpiSource {
  Option,   ///< HostLoadOptions::dpi
  File,     ///< the file's own statement (HostImageInfo::fileDpi)
  Default,  ///< neither (or one the restoration cannot take, estimated instead): not to be written out
};

/// What a file said about itself, filled by HostLoadImage.
struct HostImageInfo {
  std::string type;  ///< "png", "jpg", "tif", "pnm", or "" for another type
  HostImageKind kind = HostImageKind::Colour;
  int32_t fileDpi = 0;    ///< the resolution the file states, 0 for none
  std::string dpiOrigin;  ///< where fileDpi was read: "EXIF", "JFIF", "PNG", ...
  HostDpiSource dpiSource = HostDpiSource::Default;
  int32_t exifOrientation = 0;    ///< the EXIF orientation (2..8) applied on reading, else 0
  bool cameraDpiIgnored = false;  ///< an EXIF 72 dpi of a camera was taken as none
  bool dpiEstimated = false;      ///< the stated resolution was outside the range, estimated instead
};

/// Reads path into a new bitmap: format 3 (stride 3 * width) or 5 (stride
/// width). Returns null with a one-line reason in *error on failure. When the
/// file stores no resolution and options.dpi is 0, the bitmap gets 300 dpi and
/// *warning says so (otherwise *warning is cleared). A resolution the file
/// states is taken as it is, even when the correction will refuse it
/// (HostResolutionAdvice words that refusal), unless options.estimateBadDpi
/// replaces it. *info, when given, receives
/// what the file said about itself.
HostBitmap HostLoadImage(const std::string& path, const HostLoadOptions& options, std::string* error,
                         std::string* warning, HostImageInfo* info = nullptr);

/// The refusal of a resolution outside the accepted range, in words that
/// name where the value came from and what to do: for a resolution from the
/// file, "the file says 45 dpi (JFIF), outside 75 to 19199 dpi; give the
/// scan's resolution with --dpi N". Empty when dpi lies in the range.
std::string HostResolutionAdvice(int32_t dpi, const HostImageInfo& info);

/// A file's bytes, complete and waiting to be put in place as target.
///
/// The bytes are in an unnamed file in the target's folder (O_TMPFILE), so
/// nothing of them is left behind by a crash or a kill; where the file
/// system has no unnamed files, a short name ".dv-XXXXXX" is used instead,
/// which the exit cleanup removes (interrupt.h). A target that is a device,
/// a FIFO or a socket (or lies under /dev or /proc, as /dev/stdout does) is
/// written through at Commit, never renamed over; a symbolic link is
/// followed. Discarded on destruction unless committed.
class HostPendingFile {
 public:
  HostPendingFile() = default;
  ~HostPendingFile() { Discard(); }
  HostPendingFile(HostPendingFile&& other) noexcept;
  HostPendingFile& operator=(HostPendingFile&& other) noexcept;
  HostPendingFile(const HostPendingFile&) = delete;
  HostPendingFile& operator=(const HostPendingFile&) = delete;

  /// Starts a pending file for target; *fp receives a stream to write the
  /// bytes to (the caller closes it). False with a one-line reason.
  bool Open(const std::string& target, FILE** fp, std::string* error);

  /// Puts the bytes in place. Without replace an existing target is not
  /// touched: false with "<target> exists (--overwrite replaces it)". False
  /// (with *error) on any failure; the bytes are then discarded.
  bool Commit(std::string* error, bool replace = true);
  /// Drops the bytes, if they were not committed.
  void Discard();
  /// The target as given.
  const std::string& Target() const { return target_; }
  /// A path under which the pending bytes can be opened again (to rewrite
  /// them in place); empty when there is nothing pending.
  std::string BytesPath() const;

 private:
  int fd_ = -1;           // the pending bytes
  std::string temp_;      // their name, when the folder has no unnamed files
  int cleanupSlot_ = -1;  // temp_'s entry in the exit cleanup
  std::string target_;    // as given
  std::string final_;     // where the bytes go (a link followed)
  bool through_ = false;  // final_ is written through
};

/// How HostPrepareImage writes an image.
struct HostSaveOptions {
  bool resolution = true;  ///< false: the file states no resolution (it was not known)
  bool bitonal = false;    ///< a grey image written as 1 bit per pixel (threshold 128)
};

/// Writes image to a temporary file beside path in the format of path's
/// extension (.png, .tif/.tiff, .jpg/.jpeg, .pnm/.ppm/.pgm), with its
/// resolution. Only formats 3 and 5 can be written; .pgm takes grey images
/// only, .ppm writes grey images as colour. False with a one-line reason on
/// failure (nothing is left behind then).
bool HostPrepareImage(const BitmapData& image, const std::string& path, HostPendingFile* pending, std::string* error,
                      const HostSaveOptions& options = {});

/// A Leptonica image of a format-3 or format-5 bitmap at dpi: 32-bit colour
/// (also for grey rows when asColour), 8-bit grey, or with bitonal a grey
/// image as 1 bit per pixel (threshold 128). Null when memory runs out; the
/// caller destroys it (pixDestroy).
Pix* HostPixOf(const BitmapData& image, bool asColour, int32_t dpi, bool bitonal);

/// A copy of a format-3 image in format 5, each pixel the luma of the
/// analysis. Null when image is not format 3 or memory runs out.
HostBitmap HostGreyCopy(const BitmapData& image);

/// A copy of image (format 3 or 5) turned by quarterTurns quarter turns
/// clockwise (0..3). Null when the format is another or memory runs out.
HostBitmap HostRotatedCopy(const BitmapData& image, int32_t quarterTurns);

/// Removes the resolution from the images of a TIFF file from image first
/// on (Leptonica's writer states 300 dpi for an image without one). False
/// when the file cannot be rewritten.
bool HostStripTiffResolution(const std::string& path, uint32_t first = 0);

/// The extension under which a file of the type info.type is written again
/// ("png", "jpg", "tif", "pnm"; "png" for a type the host does not write).
std::string HostOutputTypeOf(const HostImageInfo& info);

/// HostPrepareImage followed by Commit (replace alike).
bool HostSaveImage(const BitmapData& image, const std::string& path, std::string* error, bool replace = true);

/// Mode 0666 less the process's umask: the mode of an ordinary new file, for
/// outputs that are written under a temporary name first.
mode_t HostNewFileMode();

/// True when path's extension names a type that HostSaveImage writes.
bool HostIsImageExtension(const std::string& path);

/// Checks that files can be created in folder (creating it and its parents
/// when it is missing). False with a one-line reason otherwise.
bool HostCheckOutputFolder(const std::string& folder, std::string* error);

/// Writes text to path as HostPendingFile does; replace as in Commit.
bool HostWriteTextFile(const std::string& path, const std::string& text, std::string* error, bool replace = true);

/// True when path names an existing file system object that is the same
/// file (device and inode) as one of paths.
bool HostSameFileAsAny(const std::string& path, const std::vector<std::string>& paths);
