// Image files of the stand-alone host, through Leptonica (see image_io.h).
#include "image_io.h"

#include <fcntl.h>
#include <leptonica/allheaders.h>
#include <libexif/exif-data.h>
#include <tiffio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "common/bcc_pixel.h"
#include "image_readers.h"
#include "page_encoders.h"
#include "interrupt.h"
#include "pipeline/pipeline.h"
#include "script/bitmap_data.h"
#include "pix_ptr.h"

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

/// The image libraries below Leptonica (libpng, libjpeg) print their own
/// complaints on standard error. While one of them works, the host's
/// standard error goes to a memory file, under the lock that the progress
/// display also takes, so that none of the host's own lines is lost; what
/// the libraries said can then be read (Text) and judged.
class QuietStderr {
 public:
  QuietStderr() : lock_(HostStderrMutex()) {
    std::fflush(stderr);
    sink_ = memfd_create("daduvara-stderr", MFD_CLOEXEC);
    if (sink_ < 0) sink_ = open("/dev/null", O_WRONLY | O_CLOEXEC);
    saved_ = sink_ >= 0 ? dup(STDERR_FILENO) : -1;
    if (saved_ >= 0) dup2(sink_, STDERR_FILENO);
  }
  ~QuietStderr() {
    std::fflush(stderr);
    if (saved_ >= 0) {
      dup2(saved_, STDERR_FILENO);
      close(saved_);
    }
    if (sink_ >= 0) close(sink_);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

  /// What was written to standard error so far (at most 64 KiB).
  std::string Text() {
    std::fflush(stderr);
    std::string text;
    if (sink_ < 0) return text;
    char buffer[4096];
    for (off_t at = 0; text.size() < 65536;) {
      const ssize_t n = pread(sink_, buffer, sizeof buffer, at);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
      at += n;
    }
    return text;
  }

 private:
  std::lock_guard<std::mutex> lock_;
  int sink_ = -1;
  int saved_ = -1;
};

/// True when a decoder's message says nothing about the pixels: notes on
/// colour profiles, text chunks and unknown tags. A CRC error is damage
/// wherever it is.
bool IsMetadataNote(const std::string& line) {
  if (line.find("CRC") != std::string::npos) return false;
  static const char* const kNotes[] = {"iCCP",
                                       "sRGB",
                                       "cHRM",
                                       "gAMA",
                                       "tEXt",
                                       "zTXt",
                                       "iTXt",
                                       "tIME",
                                       "bKGD",
                                       "sBIT",
                                       "pHYs",
                                       "eXIf",
                                       "Unknown field",
                                       "unknown field",
                                       "ASCII value",
                                       "TIFFFetchNormalTag",
                                       "TIFFReadCustomDirectory",
                                       "Nonstandard tile"};
  for (const char* note : kNotes) {
    if (line.find(note) != std::string::npos) return true;
  }
  return false;
}

/// The first message in text (one per line) that tells of damage, or "".
std::string FirstDamage(const std::string& text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    if (!line.empty() && !IsMetadataNote(line)) return line;
  }
  return "";
}

/// libtiff's messages while a file is read (Leptonica sets the plain
/// handlers to its own; the extended ones are the host's). Reading may
/// decode strips on several threads, so the listener is the process's, and
/// a process reads one file at a time (a run reads its next file ahead only
/// once the current one is read); the messages of threads that are not
/// reading (writing pages beside the read) are not the read's.
std::mutex gTiffMutex;
std::string* gTiffMessages = nullptr;

void SetTiffListener(std::string* messages) {
  std::lock_guard<std::mutex> lock(gTiffMutex);
  gTiffMessages = messages;
}

extern "C" void OnTiffMessage(thandle_t, const char* module, const char* format, va_list args) {
  std::lock_guard<std::mutex> lock(gTiffMutex);
  if (gTiffMessages == nullptr || !HostReadingThread::Now()) return;
  char text[512];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::vsnprintf(text, sizeof text, format, args);
#pragma GCC diagnostic pop
  *gTiffMessages += std::string(module ? module : "libtiff") + ": " + text + "\n";
}

void ListenToLibtiff() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandlerExt(OnTiffMessage);
    TIFFSetWarningHandlerExt(OnTiffMessage);
  });
}

/// One line of a decoder's message for a reason: at most 160 characters.
std::string Quote(std::string line) {
  if (line.size() > 160) line = line.substr(0, 157) + "...";
  return line;
}

/// A 32-bit Leptonica pixel: red in the high byte, then green and blue.
inline l_uint32 PixWord(uint8_t r, uint8_t g, uint8_t b) {
  return (l_uint32{r} << L_RED_SHIFT) | (l_uint32{g} << L_GREEN_SHIFT) | (l_uint32{b} << L_BLUE_SHIFT);
}
inline uint8_t PixRed(l_uint32 word) { return static_cast<uint8_t>(word >> L_RED_SHIFT); }
inline uint8_t PixGreen(l_uint32 word) { return static_cast<uint8_t>(word >> L_GREEN_SHIFT); }
inline uint8_t PixBlue(l_uint32 word) { return static_cast<uint8_t>(word >> L_BLUE_SHIFT); }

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

/// "20000 x 20000 pixels (400 MP)".
std::string SizeText(uint64_t width, uint64_t height) {
  return std::to_string(width) + " x " + std::to_string(height) + " pixels (" + HostPixelCountText(width * height) +
         ")";
}

