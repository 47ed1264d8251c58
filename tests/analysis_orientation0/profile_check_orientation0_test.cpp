// The check of the two shadow profiles of an upright book.
#include <gtest/gtest.h>

#include <vector>

#include "analysis_orientation0/orientation0_steps.h"

namespace {

// The record points into this object's own vectors, so Check changes p0 and p1 in place. Resizing
// a vector, or using a copy after its source is gone, would leave those pointers stale.
struct Profiles {
  std::vector<uint8_t> p0, p1;
  BccShadowProfile record{};
  Profiles(uint32_t width, uint8_t v0, uint8_t v1) : p0(width, v0), p1(width, v1) {
    record.Profile[0] = p0.data();
    record.Profile[1] = p1.data();
    record.BackgroundLv = 233;
  }
  int32_t Check(const BccMbr& mbr) { return BccCheckShadowProfiles(&record, mbr, static_cast<uint32_t>(p0.size())); }
};

/// Adds a permanent step of `by` levels from column `at` on.
void Step(std::vector<uint8_t>* p, size_t at, int by) {
  // Raising the whole tail makes one jump per call and no spike, so smoothing leaves the step
  // alone.
  for (size_t i = at; i < p->size(); ++i) (*p)[i] = static_cast<uint8_t>((*p)[i] + by);
}

const BccMbr kMbr{0, 1024, 10, 500};  // jump band: columns 102 .. 909

TEST(ProfileCheckOrientation0, SpikesAreFlattenedToTheRoundedUpMean) {
  Profiles p(40, 200, 200);
  p.p0[10] = 230;  // above both neighbours
  p.p0[20] = 210;
  // Column 20 stands above both neighbours: (200 + 203 + 1) / 2 = 202.
  p.p0[21] = 203;  // mean of 200 and 203 rounds up to 202
  p.p0[22] = 203;
  p.p1[30] = 150;  // below both
  p.p1[5] = 200;
  p.p1[6] = 190;  // 200, 190, 190: not a spike
  p.p1[7] = 190;
  const BccMbr mbr{0, 40, 0, 40};
  p.Check(mbr);
  EXPECT_EQ(200, p.p0[10]);
  EXPECT_EQ(202, p.p0[20]);
  EXPECT_EQ(200, p.p1[30]);
  EXPECT_EQ(190, p.p1[6]);
  EXPECT_EQ(190, p.p1[7]);
  // The ends are never smoothed.
  Profiles e(8, 200, 200);
  e.p0[0] = 10;
  e.p0[7] = 10;
  // The rectangle is 40 columns wide but this profile has 8, so the width argument must bound the
  // work.
  e.Check(mbr);
  EXPECT_EQ(10, e.p0[0]);
  EXPECT_EQ(10, e.p0[7]);
}

TEST(ProfileCheckOrientation0, JumpCountsDecideWhatIsReplaced) {
  struct Case {
    const char* what;
    std::vector<size_t> steps0, steps1;  // columns of steps of 20 levels
    int32_t result;
    char outcome;  // 'k' kept, '0' profile 0 replaced, '1' profile 1 replaced, 'b' both flat
  };
  // One jump is tolerated. From two on, a profile is replaced by the other one, or both by
  // BackgroundLv when neither is usable, and the result is 0.
  const Case cases[] = {
      {"one jump each: kept", {300}, {500}, 1, 'k'},
      {"two jumps in the first", {300, 600}, {}, 0, '0'},
      {"two jumps in the second", {}, {200, 800}, 0, '1'},
      {"two jumps in both", {300, 600}, {200, 800}, 0, 'b'},
      {"band edges: 102 and 909 count", {102, 909}, {}, 0, '0'},
      {"outside the band: 101 and 910 do not", {101, 910}, {}, 1, 'k'},
  };
  for (const Case& c : cases) {
    // Different base levels reveal which profile was copied over which.
    Profiles p(1024, 180, 190);
    for (size_t at : c.steps0) Step(&p.p0, at, 20);
    for (size_t at : c.steps1) Step(&p.p1, at, 20);
    // Taken after the steps but before the check, which overwrites the buffers.
    const std::vector<uint8_t> before0 = p.p0, before1 = p.p1;
    EXPECT_EQ(c.result, p.Check(kMbr)) << c.what;
    switch (c.outcome) {
      case 'k':
        EXPECT_EQ(before0, p.p0) << c.what;
        EXPECT_EQ(before1, p.p1) << c.what;
        break;
      case '0':
        EXPECT_EQ(before1, p.p0) << c.what;
        EXPECT_EQ(before1, p.p1) << c.what;
        break;
      case '1':
        EXPECT_EQ(before0, p.p0) << c.what;
        EXPECT_EQ(before0, p.p1) << c.what;
        break;
      default:
        EXPECT_EQ(std::vector<uint8_t>(1024, 233), p.p0) << c.what;
        EXPECT_EQ(std::vector<uint8_t>(1024, 233), p.p1) << c.what;
    }
  }
}

TEST(ProfileCheckOrientation0, StepOfTenIsNoJumpAndAnEmptyMbrHasNoBand) {
  Profiles p(1024, 180, 180);
  // Three steps would exceed the tolerated single jump if a difference of 10 counted.
  for (size_t at : {200u, 400u, 600u}) Step(&p.p0, at, 10);
  EXPECT_EQ(1, p.Check(kMbr));
  Profiles q(1024, 180, 180);
  for (size_t at : {200u, 400u, 600u}) Step(&q.p0, at, 30);
  // Right lies left of Left, as BccFindMbrOrientation0 returns for an empty extent, so even steps
  // of 30 go uncounted.
  EXPECT_EQ(1, q.Check(BccMbr{25, -5, 25, 500}));
  // A single column is both first and last, with no neighbours to compare.
  Profiles tiny(1, 10, 10);
  EXPECT_EQ(1, tiny.Check(kMbr));
}

}  // namespace
