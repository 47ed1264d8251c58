// The restoration mode in the host: `correct --restore` and `analyze --restore`.
//
//   HostRestoreQuarterTurns  the quarter turns that make a book upright, from --or
//   HostRestorePages         restores one scan into page bitmaps (colour or grey, as the scan)
//   HostRestoreJson          the page geometry, skew and levels of a restoration
//   HostRestoreOverlay       a picture of the paper level and the page mappings
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "image_io.h"
#include "restore/restore.h"

/// Clockwise quarter turns for --or: 0 for an upright book, 1 for a turned
/// one (its top edge on the scan's left), 2 (detect) by the text lines of
/// the scan; -1 when the detection cannot decide.
int HostRestoreQuarterTurns(const BitmapData& image, int32_t OR);

/// Restores image (format 3 or 5; the pages keep its format). On success the pages (upright, in reading
/// order) are in *pages and the function returns true; *result keeps the
/// status and the message (the caller frees it with BccRestoreFree). False
/// with *error when nothing could be made.
/// turnedOver, when given, says that OR (0 or 1) was a guess: when the
/// restoration finds no fold with it and finds one with the book turned the
/// other way (upright for lying sideways, or back), that result is kept and
/// *turnedOver is set.
/// upsideDown, when given, lets the restoration turn the book two quarter
/// turns further when its text clearly reads upside down with OR (then
/// *upsideDown is set); without it the book is taken as OR says.
bool HostRestorePages(const BitmapData& image, int32_t OR, bool split, bool wantMaps, BccRestoreResult* result,
                      std::vector<HostBitmap>* pages, std::string* error, bool* turnedOver = nullptr,
                      bool* upsideDown = nullptr);

/// status, message, skew, fold and for each page its size, paper columns and
/// edges, curl, paper levels and whether it was straightened.
nlohmann::json HostRestoreJson(const BccRestoreResult& result, uint32_t resolution);

/// The scan with each page's mapping grid (every half inch of the page)
/// beside the estimated paper level with the same grid, as PNG at path
/// (replace as in HostPendingFile::Commit).
bool HostRestoreOverlay(const BitmapData& image, const BccRestoreResult& result, const std::string& path,
                        std::string* error, bool replace = true);
