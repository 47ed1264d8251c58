// The files of one `daduvara correct` run, each with the settings it is
// corrected with: from the command line's inputs, or from a manifest's rows
// (one shard of them), where a row's own options override the command line.
//
//   HostFileSettings      the settings of one file, and their signature
//   HostApplyFileOption   one per-file option by name (a manifest column)
//   HostItemsOfInputs     the command line's inputs as items
//   HostItemsOfManifest   a manifest's rows of one shard as items
//   HostRemoveStaleTemporaries  the half-written pages a killed run left
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "commands.h"
#include "layout.h"
#include "lua_host.h"
#include "manifest.h"

struct HostFileSettings {
  HostCorrectOptions options;    ///< SC, PC, ON, PS (OR and Upright come from the layout)
  HostLayoutOptions layout;      ///< OR (auto or 0..3), the fallback, Upright
  int32_t rotate = kRotateAuto;  ///< quarter turns clockwise, or kRotateAuto
  int32_t dpi = 0;               ///< 0: the file's own resolution, else 300
  std::string format;            ///< "" keeps the input's type; png, tif, tiff, jpg, jpeg, pnm
  bool restore = false;          ///< the restoration mode instead of DaduVara

  /// Every setting as "name=value" in a fixed order, for the log: a finished
  /// file is finished for these settings only.
  std::string Signature() const;
};

/// The settings of the command line, before any row's own.
HostFileSettings HostSettingsOf(const CorrectArgs& args);

/// Sets one option by name from its text (a manifest column): or (auto,
/// 0..3), or-fallback (0..3), upright, sc, pc, on, ps (whole numbers),
/// rotate (auto, 0, 90, 180, 270), dpi, format, restore (0 or 1), or the
/// long names orientation, shadow, straighten, crop, split. False with a
/// one-line reason for an unknown name or a bad value.
bool HostApplyFileOption(const std::string& name, const std::string& value, HostFileSettings* settings,
                         std::string* error);

struct HostBatchItem {
  size_t index = 0;   ///< manifest row index, else the position among the inputs
  size_t line = 0;    ///< manifest line; 0 for a command-line input
  std::string input;  ///< the input file
  std::string stem;   ///< output stem relative to the output folder
  HostFileSettings settings;
  std::string error;  ///< non-empty: malformed, not to be run
};

/// The inputs of the command line with their stems; with checkStems, false
/// with the reason when two of them would write the same output names.
bool HostItemsOfInputs(const std::vector<std::string>& inputs, const HostFileSettings& base, bool checkStems,
                       std::vector<HostBatchItem>* items, std::string* error);

/// The rows of the manifest in shard k of n, with their settings: base
/// overridden by the row's options. A malformed row, or one whose option is
/// unknown or bad, keeps the reason in its error.
std::vector<HostBatchItem> HostItemsOfManifest(const Manifest& manifest, const HostFileSettings& base, size_t k,
                                               size_t n);

/// Removes the temporary page files (".<stem>_<n>.<ext>.XXXXXX" beside the
/// page) that a killed run left for these items' pages; returns how many.
/// Only the items' own pages are looked for, so that another shard writing
/// into the same folder at the same time is never disturbed.
size_t HostRemoveStaleTemporaries(const std::string& outdir, const std::vector<HostBatchItem>& items);
