// daduvara: the stand-alone host and command line of the book-scan correction.
#include <climits>
#include <cstdlib>  // defines __GLIBC__ with the GNU C library
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "cli.h"

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // The host works file after file (a worker process takes one job after
  // another) with buffers of tens of megabytes: freed memory stays in the
  // heap for the next file rather than going back to the system and being
  // faulted in afresh (a sixth of the time of a folder of 300 dpi spreads).
  mallopt(M_MMAP_THRESHOLD, INT_MAX);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
#endif
  return DaduvaraMain(argc, argv);
}