uint32_t Le16(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }

/// The width and height that the header of a file of Leptonica type format
/// states, read from fp without decoding; false when there is none to read
/// (the decoder then finds the size itself). fp is left anywhere.
bool ReadHeaderSize(FILE* fp, l_int32 format, uint64_t* width, uint64_t* height) {
  l_int32 w = 0, h = 0, a = 0, b = 0, c = 0, d = 0, e = 0;
  bool ok = false;
  rewind(fp);
  switch (format) {
    case IFF_PNG: ok = freadHeaderPng(fp, &w, &h, &a, &b, &c) == 0; break;
    case IFF_JFIF_JPEG: ok = freadHeaderJpeg(fp, &w, &h, &a, &b, &c) == 0; break;
    case IFF_PNM: ok = freadHeaderPnm(fp, &w, &h, &a, &b, &c, &d) == 0; break;
    case IFF_JP2: ok = freadHeaderJp2k(fp, &w, &h, &a, &b, &c) == 0; break;
    case IFF_TIFF:
    case IFF_TIFF_PACKBITS:
    case IFF_TIFF_RLE:
    case IFF_TIFF_G3:
    case IFF_TIFF_G4:
    case IFF_TIFF_LZW:
    case IFF_TIFF_ZIP:
    case IFF_TIFF_JPEG: ok = freadHeaderTiff(fp, 0, &w, &h, &a, &b, &c, &d, &e) == 0; break;
    default: {
      uint8_t head[64] = {0};
      const size_t n = std::fread(head, 1, sizeof head, fp);
      if (format == IFF_BMP && n >= 26) {
        const auto s32 = [&](int at) {
          return static_cast<int32_t>(uint32_t{head[at]} | uint32_t{head[at + 1]} << 8 | uint32_t{head[at + 2]} << 16 |
                                      uint32_t{head[at + 3]} << 24);
        };
        *width = static_cast<uint64_t>(std::llabs(s32(18)));
        *height = static_cast<uint64_t>(std::llabs(s32(22)));
        return true;
      }
      if (format == IFF_GIF && n >= 10) {
        *width = Le16(head + 6);
        *height = Le16(head + 8);
        return true;
      }
      if (format == IFF_WEBP) ok = readHeaderMemWebP(head, n, &w, &h, &a) == 0;
      break;
    }
  }
  if (!ok || w < 0 || h < 0) return false;
  *width = static_cast<uint64_t>(w);
  *height = static_cast<uint64_t>(h);
  return true;
}

/// A decoded file: the rows of a faster reader, or else Leptonica's image.
struct Decoded {
  HostDecodedRows rows;
  PixPtr pix;
  explicit operator bool() const { return pix || rows.pixels; }
};

/// Reads the file: the usual scan files straight into rows, everything else
/// as Leptonica decodes it (any depth, colour map kept); its Leptonica type
/// in *format. The file must be a regular one (checked before anything opens
/// it, so that a FIFO cannot block), its header must keep to the pixel
/// budget, and nothing the decoders say may tell of damage (unless
/// options.acceptDamaged).
Decoded ReadFile(const std::string& path, const HostLoadOptions& options, l_int32* format, std::string* error) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    Fail(error, "cannot open " + path + ": " + std::strerror(errno));
    return {};
  }
  if (!S_ISREG(st.st_mode)) {
    Fail(error, "cannot read " + path + ": not a regular file");
    return {};
  }
  // Opened without waiting, in case it became something else since.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    Fail(error, "cannot open " + path + ": " + std::strerror(errno));
    return {};
  }
  FILE* fp = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fdopen(fd, "rb") : nullptr;
  if (fp == nullptr) {
    close(fd);
    Fail(error, "cannot read " + path + ": not a regular file");
    return {};
  }
  std::unique_ptr<FILE, int (*)(FILE*)> file(fp, std::fclose);
  *format = IFF_UNKNOWN;
  if (findFileFormatStream(fp, format) != 0 || *format == IFF_UNKNOWN) {
    Fail(error, "cannot read " + path + ": not an image file of a known type (or its header is damaged)");
    return {};
  }
  Decoded decoded;
  PixPtr& pix = decoded.pix;
  const HostReadingThread reading;
  ListenToLibtiff();
  // The faster readers' types print nothing (see image_readers.h); all other
  // reading is done with standard error captured.
  const bool quietReader = L_FORMAT_IS_TIFF(*format) || *format == IFF_PNM || *format == IFF_PNG;
  std::optional<QuietStderr> quiet;
  if (!quietReader) {
    if (options.quietReadersOnly) return {};
    quiet.emplace();
  }
  uint64_t w = 0, h = 0;
  const bool sized = ReadHeaderSize(fp, *format, &w, &h);
  if (sized && options.maxPixels > 0 && w * h > options.maxPixels) {
    Fail(error, "cannot read " + path + ": " + SizeText(w, h) + " is more than the pixel budget of " +
                    HostPixelCountText(options.maxPixels) + " (--max-pixels N allows more)");
    return {};
  }
  std::string overlong;
  if (*format == IFF_PNG && !HostPngChunksFit(fp, &overlong)) {
    Fail(error, "cannot read " + path + ": the image data is truncated or damaged (" + overlong + ")");
    return {};
  }
  rewind(fp);
  std::string tiffMessages, pngWarnings;
  SetTiffListener(&tiffMessages);
  errno = 0;
  l_int32 jpegWarnings = 0;
  if (*format == IFF_JFIF_JPEG) {
    pix.reset(pixReadStreamJpeg(fp, 0, 1, &jpegWarnings, 0));
  } else {
    // The usual scan files the faster way, all else (and any file these
    // readers do not take) the general way.
    HostDecodedRows& rows = decoded.rows;
    const bool fast = L_FORMAT_IS_TIFF(*format) ? HostReadTiffStrips(path, &rows)
                      : *format == IFF_PNM      ? HostReadPnm(path, &rows)
                      : *format == IFF_PNG      ? HostReadPng(path, &rows, &pngWarnings)
                                                : false;
    if (!fast) {
      if (options.quietReadersOnly) {
        SetTiffListener(nullptr);
        return {};
      }
      if (!quiet) quiet.emplace();
      rewind(fp);
      pix.reset(pixReadStream(fp, 0));
    }
  }
  const int decodeErrno = errno;
  SetTiffListener(nullptr);
  const std::string damage = FirstDamage(tiffMessages + pngWarnings + (quiet ? quiet->Text() : std::string()));
  if (!decoded) {
    if (decodeErrno == ENOMEM) {
      const std::string size = sized ? " (" + SizeText(w, h) + ")" : "";
      Fail(error, "cannot read " + path + ": not enough memory to decode it" + size);
    } else {
      Fail(error, "cannot read " + path + ": the image data is truncated or damaged" +
                      (damage.empty() ? std::string() : " (" + Quote(damage) + ")"));
    }
    return {};
  }
  if (options.acceptDamaged) return decoded;
  if (jpegWarnings > 0) {
    Fail(error, "cannot read " + path + ": the JPEG data is truncated or damaged" +
                    (damage.empty() ? std::string() : " (" + Quote(damage) + ")") +
                    "; --accept-damaged reads it anyway");
    return {};
  }
  if (!damage.empty()) {
    Fail(error, "cannot read " + path + ": the image data is damaged (" + Quote(damage) +
                    "); --accept-damaged reads it anyway");
    return {};
  }
  return decoded;
}

