// The help texts of `daduvara`: the program's description and the footer of
// its --help, and the help of each command.
#pragma once

extern const char* const kDescription;    ///< what the program does, two lines
extern const char* const kMainFooter;     ///< the commands, examples, module and exit status
extern const char* const kRunHelp;        ///< `run --help` (parsed by hand), before kRunFooter
extern const char* const kRunFooter;      ///< the script globals and an example
extern const char* const kCorrectFooter;  ///< the output names, Ctrl-C, examples
extern const char* const kReportFooter;   ///< how logs are merged, exit status, example
extern const char* const kAnalyzeFooter;  ///< the three outputs and examples
