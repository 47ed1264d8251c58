// Image files of the stand-alone host, through Leptonica (see image_io.h).
#include "image_io.h"

#include <fcntl.h>
#include <leptonica/allheaders.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "common/bcc_pixel.h"
#include "script/bitmap_data.h"

void HostBitmapDeleter::operator()(BitmapData* bitmap) const { BitmapData::Delete(bitmap); }

std::mutex& HostStderrMutex() {
  static std::mutex mutex;
  return mutex;
}

namespace {

/// Leptonica reports its own failures on standard error; the host gives one
/// line of its own instead, so the library is kept quiet.
void QuietLeptonica() {
  static std::once_flag once;
  std::call_once(once, [] { setMsgSeverity(L_SEVERITY_NONE); });
}

/// The image libraries below Leptonica (libpng, libjpeg, libtiff) print
/// their own complaints on standard error. While one of them works, the
/// host's standard error goes to /dev/null, under the lock that the progress
/// display also takes, so that none of the host's own lines is lost.
class QuietStderr {
 public:
  QuietStderr() : lock_(HostStderrMutex()) {
    std::fflush(stderr);
    null_ = open("/dev/null", O_WRONLY | O_CLOEXEC);
    saved_ = null_ >= 0 ? dup(STDERR_FILENO) : -1;
    if (saved_ >= 0) dup2(null_, STDERR_FILENO);
  }
  ~QuietStderr() {
    std::fflush(stderr);
    if (saved_ >= 0) {
      dup2(saved_, STDERR_FILENO);
      close(saved_);
    }
    if (null_ >= 0) close(null_);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  std::lock_guard<std::mutex> lock_;
  int null_ = -1;
  int saved_ = -1;
};

struct PixDeleter {
  void operator()(PIX* pix) const {
    PIX* p = pix;
    pixDestroy(&p);
  }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

bool Fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string ExtensionOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const auto dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return Lower(path.substr(dot + 1));
}

enum class FileType { Unknown, Png, Tiff, Jpeg, Pnm, Ppm, Pgm };

FileType TypeOf(const std::string& path) {
  const std::string ext = ExtensionOf(path);
  if (ext == "png") return FileType::Png;
  if (ext == "tif" || ext == "tiff") return FileType::Tiff;
  if (ext == "jpg" || ext == "jpeg") return FileType::Jpeg;
  if (ext == "pnm") return FileType::Pnm;
  if (ext == "ppm") return FileType::Ppm;
  if (ext == "pgm") return FileType::Pgm;
  return FileType::Unknown;
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

/// Reads the file into a Leptonica image in 32-bit colour (alpha blended onto
/// white) or 8-bit grey without colour map, as the options ask.
PixPtr ReadPix(const std::string& path, std::string* error) {
  FILE* probe = std::fopen(path.c_str(), "rb");
  if (probe == nullptr) {
    Fail(error, "cannot open " + path + ": " + std::strerror(errno));
    return nullptr;
  }
  struct stat st {};
  const bool regular = fstat(fileno(probe), &st) == 0 && S_ISREG(st.st_mode);
  l_int32 format = IFF_UNKNOWN;
  const bool known = regular && findFileFormatStream(probe, &format) == 0 && format != IFF_UNKNOWN;
  std::fclose(probe);
  if (!regular) {
    Fail(error, "cannot read " + path + ": not a regular file");
    return nullptr;
  }
  if (!known) {
    Fail(error, "cannot read " + path + ": not an image file of a known type (or its header is damaged)");
    return nullptr;
  }
  PixPtr pix;
  QuietStderr quiet;
  if (format == IFF_JFIF_JPEG) {
    l_int32 warnings = 0;
    pix.reset(pixReadJpeg(path.c_str(), 0, 1, &warnings, 0));
    if (pix && warnings > 0) {
      Fail(error, "cannot read " + path + ": the JPEG data is truncated or damaged");
      return nullptr;
    }
  } else {
    pix.reset(pixRead(path.c_str()));
  }
  if (!pix) Fail(error, "cannot read " + path + ": the image data is truncated or damaged");
  return pix;
}

}  // namespace

HostBitmap HostLoadImage(const std::string& path, const HostLoadOptions& options, std::string* error,
                         std::string* warning) {
  QuietLeptonica();
  if (warning) warning->clear();
  if (options.dpi < 0 || options.dpi > kHostMaxDpi) {
    Fail(error, "the resolution must lie in 1.." + std::to_string(kHostMaxDpi) + " dpi");
    return nullptr;
  }
  PixPtr raw = ReadPix(path, error);
  if (!raw) return nullptr;

  const l_int32 w = pixGetWidth(raw.get());
  const l_int32 h = pixGetHeight(raw.get());
  const bool gray = options.format == HostPixelFormat::Gray;
  const uint32_t channels = gray ? 1 : 3;
  if (w <= 0 || h <= 0 || uint64_t(w) * uint64_t(h) * channels > 0x7FFFFFFFu) {
    Fail(error, "cannot read " + path + ": the image is empty or too large");
    return nullptr;
  }

  // Grey files without colour map convert straight to 8 bits; everything else
  // goes through 32-bit colour.
  const l_int32 depth = pixGetDepth(raw.get());
  const bool grayFile = depth <= 16 && pixGetColormap(raw.get()) == nullptr;
  PixPtr pix;
  if (gray && grayFile) {
    pix.reset(depth == 8 ? pixClone(raw.get()) : pixConvertTo8(raw.get(), 0));
  } else {
    pix.reset(pixConvertTo32(raw.get()));
    if (pix && pixGetSpp(pix.get()) == 4) pix.reset(pixAlphaBlendUniform(pix.get(), 0xffffff00u));
  }
  if (!pix) {
    Fail(error, "cannot convert " + path + " to " + (gray ? "grey" : "colour"));
    return nullptr;
  }

  int32_t dpi = options.dpi;
  if (dpi == 0) {
    dpi = pixGetXRes(raw.get());
    if (dpi <= 0 || dpi > kHostMaxDpi) {
      dpi = kHostDefaultDpi;
      if (warning) *warning = path + " stores no resolution; using " + std::to_string(kHostDefaultDpi) + " dpi";
    }
  }

  const uint32_t width = static_cast<uint32_t>(w), height = static_cast<uint32_t>(h);
  const uint32_t stride = width * channels;
  HostBitmap bitmap(BitmapData::New());
  uint8_t* pixels = BitmapPixelsAlloc(size_t{stride} * height);
  if (!bitmap || !pixels) {
    BitmapPixelsFree(pixels);
    Fail(error, "cannot read " + path + ": out of memory");
    return nullptr;
  }
  const l_uint32* data = pixGetData(pix.get());
  const size_t wpl = static_cast<size_t>(pixGetWpl(pix.get()));
  const bool pix8 = pixGetDepth(pix.get()) == 8;
  for (uint32_t y = 0; y < height; ++y) {
    const l_uint32* line = data + y * wpl;
    uint8_t* row = pixels + size_t{y} * stride;
    for (uint32_t x = 0; x < width; ++x) {
      if (pix8) {
        row[x] = static_cast<uint8_t>(GET_DATA_BYTE(line, static_cast<l_int32>(x)));
        continue;
      }
      l_int32 r = 0, g = 0, b = 0;
      extractRGBValues(line[x], &r, &g, &b);
      const auto r8 = static_cast<uint8_t>(r), g8 = static_cast<uint8_t>(g), b8 = static_cast<uint8_t>(b);
      if (gray) {
        row[x] = BccLuma(r8, g8, b8);
      } else {
        row[3 * x] = r8;
        row[3 * x + 1] = g8;
        row[3 * x + 2] = b8;
      }
    }
  }
  bitmap->Set(pixels, width, height, stride, static_cast<uint32_t>(dpi),
              gray ? BITMAP_FORMAT_GRAY : BITMAP_FORMAT_RGB, 0, nullptr);
  return bitmap;
}

HostPendingFile::HostPendingFile(HostPendingFile&& other) noexcept
    : temp_(std::move(other.temp_)), target_(std::move(other.target_)) {
  other.temp_.clear();
}

HostPendingFile& HostPendingFile::operator=(HostPendingFile&& other) noexcept {
  if (this != &other) {
    Discard();
    temp_ = std::move(other.temp_);
    target_ = std::move(other.target_);
    other.temp_.clear();
  }
  return *this;
}

bool HostPendingFile::Commit(std::string* error) {
  if (temp_.empty()) return Fail(error, "nothing to write to " + target_);
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
    const int e = errno;
    Discard();
    return Fail(error, "cannot write " + target_ + ": " + std::strerror(e));
  }
  temp_.clear();
  return true;
}

void HostPendingFile::Discard() {
  if (!temp_.empty()) {
    unlink(temp_.c_str());
    temp_.clear();
  }
}

namespace {

/// Creates an empty temporary file beside target; its stream in *fp.
bool OpenTemp(const std::string& target, std::string* temp, FILE** fp, std::string* error) {
  std::string pattern = FolderOf(target) + "/." + NameOf(target) + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) return Fail(error, "cannot write " + target + ": " + std::strerror(errno));
  // mkstemp makes the file private; give it the mode of an ordinary new file.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, static_cast<mode_t>(0666 & ~mask));
  *temp = name.data();
  *fp = fdopen(fd, "wb");
  if (*fp == nullptr) {
    close(fd);
    unlink(temp->c_str());
    return Fail(error, "cannot write " + target + ": " + std::strerror(errno));
  }
  return true;
}

}  // namespace

