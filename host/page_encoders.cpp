// Writers of page files straight from a bitmap's rows (see page_encoders.h).
#include "page_encoders.h"

#include <png.h>
#include <tiffio.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

#include "common/bcc_parallel.h"

namespace {

constexpr int kPngZlibLevel = 3;
constexpr uint32_t kPngBandRows = 256;      ///< rows deflated as one piece
constexpr size_t kPngChunkBytes = 1 << 20;  ///< image data per IDAT chunk
constexpr uint32_t kTiffRowsPerStrip = 32;
constexpr uint32_t kTiffStripsPerItem = 4;  ///< strips a thread encodes at a time

bool Fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

/// One row as the file stores it: the bitmap's row itself, or a grey row
/// expanded to colour in scratch.
const uint8_t* RowOf(const HostRows& rows, uint32_t y, uint8_t* scratch) {
  const uint8_t* row = rows.pixels + size_t{y} * rows.stride;
  if (!rows.expand) return row;
  for (uint32_t x = 0; x < rows.width; ++x) scratch[3 * x] = scratch[3 * x + 1] = scratch[3 * x + 2] = row[x];
  return scratch;
}

uint32_t FileChannels(const HostRows& rows) { return rows.expand ? 3 : rows.channels; }

// ------------------------------------------------------------------ PNG

/// libpng reports through these: the message is kept, nothing printed.
struct PngErrors {
  std::jmp_buf jump;
  char message[200] = "";
};

extern "C" void PngError(png_structp png, png_const_charp message) {
  auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
  std::strncpy(errors->message, message ? message : "", sizeof errors->message - 1);
  std::longjmp(errors->jump, 1);
}

extern "C" void PngWarning(png_structp, png_const_charp) {}

/// The image data of a PNG file (the Up-filtered rows in one zlib stream),
/// made in bands of rows on several threads. Each band is deflated on its
/// own, with the last 32 KiB of the band before it as its dictionary, and
/// ends on a byte boundary (a sync flush), so that the bands joined are one
/// stream; its check value is combined from the bands'.
class PngImageData {
 public:
  bool Make(const HostRows& rows) {
    const uint32_t channels = FileChannels(rows);
    rowBytes_ = size_t{rows.width} * channels + 1;
    const uint32_t bands = (rows.height + kPngBandRows - 1) / kPngBandRows;
    bands_.assign(bands, Band{});
    // Every buffer is taken here, on the calling thread: memory that worker
    // threads take and give back stays with their own malloc arenas, and a
    // batch would grow by it.
    const uint32_t dictionaryRows = uint32_t(32768 / rowBytes_ + 1);
    std::vector<std::vector<uint8_t>> scratch(BccWorkersFor(bands));
    for (auto& in : scratch) in.resize(size_t{kPngBandRows + dictionaryRows} * rowBytes_);
    for (uint32_t b = 0; b < bands; ++b) {
      const uint32_t top = b * kPngBandRows, end = std::min(rows.height, top + kPngBandRows);
      bands_[b].length = size_t{end - top} * rowBytes_;
      bands_[b].out.resize(compressBound(static_cast<uLong>(bands_[b].length)) + 64);  // + the flush marker
    }
    BccParallelFor(bands, [&](uint32_t b, uint32_t worker) { Deflate(rows, b, &scratch[worker]); });
    for (const Band& b : bands_)
      if (!b.ok) return false;
    // The stream: its header (deflate, 32 KiB window, a fast level), the bands, the check value.
    bytes_ = {0x78, 0x5E};
    uLong adler = adler32(0L, Z_NULL, 0);
    for (Band& b : bands_) {
      bytes_.insert(bytes_.end(), b.out.begin(), b.out.end());
      adler = adler32_combine(adler, b.adler, static_cast<z_off_t>(b.length));
      b.out = {};
    }
    for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<uint8_t>(adler >> shift));
    return true;
  }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  struct Band {
    std::vector<uint8_t> out;
    uLong adler = 0;
    size_t length = 0;
    bool ok = false;
  };

