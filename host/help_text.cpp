// The help texts of `daduvara` and its commands (see help_text.h).
#include "help_text.h"

// Holds the wording of the command-line help as constant strings, with no logic of its own.
// Neighbouring literals join into one string, so each line break has to be written as \n. The
// footers end without one, while the description and the `run` help end with theirs. A const
// pointer at namespace scope would be private to this file; the extern declarations in
// help_text.h, included above, make these visible to the linker.
const char* const kDescription =
    "daduvara - book-scan correction: finds the open book in a scan, lifts the\n"
    "shadow of the fold, straightens the page edges and cuts the pages.\n";

// The exit statuses are a promise to calling scripts, so a change in them must be made here too.
// 130 is the shell's convention of 128 plus the signal number, 2 for SIGINT.
const char* const kMainFooter =
    "Commands:\n"
    "  run SCRIPT.lua [ARGS...]      run a Lua script with the DaduVara function\n"
    "  correct INPUT... -o OUTDIR    correct scans, write OUTDIR/<name>_1.png (_2)\n"
    "  analyze INPUT --json FILE     write the page analysis of one scan as JSON\n"
    "    [--trace FILE] [--overlay FILE.png]  its intermediate records, a picture\n"
    "\n"
    "Examples:\n"
    "  daduvara correct scans/*.png -o pages\n"
    "  daduvara correct spread.tif -o out --or 0 --ps 0 --format tif\n"
    "  daduvara analyze spread.png --dpi 300 --json spread.json\n"
    "  daduvara run batch.lua in.png out.png\n"
    "\n"
    "The module file (kwe_DaduVara.so) is found next to the executable; use\n"
    "--module PATH for another. Exit status: 0 when every file gave DaduVara:OK,\n"
    "1 when a file or the command failed, 2 for a usage error, 130 after Ctrl-C.";

const char* const kRunHelp =
    "run a Lua script in the host\n"
    "Usage: daduvara run [--verbose] [--module PATH] [--threads N] SCRIPT.lua [ARGS...]\n"
    "\n"
    "Everything after the script is passed to it, options included.\n"
    "  -v,--verbose    print every status string sent to the default CallBack\n"
    "  --module PATH   the module file (default: kwe_DaduVara.so next to daduvara)\n"
    "  --threads N     threads of the module's run, 1 to 64 (default: DADUVARA_THREADS,\n"
    "                  else the cores, up to 8)\n"
    "\n"
    "The module's log lines go to standard output, with the script's own prints.\n"
    "\n";

// With the command shown, arg[1] is scan.png and arg[2] is out, so two pages become out1.png and
// out2.png. The example tests pages first because ipairs raises an error on nil.
const char* const kRunFooter =
    "Script globals: DaduVara({\"IM\", img}, {\"OR\", 1}, ...), LoadImage(path [, {dpi = N,\n"
    "format = \"rgb\"|\"gray\"}]), SaveImage(img, path), CancelRun(), CallBack(text)\n"
    "(replace it to see the status strings), arg (arg[0] is the script).\n"
    "\n"
    "Example:\n"
    "  daduvara run correct.lua scan.png out\n"
    "  -- correct.lua:\n"
    "  local pages = DaduVara({\"IM\", LoadImage(arg[1])}, {\"OR\", 1}, {\"SC\", 1},\n"
    "                         {\"PC\", 1}, {\"PS\", 1})\n"
    "  if pages then for i, p in ipairs(pages) do SaveImage(p, arg[2] .. i .. \".png\") end end";

// For example, book/a.jpg with -o pages gives pages/a_1 and perhaps pages/a_2, plus the extension.
const char* const kCorrectFooter =
    "Each input INPUT gives OUTDIR/<stem>_1.<ext> and, for a split spread, _2.\n"
    "Pages are written complete or not at all. Ctrl-C cancels the running file\n"
    "and starts no other; a second Ctrl-C ends at once. With -j N, N files are\n"
    "corrected at once, each in a process of its own (default: one per\n"
    "processor); the report keeps the order of the inputs.\n"
    "\n"
    "Examples:\n"
    "  daduvara correct book/*.jpg -o pages\n"
    "  daduvara correct upright.png -o out --or 0 --ps 0 --on 1\n"
    "  daduvara correct scan.pnm -o out --dpi 300 --format tif";

// Field and record names are plain text here, so renaming one in the output means editing it here
// as well. To place a trace value given in reduced pixels on the scan, multiply by f: with f = 4,
// column 100 lies near scan column 400.
const char* const kAnalyzeFooter =
    "--json writes every field of the page-settings record under its own name\n"
    "(BCC_BOUNDARY_ESTIMATION, BCC_SC_MBR_PT_X, ...), plus OR (the orientation\n"
    "used), f (the reduction factor) and, with --or 2, OrientationVotes.\n"
    "--trace writes the intermediate records of the analysis of the orientation\n"
    "used (BccEdgeExtent, BccMbr, BccSideProfiles, the fold candidates,\n"
    "BccFoldingPoints, BccBoundaryLines, the page rectangles, the outline, ...),\n"
    "in reduced-image pixels (f times smaller) where the analysis works in them.\n"
    "--overlay draws them on the scan, about 1200 pixels on its long side, with\n"
    "a legend: the MBR, the page rectangles, the fold, the boundary lines, the\n"
    "outline and the rows it treats (turned book), or the MBR, the fold column\n"
    "and the two shadow profiles (upright book). At least one of the three.\n"
    "When the orientation cannot be decided, all three still come out with\n"
    "what exists (OR 3 and, with --or 2, OrientationVotes) and the command\n"
    "exits 1.\n"
    "\n"
    "Example:\n"
    "  daduvara analyze spread.png --or 2 --json spread.json\n"
    "  daduvara analyze spread.png --json -      (to standard output)\n"
    "  daduvara analyze spread.png --trace trace.json --overlay overlay.png";