bool HostIsImageExtension(const std::string& path) { return TypeOf(path) != FileType::Unknown; }

bool HostPrepareImage(const BitmapData& image, const std::string& path, HostPendingFile* pending,
                      std::string* error) {
  QuietLeptonica();
  const FileType type = TypeOf(path);
  if (type == FileType::Unknown)
    return Fail(error, "cannot write " + path + ": unknown image type (use .png, .tif, .jpg or .pnm)");
  const int32_t format = image.Format();
  if (format != BITMAP_FORMAT_RGB && format != BITMAP_FORMAT_GRAY)
    return Fail(error, "cannot write " + path + ": only 24-bit colour and 8-bit grey images can be saved");
  const uint32_t width = image.Width(), height = image.Height();
  const uint32_t channels = format == BITMAP_FORMAT_RGB ? 3 : 1;
  if (image.Pixels() == nullptr || width == 0 || height == 0 || width > 0x7FFFFFFFu / channels ||
      image.Stride() < width * channels || height > 0x7FFFFFFFu / image.Stride())
    return Fail(error, "cannot write " + path + ": the image is empty or malformed");
  if (type == FileType::Pgm && channels != 1)
    return Fail(error, "cannot write " + path + ": a .pgm file holds grey images (use .ppm or .pnm)");

  const bool asColour = channels == 3 || type == FileType::Ppm;
  PixPtr pix(pixCreate(static_cast<l_int32>(width), static_cast<l_int32>(height), asColour ? 32 : 8));
  if (!pix) return Fail(error, "cannot write " + path + ": out of memory");
  const int32_t dpi = static_cast<int32_t>(std::min<uint32_t>(image.Resolution(), 0x7FFFFFFFu));
  pixSetResolution(pix.get(), dpi, dpi);
  l_uint32* data = pixGetData(pix.get());
  const size_t wpl = static_cast<size_t>(pixGetWpl(pix.get()));
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = image.Pixels() + size_t{y} * image.Stride();
    l_uint32* line = data + y * wpl;
    for (uint32_t x = 0; x < width; ++x) {
      if (channels == 3) {
        composeRGBPixel(row[3 * x], row[3 * x + 1], row[3 * x + 2], line + x);
      } else if (asColour) {
        composeRGBPixel(row[x], row[x], row[x], line + x);
      } else {
        SET_DATA_BYTE(line, static_cast<l_int32>(x), row[x]);
      }
    }
  }

  std::string temp;
  FILE* fp = nullptr;
  if (!OpenTemp(path, &temp, &fp, error)) return false;
  HostPendingFile file(temp, path);
  l_ok rc = 1;
  QuietStderr quiet;
  switch (type) {
    case FileType::Png: rc = pixWriteStream(fp, pix.get(), IFF_PNG); break;
    case FileType::Tiff: rc = pixWriteStream(fp, pix.get(), IFF_TIFF_LZW); break;
    case FileType::Jpeg: rc = pixWriteStreamJpeg(fp, pix.get(), kHostJpegQuality, 0); break;
    case FileType::Pnm:
    case FileType::Ppm:
    case FileType::Pgm: rc = pixWriteStream(fp, pix.get(), IFF_PNM); break;
    case FileType::Unknown: break;
  }
  const bool flushed = std::fflush(fp) == 0 && !std::ferror(fp);
  const int e = errno;
  const bool closed = std::fclose(fp) == 0;
  if (rc != 0 || !flushed || !closed)
    return Fail(error, "cannot write " + path + (flushed ? std::string{} : std::string(": ") + std::strerror(e)));
  *pending = std::move(file);
  return true;
}