/// The type names of the files the host writes again in their own type.
std::string TypeName(l_int32 format) {
  switch (format) {
    case IFF_PNG: return "png";
    case IFF_JFIF_JPEG: return "jpg";
    case IFF_PNM: return "pnm";
    default: break;
  }
  if (L_FORMAT_IS_TIFF(format)) return "tif";
  return "";
}

/// What a JPEG file's EXIF block says about orientation and resolution.
struct ExifFacts {
  int32_t orientation = 0;  ///< 1..8, 0 when not stated
  int32_t dpi = 0;          ///< rounded dots per inch, 0 when not stated
  bool camera = false;      ///< the file names its camera (Make or Model)
};

ExifFacts ReadExif(const std::string& path) {
  ExifFacts facts;
  ExifData* data = exif_data_new_from_file(path.c_str());
  if (data == nullptr) return facts;
  const ExifByteOrder order = exif_data_get_byte_order(data);
  ExifContent* ifd0 = data->ifd[EXIF_IFD_0];
  const auto shortOf = [&](ExifTag tag) -> int32_t {
    ExifEntry* e = exif_content_get_entry(ifd0, tag);
    return e && e->format == EXIF_FORMAT_SHORT && e->components >= 1 && e->size >= 2 ? exif_get_short(e->data, order)
                                                                                     : 0;
  };
  facts.orientation = shortOf(EXIF_TAG_ORIENTATION);
  if (ExifEntry* e = exif_content_get_entry(ifd0, EXIF_TAG_X_RESOLUTION);
      e && e->format == EXIF_FORMAT_RATIONAL && e->components >= 1 && e->size >= 8) {
    const ExifRational r = exif_get_rational(e->data, order);
    const int32_t unit = shortOf(EXIF_TAG_RESOLUTION_UNIT);
    // The unit is inches unless it says centimetres (3); none (1) states no resolution.
    if (r.denominator != 0 && unit != 1) {
      double value = double(r.numerator) / double(r.denominator);
      if (unit == 3) value *= 2.54;
      if (value >= 0.5 && value < double(kHostMaxDpi)) facts.dpi = static_cast<int32_t>(value + 0.5);
    }
  }
  facts.camera =
      exif_content_get_entry(ifd0, EXIF_TAG_MAKE) != nullptr || exif_content_get_entry(ifd0, EXIF_TAG_MODEL) != nullptr;
  exif_data_unref(data);
  return facts;
}

/// The image turned and mirrored as an EXIF orientation (2..8) asks, so that
/// it stands as the camera was held.
PixPtr Orient(PixPtr pix, int32_t orientation) {
  PIX* p = pix.get();
  switch (orientation) {
    case 2: return PixPtr(pixFlipLR(nullptr, p));
    case 3: return PixPtr(pixRotateOrth(p, 2));
    case 4: return PixPtr(pixFlipTB(nullptr, p));
    case 5: {  // transpose: a quarter turn clockwise, then mirrored left to right
      PixPtr turned(pixRotateOrth(p, 1));
      return turned ? PixPtr(pixFlipLR(nullptr, turned.get())) : nullptr;
    }
    case 6: return PixPtr(pixRotateOrth(p, 1));
    case 7: {  // transverse: a quarter turn clockwise, then mirrored top to bottom
      PixPtr turned(pixRotateOrth(p, 1));
      return turned ? PixPtr(pixFlipTB(nullptr, turned.get())) : nullptr;
    }
    case 8: return PixPtr(pixRotateOrth(p, 3));
    default: return pix;
  }
}

