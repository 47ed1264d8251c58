// The command line of `daduvara`: the commands run, correct and analyze.
//
//   DaduvaraMain    parses the arguments and runs one command; returns the
//                   exit status (0 success, 1 a failed file or error,
//                   2 a usage error, 130 interrupted by Ctrl-C)
//   DaduvaraUsage   the usage text of the whole program (README-ready)
#pragma once

#include <string>

int DaduvaraMain(int argc, char** argv);

std::string DaduvaraUsage();
