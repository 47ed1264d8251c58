// daduvara: the stand-alone host and command line of the book-scan correction.
#include "cli.h"

int main(int argc, char** argv) { return DaduvaraMain(argc, argv); }
