// Shared pieces of the restoration stages: working memory, the frames the
// stages work in, and the small records they pass each other.
//
//   RestoreBuffer          working memory (one allocation place for the subsystem)
//   RestoreFrame           scan <-> upright <-> deskewed frame (affine)
//   RestorePlane           a reduced luminance image of the deskewed frame
//   RestoreIllumination    the paper level, the gain and the pages' levels
//   RestoreOutline         the book's columns, the fold and the edge curves
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/bcc_alloc.h"
#include "platform/platform.h"
#include "restore/restore.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DADUVARA_HAS_ASAN 1
#endif
#endif
#ifndef DADUVARA_HAS_ASAN
#define DADUVARA_HAS_ASAN 0
#endif

namespace restore {

/// Large working blocks kept for reuse (work_memory.cpp). The host restores
/// page after page in one worker process: the blocks one restoration gave
/// back serve the next one, which then neither maps nor faults in fresh
/// memory. Blocks come from PlatformPagesAlloc; at most kKeptWorkBytes are
/// kept, and ReleaseWorkBlocks gives every kept one back to the system.
/// Safe to call from several threads.
constexpr size_t kKeptWorkBytes = size_t{512} << 20;
/// A block of at least `bytes` (zeroed when `zeroed`), its size in
/// *capacity; null when it cannot be had.
void* TakeWorkBlock(size_t bytes, bool zeroed, size_t* capacity);
/// Gives a block of TakeWorkBlock back (kept, or released when too much is).
void GiveWorkBlock(void* block, size_t capacity);
void ReleaseWorkBlocks();

/// Working memory of the restoration: zeroed, from the stages' one
/// allocation helper (false when it cannot be had; nothing is thrown).
/// Buffers of plain values from kWorkBlockBytes up are kept blocks
/// (TakeWorkBlock), smaller ones come from the heap; each take counts once
/// with the failing-memory hook either way.
template <class T>
class RestoreBuffer {
 public:
#if defined(__SANITIZE_ADDRESS__) || DADUVARA_HAS_ASAN
  // The address sanitizer guards heap blocks only: every buffer from the heap.
  static constexpr size_t kWorkBlockBytes = SIZE_MAX;
#else
  static constexpr size_t kWorkBlockBytes = size_t{256} << 10;
#endif
  RestoreBuffer() = default;
  RestoreBuffer(const RestoreBuffer&) = delete;
  RestoreBuffer& operator=(const RestoreBuffer&) = delete;
  RestoreBuffer(RestoreBuffer&& other) noexcept { *this = std::move(other); }
  RestoreBuffer& operator=(RestoreBuffer&& other) noexcept {
    if (this != &other) {
      Drop();
      heap_ = std::move(other.heap_);
      block_ = other.block_;
      capacity_ = other.capacity_;
      size_ = other.size_;
      other.block_ = nullptr;
      other.capacity_ = other.size_ = 0;
    }
    return *this;
  }
  ~RestoreBuffer() { Drop(); }

  bool Take(size_t count) { return Get(count, true); }
  /// As Take, the contents left undefined: for buffers written whole before
  /// they are read.
  bool TakeUnset(size_t count) { return Get(count, false); }
  T* get() const { return block_ ? block_ : heap_.get(); }
  T& operator[](size_t i) const { return get()[i]; }
  size_t size() const { return size_; }

 private:
  static constexpr bool kPlain =
      std::is_trivially_default_constructible<T>::value && std::is_trivially_destructible<T>::value;

  bool Get(size_t count, bool zeroed) {
    Drop();
    const size_t n = count == 0 ? 1 : count;
    if (kPlain && n <= SIZE_MAX / sizeof(T) && n * sizeof(T) >= kWorkBlockBytes) {
      if (!PlatformAllocationGranted()) return false;
      block_ = static_cast<T*>(TakeWorkBlock(n * sizeof(T), zeroed, &capacity_));
      size_ = block_ ? count : 0;
      return block_ != nullptr;
    }
    heap_ = zeroed ? BccTakeZeroed<T>(count) : BccTake<T>(count);
    size_ = heap_ ? count : 0;
    return heap_ != nullptr;
  }
  void Drop() {
    if (block_) GiveWorkBlock(block_, capacity_);
    block_ = nullptr;
    capacity_ = 0;
    heap_.reset();
    size_ = 0;
  }

  BccBuffer<T> heap_;
  T* block_ = nullptr;
  size_t capacity_ = 0;
  size_t size_ = 0;
};

/// The deskewed ("canonical") frame: the scan turned upright by quarter turns,
/// then rotated by skew_deg about its centre onto a canvas large enough to
/// hold all of it. Coordinates are continuous, pixel i covering [i, i + 1).
struct RestoreFrame {
  uint32_t source_width = 0, source_height = 0;
  uint8_t quarter_turns = 0;
  double skew_deg = 0;
  double canvas_width = 0, canvas_height = 0;  ///< full-resolution extent of the frame
  // canonical -> source: sx = ax * X + bx * Y + cx, sy = ay * X + by * Y + cy
  double ax = 1, bx = 0, cx = 0, ay = 0, by = 1, cy = 0;

