// One document holding every page of a run (see book_document.h).
#include "book_document.h"

#include <leptonica/allheaders.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "image_io.h"
#include "interrupt.h"
#include "script/bitmap_data.h"
#include "pix_ptr.h"

namespace {

// Builds one PDF or TIFF from pages handed over one at a time, working in a hidden temporary file
// in the target's folder. Begin claims that file, Add and AddFile append to the document, and
// Finish puts it under the target name. TIFF pages reach the disk as they come, while PDF pages
// wait in memory as single-page PDFs until Finish joins them. Whatever is pending belongs to
// data_, and dropping it removes the temporary file.
bool Fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

/// The page as a Leptonica image: 32-bit colour, 8-bit grey, or 1 bit.
PixPtr PixOf(const BitmapData& page, const HostDocumentPage& how) {
  // The cap keeps the conversion to signed from going negative: 3000000000 becomes 2147483647. An
  // unknown resolution is passed on as 0.
  const int32_t dpi = how.resolution ? static_cast<int32_t>(std::min<uint32_t>(page.Resolution(), 0x7FFFFFFFu)) : 0;
  return PixPtr(HostPixOf(page, false, dpi, how.kind == HostImageKind::Bitonal));
}

}  // namespace

struct HostBookDocument::Data {
  std::string temp;            ///< the file being written (beside the target)
  int cleanupSlot = -1;        ///< temp in the exit cleanup's table (a signal or exit removes it)
  L_PTRA* pdfPages = nullptr;  ///< one single-page PDF per page (PDF)
  ~Data() {
    HostForgetTemporary(cleanupSlot);
    if (pdfPages != nullptr) {
      // Each entry is a byte array with its own buffer.
      l_int32 count = 0;
      // This yields the highest index in use, not a count, hence the <= below: three pages give 2,
      // an empty array gives -1 and the loop does not run.
      ptraGetMaxIndex(pdfPages, &count);
      for (l_int32 i = 0; i <= count; ++i) {
        // Without compaction the other entries keep their indexes; if they shifted down, the loop
        // would skip every second one.
        L_BYTEA* ba = static_cast<L_BYTEA*>(ptraRemove(pdfPages, i, L_NO_COMPACTION));
        l_byteaDestroy(&ba);
      }
      ptraDestroy(&pdfPages, 0, 0);
    }
    // Finish empties temp once the document is in place, so this removes only an unfinished one.
    if (!temp.empty()) unlink(temp.c_str());
  }
};

HostBookDocument::HostBookDocument() = default;
HostBookDocument::~HostBookDocument() = default;

bool HostBookDocument::Begin(const std::string& path, HostDocumentType type, std::string* error) {
  data_ = std::make_unique<Data>();
  path_ = path;
  // Remembered for Finish, which chooses between rename and link by it.
  replaces_ = access(path.c_str(), F_OK) == 0;
  type_ = type;
  pages_ = 0;
  // The temporary file is claimed now, so that a folder that refuses it
  // says so before the first page is corrected.
  const auto slash = path.find_last_of('/');
  // "BOOK.pdf" gives ".", "/BOOK.pdf" gives "/" and "out/BOOK.pdf" gives "out". The temporary file
  // must share the target's folder because neither rename nor link works across file systems.
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string pattern = folder + "/." + name + ".XXXXXX";
  // mkstemp overwrites the X's in place, so it needs a writable, null-terminated buffer.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int fd = mkstemp(buffer.data());
  if (fd < 0) return Fail(error, "cannot write " + path + ": " + std::strerror(errno));
  // mkstemp makes the file owner-only; the document is an ordinary output.
  fchmod(fd, HostNewFileMode());
  close(fd);
  data_->temp = buffer.data();
  data_->cleanupSlot = HostRegisterTemporary(data_->temp.c_str());
  if (type == HostDocumentType::Pdf) {
    data_->pdfPages = ptraCreate(0);
    if (data_->pdfPages == nullptr) return Fail(error, "cannot write " + path + ": out of memory");
  }
  return true;
}

