// The entry points of the fuzz targets under the names the replay uses.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int FuzzPipelineOne(const uint8_t* data, size_t size);
extern "C" int FuzzOrientationOne(const uint8_t* data, size_t size);
extern "C" int FuzzCorrectionsOne(const uint8_t* data, size_t size);
extern "C" int FuzzScriptOne(const uint8_t* data, size_t size);
