// What the Windows contract host and its Linux reference tool share: the
// synthetic spread cases, a minimal Lua host (CallBack recording the status
// strings), the result file format, and the conversion-table hashes.
//
// The reference tool (built natively) writes one file per case and one file
// of table hashes; the Windows host (built with mingw, run under wine) runs
// the same cases through kwe_DaduVara.dll and compares byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <lua.hpp>

#include "synth/synth.h"

namespace wincontract {

/// One synthetic spread and the DaduVara options it is corrected with.
struct SpreadCase {
  const char* name;
  int orientation;  ///< of the drawn book (synth)
  int32_t dpi;
  uint32_t seed;
  const char* options;  ///< option pairs after {"IM", image}, as script text
};

extern const SpreadCase kSpreadCases[];
extern const size_t kSpreadCaseCount;
const SpreadCase* FindSpreadCase(const std::string& name);
synth::Image MakeCaseImage(const SpreadCase& spreadCase);

/// One page of a result, as the host sees it.
struct Page {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0;
  uint32_t resolution = 0;
  int32_t format = 0;
  std::vector<uint8_t> bytes;  ///< stride * height
};

struct RunResult {
  bool table = false;                 ///< DaduVara returned a table
  std::vector<Page> pages;            ///< its entries, in order
  std::vector<std::string> statuses;  ///< what CallBack received
};

bool WriteRunResult(const std::string& path, const RunResult& result);
bool ReadRunResult(const std::string& path, RunResult* result);
/// "" when equal, else where the first difference is.
std::string CompareRunResults(const RunResult& expected, const RunResult& actual);

/// Called for every status string CallBack receives (after recording it).
using StatusHook = void (*)(const std::string& status, void* context);

/// Installs the global CallBack(text) that appends text to *sink and then
/// calls hook (may be null).
void InstallCallBack(lua_State* L, std::vector<std::string>* sink, StatusHook hook, void* context);

/// Reads the page of an LBitmapData payload (the bitmap pointer, not null).
using PageReader = Page (*)(const void* bitmap);

/// Runs `result = DaduVara({"IM", image}, <options>)` with the global image
/// already set, and collects the table's pages with reader. Returns "" or the
/// script error.
std::string RunDaduVara(lua_State* L, const char* imageGlobal, const char* options, PageReader reader,
                        RunResult* result);

/// The conversion tables, hashed in 256 blocks (block b: first input byte b,
/// all 65536 values of the other two): 0 RGB -> YCbCr, 1 YCbCr -> RGB,
/// 2 orientation grey of RGB.
constexpr int kTableCount = 3;
const char* TableName(int table);
std::vector<uint64_t> TableHashes(int table);
bool WriteTableHashes(const std::string& path);
bool ReadTableHashes(const std::string& path, std::vector<std::vector<uint64_t>>* hashes);

}  // namespace wincontract
