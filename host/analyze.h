// The analysis behind `daduvara analyze`: the reduction and the analysis of
// the orientation, run through the core library on one image, and the whole
// page-settings record as JSON.
//
//   HostAnalyze          detection (OR 2), reduction, record preparation and
//                        the analysis of the orientation
//   HostAnalysisJson     one key per record field, plus OR, f and, after a
//                        detection, OrientationVotes
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orientation/orientation.h"
#include "pipeline/page_setting.h"

class BitmapData;

struct HostAnalysis {
  BccPageSetting setting{};
  std::vector<uint8_t> profile1;  ///< the record's profile buffers (it points into these)
  std::vector<uint8_t> profile2;
  uint8_t OR = 1;                 ///< the orientation used (after a detection)
  int32_t f = 0;                  ///< the reduction factor resolution / 75
  bool detected = false;          ///< OR 2 was given and decided
  BccOrientationVotes votes{};    ///< valid when detected
};

/// Runs the analysis of image (format 3) with the option value orValue (its
/// low 8 bits, as DaduVara reads it: 0 upright book, 2 detect, 3 undecided,
/// else the turned book). False with a one-line reason when the image is
/// refused or the orientation cannot be decided.
bool HostAnalyze(const BitmapData& image, int32_t orValue, HostAnalysis* analysis, std::string* error);

/// The record as JSON: every field under its own name in record order
/// (rectangles as {Left, Right, Top, Bottom}, the profiles as arrays of
/// BCC_SC_SHADOW_PRFL_LENGTH numbers), then OR, f and OrientationVotes.
nlohmann::ordered_json HostAnalysisJson(const HostAnalysis& analysis);
