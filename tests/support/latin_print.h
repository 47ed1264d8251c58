// Print with the asymmetry of Latin type, drawn on a generated spread, for
// the tests of the restoration's up/down reading.
#pragma once

#include "synth/synth.h"

namespace testprint {

/// Lines of Latin-like print on both pages of an upright book drawn without
/// text (orientation 0): letters a stroke wide and an x-height tall, a third
/// of them with an ascender above, a few with a descender below; each line
/// at most line_in long.
void PrintLines(const synth::SpreadTruth& truth, int lines_per_page, double line_in, synth::Image* im);

/// The image turned 180 degrees.
synth::Image UpsideDown(const synth::Image& im);

}  // namespace testprint
