// The inputs of `correct`: files as given, folders opened into the image
// files they hold, in the order of a book.
//
//   HostNaturalLess     file names compared as people read them: "p2" before
//                       "p10" (runs of digits by their value)
//   HostExpandInputs    files and folders -> the list of image files
//
// A folder gives the image files in it (by extension: .png, .jpg, .jpeg,
// .tif, .tiff, .pnm, .ppm, .pgm, .pbm, .bmp, .gif, .webp, in any letter
// case), hidden files skipped, in natural order; with recursion its
// sub-folders too, each where its name falls among the files, so that
// "ch2/p1" comes after "ch1/p9". Files given by name are taken as given, in
// the order given.
#pragma once

#include <string>
#include <vector>

bool HostNaturalLess(const std::string& a, const std::string& b);

/// Expands args into *files. False with a one-line reason when a folder
/// cannot be read. A folder without image files is kept as it is given, so
/// that reading it fails with its own reason (as a missing file does).
bool HostExpandInputs(const std::vector<std::string>& args, bool recursive, std::vector<std::string>* files,
                      std::string* error);
