/*
 * Draws rows of dark bars shaped like Latin letters on a spread's two pages, and turns images
 * through 180 degrees. Bars are placed from the page rectangles in the truth, with inches
 * converted at the image's dpi.
 */
#include "support/latin_print.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace testprint {

void PrintLines(const synth::SpreadTruth& truth, int lines_per_page, double line_in, synth::Image* im) {
  const double dpi = im->dpi;
  const auto px = [dpi](double inches) { return static_cast<uint32_t>(std::lround(inches * dpi)); };
  // The seed restarts on each call, so equal arguments give equal strokes.
  uint32_t state = 12345;
  const auto next = [&state]() {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % 100;
  };
  const auto ink = [im](uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    for (uint32_t y = y0; y < y1; ++y)
      for (uint32_t x = x0; x < x1; ++x)
        for (uint32_t c = 0; c < im->channels; ++c) im->pixels[(size_t{y} * im->width + x) * im->channels + c] = 30;
  };
  for (const BccPageRect& page : {truth.page_first, truth.page_second}) {
    const uint32_t left = page.Left + px(0.8), right = std::min(page.Right - px(0.8), left + px(line_in));
    for (int line = 0; line < lines_per_page; ++line) {
      const uint32_t top = page.Top + px(1.0 + 0.2 * line), base = top + px(0.07);
      for (uint32_t x = left, letter = 0; x + px(0.02) < right; x += px(0.045), ++letter) {
        if (letter % 6 == 5) continue;  // a space between words
        const uint32_t kind = next();
        // Values 0 to 32 add an ascender and 92 to 99 a descender, so no letter has both.
        ink(x, kind < 33 ? top - px(0.05) : top, x + px(0.02), kind >= 92 ? base + px(0.05) : base);
      }
    }
  }
}

synth::Image UpsideDown(const synth::Image& im) {
  synth::Image out = im;
  const size_t n = size_t{im.width} * im.height;
  // Reversing the pixel order flips rows and columns together: in a 3 x 2 image, index 0 moves to
  // 5.
  for (size_t i = 0; i < n; ++i)
    std::memcpy(&out.pixels[(n - 1 - i) * im.channels], &im.pixels[i * im.channels], im.channels);
  return out;
}

}  // namespace testprint
