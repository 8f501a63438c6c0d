// The device runs vertex shaders many vertices side by side, from a form
// decoded once at creation; one vertex at a time is the plain reading of the
// token format. Random programs over every instruction, register file,
// swizzle, mask, negation, relative constant and flow construct must give
// the same bits both ways.
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/d3d9/shader_tokens.h"
#include "platform/testing.h"

namespace {

using namespace platform::d3d9::vs;

constexpr int kVertices = 32;

struct TwoRuns {
  std::vector<float> constF = std::vector<float>(256 * 4);
  std::vector<int> constI = std::vector<int>(16 * 4);
  std::vector<BOOL> constB = std::vector<BOOL>(16);
  float inputs[kVertices][16][4] = {};
  float sideBySide[kVertices][13][4] = {};
  float oneByOne[kVertices][13][4] = {};
  float general[kVertices][13][4] = {};

  bool Go(const std::vector<DWORD>& tokens, int count) {
    return platform::testing::RunD3D9VertexShaderTwoWays(tokens.data(), tokens.size(), count, inputs, constF.data(),
                                                         constI.data(), constB.data(), sideBySide, oneByOne,
                                                         general);
  }
};

bool SameBits(float a, float b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  std::uint32_t x, y;
  std::memcpy(&x, &a, 4);
  std::memcpy(&y, &b, 4);
  return x == y;
}

// Random programs that the device accepts.
class ProgramMaker {
 public:
  explicit ProgramMaker(unsigned seed) : rng_(seed) {}

  std::vector<DWORD> Make(bool v2) {
    v2_ = v2;
    t_.clear();
    addressSet_ = false;
    depth_ = 0;
    t_.push_back(v2 ? kVersion20 : kVersion11);
    const int usages[4] = {0, 3, 5, 10};  // position, normal, texture coordinate, colour
    for (int r = 0; r < 4; ++r) {
      t_.push_back(InstructionToken(kDcl, 2));
      t_.push_back(0x80000000u | static_cast<DWORD>(usages[r]));
      t_.push_back(DestToken(kInput, static_cast<unsigned>(r), 15));
    }
    for (int c = 0; c < 3; ++c) {  // defined constants replace the set ones
      t_.push_back(InstructionToken(kDef, 5));
      t_.push_back(DestToken(kConst, static_cast<unsigned>(40 + c), 15));
      for (int k = 0; k < 4; ++k) t_.push_back(Bits(Value()));
    }
    const int count = Pick(10, 60);
    for (int i = 0; i < count; ++i) Statement();
    while (depth_ > 0) Close();
    t_.push_back(InstructionToken(kMov, 2));
    t_.push_back(DestToken(kRastOut, 0, 15));
    t_.push_back(SourceToken(kTemp, static_cast<unsigned>(Pick(0, 4)), RandomSwizzle()));
    t_.push_back(0x0000FFFFu);
    return t_;
  }

  float Value() {
    switch (Pick(0, 19)) {
      case 0: return 0.0f;
      case 1: return -0.0f;
      case 2: return 1.0f;
      case 3: return -1.0f;
      case 4: return INFINITY;
      case 5: return NAN;
      case 6: return 1e30f;
      case 7: return static_cast<float>(Pick(-3, 9));  // whole numbers for addresses
      default: return std::uniform_real_distribution<float>(-4.0f, 4.0f)(rng_);
    }
  }
  int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

 private:
  static DWORD Bits(float f) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
  }
  std::uint8_t RandomSwizzle() {
    if (Pick(0, 2) == 0) return kNoSwizzle;
    return Swizzle(Pick(0, 3), Pick(0, 3), Pick(0, 3), Pick(0, 3));
  }

