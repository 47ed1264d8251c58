// Readers of the usual scan files that are faster than Leptonica's general
// ones, giving the same Leptonica image (pixels, depth, resolution):
//
//   HostReadTiffStrips  an 8-bit RGB or grey TIFF in strips, the strips
//                       decoded on the run's threads (the module's count)
//   HostReadPnm         a binary P5 or P6 file with maxval 255, read whole
//   HostReadPng         an 8-bit RGB or grey PNG without transparency, not
//                       interlaced, row by row into the image (no second
//                       copy of the whole image on the way)
//
// Each returns null for a file it does not take (another layout, another
// depth, a damaged file): the caller then reads it the general way, which
// also gives the reason for a damaged file. They print nothing but libpng's
// warnings, on standard error, which the caller captures and judges.
#pragma once

#include <string>

struct Pix;

Pix* HostReadTiffStrips(const std::string& path);
Pix* HostReadPnm(const std::string& path);
Pix* HostReadPng(const std::string& path);