/// The name under which a file type states its resolution.
std::string DpiOrigin(l_int32 format) {
  if (format == IFF_JFIF_JPEG) return "JFIF";
  if (format == IFF_PNG) return "PNG";
  if (L_FORMAT_IS_TIFF(format)) return "TIFF";
  return "file header";
}

/// The kind of pixels a decoded file holds.
HostImageKind KindOf(PIX* pix) {
  const l_int32 depth = pixGetDepth(pix);
  PIXCMAP* map = pixGetColormap(pix);
  if (map != nullptr) {
    l_int32 colour = 1;
    pixcmapHasColor(map, &colour);
    if (colour) return HostImageKind::Colour;
    return depth == 1 ? HostImageKind::Bitonal : HostImageKind::Grey;
  }
  if (depth == 1) return HostImageKind::Bitonal;
  return depth <= 16 ? HostImageKind::Grey : HostImageKind::Colour;
}

}  // namespace

HostBitmap HostLoadImage(const std::string& path, const HostLoadOptions& options, std::string* error,
                         std::string* warning, HostImageInfo* infoOut) {
  QuietLeptonica();
  if (warning) warning->clear();
  if (options.dpi < 0 || options.dpi > kHostMaxDpi) {
    Fail(error, "the resolution must lie in 1.." + std::to_string(kHostMaxDpi) + " dpi");
    return nullptr;
  }
  l_int32 fileFormat = IFF_UNKNOWN;
  Decoded decoded = ReadFile(path, options, &fileFormat, error);
  if (!decoded) return nullptr;
  PixPtr raw = std::move(decoded.pix);
  HostDecodedRows& rows = decoded.rows;

  HostImageInfo info;
  info.type = TypeName(fileFormat);
  info.kind = raw ? KindOf(raw.get()) : rows.channels == 3 ? HostImageKind::Colour : HostImageKind::Grey;
  const l_int32 headerDpi = raw ? pixGetXRes(raw.get()) : rows.xDpi;
  if (headerDpi > 0 && headerDpi <= kHostMaxDpi) {
    info.fileDpi = headerDpi;
    info.dpiOrigin = DpiOrigin(fileFormat);
  }
  if (raw && fileFormat == IFF_JFIF_JPEG) {
    const ExifFacts exif = ReadExif(path);
    if (options.applyExifOrientation && exif.orientation >= 2 && exif.orientation <= 8) {
      raw = Orient(std::move(raw), exif.orientation);
      if (!raw) {
        Fail(error, "cannot read " + path + ": out of memory");
        return nullptr;
      }
      info.exifOrientation = exif.orientation;
    }
    // A camera's 72 dpi says nothing about the page: cameras write it
    // whatever they photograph. A JFIF statement of the same 72 beside it
    // is the same placeholder.
    const bool placeholder = exif.camera && exif.dpi == 72;
    if (placeholder && (info.fileDpi == 0 || info.fileDpi == 72)) {
      info.fileDpi = 0;
      info.dpiOrigin.clear();
      info.cameraDpiIgnored = true;
    } else if (info.fileDpi == 0 && exif.dpi > 0) {
      info.fileDpi = exif.dpi;
      info.dpiOrigin = "EXIF";
    }
  }

  const l_int32 w = raw ? pixGetWidth(raw.get()) : static_cast<l_int32>(rows.width);
  const l_int32 h = raw ? pixGetHeight(raw.get()) : static_cast<l_int32>(rows.height);
  const bool gray = options.format == HostPixelFormat::Gray;
  const uint32_t channels = gray ? 1 : 3;
  if (w <= 0 || h <= 0 || uint64_t(w) * uint64_t(h) * channels > 0x7FFFFFFFu) {
    Fail(error, "cannot read " + path + ": the image is empty or too large");
    return nullptr;
  }

  // Leptonica's image: grey files without colour map convert straight to 8
  // bits; everything else goes through 32-bit colour.
  PixPtr pix;
  if (raw) {
    const l_int32 depth = pixGetDepth(raw.get());
    const bool grayFile = depth <= 16 && pixGetColormap(raw.get()) == nullptr;
    if (gray && grayFile) {
      pix.reset(depth == 8 ? pixClone(raw.get()) : pixConvertTo8(raw.get(), 0));
    } else {
      // A 32-bit image is read as it is (a copy would only cost time).
      pix.reset(depth == 32 ? pixClone(raw.get()) : pixConvertTo32(raw.get()));
      if (pix && pixGetSpp(pix.get()) == 4) pix.reset(pixAlphaBlendUniform(pix.get(), 0xffffff00u));
    }
    if (!pix) {
      Fail(error, "cannot convert " + path + " to " + (gray ? "grey" : "colour"));
      return nullptr;
    }
    raw.reset();
  }

  int32_t dpi = options.dpi;
  info.dpiSource = HostDpiSource::Option;
  if (dpi == 0) {
    dpi = info.fileDpi;
    info.dpiSource = HostDpiSource::File;
  }
  if (options.estimateBadDpi && info.dpiSource == HostDpiSource::File && dpi != 0 &&
      (dpi < kBccMinResolution || dpi > kBccMaxResolution)) {
    const int32_t stated = dpi;
    dpi = HostEstimatedDpi(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    info.dpiSource = HostDpiSource::Default;
    info.dpiEstimated = true;
    if (warning) {
      *warning = path + " says " + std::to_string(stated) + " dpi" +
                 (info.dpiOrigin.empty() ? "" : " (" + info.dpiOrigin + ")") + ", outside " +
                 std::to_string(kBccMinResolution) + " to " + std::to_string(kBccMaxResolution) + " dpi; using " +
                 std::to_string(dpi) +
                 " dpi, estimated from the image size (give the scan's resolution with --dpi N; none is written "
                 "into the pages)";
    }
  }
  if (dpi == 0) {
    dpi = kHostDefaultDpi;
    info.dpiSource = HostDpiSource::Default;
    if (warning) {
      *warning = path + (info.cameraDpiIgnored ? " states only a camera's 72 dpi" : " stores no resolution") +
                 "; using " + std::to_string(kHostDefaultDpi) +
                 " dpi (give the scan's resolution with --dpi N; none is written into the pages)";
    }
  }

  const uint32_t width = static_cast<uint32_t>(w), height = static_cast<uint32_t>(h);
  const uint32_t stride = width * channels;
  HostBitmap bitmap(BitmapData::New());
  // Rows already in the asked format become the bitmap's own.
  uint8_t* pixels =
      rows.pixels && rows.channels == channels ? rows.pixels.release() : BitmapPixelsAlloc(size_t{stride} * height);
  if (!bitmap || !pixels) {
    BitmapPixelsFree(pixels);
    Fail(error, "cannot read " + path + ": out of memory");
    return nullptr;
  }
  if (rows.pixels) {
    // Colour rows as grey (the luma of the analysis), or grey rows as colour.
    const uint8_t* from = rows.pixels.get();
    const size_t n = size_t{width} * height;
    if (gray) {
      for (size_t i = 0; i < n; ++i) pixels[i] = BccLuma(from[3 * i], from[3 * i + 1], from[3 * i + 2]);
    } else {
      for (size_t i = 0; i < n; ++i) pixels[3 * i] = pixels[3 * i + 1] = pixels[3 * i + 2] = from[i];
    }
    rows.pixels.reset();
  }
  if (pix) {
    const l_uint32* data = pixGetData(pix.get());
    const size_t wpl = static_cast<size_t>(pixGetWpl(pix.get()));
    const bool pix8 = pixGetDepth(pix.get()) == 8;
    for (uint32_t y = 0; y < height; ++y) {
      const l_uint32* line = data + y * wpl;
      uint8_t* row = pixels + size_t{y} * stride;
      if (pix8) {
        for (uint32_t x = 0; x < width; ++x)
          row[x] = static_cast<uint8_t>(GET_DATA_BYTE(line, static_cast<l_int32>(x)));
      } else if (gray) {
        for (uint32_t x = 0; x < width; ++x) row[x] = BccLuma(PixRed(line[x]), PixGreen(line[x]), PixBlue(line[x]));
      } else {
        for (uint32_t x = 0; x < width; ++x, row += 3) {
          row[0] = PixRed(line[x]);
          row[1] = PixGreen(line[x]);
          row[2] = PixBlue(line[x]);
        }
      }
    }
    pix.reset();
  }
  bitmap->Set(pixels, width, height, stride, static_cast<uint32_t>(dpi), gray ? BITMAP_FORMAT_GRAY : BITMAP_FORMAT_RGB,
              0, nullptr);
  if (infoOut) *infoOut = std::move(info);
  return bitmap;
}

int32_t HostEstimatedDpi(uint32_t width, uint32_t height) {
  constexpr double kLongSideInches = 12.0;
  return static_cast<int32_t>(std::clamp(std::lround(std::max(width, height) / kLongSideInches), 75L, 600L));
}

std::string HostResolutionAdvice(int32_t dpi, const HostImageInfo& info) {
  if (dpi >= kBccMinResolution && dpi <= kBccMaxResolution) return "";
  const std::string range =
      "outside " + std::to_string(kBccMinResolution) + " to " + std::to_string(kBccMaxResolution) + " dpi";
  if (info.dpiSource == HostDpiSource::File)
    return "the file says " + std::to_string(dpi) + " dpi" +
           (info.dpiOrigin.empty() ? "" : " (" + info.dpiOrigin + ")") + ", " + range +
           "; give the scan's resolution with --dpi N";
  return "the resolution " + std::to_string(dpi) + " dpi is " + range;
}

HostBitmap HostGreyCopy(const BitmapData& image) {
  if (image.Format() != BITMAP_FORMAT_RGB || image.Pixels() == nullptr) return nullptr;
  const uint32_t width = image.Width(), height = image.Height();
  HostBitmap grey(BitmapData::New());
  uint8_t* pixels = BitmapPixelsAlloc(size_t{width} * height);
  if (!grey || !pixels) {
    BitmapPixelsFree(pixels);
    return nullptr;
  }
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = image.Pixels() + size_t{y} * image.Stride();
    uint8_t* out = pixels + size_t{y} * width;
    for (uint32_t x = 0; x < width; ++x) out[x] = BccLuma(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
  }
  grey->Set(pixels, width, height, width, image.Resolution(), BITMAP_FORMAT_GRAY, 0, nullptr);
  return grey;
}

HostBitmap HostRotatedCopy(const BitmapData& image, int32_t quarterTurns) {
  const int32_t format = image.Format();
  if ((format != BITMAP_FORMAT_RGB && format != BITMAP_FORMAT_GRAY) || image.Pixels() == nullptr) return nullptr;
  const uint32_t c = format == BITMAP_FORMAT_RGB ? 3 : 1;
  const uint32_t w = image.Width(), h = image.Height();
  const int32_t turns = ((quarterTurns % 4) + 4) % 4;
  const uint32_t ow = turns % 2 ? h : w, oh = turns % 2 ? w : h;
  HostBitmap out(BitmapData::New());
  uint8_t* pixels = BitmapPixelsAlloc(size_t{ow} * oh * c);
  if (!out || !pixels) {
    BitmapPixelsFree(pixels);
    return nullptr;
  }
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* row = image.Pixels() + size_t{y} * image.Stride();
    for (uint32_t x = 0; x < w; ++x) {
      // Where source pixel (x, y) lands after the turn.
      uint32_t tx = x, ty = y;
      if (turns == 1) tx = h - 1 - y, ty = x;
      if (turns == 2) tx = w - 1 - x, ty = h - 1 - y;
      if (turns == 3) tx = y, ty = w - 1 - x;
      std::memcpy(pixels + (size_t{ty} * ow + tx) * c, row + size_t{x} * c, c);
    }
  }
  out->Set(pixels, ow, oh, ow * c, image.Resolution(), format, 0, nullptr);
  return out;
}

