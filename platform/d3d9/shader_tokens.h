// The vertex shader token format shared by the effect compiler (which
// writes it) and the device (which validates and runs it): opcodes,
// register files and the bit fields of instruction and parameter tokens.
#pragma once

#include <cstdint>

namespace platform::d3d9::vs {

enum Op : std::uint16_t {
  kNop = 0,
  kMov = 1,
  kAdd = 2,
  kSub = 3,
  kMad = 4,
  kMul = 5,
  kRcp = 6,
  kRsq = 7,
  kDp3 = 8,
  kDp4 = 9,
  kMin = 10,
  kMax = 11,
  kSlt = 12,
  kSge = 13,
  kExp = 14,
  kLog = 15,
  kLit = 16,
  kDst = 17,
  kLrp = 18,
  kFrc = 19,
  kM4x4 = 20,
  kM4x3 = 21,
  kM3x4 = 22,
  kM3x3 = 23,
  kM3x2 = 24,
  kRep = 38,
  kEndRep = 39,
  kIf = 40,
  kElse = 42,
  kEndIf = 43,
  kDcl = 31,
  kPow = 32,
  kCrs = 33,
  kSgn = 34,
  kAbs = 35,
  kNrm = 36,
  kSinCos = 37,
  kMova = 46,
  kDefB = 47,
  kDefI = 48,
  kExpp = 78,
  kLogp = 79,
  kDef = 81,
  kComment = 0xFFFE,
  kEnd = 0xFFFF,
};

enum RegFile : std::uint8_t {
  kTemp = 0,
  kInput = 1,
  kConst = 2,
  kAddr = 3,
  kRastOut = 4,  // 0 position, 1 fog, 2 point size
  kAttrOut = 5,  // colours 0 and 1
  kTexOut = 6,   // texture coordinates 0 to 7
  kConstInt = 7,
  kConstBool = 14,
};

constexpr std::uint32_t kVersion11 = 0xFFFE0101u;
constexpr std::uint32_t kVersion20 = 0xFFFE0200u;

constexpr int kMaxTemps = 32;  // vs_2_0 with the device's extended temporaries
constexpr int kMaxTemps11 = 12;
constexpr int kMaxConsts = 256;
constexpr int kMaxInputs = 16;
constexpr int kMaxIntConsts = 16;
constexpr int kMaxBoolConsts = 16;

// Swizzle of four 2-bit selectors, x first.
constexpr std::uint8_t Swizzle(int x, int y, int z, int w) {
  return static_cast<std::uint8_t>(x | (y << 2) | (z << 4) | (w << 6));
}
constexpr std::uint8_t kNoSwizzle = Swizzle(0, 1, 2, 3);

constexpr std::uint32_t InstructionToken(std::uint16_t op, unsigned length) {
  return op | (static_cast<std::uint32_t>(length & 15) << 24);
}

constexpr std::uint32_t RegisterBits(RegFile file, unsigned index) {
  return 0x80000000u | (index & 0x7FF) | ((static_cast<std::uint32_t>(file) & 7) << 28) |
         ((static_cast<std::uint32_t>(file) & 0x18) << 8);
}

// Destination: write mask of bits x=1, y=2, z=4, w=8; saturate as modifier 1.
constexpr std::uint32_t DestToken(RegFile file, unsigned index, unsigned mask, bool saturate = false) {
  return RegisterBits(file, index) | ((mask & 15) << 16) | (saturate ? (1u << 20) : 0);
}

// Source modifiers used here: 0 none, 1 negate, 11 absolute, 12 negated absolute.
constexpr std::uint32_t SourceToken(RegFile file, unsigned index, std::uint8_t swizzle, unsigned modifier = 0,
                                    bool relative = false) {
  return RegisterBits(file, index) | (static_cast<std::uint32_t>(swizzle) << 16) | ((modifier & 15) << 24) |
         (relative ? (1u << 13) : 0);
}

inline RegFile FileOf(std::uint32_t token) {
  return static_cast<RegFile>(((token >> 28) & 7) | ((token >> 8) & 0x18));
}
inline unsigned IndexOf(std::uint32_t token) { return token & 0x7FF; }

}  // namespace platform::d3d9::vs
