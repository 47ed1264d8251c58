// Reading and writing generator images as files (PNG, TIFF, JPEG), with the
// resolution kept in the file. Available when the build found Leptonica
// (the compile definition DADUVARA_SYNTH_HAVE_IO is then set).
#pragma once

#include <string>

#include "synth/synth.h"

namespace synth {

/// File formats by the path's extension: .png, .tif/.tiff (LZW), .jpg/.jpeg.
/// Returns false, with a message in *error when error is not null, when the
/// extension is unknown or the file cannot be written.
bool WriteImageFile(const Image& image, const std::string& path, std::string* error, int png_level = 6,
                    int jpeg_quality = 90);

/// Reads an image file into 3 channels (RGB, any colour or palette file) or
/// 1 channel (8-bit grey files when keep_grey is true); dpi is the file's
/// horizontal resolution, or 0 when it stores none.
bool ReadImageFile(const std::string& path, Image* image, std::string* error, bool keep_grey = false);

}  // namespace synth
