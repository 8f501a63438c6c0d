// The keyframe curve table and its interpolations.
#include "orvi/core/animation.h"

#include <algorithm>

#include "orvi/core/memory.h"
#include "orvi/core/pending_services.h"

namespace {

// slots is filled by Initialize with kDefaultSlots entries; handles are indices into it.
struct AnimationTable {
  AnimationSlot* slots = nullptr;
  int count = 0;
  int firstFree = 0;  // every slot below it is in use: a new curve is found at once
};

AnimationTable& Table() {
  static AnimationTable table;
  return table;
}

// Frees the three arrays and zeroes the slot, which also marks it unused.
void FreeSlot(AnimationSlot& slot) {
  OrviMemory::Free(slot.coefficients);
  OrviMemory::Free(slot.work);
  OrviMemory::Free(slot.keys);
  slot = AnimationSlot{};
}

// A tangent over a span of no time (a curve of two keys, whose ring makes
// the neighbour of each key the other one) is taken as flat.
bool NoTime(float over) { return over == 0.0f; }

}  // namespace

bool OrviAnimation::Initialize() {
  // A failed step stops before anything is allocated.
  if (!orvi::pending::Step("OrviAnimation::Initialize")) return false;
  AnimationTable& t = Table();
  // A second Initialize keeps the table and its curves.
  if (t.slots) return true;
  t.slots = static_cast<AnimationSlot*>(OrviMemory::Alloc(sizeof(AnimationSlot) * kDefaultSlots));
  if (!t.slots) return false;
  t.count = kDefaultSlots;
  return true;
}

void OrviAnimation::Finalize() {
  orvi::pending::Step("OrviAnimation::Finalize");
  AnimationTable& t = Table();
  if (t.slots) {
    for (int i = 0; i < t.count; ++i) {
      if (t.slots[i].used) FreeSlot(t.slots[i]);
    }
    OrviMemory::Free(t.slots);
  }
  // count and firstFree go back to zero, so Create finds no slot until Initialize runs again.
  t = AnimationTable{};
}

AnimationSlot* OrviAnimation::GetSlot(int handle) {
  AnimationTable& t = Table();
  if (handle < 0 || handle >= t.count || !t.slots[handle].used) return nullptr;
  return &t.slots[handle];
}

int OrviAnimation::Create(int keyCount) {
  AnimationTable& t = Table();
  if (keyCount < 1) return -1;
  for (int i = t.firstFree; i < t.count; ++i) {
    AnimationSlot& slot = t.slots[i];
    if (slot.used) continue;
    // Set before the allocations, so a failed allocation leaves firstFree on this still free slot.
    t.firstFree = i;
    const std::size_t n = static_cast<std::size_t>(keyCount);
    slot.coefficients = static_cast<float*>(OrviMemory::Alloc(n * sizeof(float)));
    slot.work = static_cast<float*>(OrviMemory::Alloc(n * sizeof(float)));
    slot.keys = static_cast<AnimationKey*>(OrviMemory::Alloc(n * sizeof(AnimationKey)));
    if (!slot.coefficients || !slot.work || !slot.keys) {
      FreeSlot(slot);
      return -1;
    }
    // With 3 keys, key 0's previous is key 2 and its next is key 1; a single key links to itself
    // both ways.
    for (int k = 0; k < keyCount; ++k) {
      slot.keys[k].previous = &slot.keys[(k + keyCount - 1) % keyCount];
      slot.keys[k].next = &slot.keys[(k + 1) % keyCount];
    }
    slot.keyCount = keyCount;
    slot.used = true;
    t.firstFree = i + 1;
    return i;
  }
  // With no free slot, later calls skip the scan until a Release lowers firstFree.
  t.firstFree = t.count;
  return -1;
}

void OrviAnimation::Release(int handle) {
  if (AnimationSlot* slot = GetSlot(handle)) {
    FreeSlot(*slot);
    AnimationTable& t = Table();
    t.firstFree = std::min(t.firstFree, handle);
  }
}