  /// Row y filtered (Up: each byte less the one above it; the first row is
  /// taken as it is) into out, behind its filter byte.
  void Filter(const HostRows& rows, uint32_t y, uint8_t* out, std::vector<uint8_t>* row,
              std::vector<uint8_t>* above) const {
    const size_t n = rowBytes_ - 1;
    const uint8_t* now = RowOf(rows, y, row->data());
    out[0] = PNG_FILTER_VALUE_UP;
    if (y == 0) {
      std::memcpy(out + 1, now, n);
    } else {
      const uint8_t* up = RowOf(rows, y - 1, above->data());
      for (size_t i = 0; i < n; ++i) out[1 + i] = static_cast<uint8_t>(now[i] - up[i]);
    }
  }

  void Deflate(const HostRows& rows, uint32_t b, std::vector<uint8_t>* in) {
    Band& band = bands_[b];
    const uint32_t top = b * kPngBandRows, end = std::min(rows.height, top + kPngBandRows);
    const bool last = end == rows.height;
    std::vector<uint8_t> row(rows.expand ? size_t{rows.width} * 3 : 0), above(row.size());
    // The band's filtered rows, and for the dictionary the rows before it that end in its last 32 KiB.
    const uint32_t before = top == 0 ? 0 : std::min<uint32_t>(top, uint32_t(32768 / rowBytes_ + 1));
    for (uint32_t y = top - before; y < end; ++y)
      Filter(rows, y, in->data() + size_t{y - (top - before)} * rowBytes_, &row, &above);
    const uint8_t* data = in->data() + size_t{before} * rowBytes_;
    band.adler = adler32(adler32(0L, Z_NULL, 0), data, static_cast<uInt>(band.length));
    z_stream z{};
    if (deflateInit2(&z, kPngZlibLevel, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK) return;
    const size_t dictionary = std::min<size_t>(size_t{before} * rowBytes_, 32768);
    if (dictionary > 0) deflateSetDictionary(&z, data - dictionary, static_cast<uInt>(dictionary));
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(band.length);
    z.next_out = band.out.data();
    z.avail_out = static_cast<uInt>(band.out.size());
    const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    band.ok = (last ? rc == Z_STREAM_END : rc == Z_OK) && z.avail_in == 0;
    band.out.resize(band.out.size() - z.avail_out);
    deflateEnd(&z);
  }

  size_t rowBytes_ = 0;
  std::vector<Band> bands_;
  std::vector<uint8_t> bytes_;
};

/// The libpng calls, in a function without objects to destroy (the error
/// handler leaves it by a long jump): the header chunks by libpng, the image
/// data made beforehand in IDAT chunks, the end.
bool WritePngChunks(png_structp png, png_infop info, FILE* fp, const HostRows& rows, const uint8_t* data, size_t size,
                    PngErrors* errors) {
  if (setjmp(errors->jump)) return false;
  png_init_io(png, fp);
  const uint32_t channels = FileChannels(rows);
  png_set_IHDR(png, info, rows.width, rows.height, 8, channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (rows.dpi > 0) {
    const auto ppm = static_cast<png_uint_32>(rows.dpi / 0.0254 + 0.5);
    png_set_pHYs(png, info, ppm, ppm, PNG_RESOLUTION_METER);
  }
  png_write_info(png, info);
  for (size_t at = 0; at < size; at += kPngChunkBytes)
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), data + at, std::min(kPngChunkBytes, size - at));
  png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
  png_write_flush(png);
  return true;
}

// ------------------------------------------------------------------ TIFF

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};

/// The tags of a page file of rows (height rows of it).
void SetTiffTags(TIFF* t, const HostRows& rows, uint32_t height) {
  const uint32_t channels = FileChannels(rows);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, rows.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, channels);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kTiffRowsPerStrip);
  if (rows.dpi > 0) {
    TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<double>(rows.dpi));
    TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<double>(rows.dpi));
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  }
}

/// A TIFF file in memory, for libtiff's client procedures.
struct MemoryFile {
  std::vector<uint8_t> bytes;
  size_t size = 0;  ///< bytes in use (the vector is sized ahead)
  size_t at = 0;
};

extern "C" tmsize_t MemoryRead(thandle_t, void*, tmsize_t) { return 0; }

