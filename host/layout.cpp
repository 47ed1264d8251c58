// The layout of a scan for `correct` and `analyze` (see layout.h).
#include "layout.h"

#include <algorithm>

#include "script/bitmap_data.h"
#include "script/upright.h"

namespace {

// Values above 0x7FFFFFFF would turn negative in the cast, so they are capped: 0x80000000 gives
// 2147483647.
int32_t ResolutionOf(const BitmapData& image) {
  return image.Resolution() > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(image.Resolution());
}

// The dpi part appears only when a retry decided (detectDpi not 0), as in "from the text lines at
// 150 dpi: 12 across, 1 down".
std::string VotesText(const HostLayout& layout) {
  const BccOrientationVotes& v = layout.votes;
  return "from the text lines" +
         (layout.detectDpi ? " at " + std::to_string(layout.detectDpi) + " dpi" : std::string()) + ": " +
         std::to_string(v.LinesAcross) + " across, " + std::to_string(v.LinesDown) + " down";
}

/// The book that a fixed OR (and Upright) value asks for, in words.
std::string FixedBookText(int32_t OR, int32_t upright) {
  // Only the low byte of OR counts, so 256 reads as 0. HostBookOrientation and HostBookName cut it
  // the same way and must stay in step. Upright matters only in the default case.
  switch (static_cast<uint8_t>(OR)) {
    case 0: return "upright book, shadow only, one page";
    case 2: return "orientation left to the module's detector";
    case 3: return "orientation undecided";
    default: return upright != 0 ? "upright book" : "book lying sideways";
  }
}

/// True when every entry of a profile equals level (a profile replaced by the flat paper level).
bool Flat(const std::vector<uint8_t>& profile, int32_t length, uint8_t level) {
  // The length is cut to the entries the profile really has. With a length of 0 or less nothing is
  // compared and the profile counts as flat.
  const size_t n = length <= 0 ? 0 : std::min(profile.size(), size_t(length));
  return std::all_of(profile.begin(), profile.begin() + static_cast<std::ptrdiff_t>(n),
                     [level](uint8_t v) { return v == level; });
}

}  // namespace

HostLayout HostChooseLayout(const BitmapData& image, const HostLayoutOptions& options, bool resolutionKnown) {
  HostLayout layout;
  // A fixed OR skips the detector: voted stays false and the votes stay zero. An Upright that was
  // not given (-1) becomes 0.
  if (options.OR != kHostLayoutAuto) {
    layout.OR = options.OR;
    layout.upright = options.upright < 0 ? 0 : options.upright;
    layout.decision = HostLayoutDecision::Option;
    return layout;
  }
  layout.voted = true;
  uint8_t found =
      BccDetectOrientation(image.Pixels(), image.Width(), image.Height(), 3, ResolutionOf(image), &layout.votes);
  if (!resolutionKnown) {
    for (const int32_t dpi : kHostDetectRetryDpi) {
      // Tested before each retry, so a decision at the assumed resolution or at an earlier retry
      // ends the search.
      if (found == 0 || found == 1) break;
      BccOrientationVotes votes{};
      const uint8_t retry = BccDetectOrientation(image.Pixels(), image.Width(), image.Height(), 3, dpi, &votes);
      // A retry replaces the first result only as a whole: orientation, votes and dpi together.
      // With 2 lines across and none down at 150 dpi the sum 2 is below 3, so the retry is dropped
      // and 100 dpi is tried.
      if ((retry == 0 || retry == 1) && votes.LinesAcross + votes.LinesDown >= kHostDetectRetryVotes) {
        found = retry;
        layout.votes = votes;
        layout.detectDpi = dpi;
      }
    }
  }
  if (found == 0 || found == 1) {
    layout.decision = HostLayoutDecision::Detected;
    layout.OR = 1;
    // Both orientations run as OR 1; only Upright tells them apart. Detector value 0 (lines
    // across) gives 1, value 1 gives 0.
    layout.upright = found == 0 ? 1 : 0;
    return layout;
  }
  // The votes reported here are those of the first attempt, since no retry was accepted, and
  // detectDpi stays 0.
  layout.decision = HostLayoutDecision::Fallback;
  layout.OR = options.orFallback;
  layout.upright = options.upright < 0 ? 0 : options.upright;
  return layout;
}

