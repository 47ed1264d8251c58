// The upright transposition: rows become columns, for books that stand
// upright in the scan with the Upright option.
//
//   TransposeForUpright   before the run (reads the source in memory order)
//   TransposeBack         after the run (writes the result in memory order)
//
// Both compute result pixel (column y, row x) = source pixel (column x, row y)
// on 24-bit bitmaps whose rows are read as width * 3 bytes.
#pragma once

class BitmapData;

/// On success replaces bitmap by a new transposed bitmap (width and height
/// swapped, stride 3 * new width, same resolution, format 3, no palette),
/// deletes the old one and returns true. On failure (null bitmap, not
/// format 3, no pixels, size overflow, allocation failure) returns false and
/// leaves bitmap as it was.
bool TransposeForUpright(BitmapData*& bitmap);
bool TransposeBack(BitmapData*& bitmap);