extern "C" tmsize_t MemoryWrite(thandle_t handle, void* data, tmsize_t n) {
  auto* f = static_cast<MemoryFile*>(handle);
  if (n < 0) return -1;
  const size_t end = f->at + size_t(n);
  if (end > f->bytes.size()) f->bytes.resize(std::max(end, f->bytes.size() * 2));
  std::memcpy(f->bytes.data() + f->at, data, size_t(n));
  f->at = end;
  f->size = std::max(f->size, end);
  return n;
}

extern "C" toff_t MemorySeek(thandle_t handle, toff_t offset, int whence) {
  auto* f = static_cast<MemoryFile*>(handle);
  const uint64_t base = whence == SEEK_CUR ? f->at : whence == SEEK_END ? f->size : 0;
  f->at = static_cast<size_t>(base + offset);
  return f->at;
}

extern "C" int MemoryClose(thandle_t) { return 0; }
extern "C" toff_t MemorySize(thandle_t handle) { return static_cast<MemoryFile*>(handle)->size; }
extern "C" int MemoryMap(thandle_t, void**, toff_t*) { return 0; }
extern "C" void MemoryUnmap(thandle_t, void*, toff_t) {}

/// Encodes strips of a page through libtiff's own LZW and predictor into a
/// TIFF file in memory, one such file a thread: a strip is encoded on its
/// own, so its bytes do not depend on the thread that made them.
class TiffStripEncoder {
 public:
  struct Piece {
    const uint8_t* data = nullptr;
    size_t size = 0;
  };
  ~TiffStripEncoder() {
    if (tif_) TIFFCleanup(tif_);  // nothing more is written to memory
  }
  TiffStripEncoder() = default;
  TiffStripEncoder(const TiffStripEncoder&) = delete;
  TiffStripEncoder& operator=(const TiffStripEncoder&) = delete;
  /// Takes the memory of about strips strips of stripBytes each.
  void Reserve(const HostRows& rows, size_t stripBytes, uint32_t strips) {
    file_.bytes.resize(stripBytes * strips / 2 + 4096);
    scratch_.resize(stripBytes);
    tif_ = TIFFClientOpen("page", "w", &file_, MemoryRead, MemoryWrite, MemorySeek, MemoryClose, MemorySize, MemoryMap,
                          MemoryUnmap);
    if (tif_) SetTiffTags(tif_, rows, rows.height);
  }
  /// Encodes strip s of rows (false kept for Finish).
  void Encode(const HostRows& rows, uint32_t s) {
    if (!tif_ || failed_) {
      failed_ = true;
      return;
    }
    const uint32_t top = s * kTiffRowsPerStrip, end = std::min(rows.height, top + kTiffRowsPerStrip);
    const size_t rowBytes = size_t{rows.width} * FileChannels(rows);
    // libtiff's predictor works in place: the rows are copied first.
    for (uint32_t y = top; y < end; ++y) {
      uint8_t* to = scratch_.data() + size_t{y - top} * rowBytes;
      const uint8_t* row = RowOf(rows, y, to);
      if (row != to) std::memcpy(to, row, rowBytes);
    }
    const auto bytes = static_cast<tmsize_t>(size_t{end - top} * rowBytes);
    if (TIFFWriteEncodedStrip(tif_, s, scratch_.data(), bytes) != bytes) failed_ = true;
    used_ = true;
  }
  /// Reads the places of the strips encoded; false when one failed.
  bool Finish() {
    if (failed_) return false;
    if (!used_) return true;
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    if (TIFFGetField(tif_, TIFFTAG_STRIPOFFSETS, &offsets) != 1 ||
        TIFFGetField(tif_, TIFFTAG_STRIPBYTECOUNTS, &counts) != 1 || offsets == nullptr || counts == nullptr)
      return false;
    const uint32_t strips = TIFFNumberOfStrips(tif_);
    offsets_.assign(offsets, offsets + strips);
    counts_.assign(counts, counts + strips);
    return true;
  }
  /// The encoded bytes of strip s (null when this encoder did not make it).
  Piece Strip(uint32_t s) const {
    if (s >= counts_.size() || counts_[s] == 0 || offsets_[s] + counts_[s] > file_.size) return {};
    return {file_.bytes.data() + offsets_[s], static_cast<size_t>(counts_[s])};
  }