namespace {

/// The options that give layout's book as they are, for the user to type.
std::string GivenText(const HostLayout& layout) {
  std::string given = "--or " + std::to_string(layout.OR);
  // Upright 0 can be left out, because HostChooseLayout takes a missing value as 0.
  if (layout.upright != 0) given += " --upright " + std::to_string(layout.upright);
  return given;
}

std::string ChosenText(const HostLayout& layout) {
  const std::string book = FixedBookText(layout.OR, layout.upright);
  switch (layout.decision) {
    case HostLayoutDecision::Detected: return book + " (" + VotesText(layout) + ")";
    case HostLayoutDecision::Fallback:
      // The alternative offered is the same OR 1 run with Upright flipped: a layout with upright 1
      // names "--or 1 --upright 0".
      if (layout.byFold)
        return "orientation undecided (" + VotesText(layout) + "), taken as " + book +
               ": the restoration found its fold so (--or 1 --upright " + std::to_string(layout.upright != 0 ? 0 : 1) +
               " takes it as " + FixedBookText(layout.OR, layout.upright != 0 ? 0 : 1) + ")";
      return "orientation undecided (" + VotesText(layout) + "), taken as " + book + " (--or-fallback " +
             std::to_string(layout.OR) + (layout.upright != 0 ? " --upright " + std::to_string(layout.upright) : "") +
             (layout.upright == 0 && layout.OR == 1 ? "; --upright 1 takes it as an upright book" : "") + ")";
    case HostLayoutDecision::Option: break;
  }
  return book + " (" + GivenText(layout) + ")";
}

}  // namespace

std::string HostLayoutText(const HostLayout& layout) {
  if (!layout.turnedOver) return ChosenText(layout);
  return ChosenText(layout) + ", turned over: its text read upside down that way (" + GivenText(layout) +
         " keeps it as it lies)";
}

// Upright is looked at only when OR is not 0, 2 or 3: OR 1 with Upright 1 gives 0, but OR 2 with
// Upright 1 stays 2.
int32_t HostBookOrientation(const HostLayout& layout) {
  const uint8_t OR = static_cast<uint8_t>(layout.OR);
  if (OR == 0 || OR == 2 || OR == 3) return OR;
  return layout.upright != 0 ? 0 : 1;
}

std::string HostBookName(const HostLayout& layout) {
  switch (static_cast<uint8_t>(layout.OR)) {
    case 0: return "upright-one-page";
    case 2: return "detect";
    case 3: return "undecided";
    default: return layout.upright != 0 ? "upright" : "sideways";
  }
}

const char* HostDecisionName(HostLayoutDecision decision) {
  switch (decision) {
    case HostLayoutDecision::Detected: return "detected";
    case HostLayoutDecision::Fallback: return "fallback";
    case HostLayoutDecision::Option: break;
  }
  return "option";
}

// Null has two meanings: without Upright it is the normal answer and error is untouched; with
// Upright it is a failure. Callers must check upright to tell them apart, as HostExamine does
// through its copy flag.
HostBitmap HostAnalysisImage(const BitmapData& image, const HostLayout& layout, std::string* error) {
  if (layout.upright == 0) return nullptr;
  BitmapData* copy = BitmapData::NewCopy(image);
  // The transposition works in place, so it is done on a copy and the caller's scan keeps its
  // shape.
  if (copy == nullptr || !TransposeForUpright(copy)) {
    BitmapData::Delete(copy);
    if (error) *error = "out of memory";
    return nullptr;
  }
  return HostBitmap(copy);
}

