// daduvara-synth: writes one synthetic open-book scan to an image file.
//
//   daduvara-synth -o spread.png [--dpi 150] [--orientation 1] ... [--truth truth.json]
//
// The file type follows the extension: .png, .tif/.tiff (LZW), .jpg/.jpeg.
// The resolution is stored in the file. --truth writes what was drawn where
// (full-resolution pixels, right and bottom exclusive) as JSON. --flat writes
// the flat ideal rendering of each page (no shadow, curl, skew or noise) as
// <stem>_1<ext> (left-hand page) and <stem>_2<ext>, and --mapping where the
// points of a grid on each flat page land in the scan, as JSON.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <new>
#include <string>

#include "synth/synth.h"
#include "synth/synth_io.h"

namespace {

// The initializer list of key and value pairs becomes a JSON object. The key names are part of the
// truth file's format, and every rectangle in that file goes through here, so a renamed key
// changes them all together.
nlohmann::json RectJson(const BccPageRect& r) {
  return {{"Left", r.Left}, {"Right", r.Right}, {"Top", r.Top}, {"Bottom", r.Bottom}};
}

// Call this once main has copied its parsed locals into the options, so that the file records the
// values the scan was drawn with. For example, --no-text shows up as "text": false.
nlohmann::json OptionsJson(const synth::SpreadOptions& o) {
  nlohmann::json j = {{"dpi", o.dpi},
                      {"orientation", o.orientation},
                      {"canvas_long_in", o.canvas_long_in},
                      {"canvas_short_in", o.canvas_short_in},
                      {"page_width_in", o.page_width_in},
                      {"page_height_in", o.page_height_in},
                      {"offset_long_in", o.offset_long_in},
                      {"offset_short_in", o.offset_short_in},
                      {"skew_deg", o.skew_deg},
                      {"dark_background", o.dark_background},
                      {"text", o.text},
                      {"shadow_depth", o.shadow_depth},
                      {"shadow_width_in", o.shadow_width_in},
                      {"curl_in", o.curl_in},
                      {"curl_reach_in", o.curl_reach_in},
                      {"paper_level", o.paper_level},
                      {"seed", o.seed},
                      {"channels", o.channels},
                      {"stack_lines", o.stack_lines},
                      {"noise", o.noise},
                      {"cover_in", o.cover_in},
                      {"cover_level", o.cover_level}};
  // Options added later appear only when set, so that files written with
  // the earlier options keep their bytes.
  if (o.gutter_margin_in != synth::SpreadOptions{}.gutter_margin_in) j["gutter_margin_in"] = o.gutter_margin_in;
  // The comparison is with a default-constructed SpreadOptions, so a value given on the command
  // line that equals the default is left out too. A reader of the file has to take a missing key
  // as the default.
  if (o.lid_level != synth::SpreadOptions{}.lid_level) j["lid_level"] = o.lid_level;
  return j;
}

/// "<stem>_<n><ext>" of a path.
std::string NumberedPath(const std::string& path, int n) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  // A dot counts as the start of an extension only when it lies after the last slash.
  // "out/page.tif" with n = 1 gives "out/page_1.tif", while the dot in "out.d/page" belongs to the
  // folder and the result is "out.d/page_1.png".
  const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string stem = has_ext ? path.substr(0, dot) : path;
  // WriteImageFile picks the format by extension and refuses an unknown one, so a path without an
  // extension needs one here.
  const std::string ext = has_ext ? path.substr(dot) : std::string(".png");
  return stem + "_" + std::to_string(n) + ext;
}

/// For each flat page, scan positions of the grid points (u, v) = (i, j) * step
/// (page pixels, corner-based), row by row.
nlohmann::json MappingJson(const synth::SpreadOptions& o, const synth::Image pages[2], int step) {
  // The step must be at least 1 because it is a divisor below; the range check on --mapping-step
  // ensures this. The pages must already be filled by MakeFlatPages, and just their sizes are read
  // here.
  nlohmann::json out = {
      {"step", step}, {"convention", "pixel i covers [i, i + 1)"}, {"pages", nlohmann::json::array()}};
  for (int k = 0; k < 2; ++k) {
    nlohmann::json xs = nlohmann::json::array(), ys = nlohmann::json::array();
    // The division rounds down and the 1 adds the point at zero. A width of 1275 with step 10
    // gives 128 columns, the last at u = 1270; a width of 1280 gives 129, the last on the page's
    // right edge at u = 1280.
    const uint32_t nu = pages[k].width / static_cast<uint32_t>(step) + 1;
    const uint32_t nv = pages[k].height / static_cast<uint32_t>(step) + 1;
    // Row order fixes the index: point (i, j) is entry j * columns + i of both arrays. With 128
    // columns, i = 3 and j = 2 is entry 259.
    for (uint32_t j = 0; j < nv; ++j) {
      for (uint32_t i = 0; i < nu; ++i) {
        double x, y;
        synth::FlatToScan(o, k, static_cast<double>(i) * step, static_cast<double>(j) * step, &x, &y);
        // Rounding to a thousandth of a pixel keeps the numbers in the file short: 12.34567
        // becomes 12.346.
        xs.push_back(std::round(x * 1000.0) / 1000.0);
        ys.push_back(std::round(y * 1000.0) / 1000.0);
      }
    }
    out["pages"].push_back({{"page", k == 0 ? "left" : "right"},
                            {"width", pages[k].width},
                            {"height", pages[k].height},
                            {"columns", nu},
                            {"rows", nv},
                            {"x", xs},
                            {"y", ys}});
  }
  return out;
}

}  // namespace

