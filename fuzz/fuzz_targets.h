// The bodies of the fuzz targets, one pair of functions per target, built as
// the library daduvara_fuzz_bodies. The libFuzzer programs (fuzz_main.cpp)
// and the replay of the regression inputs (tests/regression) both call them.
//
//   Fuzz<Target>One    runs one input; always returns 0 (a fault aborts)
//   Fuzz<Target>Init   the target's set-up, where it has one
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int FuzzPipelineInit(int* argc, char*** argv);
extern "C" int FuzzPipelineOne(const uint8_t* data, size_t size);
extern "C" int FuzzOrientationOne(const uint8_t* data, size_t size);
extern "C" int FuzzCorrectionsOne(const uint8_t* data, size_t size);
extern "C" int FuzzScriptInit(int* argc, char*** argv);
extern "C" int FuzzScriptOne(const uint8_t* data, size_t size);

#ifdef DADUVARA_FUZZ_IMAGE_FILE
/// The host's image files (built with the host only); Init names its files.
extern "C" int FuzzImageFileInit(int* argc, char*** argv);
extern "C" int FuzzImageFileOne(const uint8_t* data, size_t size);
#endif
