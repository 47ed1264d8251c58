// The fuzz targets compiled into the normal test suite, each under its own
// name, so that the inputs that once crashed (and the seed corpora) replay in
// every build, with or without libFuzzer.
#include "fuzz_targets.h"

#define LLVMFuzzerTestOneInput FuzzPipelineOne
#define LLVMFuzzerInitialize FuzzPipelineInit
#include "../../fuzz/fuzz_pipeline.cpp"
#undef LLVMFuzzerTestOneInput
#undef LLVMFuzzerInitialize

#define LLVMFuzzerTestOneInput FuzzOrientationOne
#include "../../fuzz/fuzz_orientation.cpp"
#undef LLVMFuzzerTestOneInput

#define LLVMFuzzerTestOneInput FuzzCorrectionsOne
#include "../../fuzz/fuzz_corrections.cpp"
#undef LLVMFuzzerTestOneInput

#define LLVMFuzzerTestOneInput FuzzScriptOne
#define LLVMFuzzerInitialize FuzzScriptInit
#include "../../fuzz/fuzz_script.cpp"
#undef LLVMFuzzerTestOneInput
#undef LLVMFuzzerInitialize

#if __has_include("image_io.h")
#define LLVMFuzzerTestOneInput FuzzImageFileOne
#define LLVMFuzzerInitialize FuzzImageFileInit
#include "../../fuzz/fuzz_image_file.cpp"
#undef LLVMFuzzerTestOneInput
#undef LLVMFuzzerInitialize
#endif