// The scan is written first, then the truth file, the flat pages and the mapping, so a failure
// leaves the earlier files in place. Rejected option values return 2, while running out of memory
// for the scan or failing to write a file returns 1.
int main(int argc, char** argv) {
  synth::SpreadOptions o;
  std::string output;
  std::string truth_path;
  std::string background = "dark";
  // These options are parsed as int and narrowed after the range checks. Narrowed first, 300 would
  // wrap to 44 and pass as a valid level. Starting from the fields of o makes the help text show
  // the library's own defaults.
  int channels = o.channels;
  int paper_level = o.paper_level;
  int jpeg_quality = 90;
  int png_level = 6;
  int cover_level = o.cover_level;
  bool no_text = false;
  std::string flat_path;
  std::string mapping_path;
  int mapping_step = 10;

  CLI::App app{"Writes a synthetic scan of an open book (deterministic in its options)."};
  app.add_option("-o,--output", output, "Image file (.png, .tif, .tiff, .jpg)")->required();
  app.add_option("--truth", truth_path, "Also write what was drawn where, as JSON");
  app.add_option("--flat", flat_path, "Also write the flat ideal pages as <stem>_1<ext> (left-hand) and <stem>_2<ext>");
  app.add_option("--mapping", mapping_path, "Also write where flat page points land in the scan, as JSON");
  app.add_option("--mapping-step", mapping_step, "Grid step of --mapping (page pixels)")
      ->check(CLI::Range(1, 10000))
      ->capture_default_str();
  app.add_option("--dpi", o.dpi, "Resolution in dots per inch")->capture_default_str();
  app.add_option("--orientation", o.orientation, "1: fold across the image (book on its side); 0: book upright")
      ->capture_default_str();
  app.add_option("--canvas-long", o.canvas_long_in, "Scanner glass, longer side (in)")->capture_default_str();
  app.add_option("--canvas-short", o.canvas_short_in, "Scanner glass, shorter side (in)")->capture_default_str();
  app.add_option("--page-width", o.page_width_in, "One page, across the text lines (in)")->capture_default_str();
  app.add_option("--page-height", o.page_height_in, "One page, along the spine (in)")->capture_default_str();
  app.add_option("--offset-long", o.offset_long_in, "Book centre shift along the long side (in)")
      ->capture_default_str();
  app.add_option("--offset-short", o.offset_short_in, "Book centre shift along the short side (in)")
      ->capture_default_str();
  app.add_option("--skew", o.skew_deg, "Rotation of the whole book (degrees)")->capture_default_str();
  // With just these two words accepted, the later comparison with "dark" can take any other value
  // as white.
  app.add_option("--background", background, "dark (lid, ~30) or white (~250)")
      ->check(CLI::IsMember({"dark", "white"}))
      ->capture_default_str();
  app.add_flag("--no-text", no_text, "Bare pages without text strokes");
  app.add_option("--shadow-depth", o.shadow_depth, "Paper darkening at the fold (levels)")->capture_default_str();
  app.add_option("--shadow-width", o.shadow_width_in, "Reach of the gutter shadow from the fold (in)")
      ->capture_default_str();
  app.add_option("--curl", o.curl_in, "Outline pulled in at the fold by (in)")->capture_default_str();
  app.add_option("--curl-reach", o.curl_reach_in, "Distance from the fold over which the outline bends (in)")
      ->capture_default_str();
  app.add_option("--paper-level", paper_level, "Brightness of bare paper")
      ->check(CLI::Range(0, 255))
      ->capture_default_str();
  app.add_option("--seed", o.seed, "Seed of the text layout, unevenness and noise")->capture_default_str();
  app.add_option("--channels", channels, "3 (RGB) or 1 (grey)")->check(CLI::IsMember({1, 3}))->capture_default_str();
  app.add_option("--stack-lines", o.stack_lines, "Page-stack lines along each outer edge")->capture_default_str();
  app.add_option("--noise", o.noise, "Pixel noise amplitude (levels)")->capture_default_str();
  app.add_option("--cover", o.cover_in, "Cover boards showing around the pages (in; 0: none)")->capture_default_str();
  app.add_option("--cover-level", cover_level, "Brightness of the cover")
      ->check(CLI::Range(0, 255))
      ->capture_default_str();
  app.add_option("--lid-level", o.lid_level, "Background brightness (0..255; -1: by --background)")
      ->capture_default_str();
  app.add_option("--gutter-margin", o.gutter_margin_in, "Blank paper between the fold and the text (in)")
      ->capture_default_str();
  app.add_option("--png-level", png_level, "zlib level of a PNG file")->check(CLI::Range(0, 9))->capture_default_str();
  app.add_option("--jpeg-quality", jpeg_quality, "Quality of a JPEG file")
      ->check(CLI::Range(1, 100))
      ->capture_default_str();
  // On a parse error, and also for --help, this macro prints the message and returns from main
  // with CLI11's exit code, before any file is written.
  CLI11_PARSE(app, argc, argv);

  o.dark_background = background == "dark";
  o.text = !no_text;
  // The casts lose nothing, since the checks above limit channels to 1 or 3 and both levels to
  // 0..255.
  o.channels = static_cast<uint8_t>(channels);
  o.paper_level = static_cast<uint8_t>(paper_level);
  o.cover_level = static_cast<uint8_t>(cover_level);

  // A null result means the options can be drawn. The check comes after the copies above so that
  // it sees the final values, and before MakeSpread so that bad ones are never rendered.
  if (const char* why = synth::SpreadOptionsError(o)) {
    std::fprintf(stderr, "daduvara-synth: %s\n", why);
    return 2;
  }
  synth::SpreadTruth truth;
  synth::Image im;
  try {
    im = synth::MakeSpread(o, &truth);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "daduvara-synth: not enough memory for a %g x %g inch canvas at %d dpi\n", o.canvas_short_in,
                 o.canvas_long_in, o.dpi);
    return 1;
  }
  std::string error;
  if (!synth::WriteImageFile(im, output, &error, png_level, jpeg_quality)) {
    std::fprintf(stderr, "daduvara-synth: %s\n", error.c_str());
    return 1;
  }

  if (!truth_path.empty()) {
    // The sizes come from the finished image and the rectangles from the truth record passed to
    // MakeSpread. The options are included so that the same scan can be made again.
    const nlohmann::json j = {{"width", im.width},
                              {"height", im.height},
                              {"channels", im.channels},
                              {"dpi", im.dpi},
                              {"orientation", o.orientation},
                              {"book", RectJson(truth.book)},
                              {"fold", truth.fold},
                              {"page_first", RectJson(truth.page_first)},
                              {"page_second", RectJson(truth.page_second)},
                              {"cover", RectJson(truth.cover)},
                              {"paper_level", truth.paper_level},
                              {"options", OptionsJson(o)}};
    std::ofstream out(truth_path);
    out << j.dump(2) << '\n';
    // A failed open leaves the stream in a failed state in which writes do nothing, so this one
    // test covers opening as well as writing.
    if (!out) {
      std::fprintf(stderr, "daduvara-synth: cannot write %s\n", truth_path.c_str());
      return 1;
    }
  }
  // The mapping needs the flat pages too, for their width and height, so they are made when either
  // option is given.
  if (!flat_path.empty() || !mapping_path.empty()) {
    synth::Image pages[2];
    if (!synth::MakeFlatPages(o, pages)) {
      std::fprintf(stderr, "daduvara-synth: the pages have no pixels\n");
      return 1;
    }
    // The path test in the condition skips the loop when just --mapping was asked for. Page index
    // 0 is the left-hand page and gets the suffix _1.
    for (int k = 0; k < 2 && !flat_path.empty(); ++k) {
      if (!synth::WriteImageFile(pages[k], NumberedPath(flat_path, k + 1), &error, png_level, jpeg_quality)) {
        std::fprintf(stderr, "daduvara-synth: %s\n", error.c_str());
        return 1;
      }
    }
    if (!mapping_path.empty()) {
      std::ofstream out(mapping_path);
      // Written without indentation, unlike the truth file, because indenting would put each of
      // the many coordinates on its own line.
      out << MappingJson(o, pages, mapping_step).dump() << '\n';
      if (!out) {
        std::fprintf(stderr, "daduvara-synth: cannot write %s\n", mapping_path.c_str());
        return 1;
      }
    }
  }
  return 0;
}
