// The angle tables are computed once, in double and rounded as the engine's
// constants were: sines of single-precision angles rounded to float, and
// arctangents scaled in double and truncated.
#include "orvi/core/angle_math.h"

#include <cmath>

namespace {

constexpr float kPiF = 3.14159265358979323846f;

struct Tables {
  float sine[OrviMath::kSineEntries];
  std::int32_t atan[OrviMath::kAtanEntries];

  Tables() {
    const float step = static_cast<float>(2.0f * kPiF / 65536.0f);
    for (int i = 0; i < OrviMath::kSineEntries; ++i) {
      float angle = static_cast<float>(i) * step;
      sine[i] = static_cast<float>(std::sin(static_cast<double>(angle)));
    }
    const double scale = 65536.0 / (2.0 * static_cast<double>(kPiF));
    for (int i = 0; i < OrviMath::kAtanEntries; ++i) {
      double a = std::atan(static_cast<double>(i) / 8192.0) * scale;
      atan[i] = static_cast<std::int32_t>(std::trunc(a));
    }
  }
};

const Tables& GetTables() {
  static const Tables tables;
  return tables;
}

}  // namespace

const float* OrviMath::SineTable() { return GetTables().sine; }
const std::int32_t* OrviMath::AtanTable() { return GetTables().atan; }

float OrviMath::Sin(unsigned angle) { return GetTables().sine[angle & 0xFFFF]; }

float OrviMath::Cos(unsigned angle) { return GetTables().sine[(angle + 16384) & 0xFFFF]; }

int OrviMath::Atan2(float x, float y) {
  if (x == 0.0f) return y < 0.0f ? 49152 : 16384;
  if (y == 0.0f) return x < 0.0f ? 32768 : 0;
  const std::int32_t* t = GetTables().atan;
  // Kept inside the table for any input, infinities and NaN included.
  auto index = [](float small, float large) {
    float q = small * 8192.0f / large;
    if (!(q > 0.0f)) return 0;
    if (q >= 8192.0f) return 8192;
    return static_cast<int>(q);
  };
  int result;
  if (x > 0.0f) {
    if (y > 0.0f) {
      result = x >= y ? t[index(y, x)] : 16384 - t[index(x, y)];
    } else {
      result = x >= -y ? 65536 - t[index(-y, x)] : 49152 + t[index(x, -y)];
    }
  } else {
    if (y > 0.0f) {
      result = -x >= y ? 32768 - t[index(y, -x)] : 16384 + t[index(-x, y)];
    } else {
      result = -x >= -y ? 32768 + t[index(-y, -x)] : 49152 - t[index(-x, -y)];
    }
  }
  // A tiny negative y against x gives 65536 - 0, which is angle 0.
  return result & 0xFFFF;
}

void OrviMath::Rotate2D(float point[2], unsigned angle) {
  float s = Sin(angle);
  float c = Cos(angle);
  float x = point[0];
  float y = point[1];
  point[0] = c * x - s * y;
  point[1] = c * y + s * x;
}
