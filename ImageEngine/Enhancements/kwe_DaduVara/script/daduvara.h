// The DaduVara script function and its registration.
//
//   DaduVaraRegister    body of register_in_engine: the global DaduVara and
//                       the line "registered - DaduVara plug-in"
//   DaduVara            option pairs in, a table of one or two LBitmapData
//                       pages out (nothing on failure; the outcome goes to
//                       the host's CallBack as "DaduVara:OK", ":FAIL", ":FALSE")
//   DaduVaraAtoi        the option value conversion (leading decimal integer)
#pragma once

#include <cstdint>

struct lua_State;
class BitmapData;

/// The options of one DaduVara call after parsing; all zero (no image)
/// before the arguments are read.
struct DaduVaraOptions {
  const BitmapData* image;  ///< "IM": the input, owned by the host, only read
  uint8_t ON;               ///< crop to the book's bounding rectangle
  uint8_t OR;               ///< 0 upright book, 2 detect, 3 undecided, else turned
  uint8_t SC;               ///< run the shadow correction
  uint8_t PC;               ///< run the page-edge straightening (turned books)
  uint8_t PS;               ///< split into two pages (turned books)
  int32_t SPV;              ///< accepted and stored; nothing uses it
  int32_t upright;          ///< "Upright": transpose before the run and each page after
};

/// The pipeline driver DaduVara calls (the signature of BccRunPipeline).
using DaduVaraPipeline = bool (*)(const uint8_t* pixels, uint32_t width, uint32_t height, uint8_t channels,
                                  uint8_t** pageA, uint32_t* widthA, uint32_t* heightA, uint8_t** pageB,
                                  uint32_t* widthB, uint32_t* heightB, uint8_t OR, uint8_t SC, uint8_t PC, uint8_t ON,
                                  uint8_t PS, int32_t resolution);

/// Replaces the driver DaduVara runs (null restores BccRunPipeline) and
/// returns the one it replaces. For tests that need page shapes the real
/// analysis does not produce; a replacement must behave as BccRunPipeline
/// does (page buffers from BitmapPixelsAlloc, sizes always written).
DaduVaraPipeline DaduVaraSetPipeline(DaduVaraPipeline pipeline);

/// Registers the global DaduVara and prints the registration line. Returns 0.
int DaduVaraRegister(lua_State* L);

/// The script function DaduVara (option pairs in, page table or nothing out).
int DaduVara(lua_State* L);

/// The leading decimal integer of text the way atoi reads it: optional white
/// space and sign, then digits up to the first non-digit; 0 when there are
/// none. A value beyond the signed 32-bit range saturates (as a 32-bit long
/// does).
int32_t DaduVaraAtoi(const char* text);