bool HostSaveImage(const BitmapData& image, const std::string& path, std::string* error) {
  HostPendingFile pending;
  if (!HostPrepareImage(image, path, &pending, error)) return false;
  return pending.Commit(error);
}

bool HostCheckOutputFolder(const std::string& folder, std::string* error) {
  if (folder.empty()) return Fail(error, "no output folder given");
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return Fail(error, "cannot create the output folder " + folder + ": " + ec.message());
  } else if (!S_ISDIR(st.st_mode)) {
    return Fail(error, "the output path " + folder + " is not a folder");
  }
  // A folder that the permission bits allow may still refuse (read-only
  // mounts), so the test is to create a file in it.
  std::string pattern = folder + "/.daduvara-probe.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) return Fail(error, "cannot write to the output folder " + folder + ": " + std::strerror(errno));
  close(fd);
  unlink(name.data());
  return true;
}

bool HostWriteTextFile(const std::string& path, const std::string& text, std::string* error) {
  std::string temp;
  FILE* fp = nullptr;
  if (!OpenTemp(path, &temp, &fp, error)) return false;
  HostPendingFile file(temp, path);
  const bool written = std::fwrite(text.data(), 1, text.size(), fp) == text.size() && std::fflush(fp) == 0;
  const int e = errno;
  const bool closed = std::fclose(fp) == 0;
  if (!written || !closed) return Fail(error, "cannot write " + path + ": " + std::strerror(e));
  return file.Commit(error);
}
