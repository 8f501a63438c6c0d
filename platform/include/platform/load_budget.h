// What one load of an outside file may make, in bytes and in objects. A
// small file can name the same object many times (references in X files),
// so what a load makes is not bounded by the file's size: every part of a
// load (the X file reader's nodes, the mesh loader's arrays, strings and
// bones, an engine's frames, meshes, materials and tracks) charges what it
// is about to make, where it makes it, to the one budget of the load, and
// refuses once the budget is spent. A load past the budget is refused whole.
//
// What a load does is bounded as well as what it makes: a reference lets a
// small file have the same children walked, the same list looped over or
// the same long name copied again and again without making anything new.
// Every walk and loop over what a file holds charges its steps (a child
// visited, an element touched, 64 bytes copied) where it takes them, to the
// same budget.
//
// The budget of a load is found per thread: the outermost LoadScope makes
// it, and the calls made inside it (an engine's model load calling the
// reader and the mesh loader) charge that same budget; a call made outside
// any scope gets a budget of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "platform/size_limits.h"

namespace platform {

class LoadBudget {
 public:
  // The figures for a model: the largest model the games' tools make (a
  // field of 10,000 triangles, about 2 MB made in all) and any model of a
  // few hundred frames, tens of thousands of triangles and a few thousand
  // animation tracks take a small part of them; a load at the edge of them
  // still takes well under a second and a few hundred MB. (A quarter of
  // that in the fuzzing build, where every block costs more.)
  static constexpr std::size_t kModelBytes = SizeLimit(std::size_t{64} << 20, std::size_t{16} << 20);
  static constexpr std::size_t kModelObjects = SizeLimit(std::size_t{1} << 18, std::size_t{1} << 16);
  // Steps: a model of the size above takes a few hundred thousand; at the
  // edge, the dearest step (a child handed out by the X file reader and
  // looked at by Orvi's loader, about 60 ns) keeps a load near a quarter of
  // a second.
  static constexpr std::uint64_t kModelSteps = SizeLimit(std::uint64_t{1} << 22, std::uint64_t{1} << 20);
  // The pictures a model names, beside what the model itself makes: a few
  // large pictures hold more than all of a model's own data (five of 2048 x
  // 2048 texels are 80 MB), so their texels draw on what the load's bytes
  // have left and, past that, on an allowance only texels may use. A model
  // and its pictures keep 128 MB at the most, which leaves room within
  // 256 MB for the copies a picture passes through while it is decoded, and
  // keeps the decoding of pictures (a few hundred milliseconds for each of
  // 2048 x 2048 texels) near a second or two.
  static constexpr std::size_t kModelTexelBytes = SizeLimit(std::size_t{64} << 20, std::size_t{16} << 20);

  // (A budget of figures of its own has no texel allowance unless it is
  // given one: its pictures are charged to its bytes.)
  LoadBudget(std::size_t bytes, std::size_t objects, std::uint64_t steps = kModelSteps, std::size_t texelBytes = 0)
      : bytesLeft_(bytes), texelBytesLeft_(texelBytes), objectsLeft_(objects), stepsLeft_(steps) {}
  LoadBudget(const LoadBudget&) = delete;
  LoadBudget& operator=(const LoadBudget&) = delete;

