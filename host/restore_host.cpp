// The restoration mode in the host (see restore_host.h).
#include "restore_host.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "orientation/orientation.h"
#include "script/bitmap_data.h"

namespace {

/// Bytes per pixel of a format-3 (colour) or format-5 (grey) image.
uint8_t ChannelsOf(const BitmapData& image) { return image.Format() == BITMAP_FORMAT_GRAY ? 1 : 3; }

/// The pixels of the image without row padding (a copy only when the rows
/// are padded).
const uint8_t* PackedRgb(const BitmapData& image, std::vector<uint8_t>* copy) {
  const uint32_t row = image.Width() * ChannelsOf(image);
  // The result points either into the image or into copy, so the caller must keep both alive while
  // it uses the pixels.
  if (image.Stride() == row) return image.Pixels();
  copy->resize(size_t{row} * image.Height());
  // Takes only the used bytes of each row: a colour image 5 pixels wide with a stride of 16 has
  // rows of 15 bytes, and the last byte of each is dropped.
  for (uint32_t y = 0; y < image.Height(); ++y)
    std::memcpy(copy->data() + size_t{y} * row, image.Pixels() + size_t{y} * image.Stride(), row);
  return copy->data();
}

/// A colour (channels 3) or grey (1) bitmap holding a copy of the pixels.
HostBitmap RgbBitmap(const uint8_t* pixels, uint32_t width, uint32_t height, uint8_t channels, uint32_t dpi) {
  HostBitmap bitmap(BitmapData::New());
  const size_t bytes = size_t{width} * height * channels;
  uint8_t* out = BitmapPixelsAlloc(bytes);
  // Either allocation can fail alone. The buffer has not been handed to the bitmap by Set yet, so
  // it is freed here.
  if (!bitmap || !out) {
    BitmapPixelsFree(out);
    return nullptr;
  }
  std::memcpy(out, pixels, bytes);
  bitmap->Set(out, width, height, width * channels, dpi, channels == 1 ? BITMAP_FORMAT_GRAY : BITMAP_FORMAT_RGB, 0,
              nullptr);
  return bitmap;
}

}  // namespace

// OR 0 means no turn, OR 2 asks the detector, and any other value means one quarter turn. The
// result is 0 or 1, or -1 when the detector gives no decision, which HostRestorePages turns into a
// failure.
int HostRestoreQuarterTurns(const BitmapData& image, int32_t OR) {
  if (OR == 0) return 0;
  if (OR != 2) return 1;
  std::vector<uint8_t> copy;
  // The resolution is capped at the largest int32_t before the cast, so a huge value cannot turn
  // negative.
  const uint8_t found = BccDetectOrientation(PackedRgb(image, &copy), image.Width(), image.Height(), ChannelsOf(image),
                                             int32_t(std::min<uint32_t>(image.Resolution(), 0x7FFFFFFFu)));
  return found == 0 ? 0 : found == 1 ? 1 : -1;
}

// Turns the image, restores it and copies each page into a bitmap of its own. On success result
// stays filled for HostRestoreJson and HostRestoreOverlay, and the caller has to free it. On
// failure pages is empty and error, which must not be null, has the reason. turnedOver and
// upsideDown may be null.
bool HostRestorePages(const BitmapData& image, int32_t OR, bool split, bool wantMaps, BccRestoreResult* result,
                      std::vector<HostBitmap>* pages, std::string* error, bool* turnedOver, bool* upsideDown) {
  // The outputs are reset first, so an early return leaves nothing from a previous call.
  pages->clear();
  if (turnedOver) *turnedOver = false;
  if (upsideDown) *upsideDown = false;
  const int turns = HostRestoreQuarterTurns(image, OR);
  if (turns < 0) {
    *error = "failed: the orientation could not be decided";
    return false;
  }
  BccRestoreOptions options;
  options.quarter_turns = static_cast<uint8_t>(turns);
  options.split = split;
  // Passing upsideDown is also the request: with a null pointer the restoration is told not to
  // turn pages that are upside down.
  options.turn_upside_down = upsideDown != nullptr;
  // Declared at this level because pixels may point into it and both restoration runs read it.
  std::vector<uint8_t> copy;
  const uint8_t* pixels = PackedRgb(image, &copy);
  const int32_t dpi = int32_t(std::min<uint32_t>(image.Resolution(), 0x7FFFFFFFu));
  if (!BccRestore(pixels, image.Width(), image.Height(), ChannelsOf(image), dpi, options, result, wantMaps)) {
    *error = result->status == BCC_RESTORE_REFUSED ? std::string("refused: ") + result->message
                                                   : std::string("failed: ") + result->message;
    return false;
  }
  // A guessed orientation that shows no fold: the other one may.
  if (turnedOver && (OR == 0 || OR == 1) && !result->fold_found && result->status != BCC_RESTORE_UNCORRECTED) {
    // Only OR 0 and 1 get here, so turns is 0 or 1 and 1 - turns is the other orientation. The
    // second run replaces the first only if it shows a fold and was corrected; otherwise the first
    // result stands.
    BccRestoreOptions other = options;
    other.quarter_turns = static_cast<uint8_t>(1 - turns);
    BccRestoreResult second;
    if (BccRestore(pixels, image.Width(), image.Height(), ChannelsOf(image), dpi, other, &second, wantMaps) &&
        second.fold_found && second.status != BCC_RESTORE_UNCORRECTED) {
      // The old buffers are freed before the struct is overwritten. The assignment copies the
      // pointers, so second's buffers now belong to result and must not be freed through second as
      // well.
      BccRestoreFree(result);
      *result = second;
      *turnedOver = true;
    } else {
      BccRestoreFree(&second);
    }
  }
  // Read after the possible exchange, so that it describes the result that was kept.
  if (upsideDown) *upsideDown = result->turned_over;
  for (int k = 0; k < result->page_count; ++k) {
    const BccRestorePage& p = result->pages[k];
    HostBitmap page = RgbBitmap(p.pixels, p.width, p.height, p.channels, image.Resolution());
    if (!page) {
      // Pages are given back all or none: a failure on the second page drops the first too.
      pages->clear();
      *error = "failed: out of memory";
      return false;
    }
    pages->push_back(std::move(page));
  }
  return true;
}

