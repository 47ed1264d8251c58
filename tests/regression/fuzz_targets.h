// The entry points of the fuzz targets under the names the replay uses.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int FuzzPipelineOne(const uint8_t* data, size_t size);
extern "C" int FuzzOrientationOne(const uint8_t* data, size_t size);
extern "C" int FuzzCorrectionsOne(const uint8_t* data, size_t size);
extern "C" int FuzzScriptOne(const uint8_t* data, size_t size);

#if __has_include("image_io.h")
#define DADUVARA_FUZZ_IMAGE_FILE 1
/// The host's image files (built with the host only); Init names its files.
extern "C" int FuzzImageFileOne(const uint8_t* data, size_t size);
extern "C" int FuzzImageFileInit(int* argc, char*** argv);
#endif
