// The processor's wider vector units, chosen at run time.
//
// On x86-64 Linux builds (BCC_CPU_DISPATCH) a few pixel loops have an AVX2
// version beside their SSE2 one, compiled for that unit alone (a target
// attribute per function, no build-wide flag), giving the same bytes. Other
// builds (the 32-bit Windows module among them) have the SSE2 ones only.
//
// The AVX2 versions run when the processor has AVX2, unless the environment
// variable DADUVARA_NO_AVX2 is set (to anything but "" or "0") when the first
// loop asks, or BccCpuAllowAvx2(false) was called: the SSE2 versions then run
// everywhere (tests compare the two).
#pragma once

#if !defined(BCC_CPU_DISPATCH)
#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__)
#define BCC_CPU_DISPATCH 1
#else
#define BCC_CPU_DISPATCH 0
#endif
#endif

/// True when the AVX2 versions may run (see above); false in builds
/// without BCC_CPU_DISPATCH.
bool BccCpuHasAvx2();

/// Allows (the default) or forbids the AVX2 versions from now on; allowing
/// them leaves them off on a processor without AVX2 or under DADUVARA_NO_AVX2.
void BccCpuAllowAvx2(bool allow);
