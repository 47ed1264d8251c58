// daduvara: the stand-alone host and command line of the book-scan correction.
#include "cli.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  // The host works file after file (a worker process takes one job after
  // another) with buffers of tens of megabytes: freed memory stays in the
  // heap for the next file (a sixth of the time of a folder of 300 dpi
  // spreads).
  PlatformKeepFreedMemory();
  return DaduvaraMain(argc, argv);
}
