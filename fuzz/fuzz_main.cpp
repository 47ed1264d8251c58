// The libFuzzer entry points of one fuzz target; the target's body
// (fuzz_targets.h) is named when the program is built: DADUVARA_FUZZ_ONE and,
// where it has one, DADUVARA_FUZZ_INIT.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return DADUVARA_FUZZ_ONE(data, size); }

#ifdef DADUVARA_FUZZ_INIT
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) { return DADUVARA_FUZZ_INIT(argc, argv); }
#endif