  // One source: a temporary, an input, a constant or (vs_2_0, once a0 is
  // set) a constant relative to a0; `rows` registers must follow it.
  void Source(int rows = 1) {
    const unsigned mod = Pick(0, 3) == 0 ? 1 : 0;
    const int kind = Pick(0, 9);
    if (kind < 4) {
      t_.push_back(SourceToken(kTemp, static_cast<unsigned>(Pick(0, 5 - rows)), RandomSwizzle(), mod));
    } else if (kind < 6 && rows == 1) {
      t_.push_back(SourceToken(kInput, static_cast<unsigned>(Pick(0, 3)), RandomSwizzle(), mod));
    } else if (kind < 8 || !v2_ || !addressSet_) {
      t_.push_back(SourceToken(kConst, static_cast<unsigned>(Pick(0, 44)), RandomSwizzle(), mod));
    } else {
      // reads beyond the constants (a0 may be far off) give zeros
      t_.push_back(SourceToken(kConst, static_cast<unsigned>(Pick(0, 250)), RandomSwizzle(), mod, true));
      t_.push_back(RegisterBits(kAddr, 0) | (static_cast<DWORD>(Pick(0, 3)) << 16));
    }
  }

  void Destination() {
    const int kind = Pick(0, 9);
    if (kind < 8) {
      t_.push_back(DestToken(kTemp, static_cast<unsigned>(Pick(0, 4)), static_cast<unsigned>(Pick(1, 15))));
    } else if (kind == 8) {
      t_.push_back(DestToken(kAttrOut, static_cast<unsigned>(Pick(0, 1)), static_cast<unsigned>(Pick(1, 15))));
    } else {
      t_.push_back(DestToken(Pick(0, 1) ? kTexOut : kRastOut, static_cast<unsigned>(Pick(0, 1)),
                             static_cast<unsigned>(Pick(1, 15))));
    }
  }

  // Writes the instruction token with the length of what follows.
  void Instruction(std::uint16_t op, const std::function<void()>& operands) {
    const std::size_t at = t_.size();
    t_.push_back(0);
    operands();
    t_[at] = InstructionToken(op, v2_ ? static_cast<unsigned>(t_.size() - at - 1) : 0);
  }

  void Close() {
    Instruction(open_[--depth_], [] {});
  }

  void Statement() {
    struct Op {
      std::uint16_t op;
      int sources;
      bool v2only;
    };
    static const Op kArith[] = {
        {kMov, 1, false}, {kAdd, 2, false}, {kSub, 2, false}, {kMad, 3, false},   {kMul, 2, false},
        {kRcp, 1, false}, {kRsq, 1, false}, {kDp3, 2, false}, {kDp4, 2, false},   {kMin, 2, false},
        {kMax, 2, false}, {kSlt, 2, false}, {kSge, 2, false}, {kExp, 1, false},   {kLog, 1, false},
        {kLit, 1, false}, {kDst, 2, false}, {kLrp, 3, true},  {kFrc, 1, false},   {kPow, 2, true},
        {kCrs, 2, true},  {kSgn, 3, true},  {kAbs, 1, true},  {kNrm, 1, true},    {kSinCos, 3, true},
        {kExpp, 1, false}, {kLogp, 1, false},
    };
    const int what = Pick(0, 31);
    if (v2_ && what == 0 && depth_ < 3) {
      Instruction(kIf, [&] { t_.push_back(SourceToken(kConstBool, static_cast<unsigned>(Pick(0, 2)), 0)); });
      open_[depth_++] = kEndIf;
      elsePossible_[depth_ - 1] = true;
      return;
    }
    if (v2_ && what == 1 && depth_ < 3) {
      Instruction(kRep, [&] { t_.push_back(SourceToken(kConstInt, static_cast<unsigned>(Pick(0, 1)), 0)); });
      open_[depth_++] = kEndRep;
      elsePossible_[depth_ - 1] = false;
      return;
    }
    if (what == 2 && depth_ > 0) {
      if (open_[depth_ - 1] == kEndIf && elsePossible_[depth_ - 1] && Pick(0, 1)) {
        Instruction(kElse, [] {});
        elsePossible_[depth_ - 1] = false;
      } else {
        Close();
      }
      return;
    }
    if (what == 3) {  // a0, from mova (vs_2_0) or mov (vs_1_1)
      Instruction(v2_ ? kMova : kMov, [&] {
        t_.push_back(DestToken(kAddr, 0, static_cast<unsigned>(Pick(1, 15))));
        Source();
      });
      addressSet_ = true;
      return;
    }
    if (what >= 30) {  // copies, with a turn of the components now and then
      Instruction(kMov, [&] {
        Destination();
        Source();
      });
      return;
    }
    if (what == 4 || what == 5) {
      static const std::uint16_t kMatrix[] = {kM4x4, kM4x3, kM3x4, kM3x3, kM3x2};
      const std::uint16_t op = kMatrix[Pick(0, 4)];
      const int rows = (op == kM4x4 || op == kM3x4) ? 4 : op == kM3x2 ? 2 : 3;
      Instruction(op, [&] {
        Destination();
        Source();
        Source(rows);
      });
      return;
    }
    Op op;
    do op = kArith[Pick(0, static_cast<int>(std::size(kArith)) - 1)];
    while (op.v2only && !v2_);
    Instruction(op.op, [&] {
      Destination();
      for (int s = 0; s < op.sources; ++s) Source();
    });
  }