void OrviAnimation::SetKey(int handle, unsigned index, float time, float value, bool fixedIn, bool fixedOut,
                           float inTangent, float outTangent) {
  AnimationSlot* slot = GetSlot(handle);
  if (!slot) return;
  // With 3 keys, index 5 sets key 2.
  AnimationKey& key = slot->keys[index % static_cast<unsigned>(slot->keyCount)];
  key.time = time;
  key.value = value;
  key.fixedIn = fixedIn ? 1 : 0;
  key.fixedOut = fixedOut ? 1 : 0;
  key.inTangent = inTangent;
  key.outTangent = outTangent;
  // Both end times are refreshed on every SetKey, so they follow whichever key was set last.
  slot->firstTime = slot->keys[0].time;
  slot->lastTime = slot->keys[slot->keyCount - 1].time;
}

AnimationKey* OrviAnimation::FindKey(AnimationKey* keys, float time, int count) {
  if (!keys || count < 1) return nullptr;
  if (time <= keys[0].time) return &keys[0];
  if (time >= keys[count - 1].time) return &keys[count - 1];
  // Finds mid with keys[mid].time <= time <= keys[mid + 1].time: for times 0, 1, 3 and time 2, the
  // first mid is 1 and key 1 is returned.
  int lo = 0, hi = count - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    if (mid + 1 >= count) return nullptr;  // only a time that is not a number gets here
    if (time < keys[mid].time) {
      hi = mid - 1;
    } else if (time > keys[mid + 1].time) {
      lo = mid + 1;
    } else {
      return &keys[mid];
    }
  }
  return nullptr;
}

float OrviAnimation::GetValue(int handle, float time, unsigned interpolation, float defaultValue) {
  const AnimationSlot* slot = GetSlot(handle);
  if (!slot) return defaultValue;
  // The low end is clamped at time zero, not at firstTime.
  if (time <= 0.0f) return slot->keys[0].value;
  if (time >= slot->lastTime) return slot->keys[slot->keyCount - 1].value;
  const AnimationKey* k = FindKey(slot->keys, time, slot->keyCount);
  if (!k) return defaultValue;
  const AnimationKey* n = k->next;
  const float y0 = k->value, y1 = n->value;
  // Two keys at one time make a jump: the earlier key's value holds there.
  const float span = n->time - k->time;
  // For keys at times 1 and 3 and time 2, t is 0.5; equal values give t 0, so the linear case
  // returns y0.
  const float t = (y0 == y1 || span == 0.0f) ? 0.0f : (time - k->time) / span;
  switch (interpolation) {
    case kStep:
      return y0;
    case kLinear:
      return y0 + t * (y1 - y0);
    // Newton form evaluated by Horner's rule over the key times: r starts at the last coefficient
    // and each step is r = r * (time - key time) + coefficient.
    case kPolynomial: {
      const int count = slot->keyCount;
      float r = slot->coefficients[count - 1];
      for (int i = count - 2; i >= 0; --i) r = r * (time - slot->keys[i].time) + slot->coefficients[i];
      return r;
    }
    // At the ends the ring makes the first and last keys each other's neighbours, so the tangents
    // there come from the far end of the curve.
    case kHermite: {
      const AnimationKey* p = k->previous;
      const AnimationKey* q = n->next;
      const float before = n->time - p->time, after = q->time - k->time;
      // Each tangent is the fixed one when set, otherwise taken from the neighbouring keys'
      // values, scaled by this span over the neighbours' time span.
      const float m0 = k->fixedOut ? k->outTangent : NoTime(before) ? 0.0f : span / before * (y1 - p->value);
      const float m1 = n->fixedIn ? n->inTangent : NoTime(after) ? 0.0f : (y1 - y0 + (q->value - y1)) * span / after;
      const float t2 = t * t, t3 = t2 * t;
      // Cubic Hermite basis: at t 0 this gives y0 and at t 1 gives y1.
      return m0 * (t - 2 * t2 + t3) + y0 * (1 - (3 * t2 - 2 * t3)) + y1 * (3 * t2 - 2 * t3) + m1 * (t3 - t2);
    }
    default:
      return defaultValue;
  }
}
