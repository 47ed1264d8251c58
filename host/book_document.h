// One document holding every page of a run: `correct --pdf BOOK.pdf` and
// `--tiff BOOK.tif`, written by Leptonica.
//
//   HostBookDocument   Begin (a temporary file beside the target), Add one
//                      page after another, Finish (renamed over the target)
//
// Each page keeps its size and resolution (a page whose resolution was not
// known states none in the TIFF and is laid out at 300 dpi in the PDF, which
// needs a page size). Compression follows the page: JPEG for colour, which
// comes from photographs and colour scans, lossless for grey (Flate in the
// PDF, LZW in the TIFF) and CCITT G4 for bitonal pages. A document is
// written complete or not at all: it is renamed over the target only when
// every page is in it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "image_io.h"

class BitmapData;

enum class HostDocumentType { Pdf, Tiff };

/// How a page of a document is to be kept.
struct HostDocumentPage {
  HostImageKind kind = HostImageKind::Colour;  ///< the input's kind (the page is format 3 or 5)
  bool resolution = true;                      ///< false: the page's resolution was not known
  int32_t dpi = 0;                             ///< AddFile: the page's resolution (when known)
};

class HostBookDocument {
 public:
  HostBookDocument();
  ~HostBookDocument();
  HostBookDocument(const HostBookDocument&) = delete;
  HostBookDocument& operator=(const HostBookDocument&) = delete;

  /// Starts a document of type at path. False with a one-line reason.
  bool Begin(const std::string& path, HostDocumentType type, std::string* error);
  /// Appends a page (format 3 or 5). False with a one-line reason.
  bool Add(const BitmapData& page, const HostDocumentPage& how, std::string* error);
  /// Appends the page in the image file path, as written by correct: a JPEG
  /// file goes into a PDF as it is (no second compression), anything else
  /// is read and added as by Add.
  bool AddFile(const std::string& path, const HostDocumentPage& how, std::string* error);
  /// Writes the document and renames it over the target. False with a
  /// one-line reason (nothing is left behind then). A document without pages
  /// is not written (false).
  bool Finish(std::string* error);
  /// Pages added so far.
  int32_t Pages() const { return pages_; }
  const std::string& Path() const { return path_; }

 private:
  struct Data;
  std::unique_ptr<Data> data_;
  std::string path_;
  bool replaces_ = false;  ///< path_ existed at Begin (the caller allowed replacing it)
  HostDocumentType type_ = HostDocumentType::Pdf;
  int32_t pages_ = 0;
};