std::string HostPixelCountText(uint64_t pixels) {
  if (pixels < 1000000) return std::to_string(pixels) + " pixels";
  const uint64_t tenths = (pixels + 50000) / 100000;
  return std::to_string(tenths / 10) + (tenths % 10 != 0 && tenths < 100 ? "." + std::to_string(tenths % 10) : "") +
         " MP";
}

bool HostParsePixelCount(const std::string& text, uint64_t* pixels) {
  size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  if (digits == 0 || digits > 12 || text.size() > digits + 1) return false;
  uint64_t scale = 1;
  if (text.size() == digits + 1) {
    switch (std::toupper(static_cast<unsigned char>(text[digits]))) {
      case 'K': scale = 1000; break;
      case 'M': scale = 1000000; break;
      case 'G': scale = 1000000000; break;
      default: return false;
    }
  }
  *pixels = std::stoull(text.substr(0, digits)) * scale;
  return true;
}

uint64_t HostMemoryEstimate(uint64_t width, uint64_t height) {
  // Measured peak of `correct`: the 32-bit decode and the 24-bit bitmap
  // while the file is read, then the bitmap, the module's two working
  // images and the pages: about 4 times the 24-bit image.
  return width * height * 3 * 4;
}

std::string HostOutputTypeOf(const HostImageInfo& info) { return info.type.empty() ? "png" : info.type; }