  std::mt19937 rng_;
  std::vector<DWORD> t_;
  bool v2_ = true, addressSet_ = false;
  int depth_ = 0;
  std::uint16_t open_[4] = {};
  bool elsePossible_[4] = {};
};

TEST(VertexShaderBatch, RandomProgramsGiveTheSameBitsSideBySideAndOneByOne) {
  int ran = 0;
  for (unsigned seed = 1; seed <= 1000; ++seed) {
    ProgramMaker maker(seed);
    const bool v2 = seed % 5 != 0;
    std::vector<DWORD> tokens = maker.Make(v2);
    TwoRuns run;
    for (float& f : run.constF) f = maker.Value();
    for (int& i : run.constI) i = maker.Pick(0, 3);
    for (BOOL& b : run.constB) b = maker.Pick(0, 1);
    for (auto& vertex : run.inputs)
      for (auto& reg : vertex)
        for (float& f : reg) f = maker.Value();
    const int count = seed % 7 == 0 ? 5 : kVertices;  // a part-filled batch too
    ASSERT_TRUE(run.Go(tokens, count)) << "seed " << seed << ": the device refused a well-formed program";
    ++ran;
    for (int v = 0; v < count; ++v)
      for (int r = 0; r < 13; ++r)
        for (int c = 0; c < 4; ++c)
          ASSERT_TRUE(SameBits(run.sideBySide[v][r][c], run.oneByOne[v][r][c]) &&
                      SameBits(run.general[v][r][c], run.oneByOne[v][r][c]))
              << "seed " << seed << " vertex " << v << " output " << r << "." << c << ": "
              << run.sideBySide[v][r][c] << " side by side for these constants, " << run.general[v][r][c]
              << " for any, " << run.oneByOne[v][r][c] << " one by one";
  }
  EXPECT_EQ(ran, 1000);
}

// The device runs its kernels in vectors of 8 where the processor has
// AVX2 and of 4 otherwise: the same random programs in vectors of 4 give
// the same bits too (above, the width the machine chose ran).
TEST(VertexShaderBatch, NarrowVectorsGiveTheSameBitsToo) {
  const int before = platform::testing::UseD3D9VertexShaderVectorWidth(4);
  ASSERT_EQ(before, 4);
  for (unsigned seed = 1; seed <= 300; ++seed) {
    ProgramMaker maker(seed);
    std::vector<DWORD> tokens = maker.Make(seed % 5 != 0);
    TwoRuns run;
    for (float& f : run.constF) f = maker.Value();
    for (int& i : run.constI) i = maker.Pick(0, 3);
    for (BOOL& b : run.constB) b = maker.Pick(0, 1);
    for (auto& vertex : run.inputs)
      for (auto& reg : vertex)
        for (float& f : reg) f = maker.Value();
    ASSERT_TRUE(run.Go(tokens, kVertices)) << "seed " << seed;
    for (int v = 0; v < kVertices; ++v)
      for (int r = 0; r < 13; ++r)
        for (int c = 0; c < 4; ++c)
          ASSERT_TRUE(SameBits(run.sideBySide[v][r][c], run.oneByOne[v][r][c]) &&
                      SameBits(run.general[v][r][c], run.oneByOne[v][r][c]))
              << "seed " << seed << " vertex " << v << " output " << r << "." << c;
  }
  platform::testing::UseD3D9VertexShaderVectorWidth(8);
}

