// `daduvara analyze --trace / --overlay`: the intermediate records of the
// analysis as JSON, and the picture drawn from them.
#include <gtest/gtest.h>

#include <leptonica/allheaders.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analyze.h"
#include "host_test_util.h"
#include "overlay.h"
#include "script/bitmap_data.h"
#include "script/upright.h"

namespace {

using hosttest::ReadFile;
using hosttest::RunHost;
using hosttest::ScratchDir;

// Saves the synthetic spread of the given orientation as a PNG under dir and returns its path. A
// failed save is recorded with EXPECT rather than ASSERT, because ASSERT cannot leave a function
// that returns a value, so the path comes back even then and the caller goes on to run the command
// on it.
std::string WriteSpread(const ScratchDir& dir, const std::string& name, int orientation) {
  const synth::Image im = hosttest::SmallSpread(orientation);
  HostBitmap b = hosttest::BitmapOf(im);
  std::string error;
  EXPECT_TRUE(HostSaveImage(*b, dir / name, &error)) << error;
  return dir / name;
}

/// The records a person reads the analysis by, per orientation.
const std::vector<std::string> kTwoPageKeys = {
    "BccEdgeExtent",        "ContentsLevel",        "BccMbr",
    "BccMbrNearExtent",     "BccSideProfiles",      "FoldCandidatesSideProfile",
    "FoldCandidatesShadow", "FoldCandidatesBlocks", "BccFoldingPoints",
    "BccSkewFlags",         "BccBoundaryLines",     "LeftPageRect",
    "RightPageRect",        "BccOutlinePoints",     "BccOutlineCoefs",
    "AnalysisSuccess",      "ShadowProfileSuccess"};
// The orientation-0 analysis has its own, shorter set: one FoldCandidates record instead of three,
// and no page rectangles, boundary lines or outline. The test picks between the two lists by the
// orientation that was used, not by the one asked for.
const std::vector<std::string> kOrientation0Keys = {"BccEdgeExtent",  "ContentsLevel",    "BccMbr",
                                                    "FoldCandidates", "BccFoldingPoints", "BccShadowProfile"};

// Runs the command once per case with both outputs and checks the trace against the final record
// of the same run. Values in the trace are in reduced pixels, so each coordinate comparison
// multiplies them by f first.
TEST(HostAnalyzeTrace, CarriesEveryRecordOfTheOrientationUsedInReducedPixels) {
  ScratchDir dir;
  const std::string turned = WriteSpread(dir, "turned.png", 1);
  const std::string upright = WriteSpread(dir, "upright.png", 0);
  struct Case {
    std::string input;
    const char* OR;
    int used;
    bool votes;
  };
  // With --or 2 the command decides the orientation itself. The turned spread must then end up as
  // 1, and only in that case does the trace carry OrientationVotes.
  const Case cases[] = {{turned, "1", 1, false}, {upright, "0", 0, false}, {turned, "2", 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + " --or " + c.OR);
    const std::string trace = dir / "t.json", json = dir / "a.json";
    // All the cases write the same t.json and a.json, so from the second case on --overwrite has
    // to allow replacing them.
    const auto r =
        RunHost({"analyze", c.input, "--or", c.OR, "--trace", trace, "--json", json, "--overwrite"}, dir.Path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    const nlohmann::json t = nlohmann::json::parse(ReadFile(trace));
    const nlohmann::json a = nlohmann::json::parse(ReadFile(json));
    EXPECT_EQ(t["OR"], c.used);
    EXPECT_EQ(t.contains("OrientationVotes"), c.votes);
    for (const std::string& key : c.used == 0 ? kOrientation0Keys : kTwoPageKeys) EXPECT_TRUE(t.contains(key)) << key;

    // Reduced pixels: the record holds the MBR multiplied by f.
    const int f = t["f"];
    // Stops the test if the factor is not 2. With a factor of 1 the reduced and the full
    // coordinates would be equal, and the products below could no longer tell a scaled value from
    // an unscaled one.
    ASSERT_EQ(f, 2);
    EXPECT_EQ(t["Factor"], f);
    const nlohmann::json& mbr = t["BccMbr"];
    // For example, a Left of 10 in the trace must stand as 20 in the record.
    EXPECT_EQ(mbr["Left"].get<int>() * f, a["BCC_SC_MBR_PT_X"].get<int>());
    EXPECT_EQ(mbr["Right"].get<int>() * f, a["BCC_SC_MBR_END_X"].get<int>());
    EXPECT_EQ(mbr["Top"].get<int>() * f, a["BCC_SC_MBR_PT_Y"].get<int>());
    EXPECT_EQ(mbr["Bottom"].get<int>() * f, a["BCC_SC_MBR_END_Y"].get<int>());
    for (const char* side : {"Left", "Right", "Top", "Bottom"}) EXPECT_TRUE(t["BccEdgeExtent"].contains(side));

    if (c.used == 0) {
      const nlohmann::json& p = t["BccShadowProfile"];
      for (const char* key : {"BackgroundLv", "ContentsLv", "ProfileLength", "MbrLengthBshift", "BackgroundLvBshift"})
        EXPECT_TRUE(p.contains(key)) << key;
      ASSERT_EQ(p["Profile"].size(), 2u);
      // The orientation-0 profiles run across the page, so each holds one level per reduced column
      // of the whole width, not just of the MBR.
      EXPECT_EQ(p["Profile"][0].size(), t["Width"].get<size_t>());
      EXPECT_EQ(p["BackgroundLv"], a["BCC_SC_BACKGROUND_LV"]);
      EXPECT_EQ(t["BccFoldingPoints"]["X"].size(), 2u);
    } else {
      // Bottom is exclusive, so the difference is the row count without adding one: Top 5 and
      // Bottom 45 give 40 entries per side. Unlike the orientation-0 profiles, these cover the MBR
      // only.
      const size_t rows = size_t(mbr["Bottom"].get<int>() - mbr["Top"].get<int>());
      ASSERT_EQ(t["BccSideProfiles"].size(), 2u);
      EXPECT_EQ(t["BccSideProfiles"][0].size(), rows);
      EXPECT_EQ(t["BccSideProfiles"][1].size(), rows);
      for (const char* q : {"UL", "LL", "UR", "LR"}) {
        EXPECT_TRUE(t["BccBoundaryLines"].contains(q)) << q;
        EXPECT_TRUE(t["BccOutlinePoints"].contains(q)) << q;
        EXPECT_TRUE(t["BccOutlineCoefs"].contains(q)) << q;
      }
      for (const char* key : {"SlopeNum", "SlopeDen", "Intercept", "StartX", "StartY", "EndX", "EndY", "Length"})
        EXPECT_TRUE(t["BccBoundaryLines"]["UR"].contains(key)) << key;
      // Page rectangles before scaling.
      EXPECT_EQ(t["LeftPageRect"]["Top"].get<int>() * f, a["BCC_LEFT_PAGE_RECT"]["Top"].get<int>());
      EXPECT_EQ(t["RightPageRect"]["Left"].get<int>() * f, a["BCC_RIGHT_PAGE_RECT"]["Left"].get<int>());
      // Entry 0 of the fold rows is the U fold, which the record keeps in full pixels.
      EXPECT_EQ(t["BccFoldingPoints"]["Y"][0].get<int>() * f, a["BCC_SC_U_FOLDING_PT_Y"].get<int>());
      // The success flag of the analysis is what the record stores as BCC_BOUNDARY_ESTIMATION. The
      // corrections read that field: at 0 the straightening copies the plain MBR and ignores the
      // outline.
      EXPECT_EQ(t["AnalysisSuccess"], a["BCC_BOUNDARY_ESTIMATION"]);
    }
  }
}

// Tracing must only observe. The first half checks this through the library for both orientations,
// the second half through the files the command writes.
TEST(HostAnalyzeTrace, CollectingItLeavesTheRecordAsWithout) {
  // In the library: the same record with and without a trace; the trace is
  // filled only for the orientation that ran.
  for (int orientation : {1, 0}) {
    SCOPED_TRACE(orientation);
    HostBitmap image = hosttest::BitmapOf(hosttest::SmallSpread(orientation));
    HostAnalysis plain, traced;
    HostAnalysisTrace trace;
    std::string error;
    ASSERT_TRUE(HostAnalyze(*image, orientation, &plain, &error)) << error;
    ASSERT_TRUE(HostAnalyze(*image, orientation, &traced, &error, &trace)) << error;
    // Comparing the serialised text covers each field the JSON holds without naming them one by
    // one.
    EXPECT_EQ(HostAnalysisJson(plain), HostAnalysisJson(traced));
    // A trace starts with Width 0 in both halves, so a width other than 0 marks the half that was
    // filled. The other half must stay untouched.
    EXPECT_EQ(trace.twoPage.Width != 0, orientation == 1);
    EXPECT_EQ(trace.orientation0.Width != 0, orientation == 0);

    // The JSON carries the trace's own values.
    const nlohmann::ordered_json j = HostTraceJson(traced, trace);
    if (orientation == 1) {
      const BccTwoPageTrace& t = trace.twoPage;
      // Spot checks, one or more per kind of record. Taking LL by its enum index and side 1 rather
      // than side 0 would expose entries written under the wrong key or in the wrong order.
      EXPECT_EQ(t.BccBoundaryLines.UR.StartY, j["BccBoundaryLines"]["UR"]["StartY"]);
      EXPECT_EQ(t.BccOutlineCoefs.Entry[BCC_LL].CurveA, j["BccOutlineCoefs"]["LL"]["CurveA"]);
      EXPECT_EQ(t.BccSideProfiles[1], j["BccSideProfiles"][1].get<std::vector<uint32_t>>());
    } else {
      const BccOrientation0Trace& t = trace.orientation0;
      EXPECT_EQ(t.Width, j["Width"].get<uint32_t>());
      EXPECT_EQ(t.Mbr.Left, j["BccMbr"]["Left"].get<int32_t>());
      EXPECT_EQ(t.EdgeExtent.Bottom, j["BccEdgeExtent"]["Bottom"].get<uint32_t>());
      EXPECT_EQ(t.FoldPoints.X[1], j["BccFoldingPoints"]["X"][1].get<int32_t>());
      EXPECT_EQ(t.FoldCandidates.Found[0], j["FoldCandidates"]["Found"][0].get<int32_t>());
      EXPECT_EQ(t.BackgroundLv, j["BccShadowProfile"]["BackgroundLv"].get<uint8_t>());
      EXPECT_EQ(t.Profile[1], j["BccShadowProfile"]["Profile"][1].get<std::vector<uint8_t>>());
      EXPECT_EQ(t.ProfilesKept, j["ProfilesKept"].get<int32_t>());
    }
  }

  // On the command line: --json alone writes what --json with --trace and --overlay writes.
  ScratchDir dir;
  const std::string turned = WriteSpread(dir, "turned.png", 1);
  ASSERT_EQ(RunHost({"analyze", turned, "--json", dir / "plain.json"}, dir.Path()).status, 0);
  const auto r =
      RunHost({"analyze", turned, "--json", dir / "both.json", "--trace", dir / "t.json", "--overlay", dir / "o.png"},
              dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  // The two files are compared byte for byte, so even a change in formatting or key order would
  // fail.
  EXPECT_EQ(ReadFile(dir / "plain.json"), ReadFile(dir / "both.json"));
}

// Passing true as the last argument makes HostAnalyze treat the image as its transpose without the
// caller turning it. The result must equal that of a copy which really was transposed, in the
// record as well as in the trace.
TEST(HostAnalyze, TheTransposeIsAnalysedAsATransposedCopyIs) {
  // An upright spread cut to sizes that are no multiple of the reduction
  // factor, so that the last blocks of both sides are partial.
  const synth::Image full = hosttest::SmallSpread(0);
  synth::Image cut = full;
  // Taking odd amounts off even sizes leaves odd ones, so a reduction by 2 has one column and one
  // row left over.
  cut.width = full.width - 3;
  cut.height = full.height - 1;
  cut.pixels.clear();
  for (uint32_t y = 0; y < cut.height; ++y) {
    // The rows are copied one at a time because the source keeps its old row length. Row y starts
    // at y * full.width * 3, and only the first cut.width * 3 bytes are taken, which drops the
    // right-hand columns.
    const auto row = full.pixels.begin() + std::ptrdiff_t{y} * full.width * 3;
    cut.pixels.insert(cut.pixels.end(), row, row + std::ptrdiff_t{cut.width} * 3);
  }
  const HostBitmap image = hosttest::BitmapOf(cut);
  BitmapData* copy = BitmapData::NewCopy(*image);
  // The null test comes first, so the transposition is not reached without a copy. It changes the
  // copy in place, and image stays as it was for the second analysis.
  ASSERT_TRUE(copy != nullptr && TransposeForUpright(copy));
  const HostBitmap transposed(copy);
  for (int orientation : {1, 0}) {
    SCOPED_TRACE(orientation);
    HostAnalysis ofCopy, ofImage;
    HostAnalysisTrace copyTrace, imageTrace;
    std::string error;
    ASSERT_TRUE(HostAnalyze(*transposed, orientation, &ofCopy, &error, &copyTrace)) << error;
    ASSERT_TRUE(HostAnalyze(*image, orientation, &ofImage, &error, &imageTrace, true)) << error;
    EXPECT_EQ(HostAnalysisJson(ofCopy), HostAnalysisJson(ofImage));
    nlohmann::ordered_json a = HostTraceJson(ofCopy, copyTrace), b = HostTraceJson(ofImage, imageTrace);
    // Times may differ between two runs of the same analysis, so it is removed from both sides
    // before the rest is compared.
    a.erase("Times");
    b.erase("Times");
    EXPECT_EQ(a, b);
  }
  HostAnalysis detected;
  std::string error;
  // Orientation 2, the automatic decision, cannot be combined with the transposed reading: the
  // call must return false.
  EXPECT_FALSE(HostAnalyze(*image, 2, &detected, &error, nullptr, true));
}

TEST(HostAnalyzeOverlay, IsAPngOfTheLayoutsSizeForEitherOrientation) {
  ScratchDir dir;
  struct Case {
    int orientation;
    const char* OR;
    uint8_t used;
  };
  for (const Case& c : {Case{1, "1", 1}, Case{0, "0", 0}, Case{1, "2", 1}}) {
    SCOPED_TRACE(c.OR);
    const synth::Image im = hosttest::SmallSpread(c.orientation);
    const std::string input = WriteSpread(dir, "in.png", c.orientation);
    const std::string overlay = dir / "o.png";
    const auto r = RunHost({"analyze", input, "--or", c.OR, "--overlay", overlay, "--overwrite"}, dir.Path());
    ASSERT_EQ(r.status, 0) << r.err;
    // With only --overlay given, no JSON file may appear beside the picture.
    EXPECT_FALSE(std::filesystem::exists(dir / "a.json"));
    const std::string bytes = ReadFile(overlay);
    ASSERT_GT(bytes.size(), 8u);
    // The eight signature bytes that open any PNG file. The size check above makes sure that there
    // is something after them.
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    PIX* pix = pixRead(overlay.c_str());
    ASSERT_NE(pix, nullptr);
    // The expected layout follows from the full scan size and the orientation used, so the --or 2
    // case is measured as orientation 1.
    const HostOverlayLayout layout = HostOverlaySize(im.width, im.height, c.used);
    EXPECT_EQ(uint32_t(pixGetWidth(pix)), layout.width);
    EXPECT_EQ(uint32_t(pixGetHeight(pix)), layout.height);
    EXPECT_EQ(std::max(layout.scanWidth, layout.scanHeight), kHostOverlayLongSide);
    // Only the orientation-0 picture has a strip; for the two-page layout its height is 0.
    EXPECT_EQ(layout.stripHeight != 0, c.used == 0);
    pixDestroy(&pix);
  }
}

TEST(HostAnalyze, AnUndecidedOrientationWritesWhatExistsAndFails) {
  // A blank page has no text lines: the detection ties at 0 to 0. The JSON and
  // the trace hold OR 3 and the votes only, the picture is the scan with its
  // caption, and the command fails with the usual line.
  ScratchDir dir;
  std::string error;
  const std::string blank = dir / "blank.png";
  ASSERT_TRUE(HostSaveImage(*hosttest::BitmapOf(synth::MakeUniform(600, 800, 200, 300)), blank, &error)) << error;
  const std::string json = dir / "a.json", trace = dir / "t.json", overlay = dir / "o.png";
  const auto r =
      RunHost({"analyze", blank, "--dpi", "300", "--or", "2", "--json", json, "--trace", trace, "--overlay", overlay},
              dir.Path());
  // Status 1 means that the command line was accepted but the run failed. The outputs are written
  // all the same, which the checks below rely on.
  EXPECT_EQ(r.status, 1);
  ASSERT_EQ(hosttest::Lines(r.err).size(), 1u) << r.err;
  EXPECT_NE(r.err.find("blank.png: the orientation could not be decided (lines across 0, lines down 0)"),
            std::string::npos)
      << r.err;
  // The whole documents are compared, so any record beyond the orientation and the votes would
  // fail the test.
  const nlohmann::ordered_json undecided = {{"OR", 3}, {"OrientationVotes", {{"LinesAcross", 0}, {"LinesDown", 0}}}};
  EXPECT_EQ(nlohmann::ordered_json::parse(ReadFile(json)), undecided);
  EXPECT_EQ(nlohmann::ordered_json::parse(ReadFile(trace)), undecided);
  PIX* pix = pixRead(overlay.c_str());
  ASSERT_NE(pix, nullptr);
  // The value 3 stands for the undecided orientation here too, and the layout has to be defined
  // for it.
  const HostOverlayLayout layout = HostOverlaySize(600, 800, 3);
  EXPECT_EQ(uint32_t(pixGetWidth(pix)), layout.width);
  EXPECT_EQ(uint32_t(pixGetHeight(pix)), layout.height);
  pixDestroy(&pix);
}

TEST(HostAnalyzeTrace, OutputsAndTheirErrors) {
  ScratchDir dir;
  const std::string turned = WriteSpread(dir, "turned.png", 1);
  // The trace alone, to standard output; the module's lines do not mix in.
  auto r = RunHost({"analyze", turned, "--trace", "-", "--verbose"}, dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  // Parsing the complete output is the check itself: a single line of other text in it would make
  // the parse throw.
  EXPECT_TRUE(nlohmann::json::parse(r.out).contains("BccBoundaryLines"));

  // Status 2 is for a combination of arguments that is refused, status 1 for a valid command whose
  // output cannot be written, here because the directory "missing" was not created.
  struct Bad {
    std::vector<std::string> args;
    int status;
  };
  const Bad bad[] = {
      {{"analyze", turned}, 2},                                 // nothing to write
      {{"analyze", turned, "--json", "-", "--trace", "-"}, 2},  // two documents on one stream
      {{"analyze", turned, "--overlay", "-"}, 2},               // a picture needs a file
      {{"analyze", turned, "--trace", dir / "missing/t.json"}, 1},
      {{"analyze", turned, "--overlay", dir / "missing/o.png"}, 1},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.args.back());
    r = RunHost(b.args, dir.Path());
    EXPECT_EQ(r.status, b.status);
    // Either kind of failure must explain itself in exactly one line on standard error.
    EXPECT_EQ(hosttest::Lines(r.err).size(), 1u) << r.err;
  }
}

}  // namespace