bool HostBookDocument::Add(const BitmapData& page, const HostDocumentPage& how, std::string* error) {
  if (!data_) return Fail(error, "no document was started");
  if ((page.Format() != BITMAP_FORMAT_RGB && page.Format() != BITMAP_FORMAT_GRAY) || page.Pixels() == nullptr)
    return Fail(error, "cannot add a page to " + path_ + ": not 24-bit colour or 8-bit grey");
  PixPtr pix = PixOf(page, how);
  if (!pix) return Fail(error, "cannot add a page to " + path_ + ": out of memory");
  const l_int32 depth = pixGetDepth(pix.get());
  if (type_ == HostDocumentType::Tiff) {
    const l_int32 comp = depth == 1 ? IFF_TIFF_G4 : depth == 32 ? IFF_TIFF_JPEG : IFF_TIFF_LZW;
    // "w" overwrites the empty file from Begin, "a" appends. pages_ is not yet raised, so it is
    // the zero-based index of the page just written: 2 for the third.
    if (pixWriteTiff(data_->temp.c_str(), pix.get(), comp, pages_ == 0 ? "w" : "a") != 0 ||
        (!how.resolution && !HostStripTiffResolution(data_->temp, static_cast<uint32_t>(pages_))))
      return Fail(error, "cannot write " + path_);
  } else {
    const l_int32 type = depth == 1 ? L_G4_ENCODE : depth == 32 ? L_JPEG_ENCODE : L_FLATE_ENCODE;
    l_uint8* bytes = nullptr;
    size_t size = 0;
    if (pixConvertToPdfData(pix.get(), type, kHostJpegQuality, &bytes, &size, 0, 0, 0, nullptr, nullptr, 0) != 0)
      return Fail(error, "cannot write " + path_);
    // The bytes are copied here, so Leptonica's buffer can be freed at once.
    L_BYTEA* ba = l_byteaInitFromMem(bytes, size);
    lept_free(bytes);
    // Once ptraAdd succeeds, the array owns ba and ~Data frees it; until then it must be freed
    // here.
    if (ba == nullptr || ptraAdd(data_->pdfPages, ba) != 0) {
      l_byteaDestroy(&ba);
      return Fail(error, "cannot write " + path_ + ": out of memory");
    }
  }
  ++pages_;
  return true;
}

bool HostBookDocument::AddFile(const std::string& path, const HostDocumentPage& how, std::string* error) {
  if (!data_) return Fail(error, "no document was started");
  if (type_ == HostDocumentType::Pdf) {
    l_int32 format = IFF_UNKNOWN;
    findFileFormat(path.c_str(), &format);
    // The format is read from the file's content, not its extension. A file that cannot be
    // identified falls through to HostLoadImage, which supplies the reason for a failure.
    if (format == IFF_JFIF_JPEG) {
      L_COMP_DATA* cid = nullptr;
      l_uint8* bytes = nullptr;
      size_t size = 0;
      bool made = l_generateCIDataForPdf(path.c_str(), nullptr, 0, &cid) == 0 && cid != nullptr;
      // Must be set before the conversion, which derives the page size from it: 2480 pixels at 300
      // dpi make a page about 595 points wide.
      if (made && how.resolution && how.dpi > 0) cid->res = how.dpi;
      made = made && cidConvertToPdfData(cid, nullptr, &bytes, &size) == 0;  // takes cid
      if (!made) {
        lept_free(bytes);
        return Fail(error, "cannot add " + path + " to " + path_);
      }
      L_BYTEA* ba = l_byteaInitFromMem(bytes, size);
      lept_free(bytes);
      if (ba == nullptr || ptraAdd(data_->pdfPages, ba) != 0) {
        l_byteaDestroy(&ba);
        return Fail(error, "cannot add " + path + " to " + path_ + ": out of memory");
      }
      // This path bypasses Add, so it has to count its page itself.
      ++pages_;
      return true;
    }
  }
  HostLoadOptions load;
  // Bitonal pages load as grey too, since Add accepts only colour or grey; PixOf then reduces them
  // to 1 bit.
  load.format = how.kind == HostImageKind::Colour ? HostPixelFormat::Rgb : HostPixelFormat::Gray;
  if (how.resolution) load.dpi = how.dpi;  // a PNM page file holds none
  std::string readError, warning;
  const HostBitmap page = HostLoadImage(path, load, &readError, &warning);
  if (!page) return Fail(error, "cannot add " + path + " to " + path_ + ": " + readError);
  return Add(*page, how, error);
}

// Every way out drops data_, so another document needs a new Begin. For a name that was free, link
// is used because it fails with EEXIST where rename would silently replace the file.
bool HostBookDocument::Finish(std::string* error) {
  if (!data_) return Fail(error, "no document was started");
  if (pages_ == 0) {
    data_.reset();
    return Fail(error, "no page for " + path_);
  }
  if (type_ == HostDocumentType::Pdf) {
    l_uint8* bytes = nullptr;
    size_t size = 0;
    if (ptraConcatenatePdfToData(data_->pdfPages, nullptr, &bytes, &size) != 0) {
      data_.reset();
      return Fail(error, "cannot write " + path_);
    }
    // Rewriting the existing file keeps the mode that Begin gave it.
    const bool written = l_binaryWrite(data_->temp.c_str(), "w", bytes, size) == 0;
    lept_free(bytes);
    if (!written) {
      data_.reset();
      return Fail(error, "cannot write " + path_);
    }
  }
  // A name that was free at the start is only taken if it still is (a page
  // of the run may have been given it); one that existed is replaced.
  const bool placed =
      replaces_ ? std::rename(data_->temp.c_str(), path_.c_str()) == 0 : link(data_->temp.c_str(), path_.c_str()) == 0;
  if (!placed) {
    // Saved first, because the cleanup in reset() makes calls that can change errno.
    const int e = errno;
    data_.reset();
    return Fail(error, "cannot write " + path_ + ": " +
                           (e == EEXIST ? std::string("a file of that name was written during the run")
                                        : std::string(std::strerror(e))));
  }
  // After link the file has two names and the temporary one must go; rename has already moved it.
  if (!replaces_) unlink(data_->temp.c_str());
  data_->temp.clear();
  data_.reset();
  return true;
}