// Needs a result that has not been freed, since the corners are computed from its model here.
nlohmann::json HostRestoreJson(const BccRestoreResult& r, uint32_t resolution) {
  nlohmann::json pages = nlohmann::json::array();
  for (int k = 0; k < r.page_count; ++k) {
    const BccRestorePage& p = r.pages[k];
    const BccRestorePageGeometry& g = p.geometry;
    // The levels are subtracted as int, so the lift has a sign: paper 230 and fold 180 give 50,
    // while a fold brighter than the paper gives a negative number.
    nlohmann::json page = {{"width", p.width},
                           {"height", p.height},
                           {"paper", {{"left", g.left}, {"right", g.right}, {"top", g.top}, {"bottom", g.bottom}}},
                           {"edges_found", g.edges_found},
                           {"straightened", g.straightened},
                           {"max_curl_px", g.max_curl_px},
                           {"curl_reach_px", g.curl_reach_px},
                           {"paper_level", g.paper_level},
                           {"fold_paper_level", g.fold_paper_level},
                           {"shadow_lifted_levels", int(g.paper_level) - int(g.fold_paper_level)}};
    // Corners of the page's paper in the scan.
    if (r.model) {
      nlohmann::json corners = nlohmann::json::array();
      for (int c = 0; c < 4; ++c) {
        // Goes round the page from the top left: (0, 0), (width, 0), (width, height), (0, height).
        const double x = c == 0 || c == 3 ? 0.0 : p.width, y = c < 2 ? 0.0 : p.height;
        double sx = 0, sy = 0;
        BccRestoreMapToSource(r, k, x, y, &sx, &sy);
        corners.push_back({{"x", std::round(sx * 10) / 10}, {"y", std::round(sy * 10) / 10}});
      }
      page["corners_in_scan"] = corners;
    }
    pages.push_back(page);
  }
  // The skew and the reading margin are rounded to three decimals. A reading that is neither
  // upright nor upside down is written as "undecided".
  return {{"mode", "restore"},
          {"status", BccRestoreStatusText(r.status)},
          {"message", r.message},
          {"resolution", resolution},
          {"skew_deg", std::round(r.skew_deg * 1000) / 1000},
          {"fold_found", r.fold_found},
          {"fold_x", r.fold_x},
          {"reading",
           {{"verdict", r.reading == BCC_READING_UPRIGHT       ? "upright"
                        : r.reading == BCC_READING_UPSIDE_DOWN ? "upside-down"
                                                               : "undecided"},
            {"margin", std::round(r.reading_margin * 1000) / 1000},
            {"lines", r.reading_lines},
            {"turned_over", r.turned_over}}},
          {"time_ms", r.timing_ms},
          {"pages", pages}};
}