namespace {

/// Where the bytes for target go: a symbolic link is followed (a dangling
/// one to where it points). Sets *through for a target that is written
/// through rather than renamed over.
std::string FinalPath(const std::string& target, bool* through) {
  *through = target.rfind("/dev/", 0) == 0 || target.rfind("/proc/", 0) == 0;
  std::string path = target;
  struct stat st {};
  if (lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (realpath(target.c_str(), resolved) != nullptr) {
      path = resolved;
    } else {
      const ssize_t n = readlink(target.c_str(), resolved, sizeof resolved - 1);
      if (n > 0) {
        resolved[n] = '\0';
        path = resolved[0] == '/' ? std::string(resolved) : FolderOf(target) + "/" + resolved;
      }
    }
  }
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) *through = true;
  return path;
}

mode_t NewFileMode() { return HostNewFileMode(); }

/// "/proc/self/fd/<fd>".
std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

/// A short name free in folder: "<folder>/.dv-XXXXXX" (the XXXXXX replaced).
bool MakeShortTemp(const std::string& folder, std::string* name, int* fd) {
  std::string pattern = folder + "/.dv-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  *fd = mkostemp(buffer.data(), O_CLOEXEC);
  if (*fd < 0) return false;
  *name = buffer.data();
  return true;
}

/// Links the unnamed file fd under name (EEXIST when name exists).
bool LinkUnnamed(int fd, const std::string& name) {
  if (linkat(AT_FDCWD, FdPath(fd).c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno == EEXIST) return false;
  return linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
}

/// Copies the bytes of fd (from its start) to out; false with errno set.
bool CopyBytes(int fd, int out) {
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        if (w == 0) errno = EIO;
        return false;
      }
      done += w;
    }
    at += n;
  }
}

}  // namespace

HostPendingFile::HostPendingFile(HostPendingFile&& other) noexcept { *this = std::move(other); }