bool HostExamine(const BitmapData& image, const HostLayout& layout, HostExamination* facts, std::string* error,
                 HostAnalysis* analysisOut, HostAnalysisTrace* traceOut) {
  *facts = HostExamination{};
  // The upright book's transpose is analysed without a copy of the scan,
  // but where the detection runs on it (OR 2).
  const bool upright = layout.upright != 0;
  const bool copy = upright && static_cast<uint8_t>(layout.OR) == 2;
  std::string copyError;
  const HostBitmap transposed = copy ? HostAnalysisImage(image, layout, &copyError) : nullptr;
  if (copy && !transposed) {
    if (error) *error = copyError;
    return false;
  }
  const BitmapData& analysed = transposed ? *transposed : image;
  HostAnalysis local;
  HostAnalysisTrace localTrace;
  HostAnalysis& a = analysisOut ? *analysisOut : local;
  HostAnalysisTrace& t = traceOut ? *traceOut : localTrace;
  // The last argument asks for the transposed analysis only when no transposed copy was made;
  // otherwise the image would be turned twice. On failure facts keeps its defaults.
  if (!HostAnalyze(analysed, layout.OR, &a, error, &t, upright && !copy)) return false;

  const BccPageSetting& s = a.setting;
  facts->OR = a.OR;
  facts->transposed = layout.upright != 0;
  // This uses the orientation the analysis ended with, not layout.OR, which may still be 2.
  facts->twoPage = a.OR != 0;
  const uint8_t level = s.BCC_SC_BACKGROUND_LV;
  const int32_t length = s.BCC_SC_SHADOW_PRFL_LENGTH;
  const bool flat = Flat(a.profile1, length, level) && Flat(a.profile2, length, level);
  if (facts->twoPage) {
    const BccTwoPageTrace& tp = t.twoPage;
    facts->bookFound = !tp.Fallback;
    // A cue counts once if either of its two points was found, so the sum runs from 0 to 3.
    for (const BccFoldingPoints* cue :
         {&tp.FoldCandidatesSideProfile, &tp.FoldCandidatesShadow, &tp.FoldCandidatesBlocks})
      facts->foldCues += (cue->Found[0] != 0 || cue->Found[1] != 0) ? 1 : 0;
    facts->foldFound = facts->bookFound && (tp.BccFoldingPoints.Found[0] != 0 || tp.BccFoldingPoints.Found[1] != 0);
    // The mean of the two fold ends, without its fraction: 100 and 103 give 101. It is filled in
    // even when foldFound is false, so check that first.
    facts->foldAt = (s.BCC_SC_U_FOLDING_PT_Y + s.BCC_SC_L_FOLDING_PT_Y) / 2;
    // A row of the transposed image is a column of the scan.
    facts->foldIsColumn = facts->transposed;
    facts->outlineTraced = facts->bookFound && tp.AnalysisSuccess != 0;
    // The order matters: a fallback record gives 0 whatever its profiles hold, and flatness is
    // asked only when the profiles did not both succeed.
    facts->shadowProfiles = !facts->bookFound ? 0 : tp.ShadowProfileSuccess != 0 ? 2 : flat ? 0 : 1;
  } else {
    const BccOrientation0Trace& o0 = t.orientation0;
    facts->bookFound = true;
    facts->foldFound = o0.FoldPoints.Found[0] != 0 || o0.FoldPoints.Found[1] != 0;
    // The mean loses its fraction before it is scaled: X values 50 and 53 with Factor 4 give 51 *
    // 4 = 204.
    facts->foldAt = static_cast<uint32_t>((o0.FoldPoints.X[0] + o0.FoldPoints.X[1]) / 2) * o0.Factor;
    // Here the fold is measured along X, so the rule is the reverse of the two-page branch: it is
    // a column unless the image was transposed.
    facts->foldIsColumn = !facts->transposed;
    facts->outlineTraced = false;
    facts->shadowProfiles = o0.ProfilesKept != 0 ? 2 : flat ? 0 : 1;
  }
  return true;
}

// For a two-page result exactly one of this and HostAutoRotation applies: a transposed book has
// its pages reversed, an untransposed one needs the quarter turn. A one-page result gets neither.
bool HostPagesReversed(const HostExamination& facts) { return facts.twoPage && facts.transposed; }

int32_t HostAutoRotation(const HostExamination& facts) { return facts.twoPage && !facts.transposed ? 1 : 0; }