// Draws two panels side by side, the scan on the left and its paper map on the right, and lays
// each page's grid over both. The grid is mapped from the page back to the scan, so its bends show
// the curl that was taken out.
bool HostRestoreOverlay(const BitmapData& image, const BccRestoreResult& r, const std::string& path, std::string* error,
                        bool replace) {
  const uint32_t long_side = 900;
  // Brings the longer side to 900 pixels, enlarging a small image: 1800 x 1200 gives scale 0.5,
  // panels of 900 x 600 and a picture 1808 wide with the gap.
  const double scale = double(long_side) / std::max(image.Width(), image.Height());
  // At least one pixel, since a very narrow image would otherwise round down to no width: 5 x 9000
  // gives 0.5.
  const uint32_t pw = std::max<uint32_t>(1, uint32_t(image.Width() * scale));
  const uint32_t ph = std::max<uint32_t>(1, uint32_t(image.Height() * scale));
  const uint32_t gap = 8;
  const uint32_t W = pw * 2 + gap, H = ph;
  std::vector<uint8_t> pic(size_t{W} * H * 3, 64);
  uint8_t colour[3];
  for (uint32_t y = 0; y < ph; ++y) {
    for (uint32_t x = 0; x < pw; ++x) {
      // Samples at the centre of the overlay pixel; the minimum keeps the last one inside the
      // image.
      const uint32_t sx = std::min(image.Width() - 1, uint32_t((x + 0.5) / scale));
      const uint32_t sy = std::min(image.Height() - 1, uint32_t((y + 0.5) / scale));
      image.GetColor(sx, sy, colour);
      std::memcpy(&pic[(size_t{y} * W + x) * 3], colour, 3);
      // The paper level: grey where there is paper, dark blue elsewhere.
      uint8_t* q = &pic[(size_t{y} * W + pw + gap + x) * 3];
      uint8_t level = 0;
      if (r.paper_map && r.paper_map_factor > 0) {
        // One map cell covers paper_map_factor scan pixels each way: with a factor of 4, sx 1001
        // falls in cell 250. Without a map level stays 0 and the whole panel is blue.
        const uint32_t mx = std::min(r.paper_map_width - 1, sx / r.paper_map_factor);
        const uint32_t my = std::min(r.paper_map_height - 1, sy / r.paper_map_factor);
        level = r.paper_map[size_t{my} * r.paper_map_width + mx];
      }
      if (level == 0) {
        q[0] = 20;
        q[1] = 20;
        q[2] = 70;
      } else {
        q[0] = q[1] = q[2] = level;
      }
    }
  }
  // Takes scan coordinates and marks the point in both panels.
  const auto plot = [&](double x, double y, const uint8_t c[3]) {
    for (uint32_t panel = 0; panel < 2; ++panel) {
      const long px = std::lround(x * scale) + long(panel * (pw + gap)), py = std::lround(y * scale);
      // Tested against the panel's own edges, so a line that leaves the scan does not run into the
      // gap or the other panel.
      if (px < long(panel * (pw + gap)) || py < 0 || px >= long(panel * (pw + gap) + pw) || py >= long(ph)) continue;
      std::memcpy(&pic[(size_t(py) * W + size_t(px)) * 3], c, 3);
    }
  };
  // Indexed by page number, so there must be an entry for every page a result can have.
  static const uint8_t kColours[2][3] = {{230, 40, 40}, {40, 160, 255}};
  // Half an inch is 150 pixels at 300 dpi. The minimum of 8 also keeps the loops advancing when
  // the resolution is 0.
  const double step = std::max(8.0, double(image.Resolution()) / 2);
  // Without a model there is no mapping, and the panels are saved without a grid.
  for (int k = 0; k < r.page_count && r.model; ++k) {
    const BccRestorePage& p = r.pages[k];
    // Lines of constant x and of constant y every half inch, sampled densely.
    const double fine = std::max(1.0, 1.0 / scale);
    // The sampling step is about one overlay pixel: at scale 0.5 it is 2 page pixels, which leaves
    // no gaps where the mapping keeps the size.
    for (double gx = 0; gx <= p.width; gx += step)
      for (double y = 0; y <= p.height; y += fine) {
        double sx, sy;
        BccRestoreMapToSource(r, k, gx, y, &sx, &sy);
        plot(sx, sy, kColours[k]);
      }
    for (double gy = 0; gy <= p.height; gy += step)
      for (double x = 0; x <= p.width; x += fine) {
        double sx, sy;
        BccRestoreMapToSource(r, k, x, gy, &sx, &sy);
        plot(sx, sy, kColours[k]);
      }
  }
  HostBitmap bitmap = RgbBitmap(pic.data(), W, H, 3, 72);
  if (!bitmap) {
    *error = "out of memory";
    return false;
  }
  return HostSaveImage(*bitmap, path, error, replace);
}
