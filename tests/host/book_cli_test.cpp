// `daduvara correct` on books: the layout it chooses, the order and turn of
// the pages, the report line and JSON log, folders, numbering, and the book
// documents.
#include <gtest/gtest.h>

#include <leptonica/allheaders.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "book_inputs.h"
#include "host_test_util.h"
#include "image_io.h"

namespace {

using hosttest::Lines;
using hosttest::ListDir;
using hosttest::RunHost;
using hosttest::ScratchDir;

/// The JSON lines of a log.
std::vector<nlohmann::json> LogLines(const std::string& path) {
  std::vector<nlohmann::json> lines;
  for (const std::string& line : Lines(hosttest::ReadFile(path))) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

/// A small spread with a red block on the left-hand page, near the book's
/// top: for a book lying sideways the top is at the image's left side.
std::string WriteMarkedSpread(const ScratchDir& dir, const std::string& name, int orientation, uint8_t channels = 3) {
  synth::SpreadOptions o;
  o.dpi = 150;
  o.orientation = orientation;
  o.channels = channels;
  synth::SpreadTruth truth;
  synth::Image im = synth::MakeSpread(o, &truth);
  if (channels == 3) {
    const BccPageRect page = orientation == 1 ? truth.page_second : truth.page_first;
    const uint32_t pw = page.Right - page.Left, ph = page.Bottom - page.Top;
    const uint32_t x0 = orientation == 1 ? page.Left + pw / 8 : page.Left + pw / 3;
    const uint32_t y0 = orientation == 1 ? page.Top + ph / 3 : page.Top + ph / 8;
    for (uint32_t y = y0; y < y0 + 60; ++y)
      for (uint32_t x = x0; x < x0 + 60; ++x) {
        uint8_t* p = &im.pixels[(size_t{y} * im.width + x) * 3];
        p[0] = 220, p[1] = 20, p[2] = 20;
      }
  }
  std::string error;
  EXPECT_TRUE(HostSaveImage(*hosttest::BitmapOf(im), dir / name, &error)) << error;
  return dir / name;
}

/// Where the red block lies in a page: -1 none, else the row of its first pixel as a fraction of the height.
double RedRow(const std::string& path) {
  std::string error, warning;
  const HostBitmap page = HostLoadImage(path, {}, &error, &warning);
  if (!page) return -2;
  for (uint32_t y = 0; y < page->Height(); ++y)
    for (uint32_t x = 0; x < page->Width(); ++x) {
      const uint8_t* p = page->Pixels() + size_t{y} * page->Stride() + 3 * x;
      if (p[0] > 150 && p[1] < 90 && p[2] < 90) return double(y) / page->Height();
    }
  return -1;
}

TEST(HostBook, LayoutPageOrderAndRotation) {
  ScratchDir dir;
  const std::string upright = WriteMarkedSpread(dir, "upright.png", 0);
  const std::string sideways = WriteMarkedSpread(dir, "sideways.png", 1);
  struct Case {
    std::string input;
    std::vector<std::string> options;
    const char* book;
    const char* decided;
    int OR, Upright, rotation;
    bool topHalf;  ///< the block (the book's top) in the upper half of _1
  };
  const Case cases[] = {
      {upright, {}, "upright", "detected", 1, 1, 0, true},
      {sideways, {}, "sideways", "detected", 1, 0, 90, true},
      {upright, {"--or", "1", "--upright", "1"}, "upright", "option", 1, 1, 0, true},
      {sideways, {"--or", "1"}, "sideways", "option", 1, 0, 90, true},
      {sideways, {"--rotate", "0"}, "sideways", "detected", 1, 0, 0, true},
      {sideways, {"--rotate", "180"}, "sideways", "detected", 1, 0, 180, false},
  };
  for (const Case& c : cases) {
    const std::string name =
        c.input.substr(c.input.find_last_of('/') + 1, c.input.size() - c.input.find_last_of('/') - 5);
    SCOPED_TRACE(name + " " + (c.options.empty() ? "" : c.options[0] + " " + c.options[1]));
    std::filesystem::remove_all(dir / "out");
    std::remove((dir / "log").c_str());
    std::vector<std::string> args{"correct", c.input, "-o", dir / "out", "--json-log", dir / "log"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto r = RunHost(args, dir.Path());
    ASSERT_EQ(r.status, 0) << r.err;
    const auto log = LogLines(dir / "log");
    ASSERT_EQ(log.size(), 1u);
    const auto& j = log[0];
    EXPECT_EQ(j["layout"]["book"], c.book);
    EXPECT_EQ(j["layout"]["decided"], c.decided);
    EXPECT_EQ(j["layout"]["OR"], c.OR);
    EXPECT_EQ(j["layout"]["Upright"], c.Upright);
    EXPECT_EQ(j["rotation"], c.rotation);
    EXPECT_TRUE(j["fold"]["split"]);
    EXPECT_EQ(j["fold"]["axis"], c.Upright ? "column" : "row");
    ASSERT_EQ(j["pages"].size(), 2u);
    // _1 is the left-hand page: the block is on it, and not on _2.
    const double first = RedRow(dir / ("out/" + name + "_1.png"));
    EXPECT_GE(first, 0.0) << r.err;
    EXPECT_EQ(first < 0.5, c.topHalf) << first;
    EXPECT_EQ(RedRow(dir / ("out/" + name + "_2.png")), -1.0);
    // A page stands taller than wide once its text is upright.
    const bool tall = j["pages"][0]["height"].get<int>() > j["pages"][0]["width"].get<int>();
    EXPECT_EQ(tall, c.rotation % 180 != 0 || c.Upright == 1) << j["pages"][0].dump();
  }
}

TEST(HostBook, UndecidedFallsBackWithAWarningAndUsageErrors) {
  ScratchDir dir;
  std::string error;
  ASSERT_TRUE(HostSaveImage(*hosttest::BitmapOf(synth::MakeUniform(600, 600, 200, 150)), dir / "blank.png", &error));
  auto r = RunHost({"correct", dir / "blank.png", "-o", dir / "out", "--json-log", dir / "log"}, dir.Path());
  EXPECT_EQ(r.status, 0) << r.err;
  const auto lines = Lines(r.err);
  // A warning that names the votes, and the file's line is a warning too.
  size_t warnings = 0;
  for (const std::string& line : lines)
    warnings += line.find("undecided (from the text lines: 0 across, 0 down)") != std::string::npos;
  EXPECT_EQ(warnings, 2u) << r.err;
  auto log = LogLines(dir / "log");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["outcome"], "warning");
  EXPECT_EQ(log[0]["layout"]["decided"], "fallback");
  EXPECT_EQ(log[0]["layout"]["OR"], 1);
  EXPECT_EQ(log[0]["layout"]["votes"]["LinesAcross"], 0);
  EXPECT_EQ(log[0]["fell_back"], true);
  EXPECT_EQ(log[0]["input_bytes"], std::filesystem::file_size(dir / "blank.png"));
  for (const char* key : {"outcome", "reason", "input_mtime", "fold", "shadow", "edges", "pages", "seconds"})
    EXPECT_TRUE(log[0].contains(key)) << key;

  // The fallback is the option's; --quiet keeps the failures only; the log keeps growing.
  const std::string spread = WriteMarkedSpread(dir, "spread.png", 1);
  r = RunHost({"correct", dir / "blank.png", spread, dir / "missing.png", "-o", dir / "out2", "--json-log", dir / "log",
               "--quiet", "--or-fallback", "0"},
              dir.Path());
  EXPECT_EQ(r.status, 1);
  ASSERT_EQ(Lines(r.err).size(), 3u) << r.err;
  EXPECT_NE(Lines(r.err)[0].find("blank.png: failed: no page was produced"), std::string::npos) << r.err;
  EXPECT_NE(Lines(r.err)[1].find("missing.png: unreadable: "), std::string::npos) << r.err;
  log = LogLines(dir / "log");
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[1]["layout"]["OR"], 0);
  EXPECT_EQ(log[2]["layout"]["decided"], "detected");
  EXPECT_EQ(log[3]["outcome"], "unreadable");

  // --or 0 says once that --ps and --pc do not apply; values outside 0..3 are refused.
  r = RunHost({"correct", spread, spread, "-o", dir / "o0", "--or", "0", "--number"}, dir.Path());
  EXPECT_EQ(r.status, 0) << r.err;
  size_t notes = 0;
  for (const std::string& line : Lines(r.err)) notes += line.find("--ps and --pc do not apply") != std::string::npos;
  EXPECT_EQ(notes, 1u) << r.err;
  for (const char* bad : {"5", "-1", "256", "sideways"}) {
    r = RunHost({"correct", spread, "-o", dir / "o5", "--or", bad}, dir.Path());
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_NE(r.err.find("--or"), std::string::npos) << r.err;
    r = RunHost({"analyze", spread, "--json", dir / "a.json", "--or", bad}, dir.Path());
    EXPECT_EQ(r.status, 2) << bad;
  }
}

TEST(HostBook, AnalyzeShowsWhatCorrectDoes) {
  ScratchDir dir;
  const std::string upright = WriteMarkedSpread(dir, "upright.png", 0);
  auto r = RunHost({"analyze", upright, "--json", dir / "a.json", "--overlay", dir / "a.png"}, dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(hosttest::ReadFile(dir / "a.json"));
  EXPECT_EQ(j["OR"], 1);
  EXPECT_EQ(j["Upright"], 1);
  EXPECT_EQ(j["Layout"]["book"], "upright");
  EXPECT_EQ(j["Layout"]["PagesReversed"], true);
  // The analysed image is the transpose: its fold runs across.
  EXPECT_EQ(j["BCC_SC_MBR_END_Y"].get<int>() <= 2550, true);
  r = RunHost({"analyze", upright, "--json", dir / "b.json", "--or", "0"}, dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(hosttest::ReadFile(dir / "b.json"))["Upright"], 0);
}

TEST(HostBook, NaturalOrder) {
  const std::vector<std::string> sorted{"a", "p1", "p01b", "p2", "p9", "p10", "p10a", "p100", "P101", "q"};
  for (size_t i = 0; i < sorted.size(); ++i)
    for (size_t k = 0; k < sorted.size(); ++k)
      EXPECT_EQ(HostNaturalLess(sorted[i], sorted[k]), i < k) << sorted[i] << " " << sorted[k];
}

TEST(HostBook, FolderNumberingAndBookDocuments) {
  ScratchDir dir;
  std::filesystem::create_directories(dir / "book/sub");
  WriteMarkedSpread(dir, "book/p10.png", 1);
  WriteMarkedSpread(dir, "book/p2.png", 1);
  WriteMarkedSpread(dir, "book/sub/p1.png", 1, 1);  // grey
  hosttest::WriteFile(dir / "book/notes.txt", "not a page");
  // A grey file without resolution: written grey, and without a resolution.
  synth::Image grey = synth::MakeSpread([] {
    synth::SpreadOptions o;
    o.dpi = 150;
    o.channels = 1;
    return o;
  }());
  std::string error;
  ASSERT_TRUE(HostSaveImage(*hosttest::BitmapOf(grey), dir / "book/sub/p3.pgm", &error)) << error;

  auto r = RunHost({"correct", dir / "book", "-r", "--number", "-o", dir / "out", "--json-log", dir / "log", "--dpi",
                    "150", "--pdf", dir / "book.pdf", "--tiff", dir / "book.tif"},
                   dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto log = LogLines(dir / "log");
  ASSERT_EQ(log.size(), 4u);
  const char* order[] = {"book/p2.png", "book/p10.png", "book/sub/p1.png", "book/sub/p3.pgm"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(log[i]["input"], dir / order[i]);
    ASSERT_EQ(log[i]["pages"].size(), 2u);
    for (int k = 0; k < 2; ++k) EXPECT_EQ(log[i]["pages"][k]["number"], int(2 * i) + k + 1);
  }
  EXPECT_EQ(ListDir(dir / "out"),
            (std::vector<std::string>{"page_0001.png", "page_0002.png", "page_0003.png", "page_0004.png",
                                      "page_0005.png", "page_0006.png", "page_0007.pnm", "page_0008.pnm"}));
  HostImageInfo info;
  std::string warning;
  ASSERT_TRUE(HostLoadImage(dir / "out/page_0005.png", {}, &error, &warning, &info)) << error;
  EXPECT_EQ(info.kind, HostImageKind::Grey);
  EXPECT_EQ(info.fileDpi, 150);

  // Without --dpi the grey file has no resolution, and its pages state none.
  r = RunHost({"correct", dir / "book/sub/p3.pgm", "-o", dir / "nodpi", "--format", "png"}, dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("stores no resolution"), std::string::npos) << r.err;
  ASSERT_TRUE(HostLoadImage(dir / "nodpi/p3_1.png", {}, &error, &warning, &info)) << error;
  EXPECT_EQ(info.fileDpi, 0);
  EXPECT_EQ(info.kind, HostImageKind::Grey);

  // The TIFF: every page, its size and resolution; JPEG for colour, lossless for grey.
  PIXA* pixa = pixaReadMultipageTiff((dir / "book.tif").c_str());
  ASSERT_NE(pixa, nullptr);
  ASSERT_EQ(pixaGetCount(pixa), 8);
  for (int i = 0; i < 8; ++i) {
    PIX* pix = pixaGetPix(pixa, i, L_CLONE);
    const auto& page = log[size_t(i / 2)]["pages"][size_t(i % 2)];
    EXPECT_EQ(pixGetWidth(pix), page["width"].get<int>()) << i;
    EXPECT_EQ(pixGetHeight(pix), page["height"].get<int>()) << i;
    EXPECT_EQ(pixGetXRes(pix), 150) << i;
    EXPECT_EQ(pixGetDepth(pix), i < 4 ? 32 : 8) << i;
    pixDestroy(&pix);
  }
  pixaDestroy(&pixa);
  FILE* fp = std::fopen((dir / "book.tif").c_str(), "rb");
  ASSERT_NE(fp, nullptr);
  l_int32 comp = 0;
  findTiffCompression(fp, &comp);
  std::fclose(fp);
  EXPECT_EQ(comp, IFF_TIFF_JPEG);

  // The PDF: one page per page, each at its size for 150 dpi.
  const std::string pdf = hosttest::ReadFile(dir / "book.pdf");
  const std::regex box(R"(/MediaBox\s*\[\s*0\s+0\s+([0-9.]+)\s+([0-9.]+)\s*\])");
  std::vector<std::pair<double, double>> boxes;
  for (auto it = std::sregex_iterator(pdf.begin(), pdf.end(), box); it != std::sregex_iterator(); ++it)
    boxes.emplace_back(std::stod((*it)[1]), std::stod((*it)[2]));
  ASSERT_EQ(boxes.size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    const auto& page = log[i / 2]["pages"][i % 2];
    EXPECT_NEAR(boxes[i].first, page["width"].get<double>() * 72 / 150, 1.0) << i;
    EXPECT_NEAR(boxes[i].second, page["height"].get<double>() * 72 / 150, 1.0) << i;
  }
  EXPECT_NE(pdf.find("/DCTDecode"), std::string::npos);
  EXPECT_NE(pdf.find("/FlateDecode"), std::string::npos);
  // Nothing but the documents and their pages was left behind, and the
  // documents are ordinary files like the pages (not owner-only).
  for (const std::string& name : ListDir(dir.Path())) EXPECT_NE(name[0], '.') << name;
  const auto modeOf = [](const std::filesystem::path& p) { return std::filesystem::status(p).permissions(); };
  EXPECT_EQ(modeOf(dir / "book.pdf"), modeOf(dir / "out/page_0001.png"));
  EXPECT_EQ(modeOf(dir / "book.tif"), modeOf(dir / "out/page_0001.png"));
}

}  // namespace
