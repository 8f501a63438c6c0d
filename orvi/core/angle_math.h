// OrviMath: integer angles (65536 units to a full turn, counted from +x
// towards +y; only the low 16 bits count) with table-driven sine, cosine
// and arctangent.
#pragma once

#include <cstdint>

class OrviMath {
 public:
  static constexpr int kSineEntries = 65536;
  static constexpr int kAtanEntries = 8193;

  static float Sin(unsigned angle);
  static float Cos(unsigned angle);
  // The angle of the direction (x, y), 0 to 65535. Note the order: x first.
  static int Atan2(float x, float y);
  // Rotates point (x, y) in place by angle.
  static void Rotate2D(float point[2], unsigned angle);

  // The constant tables (built once, on first use).
  static const float* SineTable();
  static const std::int32_t* AtanTable();
};