 private:
  MemoryFile file_;
  std::vector<uint8_t> scratch_;
  TIFF* tif_ = nullptr;
  bool failed_ = false;
  bool used_ = false;  ///< a strip was encoded
  std::vector<uint64_t> offsets_, counts_;
};

void QuietTiff() {
  // libtiff prints its complaints through process-wide handlers: none.
  static const bool quiet = [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    return true;
  }();
  (void)quiet;
}

}  // namespace

bool HostEncodePng(FILE* fp, const HostRows& rows, std::string* why) {
  PngImageData image;
  if (!image.Make(rows)) return Fail(why, "out of memory");
  PngErrors errors;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors, PngError, PngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  const bool ok =
      info != nullptr && WritePngChunks(png, info, fp, rows, image.Bytes().data(), image.Bytes().size(), &errors);
  png_destroy_write_struct(&png, &info);
  if (!ok) return Fail(why, errors.message[0] ? errors.message : "out of memory");
  return true;
}

bool HostEncodeTiff(int fd, const HostRows& rows, std::string* why) {
  QuietTiff();
  // The strips, encoded on the run's threads.
  const uint32_t strips = (rows.height + kTiffRowsPerStrip - 1) / kTiffRowsPerStrip;
  const uint32_t items = (strips + kTiffStripsPerItem - 1) / kTiffStripsPerItem;
  const uint32_t workers = BccWorkersFor(items);
  // Every buffer is taken here, on the calling thread (see PngImageData).
  const size_t stripBytes = size_t{rows.width} * FileChannels(rows) * kTiffRowsPerStrip;
  std::vector<TiffStripEncoder> encoders(workers);
  for (TiffStripEncoder& e : encoders)
    e.Reserve(rows, stripBytes, (items + workers - 1) / workers * kTiffStripsPerItem);
  std::vector<uint32_t> encodedBy(strips, 0);
  BccParallelFor(items, [&](uint32_t item, uint32_t worker) {
    const uint32_t first = item * kTiffStripsPerItem, end = std::min(strips, first + kTiffStripsPerItem);
    for (uint32_t s = first; s < end; ++s) {
      encoders[worker].Encode(rows, s);
      encodedBy[s] = worker;
    }
  });
  for (TiffStripEncoder& e : encoders)
    if (!e.Finish()) return Fail(why, "the TIFF data could not be encoded");

  // TIFFClose closes the descriptor it was given: give it its own.
  const int own = dup(fd);
  if (own < 0) return Fail(why, "no file descriptor left");
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFFdOpen(own, "page", "w"));
  if (!tif) {
    close(own);
    return Fail(why, "cannot start the TIFF file");
  }
  TIFF* t = tif.get();
  SetTiffTags(t, rows, rows.height);
  for (uint32_t s = 0; s < strips; ++s) {
    const TiffStripEncoder::Piece piece = encoders[encodedBy[s]].Strip(s);
    if (piece.data == nullptr ||
        TIFFWriteRawStrip(t, s, const_cast<uint8_t*>(piece.data), static_cast<tmsize_t>(piece.size)) !=
            static_cast<tmsize_t>(piece.size))
      return Fail(why, "the TIFF data could not be written");
  }
  if (TIFFFlush(t) != 1) return Fail(why, "the TIFF file could not be completed");
  return true;
}

bool HostEncodePnm(FILE* fp, const HostRows& rows, std::string* why) {
  const uint32_t channels = FileChannels(rows);
  if (std::fprintf(fp, "P%c\n%u %u\n255\n", channels == 3 ? '6' : '5', rows.width, rows.height) < 0)
    return Fail(why, "the header could not be written");
  std::vector<uint8_t> scratch(rows.expand ? size_t{rows.width} * 3 : 0);
  const size_t bytes = size_t{rows.width} * channels;
  for (uint32_t y = 0; y < rows.height; ++y)
    if (std::fwrite(RowOf(rows, y, scratch.data()), 1, bytes, fp) != bytes)
      return Fail(why, "the data could not be written");
  return true;
}
