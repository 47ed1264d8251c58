// The layout of a scan for `correct` and `analyze`: which DaduVara options a
// scan gets, what the analysis finds with them, and how the pages come out.
//
//   HostChooseLayout    --or auto (detect the book's orientation from the
//                       text lines, fall back to --or-fallback when the
//                       detector cannot decide) or the layout as given
//   HostExamine         runs the analysis of that layout through the core
//                       library, as the correction will run it, and says
//                       what it found: the fold, the outline, the shadow
//   HostAnalysisImage   the image as the analysis sees it (transposed for
//                       an upright book split through the transposition)
//   HostPagesReversed   whether the result table lists the right-hand page
//                       first
//   HostAutoRotation    the quarter turns that stand the pages upright
//
// Method. An upright book (fold from top to bottom) is split by the
// two-page analysis through the transposition (Upright 1, OR 1): the
// transposed scan has the fold across, the book's left-hand page above it.
// A book lying sideways (fold across the image, the right-hand page above
// the fold) runs as it is (OR 1). The result table holds the page of the
// lower part of the analysed image first, so it is the left-hand page of a
// book lying sideways and the right-hand page of a transposed upright one.
// The pages of a book lying sideways come out as it lies; the book's top is
// at the image's left side, so a quarter turn clockwise stands them upright.
#pragma once

#include <cstdint>
#include <string>

#include "analyze.h"
#include "image_io.h"
#include "orientation/orientation.h"

class BitmapData;

/// Orientation values that the command line takes (the module reads any
/// byte; the command line keeps to the four with a meaning).
constexpr int32_t kHostLayoutAuto = -1;

/// The layout options of correct and analyze.
struct HostLayoutOptions {
  int32_t OR = kHostLayoutAuto;  ///< kHostLayoutAuto, or 0..3 as given
  int32_t orFallback = 1;        ///< the OR of an image the detector cannot decide (0..3)
  int32_t upright = -1;          ///< -1: not given; else the Upright option as given
};

/// How the layout of one scan was decided.
enum class HostLayoutDecision {
  Option,    ///< --or as given
  Detected,  ///< --or auto, from the text lines
  Fallback,  ///< --or auto, undecided: --or-fallback
};

/// The layout of one scan: the DaduVara options and how they were chosen.
struct HostLayout {
  int32_t OR = 1;
  int32_t upright = 0;
  HostLayoutDecision decision = HostLayoutDecision::Option;
  bool voted = false;  ///< the detector ran (votes valid)
  BccOrientationVotes votes{};
  int32_t detectDpi = 0;  ///< the resolution the detector decided at, when not the image's
  /// Undecided by the text lines, the restoration found the fold only with
  /// the book turned from --or-fallback's way (upright then says which).
  bool byFold = false;
  /// The restoration found the text upside down with the book so, and
  /// turned it two quarter turns further.
  bool turnedOver = false;
};

/// Resolutions the detector tries, after the assumed one, on an image whose
/// resolution is not known: text lines are found at the scale of their
/// letters, and a small picture of a book is often far below 300 dpi.
/// A retry decides only with this many votes or more: a few lines at a
/// resolution that was guessed are no evidence.
constexpr int32_t kHostDetectRetryDpi[] = {150, 100, 75};
constexpr uint32_t kHostDetectRetryVotes = 3;

/// Decides the layout of image (format 3). With --or auto the detector of
/// the module's OR 2 runs on the image as it is: text lines across mean an
/// upright book (Upright 1, OR 1), lines down a book lying sideways (OR 1),
/// and an undecided image takes --or-fallback (with Upright as given, else
/// 0). When the image's resolution is not known (resolutionKnown false) and
/// the detector cannot decide at the assumed one, it tries again at each of
/// kHostDetectRetryDpi (kHostDetectRetryVotes votes at least); the run itself keeps the assumed resolution. A fixed
/// --or is passed on with --upright as given (0 when not).
HostLayout HostChooseLayout(const BitmapData& image, const HostLayoutOptions& options, bool resolutionKnown = true);

/// "upright book" and how it was decided, in words for the report line:
/// "upright book (from the text lines: 41 across, 3 down)", "book lying
/// sideways (--or 1)", "undecided (from the text lines: 4 across, 4 down),
/// taken as a book lying sideways (--or-fallback 1)".
std::string HostLayoutText(const HostLayout& layout);
/// The book's orientation in the plain terms of the restoration: 0 upright
/// (an upright book, or --or 0), 1 lying sideways, 2 and 3 as given.
int32_t HostBookOrientation(const HostLayout& layout);
/// One word for the kind of book: "upright", "sideways", "upright-one-page"
/// (--or 0), "detect" (--or 2 left to the module), "undecided" (--or 3).
std::string HostBookName(const HostLayout& layout);
/// "option", "detected" or "fallback".
const char* HostDecisionName(HostLayoutDecision decision);

/// What the analysis of a layout found, as the correction will use it.
struct HostExamination {
  uint8_t OR = 1;              ///< the orientation analysed (decided, when the layout left it to the module)
  bool twoPage = false;        ///< the two-page analysis ran (fold across the analysed image)
  bool transposed = false;     ///< the analysed image is the transpose of the scan
  bool bookFound = false;      ///< the analysis ran on a book it found (no fallback record)
  int32_t foldCues = 0;        ///< of the three cues of the fold, how many found it (two-page)
  bool foldFound = false;      ///< a fold position was found
  uint32_t foldAt = 0;         ///< its row (two-page, as the scan lies) or column of the scan
  bool foldIsColumn = false;   ///< foldAt is a column of the scan
  bool outlineTraced = false;  ///< the page outline passed its check (edges can follow it)
  int32_t shadowProfiles = 0;  ///< 2: both sides' shadow profiles kept; 1: one side's used for both; 0: none
};

/// Runs the analysis of layout on image (format 3) through the core library,
/// exactly as the correction will run it. False with a one-line reason when
/// the analysis refuses the image or the orientation stays undecided. When
/// analysis is given it receives the record (and trace, when given, the
/// intermediate records) of the image as analysed.
bool HostExamine(const BitmapData& image, const HostLayout& layout, HostExamination* facts, std::string* error,
                 HostAnalysis* analysis = nullptr, HostAnalysisTrace* trace = nullptr);

/// The image as the analysis of layout sees it: its transpose with Upright,
/// else null (the image itself). *error is set when the copy fails.
HostBitmap HostAnalysisImage(const BitmapData& image, const HostLayout& layout, std::string* error);

/// True when the result table of a split lists the right-hand page first
/// (an upright book through the transposition).
bool HostPagesReversed(const HostExamination& facts);

/// Quarter turns clockwise that stand the pages upright: 1 for the pages of
/// a book lying sideways, else 0.
int32_t HostAutoRotation(const HostExamination& facts);