  void Set(uint32_t width, uint32_t height, uint8_t quarter, double skew);
  void ToSource(double X, double Y, double* sx, double* sy) const {
    *sx = ax * X + bx * Y + cx;
    *sy = ay * X + by * Y + cy;
  }
  void FromSource(double sx, double sy, double* X, double* Y) const;
};

/// A reduced luminance image of the canonical frame: pixel (i, j) is the
/// block of factor x factor full-resolution pixels at (i * factor, j * factor).
struct RestorePlane {
  uint32_t width = 0, height = 0, factor = 1;
  double dpi = 75;  ///< resolution of the reduced grid
  RestoreBuffer<uint8_t> luma;
  RestoreBuffer<uint8_t> void_mask;  ///< 1 where the frame lies outside the scan
  size_t At(uint32_t i, uint32_t j) const { return size_t{j} * width + i; }
};

/// Luminance of the source's block means (factor x factor), the input of every
/// reduced-resolution stage.
struct RestoreReduced {
  uint32_t width = 0, height = 0, factor = 1;
  RestoreBuffer<uint8_t> luma;
};

/// The longest run of indices in [0, n) for which in(i) holds, gaps of up
/// to gap indices where it does not allowed inside it; its length (0: none)
/// and its first and last index.
template <class In>
uint32_t LongestRun(uint32_t n, uint32_t gap, In in, uint32_t* first, uint32_t* last) {
  uint32_t best_len = 0;
  *first = *last = 0;
  for (uint32_t i = 0; i < n;) {
    if (!in(i)) {
      ++i;
      continue;
    }
    uint32_t end = i, missing = 0;
    for (uint32_t k = i; k < n; ++k) {
      if (in(k)) {
        end = k;
        missing = 0;
      } else if (++missing > gap) {
        break;
      }
    }
    if (end - i + 1 > best_len) {
      best_len = end - i + 1;
      *first = i;
      *last = end;
    }
    i = end + 1;
  }
  return best_len;
}

bool ReduceLuma(const uint8_t* pixels, uint32_t width, uint32_t height, uint8_t channels, uint32_t factor,
                RestoreReduced* out);

/// Resamples the reduced source into the canonical frame (bilinear).
bool BuildPlane(const RestoreReduced& reduced, const RestoreFrame& frame, double source_dpi, RestorePlane* plane);

/// out = the largest value of in (w x h) within r pixels in both directions
/// (the square cut at the image's border); false when memory fails.
bool MaxFilter(const uint8_t* in, uint32_t w, uint32_t h, uint32_t r, uint8_t* out);

// Row functions of the illumination and the edges, over n entries each (the
// same results whichever instructions run them).

/// The gain (target / paper within 0.8 .. 4 on the book's columns where the
/// paper is above 1, else 1) and the normalised luminance of one row. With
/// kOwn every column is a book column whose target is its paper within
/// lo .. hi, and target and book are not read.
template <bool kOwn>
void GainRow(const float* paper, const uint8_t* luma, const double* target, const uint8_t* book, double lo, double hi,
             uint32_t n, float* gain, uint8_t* normalised);
/// p = (left + 2 centre + right) / 4 over row, the ends taking themselves
/// for the missing neighbour; row itself where keep is set.
void SmoothAcross(const float* row, const uint8_t* keep, uint32_t n, float* p);
/// out = 1 where a pixel is neither void nor background and below level;
/// adds the pixels that are neither to *open, returns the count marked.
uint32_t InkRow(const uint8_t* vm, const uint8_t* bg, const uint8_t* nm, const uint16_t* level, uint32_t n,
                uint8_t* out, uint64_t* open);
/// out = `open` where a pixel is not void and below level, else 0.
void OpenRow(const uint8_t* vm, const uint8_t* nm, const uint16_t* level, uint8_t open, uint32_t n, uint8_t* out);
/// out = 1 where a pixel is not void, its near maximum lm at least level and
/// at least the stroke contrast (40 levels) above its luminance.
void StrokeRow(const uint8_t* vm, const uint8_t* lm, const uint8_t* luma, const uint16_t* level, uint32_t n,
               uint8_t* out);

/// The radius of the brightest neighbour that marks the stroke pixels of the
/// edges' map; the skew's strokes look one pixel further (the filter within
/// r + 1 is the filter within 1 of the filter within r).
constexpr uint32_t kStrokeNearRadius = 2;

/// Background this bright (a share of the brighter page's level) is paper
/// the background took in (shaded, beyond a fitted edge), not the lid.
constexpr double kPaperBackgroundShare = 0.75;
/// How far from the page down its column (plane cells) print beyond an edge
/// looks for the shaded paper it lies on.
constexpr int32_t kShadedPaperNear = 2, kShadedPaperReach = 12;

/// out = the largest value of in (w x h) within r rows up and down (cut at
/// the top and bottom); false when memory fails.
bool MaxDownColumns(const uint8_t* in, uint32_t w, uint32_t h, uint32_t r, uint8_t* out);

/// Skew of the text lines and edges of an upright plane (degrees, clockwise
/// positive in image coordinates), searched within +-limit. *row_score and
/// *column_score compare the projection along rows with the one along columns
/// at the angle found (text running along the fold gives a higher column score).
/// When near_max is given it receives the plane's MaxFilter within
/// kStrokeNearRadius, which FindEdges can take for the same plane.
double EstimateSkew(const RestorePlane& plane, double limit_deg, double* row_score, double* column_score,
                    RestoreBuffer<uint8_t>* near_max = nullptr);

struct RestoreIllumination {
  RestoreBuffer<double> column_level;      ///< robust paper level of each column (C)
  RestoreBuffer<float> paper;              ///< the paper estimate P (plane size)
  RestoreBuffer<float> gain;               ///< target / P, 1 off the book (plane size)
  RestoreBuffer<uint8_t> normalised;       ///< luma * gain (plane size)
  double global_level = 0;                 ///< paper level of the scan
  double level_left = 0, level_right = 0;  ///< each page's own level (right = left without a fold)
  uint32_t book_first = 0, book_last = 0;  ///< columns of the book (inclusive)
  bool has_book = false;
  bool fold_found = false;
  double fold = 0;        ///< fold column of the plane (continuous)
  double fold_level = 0;  ///< darkest column level at the fold
  /// Where the shadow fold was found: kFoldInMiddle or kFoldNearSide (0: none).
  uint8_t fold_source = 0;
  /// Input: the sources (kFoldInMiddle | kFoldNearSide) whose fold is not
  /// taken (it ran through print).
  uint8_t refused_folds = 0;
};
constexpr uint8_t kFoldInMiddle = 1, kFoldNearSide = 2;

/// Estimates the paper level, the book's columns, the fold and the gain.
/// Returns false only when memory fails.
bool EstimateIllumination(const RestorePlane& plane, RestoreIllumination* ill);

struct RestoreEdges {
  bool dark_background = false;
  /// Edges were followed on a light background (the step from the paper to
  /// the shadow the book casts); the book's columns are then those between
  /// the found edges.
  bool light_background = false;
  uint32_t book_first = 0, book_last = 0;  ///< the book's columns (inclusive), from the edges
  RestoreBuffer<uint8_t> background;       ///< 1: background reaching the border (plane size)
  RestoreBuffer<uint8_t> ink;              ///< 1: a dark stroke on paper (plane size)
  /// 1: clearly darker than the brightest pixel near it, which is paper-like
  /// (text anywhere on the page, also where the paper is shadowed or dim and
  /// taken for background); every page crop takes these in.
  RestoreBuffer<uint8_t> stroke;
  double ink_fraction = 0;  ///< ink pixels among the non-background ones
  uint64_t ink_count = 0;
  /// Top and bottom paper edge per plane column, in full-resolution canonical
  /// pixels (NaN where not found).
  RestoreBuffer<double> top, bottom;
};

/// Finds the background, the ink and the paper edges (sub-pixel, from the
/// full-resolution scan).
/// near_max, when given, is the plane's MaxFilter within kStrokeNearRadius.
/// Without print, edges on a dark background come without the ink and the
/// strokes (ink, stroke, ink_fraction, ink_count), which MarkPrint adds
/// later; nothing else depends on them.
bool FindEdges(const uint8_t* pixels, uint8_t channels, const RestoreFrame& frame, const RestorePlane& plane,
               const RestoreIllumination& ill, RestoreEdges* edges, const uint8_t* near_max = nullptr,
               bool print = true);

/// Numbers (from 1) the regions of cells that are neither background nor
/// void, joined through their four neighbours; *count is how many there
/// are. False when memory fails.
bool LabelRegions(const RestorePlane& plane, const RestoreEdges& edges, RestoreBuffer<uint32_t>* label,
                  uint32_t* count);

/// The ink and the strokes of edges whose background is found (as FindEdges
/// marks them).
bool MarkPrint(const RestorePlane& plane, const RestoreIllumination& ill, RestoreEdges* edges,
               const uint8_t* near_max = nullptr);

/// The fold where the top and bottom paper edges both dip toward the
/// book's middle in a notch, for a book whose fold casts no shadow; false
/// when no clear notch is there. *fold is a plane column (continuous).
bool FindNotchFold(const RestorePlane& plane, const RestoreIllumination& ill, const RestoreEdges& edges, double* fold);

/// The fold in the middle of the widest band of columns without print
/// between two printed pages, for a book whose fold shows neither a shadow
/// nor a notch; false when there is none.
bool FindGutterBand(const RestorePlane& plane, const RestoreIllumination& ill, const RestoreEdges& edges, double* fold);

/// Print (ink and stroke cells on the book's paper) of each plane column;
/// 0 outside the book's columns.
std::vector<double> PrintPerColumn(const RestorePlane& plane, const RestoreEdges& edges);

/// The median print of the book's printed columns (0 when none is printed).
double PrintedColumnLevel(const std::vector<double>& print, const RestoreEdges& edges);

/// True when a split at plane column fold would cut print: every column
/// within kFoldSnapInches of it carries more than kCutPrintShare of a
/// printed column's print (the text runs across it; a gutter, even with
/// text close to it on both sides, has a column with less).
bool FoldCutsPrint(const RestorePlane& plane, const RestoreEdges& edges, double fold);
constexpr double kFoldSnapInches = 0.1;  // a fold may lie this far from the column with the least print
constexpr double kCutPrintShare = 0.5;

/// The fold the classic two-page analysis finds in the scan (seen as the
/// classic path sees an upright book), mapped into frame; for a book whose
/// fold the restoration's own cues miss. False when it finds none, or when
/// the fold lies outside the book's middle third, has no paper beside it or
/// runs through print. *fold is a plane column (continuous).
bool FindClassicFold(const uint8_t* pixels, uint32_t width, uint32_t height, uint8_t channels, int32_t resolution,
                     const RestoreFrame& frame, const RestorePlane& plane, const RestoreIllumination& ill,
                     const RestoreEdges& edges, double* fold);

/// How the text of a deskewed frame reads, and on how much evidence.
struct UprightText {
  BccRestoreReading verdict = BCC_READING_UNDECIDED;
  uint32_t up_lines = 0, down_lines = 0;  ///< text lines whose ink leans above / below their x-height band
  double margin = 0;                      ///< (up - down) / (up + down); 0 without votes
};

/// Judges from the text lines' profiles across the lines whether the print
/// of the deskewed plane reads upright or upside down (undecided on weak
/// evidence: few lines, figures, symmetric strokes).
void JudgeUprightText(const uint8_t* pixels, uint8_t channels, const RestoreFrame& frame, const RestorePlane& plane,
                      const RestoreIllumination& ill, const RestoreEdges& edges, UprightText* out);

/// Where pixel (tx, ty) of the reduced upright scan's transpose lies in the
/// reduced scan (rw x rh), the scan turned upright by quarter clockwise turns.
void UprightTransposeToScan(uint8_t quarter, uint32_t rw, uint32_t rh, uint32_t tx, uint32_t ty, uint32_t* sx,
                            uint32_t* sy);

/// One output page's mapping: output (x, y) -> canonical X = x0 + x,
/// Y = T(X) + (y0 + y - top) * (B(X) - T(X)) / (bottom - top).
struct RestorePageMap {
  double x0 = 0, y0 = 0;
  uint32_t width = 0, height = 0;
  double top = 0, bottom = 0;  ///< straight edges (canonical Y)
  double left = 0, right = 0;  ///< paper columns (canonical X)
  bool straightened = false;
  uint32_t first_column = 0;  ///< plane column of curve[0]
  uint32_t columns = 0;
  uint32_t factor = 1;
  RestoreBuffer<double> curve_top, curve_bottom;  ///< T and B at plane column centres
  void Curve(double X, double* t, double* b) const;
  void ToCanonical(double x, double y, double* X, double* Y) const;
};

/// The analysis of one frame: plane, illumination, edges.
struct Analysis {
  RestorePlane plane;
  RestoreIllumination ill;
  RestoreEdges edges;
  RestoreBuffer<uint8_t> near_max;  ///< the skew's MaxFilter of the plane, kept for the edges when it is theirs
};

/// Renders one page of the scan through its map into page (allocated here):
/// the mapping, the gain on luminance, and whitening beyond the outline
/// when whiten is set. False when memory cannot be had.
bool RenderPage(const uint8_t* pixels, uint8_t channels, const RestoreFrame& frame, const Analysis& a,
                const RestorePageMap& map, bool whiten, BccRestorePage* page);

/// Lets RenderPage render an unturned book's columns sixteen at a time (the
/// default) or has it render every column by itself, the way those bands
/// must match (tests compare the two).
void RenderInBands(bool bands);

}  // namespace restore

struct BccRestoreModel {
  restore::RestoreFrame frame;
  restore::RestorePageMap pages[kBccRestoreMaxPages];
};
