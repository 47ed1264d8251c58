// Fixed-width integer helpers for the image stages.
//
// The analyses and corrections are integer code whose results depend on the
// exact width and signedness of every step. These helpers make that visible
// at the point of use, so that a rule reads like its definition:
//
//   u32(a - b) < u32(c)      compare as unsigned 32-bit numbers
//   asr(v, 16)               arithmetic shift right (toward minus infinity)
//   trunc_div(a, b)          division truncating toward zero (C's own rule)
//   floor_div(a, b)          division rounding toward minus infinity
//   mul_shift(v, 114, 10)    (v * 114) >> 10 in unsigned 32-bit arithmetic
//
// None of them guards against a zero divisor: callers check that themselves,
// where the step defines what a zero divisor gives.
#pragma once

#include <cstdint>

namespace bcc {

/// Low 32 bits of v, as an unsigned number (two's-complement wrap).
constexpr uint32_t u32(int64_t v) { return static_cast<uint32_t>(static_cast<uint64_t>(v)); }
/// Low 32 bits of v, as a signed number (two's-complement wrap).
constexpr int32_t s32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
/// Low 16 bits, signed / unsigned.
constexpr int16_t s16(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(v))); }
constexpr uint16_t u16(int64_t v) { return static_cast<uint16_t>(static_cast<uint64_t>(v)); }
/// Low 8 bits, unsigned.
constexpr uint8_t u8(int64_t v) { return static_cast<uint8_t>(static_cast<uint64_t>(v)); }

/// Arithmetic shift right of a signed 32-bit value (rounds toward minus infinity).
constexpr int32_t asr(int32_t v, unsigned s) { return v < 0 ? ~(~v >> s) : (v >> s); }
/// Arithmetic shift right of a signed 64-bit value.
constexpr int64_t asr64(int64_t v, unsigned s) { return v < 0 ? ~(~v >> s) : (v >> s); }

/// Division truncating toward zero. b must not be 0; INT32_MIN / -1 wraps.
constexpr int32_t trunc_div(int32_t a, int32_t b) { return (a == INT32_MIN && b == -1) ? INT32_MIN : a / b; }
/// Division rounding toward minus infinity. b must not be 0.
constexpr int32_t floor_div(int32_t a, int32_t b) {
  const int32_t q = trunc_div(a, b);
  return ((a % b != 0) && ((a < 0) != (b < 0))) ? q - 1 : q;
}
constexpr int64_t floor_div64(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return ((a % b != 0) && ((a < 0) != (b < 0))) ? q - 1 : q;
}

/// (v * m) >> s in unsigned 32-bit arithmetic, e.g. mul_shift(h, 205, 10) for a fifth of h.
constexpr uint32_t mul_shift(uint32_t v, uint32_t m, unsigned s) { return u32(uint64_t{v} * m) >> s; }

/// |a - b| of two unsigned 32-bit values.
constexpr uint32_t abs_diff(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

/// Clamp v into [lo, hi].
template <typename T>
constexpr T clamp(T v, T lo, T hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace bcc