HostPendingFile& HostPendingFile::operator=(HostPendingFile&& other) noexcept {
  if (this != &other) {
    Discard();
    fd_ = other.fd_;
    temp_ = std::move(other.temp_);
    cleanupSlot_ = other.cleanupSlot_;
    target_ = std::move(other.target_);
    final_ = std::move(other.final_);
    through_ = other.through_;
    other.fd_ = -1;
    other.temp_.clear();
    other.cleanupSlot_ = -1;
  }
  return *this;
}

bool HostPendingFile::Open(const std::string& target, FILE** fp, std::string* error) {
  Discard();
  target_ = target;
  final_ = FinalPath(target, &through_);
  // Bytes written through are held in the temporary folder until then.
  const char* tmp = std::getenv("TMPDIR");
  const std::string folder = through_ ? (tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") : FolderOf(final_);
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, NewFileMode());
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    if (!MakeShortTemp(folder, &temp_, &fd)) return Fail(error, "cannot write " + target + ": " + std::strerror(errno));
    cleanupSlot_ = HostRegisterTemporary(temp_.c_str());
    fchmod(fd, NewFileMode());
  }
  if (fd < 0) return Fail(error, "cannot write " + target + ": " + std::strerror(errno));
  fd_ = fd;
  const int streamFd = dup(fd);
  *fp = streamFd >= 0 ? fdopen(streamFd, "wb") : nullptr;
  if (*fp == nullptr) {
    const int e = errno;
    if (streamFd >= 0) close(streamFd);
    Discard();
    return Fail(error, "cannot write " + target + ": " + std::strerror(e));
  }
  return true;
}

std::string HostPendingFile::BytesPath() const {
  if (fd_ < 0) return "";
  return temp_.empty() ? FdPath(fd_) : temp_;
}

