// OrviAnimation: up to 65536 keyframe curves of one float over a float time,
// addressed by handle (the slot index), evaluated with step, linear,
// polynomial or Hermite interpolation.
#pragma once

#include <cstdint>

// One key. The keys of a curve form a ring: the last key's next is key 0
// and key 0's previous is the last key.
struct AnimationKey {
  float time;
  float value;
  std::uint8_t fixedIn;   // use inTangent instead of one from the neighbours
  std::uint8_t fixedOut;  // use outTangent likewise
  float inTangent;
  float outTangent;
  AnimationKey* previous;
  AnimationKey* next;
};

struct AnimationSlot {
  bool used;
  float* coefficients;  // key count floats: the polynomial's Newton form
  float* work;          // key count floats
  AnimationKey* keys;
  int keyCount;
  float firstTime;  // of key 0
  float lastTime;   // of the last key
};

class OrviAnimation {
 public:
  static constexpr int kDefaultSlots = 65536;
  enum Interpolation : unsigned { kStep = 0, kLinear = 1, kPolynomial = 2, kHermite = 3 };

  static bool Initialize();
  static void Finalize();
  // A curve of keyCount zeroed keys; -1 when no slot is free, the count is
  // below 1 or there is no memory.
  static int Create(int keyCount);
  static void Release(int handle);
  // index is taken modulo the key count. Keys must be set in ascending time
  // order for GetValue.
  static void SetKey(int handle, unsigned index, float time, float value, bool fixedIn, bool fixedOut,
                     float inTangent, float outTangent);
  // The key whose interval holds time; null when the keys are not sorted.
  static AnimationKey* FindKey(AnimationKey* keys, float time, int count);
  static float GetValue(int handle, float time, unsigned interpolation, float defaultValue);
  // The slot of a live curve, or null.
  static AnimationSlot* GetSlot(int handle);
};