// Instructions whose destination is also their source read the values from
// before the instruction, whichever component is written first; a0 starts
// every vertex at zero, whatever the vertex before left in it.
TEST(VertexShaderBatch, SourcesAreReadBeforeTheDestinationChangesAndA0StartsAtZero) {
  const std::vector<DWORD> tokens = {
      kVersion20,
      // r0 = c0 * c1.y = (1, 2, 3, 4); r0.xy = r0.yx; r0.xyz = m3x3(r0, c1..c3)
      InstructionToken(kMul, 3), DestToken(kTemp, 0, 15), SourceToken(kConst, 0, kNoSwizzle),
      SourceToken(kConst, 1, Swizzle(1, 1, 1, 1)),
      InstructionToken(kMov, 2), DestToken(kTemp, 0, 3), SourceToken(kTemp, 0, Swizzle(1, 0, 2, 3)),
      InstructionToken(kM3x3, 3), DestToken(kTemp, 0, 7), SourceToken(kTemp, 0, kNoSwizzle),
      SourceToken(kConst, 1, kNoSwizzle),
      // oD0 = c[a0.x + 5] before a0 is set in this vertex; then a0.x = 2
      InstructionToken(kMov, 3), DestToken(kAttrOut, 0, 15), SourceToken(kConst, 5, kNoSwizzle, 0, true),
      RegisterBits(kAddr, 0),
      InstructionToken(kMova, 2), DestToken(kAddr, 0, 1), SourceToken(kConst, 4, kNoSwizzle),
      InstructionToken(kMov, 2), DestToken(kRastOut, 0, 15), SourceToken(kTemp, 0, kNoSwizzle),
      0x0000FFFFu};
  TwoRuns run;
  const float c[8][4] = {{1, 2, 3, 4}, {0, 1, 0, 0}, {0, 0, 1, 0}, {1, 0, 0, 0},
                         {2, 0, 0, 0}, {5, 5, 5, 5}, {6, 6, 6, 6}, {7, 7, 7, 7}};
  std::memcpy(run.constF.data(), c, sizeof c);
  ASSERT_TRUE(run.Go(tokens, 3));
  for (int v = 0; v < 3; ++v) {
    // (2, 1, 3) after the swap; the rows pick y, z and x
    const float position[4] = {1, 3, 2, 4};
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(run.sideBySide[v][0][k], position[k]) << "vertex " << v << " component " << k;
      EXPECT_EQ(run.oneByOne[v][0][k], position[k]) << "vertex " << v << " component " << k;
      EXPECT_EQ(run.sideBySide[v][3][k], 5.0f) << "vertex " << v;
      EXPECT_EQ(run.oneByOne[v][3][k], 5.0f) << "vertex " << v;
    }
  }
}

TEST(VertexShaderBatch, RefusedStreamsAndCountsRunNothing) {
  TwoRuns run;
  const std::vector<DWORD> noPosition = {kVersion20, InstructionToken(kMov, 2), DestToken(kTemp, 0, 15),
                                         SourceToken(kConst, 0, kNoSwizzle), 0x0000FFFFu};
  EXPECT_FALSE(run.Go(noPosition, 1));
  const std::vector<DWORD> fine = {kVersion20, InstructionToken(kMov, 2), DestToken(kRastOut, 0, 15),
                                   SourceToken(kConst, 0, kNoSwizzle), 0x0000FFFFu};
  EXPECT_TRUE(run.Go(fine, 1));
  EXPECT_FALSE(run.Go(fine, 0));
  EXPECT_FALSE(run.Go(fine, kVertices + 1));
}

}  // namespace