bool HostPendingFile::Commit(std::string* error, bool replace) {
  if (fd_ < 0) return Fail(error, "nothing to write to " + target_);
  const auto failure = [&](const std::string& why) {
    Discard();
    return Fail(error, "cannot write " + target_ + ": " + why);
  };
  if (through_) {
    const int out = open(final_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (out < 0) return failure(std::strerror(errno));
    struct stat st {};
    if (fstat(out, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(out, 0) != 0) {
      const int e = errno;
      close(out);
      return failure(std::strerror(e));
    }
    const bool copied = CopyBytes(fd_, out);
    const int e = errno;
    const bool closed = close(out) == 0;
    if (!copied || !closed) return failure(std::strerror(copied ? errno : e));
    Discard();
    return true;
  }
  const std::string exists =
      final_ + (final_ == target_ ? "" : " (" + target_ + ")") + " exists (--overwrite replaces it)";
  if (!temp_.empty()) {
    // A named temporary file: linked (never over an existing file) or renamed.
    if (!replace) {
      if (link(temp_.c_str(), final_.c_str()) != 0) {
        if (errno == EEXIST) {
          Discard();
          return Fail(error, exists);
        }
        return failure(std::strerror(errno));
      }
    } else if (std::rename(temp_.c_str(), final_.c_str()) != 0) {
      return failure(std::strerror(errno));
    }
  } else if (!replace) {
    if (!LinkUnnamed(fd_, final_)) {
      if (errno == EEXIST) {
        Discard();
        return Fail(error, exists);
      }
      return failure(std::strerror(errno));
    }
  } else {
    // Linked under a short free name beside the target, then renamed over it.
    std::string shortName;
    for (int attempt = 0; attempt < 100 && shortName.empty(); ++attempt) {
      std::string candidate;
      int probe = -1;
      if (!MakeShortTemp(FolderOf(final_), &candidate, &probe)) return failure(std::strerror(errno));
      close(probe);
      unlink(candidate.c_str());
      if (LinkUnnamed(fd_, candidate)) {
        shortName = candidate;
      } else if (errno != EEXIST) {
        return failure(std::strerror(errno));
      }
    }
    if (shortName.empty()) return failure("no free temporary name");
    const int slot = HostRegisterTemporary(shortName.c_str());
    const bool renamed = std::rename(shortName.c_str(), final_.c_str()) == 0;
    const int e = errno;
    if (!renamed) unlink(shortName.c_str());
    HostForgetTemporary(slot);
    if (!renamed) return failure(std::strerror(e));
  }
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
  Discard();
  return true;
}

void HostPendingFile::Discard() {
  if (!temp_.empty()) {
    unlink(temp_.c_str());
    temp_.clear();
  }
  HostForgetTemporary(cleanupSlot_);
  cleanupSlot_ = -1;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool HostSameFileAsAny(const std::string& path, const std::vector<std::string>& paths) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  for (const std::string& other : paths) {
    struct stat ot {};
    if (stat(other.c_str(), &ot) == 0 && ot.st_dev == st.st_dev && ot.st_ino == st.st_ino) return true;
  }
  return false;
}

namespace {}  // namespace

mode_t HostNewFileMode() {
  static std::mutex umaskMutex;  // umask can only be read by setting it: one thread at a time
  std::lock_guard<std::mutex> lock(umaskMutex);
  const mode_t mask = umask(0);
  umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

bool HostStripTiffResolution(const std::string& path, uint32_t first) {
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  TIFF* tif = TIFFOpen(path.c_str(), "r+");
  if (tif == nullptr) return false;
  bool ok = true;
  const tdir_t count = TIFFNumberOfDirectories(tif);
  for (tdir_t d = static_cast<tdir_t>(first); d < count && ok; ++d) {
    ok = TIFFSetDirectory(tif, d) == 1;
    if (!ok) break;
    TIFFUnsetField(tif, TIFFTAG_XRESOLUTION);
    TIFFUnsetField(tif, TIFFTAG_YRESOLUTION);
    TIFFUnsetField(tif, TIFFTAG_RESOLUTIONUNIT);
    ok = TIFFRewriteDirectory(tif) == 1;
  }
  TIFFClose(tif);
  return ok;
}

namespace {

/// JPEG and bitonal files go through a Leptonica image of the rows.
bool WriteThroughPix(FILE* fp, const BitmapData& image, FileType type, bool asColour, int32_t dpi, bool bitonal,
                     std::string* why) {
  PixPtr pix(HostPixOf(image, asColour, dpi, bitonal));
  if (!pix) return Fail(why, "out of memory");
  QuietStderr quiet;
  l_ok rc = 1;
  if (type == FileType::Jpeg) {
    rc = pixWriteStreamJpeg(fp, pix.get(), kHostJpegQuality, 0);
  } else {
    rc = pixWriteStream(fp, pix.get(),
                        type == FileType::Tiff  ? IFF_TIFF_G4
                        : type == FileType::Png ? IFF_PNG
                                                : IFF_PNM);
  }
  return rc == 0;
}

}  // namespace

Pix* HostPixOf(const BitmapData& image, bool asColour, int32_t dpi, bool bitonal) {
  const uint32_t width = image.Width(), height = image.Height();
  const bool colourRows = image.Format() == BITMAP_FORMAT_RGB;
  PixPtr pix(pixCreate(static_cast<l_int32>(width), static_cast<l_int32>(height), asColour || colourRows ? 32 : 8));
  if (!pix) return nullptr;
  pixSetResolution(pix.get(), dpi, dpi);
  l_uint32* data = pixGetData(pix.get());
  const size_t wpl = static_cast<size_t>(pixGetWpl(pix.get()));
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = image.Pixels() + size_t{y} * image.Stride();
    l_uint32* line = data + y * wpl;
    if (colourRows) {
      for (uint32_t x = 0; x < width; ++x) line[x] = PixWord(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
    } else if (asColour) {
      for (uint32_t x = 0; x < width; ++x) line[x] = PixWord(row[x], row[x], row[x]);
    } else {
      for (uint32_t x = 0; x < width; ++x) SET_DATA_BYTE(line, static_cast<l_int32>(x), row[x]);
    }
  }
  if (bitonal && !colourRows && !asColour) pix.reset(pixThresholdToBinary(pix.get(), 128));
  return pix.release();
}

bool HostIsImageExtension(const std::string& path) { return TypeOf(path) != FileType::Unknown; }

bool HostPrepareImage(const BitmapData& image, const std::string& path, HostPendingFile* pending, std::string* error,
                      const HostSaveOptions& options) {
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
  const int32_t dpi =
      options.resolution ? static_cast<int32_t>(std::min<uint32_t>(image.Resolution(), 0x7FFFFFFFu)) : 0;
  const bool bitonal = options.bitonal && !asColour && type != FileType::Jpeg;

  HostPendingFile file;
  FILE* fp = nullptr;
  if (!file.Open(path, &fp, error)) return false;
  std::string why;
  bool written = false;
  if (type == FileType::Jpeg || bitonal) {
    written = WriteThroughPix(fp, image, type, asColour, dpi, bitonal, &why);
  } else {
    // The usual page files straight from the rows.
    const HostRows rows{image.Pixels(), width, height, image.Stride(), channels, channels == 1 && asColour, dpi};
    if (type == FileType::Png) {
      written = HostEncodePng(fp, rows, &why);
    } else if (type == FileType::Tiff) {
      written = std::fflush(fp) == 0 && HostEncodeTiff(fileno(fp), rows, &why);
    } else {
      written = HostEncodePnm(fp, rows, &why);
    }
  }
  const bool flushed = std::fflush(fp) == 0 && !std::ferror(fp);
  const int e = errno;
  const bool closed = std::fclose(fp) == 0;
  if (!written || !flushed || !closed)
    return Fail(error, "cannot write " + path +
                           (!flushed || !closed ? std::string(": ") + std::strerror(e)
                            : why.empty()       ? std::string{}
                                                : ": " + why));
  if (bitonal && type == FileType::Tiff && dpi == 0 && !HostStripTiffResolution(file.BytesPath()))
    return Fail(error, "cannot write " + path);
  *pending = std::move(file);
  return true;
}

bool HostSaveImage(const BitmapData& image, const std::string& path, std::string* error, bool replace) {
  HostPendingFile pending;
  if (!HostPrepareImage(image, path, &pending, error)) return false;
  return pending.Commit(error, replace);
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

bool HostWriteTextFile(const std::string& path, const std::string& text, std::string* error, bool replace) {
  HostPendingFile file;
  FILE* fp = nullptr;
  if (!file.Open(path, &fp, error)) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), fp) == text.size() && std::fflush(fp) == 0;
  const int e = errno;
  const bool closed = std::fclose(fp) == 0;
  if (!written || !closed) return Fail(error, "cannot write " + path + ": " + std::strerror(e));
  return file.Commit(error, replace);
}