  // Charges what is about to be made; false (then and from then on) once
  // the budget cannot hold it.
  bool Charge(std::size_t bytes, std::size_t objects = 0) {
    if (spent_ || bytes > bytesLeft_ || objects > objectsLeft_) return Spend();
    bytesLeft_ -= bytes;
    objectsLeft_ -= objects;
    return true;
  }
  // count items of size bytes each (the product checked before it is taken).
  bool ChargeArray(std::uint64_t count, std::size_t size, std::size_t objects = 0) {
    if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) return Spend();
    return Charge(static_cast<std::size_t>(count) * size, objects);
  }
  // Charges the texels of a picture about to be made (four bytes each), to
  // the bytes left first and then to the texel allowance; false (then and
  // from then on) once the two together cannot hold them.
  bool ChargeTexels(std::uint64_t texels) {
    if (spent_ || texels > TexelsLeft()) return Spend();
    const std::uint64_t bytes = texels * 4;  // (at most the two together)
    const std::uint64_t fromBytes = bytes < bytesLeft_ ? bytes : bytesLeft_;
    bytesLeft_ -= static_cast<std::size_t>(fromBytes);
    texelBytesLeft_ -= static_cast<std::size_t>(bytes - fromBytes);
    return true;
  }
  // Charges steps of work about to be done; false (then and from then on)
  // once the budget cannot hold them.
  bool Work(std::uint64_t steps) {
    if (spent_ || steps > stepsLeft_) {
      ++worked_;  // the ask itself
      return Spend();
    }
    stepsLeft_ -= steps;
    worked_ += steps;
    return true;
  }
  bool Spent() const { return spent_; }
  std::uint64_t StepsLeft() const { return stepsLeft_; }
  // Every step granted, and one for every ask refused: a walk that keeps
  // asking once refused shows here.
  std::uint64_t Worked() const { return worked_; }
  std::size_t BytesLeft() const { return bytesLeft_; }
  // The texels a picture may still have: the bytes left and the texel
  // allowance together, four bytes a texel.
  std::uint64_t TexelsLeft() const { return std::uint64_t{bytesLeft_} / 4 + std::uint64_t{texelBytesLeft_} / 4; }
  std::size_t ObjectsLeft() const { return objectsLeft_; }

  // The budget of the load running on this thread (null outside any).
  static LoadBudget* Current() { return current_; }

 private:
  friend class LoadScope;
  bool Spend() {
    spent_ = true;
    return false;
  }

  std::size_t bytesLeft_;
  std::size_t texelBytesLeft_;
  std::size_t objectsLeft_;
  std::uint64_t stepsLeft_;
  std::uint64_t worked_ = 0;
  bool spent_ = false;
  static inline thread_local LoadBudget* current_ = nullptr;
};

// The budget of a load for as long as the scope lives: the one of the load
// already running on this thread, or else a budget of its own with these
// figures (a model's, with its texel allowance, when none are given).
class LoadScope {
 public:
  LoadScope()
      : LoadScope(LoadBudget::kModelBytes, LoadBudget::kModelObjects, LoadBudget::kModelSteps,
                  LoadBudget::kModelTexelBytes) {}
  explicit LoadScope(std::size_t bytes, std::size_t objects = LoadBudget::kModelObjects,
                     std::uint64_t steps = LoadBudget::kModelSteps, std::size_t texelBytes = 0)
      : own_(bytes, objects, steps, texelBytes), outer_(LoadBudget::current_), shared_(outer_ != nullptr) {
    if (!shared_) LoadBudget::current_ = &own_;
  }
  // A budget of its own even inside another load (for what is made once
  // for every load, such as the reader's standard templates); the outer
  // load's budget comes back when the scope ends.
  struct Separate {};
  LoadScope(Separate, std::size_t bytes, std::size_t objects, std::uint64_t steps = LoadBudget::kModelSteps)
      : own_(bytes, objects, steps), outer_(LoadBudget::current_), shared_(false) {
    LoadBudget::current_ = &own_;
  }
  ~LoadScope() { LoadBudget::current_ = shared_ ? LoadBudget::current_ : outer_; }
  LoadScope(const LoadScope&) = delete;
  LoadScope& operator=(const LoadScope&) = delete;

  LoadBudget& Budget() { return shared_ ? *outer_ : own_; }

 private:
  LoadBudget own_;
  LoadBudget* outer_;
  bool shared_;
};

// Charges steps to the load running on this thread; true outside any load
// (a walk a program makes of its own accord is its own).
inline bool ChargeWork(std::uint64_t steps) {
  LoadBudget* budget = LoadBudget::Current();
  return !budget || budget->Work(steps);
}

}  // namespace platform
