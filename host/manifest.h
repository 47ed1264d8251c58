// A manifest: the list of files of a batch, one row per input, for
// `daduvara correct --manifest FILE`.
//
//   HostReadManifest    reads a manifest file (CSV with a header, or JSON lines)
//   HostParseManifest   the same from text already in memory
//   HostInShard         whether a row belongs to shard K of N
//   HostParseShard      "K/N" to its two numbers
//
// Two spellings of the same thing:
//
//   input,output,or,dpi                  {"input": "a.tif", "output": "vol1/a", "dpi": 400}
//   a.tif,vol1/a,,400                    {"input": "b.tif", "or": 0}
//   "b, the second.tif",,0,
//
// A file whose first character (after blank lines and a byte-order mark) is
// `{` is read as JSON lines, one object per line; any other as CSV whose first
// line names the columns. Blank lines and lines starting with `#` are skipped
// in both. `input` is required; `output` is the output stem relative to the
// output folder (sub-folders allowed, no `..`, not absolute; default: the
// input's file name without its extension); every other column or key is a
// per-file option, kept as text for the command to check (an empty CSV cell
// or a JSON null means "as on the command line"). A relative input is taken
// relative to the manifest's folder.
//
// Notes
//  1. Every data row gets an index, counted from 0 in file order, malformed
//     rows included, so that the same manifest always gives the same shards
//     and a malformed row is reported by exactly one shard.
//  2. A malformed row (a field count that does not match the header, a bad
//     quote, bad JSON, no input, a bad or repeated output stem) keeps its
//     line number and its reason in `error`; the other rows are unaffected.
//     Only a file that cannot be read, or a CSV header without `input` or
//     with a repeated column, fails the whole manifest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct ManifestRow {
  size_t index = 0;   ///< position among the data rows, from 0 (note 1)
  size_t line = 0;    ///< line of the file where the row starts, from 1
  std::string input;  ///< the input file, relative ones joined to the manifest's folder
  std::string stem;   ///< output stem relative to the output folder
  std::vector<std::pair<std::string, std::string>> options;  ///< per-file options, lower-case names
  std::string error;                                         ///< non-empty: the row is malformed, and why (note 2)
};

struct Manifest {
  std::string path;               ///< the file it was read from ("" for text)
  std::string digest;             ///< SHA-256 of the file's bytes, in hex
  std::vector<ManifestRow> rows;  ///< every data row, malformed ones included
};

/// Parses manifest text; relative inputs are joined to baseDir (when not
/// empty). False with a one-line reason when the whole manifest is unusable.
bool HostParseManifest(const std::string& text, const std::string& baseDir, Manifest* manifest, std::string* error);

/// Reads and parses the manifest file at path (see HostParseManifest).
bool HostReadManifest(const std::string& path, Manifest* manifest, std::string* error);

/// "K/N" with 0 <= K < N; false with a reason otherwise.
bool HostParseShard(const std::string& text, size_t* k, size_t* n, std::string* error);

/// True when the row of that index belongs to shard k of n.
inline bool HostInShard(size_t index, size_t k, size_t n) { return n == 0 || index % n == k; }

/// The output stem of an input file: its name without folder and extension.
std::string HostStemOf(const std::string& path);
