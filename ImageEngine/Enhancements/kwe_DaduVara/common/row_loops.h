// How the per-row loops (orientation detector, edge map) are written so that the compiler
// runs many pixels at once.
//
// A loop over a chunk of fixed length (kBccRowChunk pixels) whose pointers are
// declared not to overlap (__restrict) is one the compiler turns into vector
// instructions at the project's ordinary optimisation level; the pixels left
// over at the end of a row take the same rule one at a time. The results are
// the same as those of the plain loop, bit for bit: only integer arithmetic is
// done this way.
//
// The no-overlap promise is kept only while the row function stays a function
// of its own (inlined into its caller it is lost), hence BCC_ROW_FUNCTION.
#pragma once

#include <cstddef>

constexpr size_t kBccRowChunk = 16;

#if defined(_MSC_VER)
#define BCC_ROW_FUNCTION __declspec(noinline)
#else
#define BCC_ROW_FUNCTION __attribute__((noinline))
#endif
