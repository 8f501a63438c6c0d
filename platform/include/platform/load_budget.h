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
//
// A load's budget is a constant and a constant per byte of the files it
// reads (each file read into the load grants its bytes' share as it
// arrives; a compressed file's bytes are those it inflates to, so it has
// the budget its plain form has, up to a ceiling for the whole load: a
// small file that inflates to hundreds of megabytes, or names millions of
// objects, is refused by what it makes, whatever its compression ratio).
// An honest file loads in time and memory linear in its size. Only the
// texels of the pictures a model names, which persist with the model, meet
// a ceiling of the machine's: a part of its memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

#include <unistd.h>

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

  // The budget of a load by default: a constant, and for every byte of the
  // files it reads, this much more (a compressed file's bytes being those
  // it inflates to). Honest models make 10-25 bytes per byte they read, in
  // a step per byte or less (a small file's more, within the constant); a
  // file of nothing but references is held to about a millisecond per
  // kilobyte at the dearest step (60 ns), and a file of a megabyte to
  // 400 MB made.
  static constexpr std::size_t kBaseBytes = SizeLimit(std::size_t{16} << 20, std::size_t{4} << 20);
  static constexpr std::size_t kBaseObjects = SizeLimit(std::size_t{1} << 14, std::size_t{1} << 12);
  static constexpr std::uint64_t kBaseSteps = SizeLimit(std::uint64_t{1} << 18, std::uint64_t{1} << 16);
  static constexpr std::size_t kBytesPerByte = SizeLimit(384, 128);
  static constexpr std::size_t kObjectsPerByte = 8;
  static constexpr std::uint64_t kStepsPerByte = SizeLimit(16, 8);
  // The most the inflated bytes of compressed files grant a load of the
  // default figures (a file of a megabyte inflating a thousand times is
  // granted no more; a file read as stored pays with its own bytes):
  // a scene of 40,000 instanced cubes, each its own full copy of a textured
  // cube (94 MB of text, under a megabyte compressed), charges about 610 MB
  // and 28 million steps and loads; at the ceiling a load ends within a few
  // seconds (the dearest step, 60 ns).
  static constexpr std::size_t kMostBytes = SizeLimit(std::size_t{1024} << 20, std::size_t{64} << 20);
  static constexpr std::size_t kMostObjects = SizeLimit(std::size_t{1} << 21, std::size_t{1} << 19);
  static constexpr std::uint64_t kMostSteps = SizeLimit(std::uint64_t{3} << 24, std::uint64_t{1} << 23);
  // The texels a model's pictures may hold: a quarter of the machine's
  // memory (kModelTexelBytes in the fuzzing build, or where the machine
  // does not say).
  static std::size_t MachineTexelBytes();

  // A budget of the default figures, growing with the bytes granted.
  struct PerByte {};
  explicit LoadBudget(PerByte)
      : LoadBudget(kBaseBytes, kBaseObjects, kBaseSteps, MachineTexelBytes()) {
    perByte_ = true;
  }

  // (A budget of figures of its own has no texel allowance unless it is
  // given one: its pictures are charged to its bytes.)
  LoadBudget(std::size_t bytes, std::size_t objects, std::uint64_t steps = kModelSteps, std::size_t texelBytes = 0)
      : bytesLeft_(bytes),
        texelBytesLeft_(texelBytes),
        objectsLeft_(objects),
        stepsLeft_(steps),
        bytesGiven_(bytes),
        objectsGiven_(objects),
        stepsGiven_(steps) {}
  LoadBudget(const LoadBudget&) = delete;
  LoadBudget& operator=(const LoadBudget&) = delete;

  // Charges what is about to be made; false (then and from then on) once
  // the budget cannot hold it.
  bool Charge(std::size_t bytes, std::size_t objects = 0) {
    if (spent_ || bytes > bytesLeft_ || objects > objectsLeft_) return Spend();
    bytesLeft_ -= bytes;
    objectsLeft_ -= objects;
    Held();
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
    Held();
    return true;
  }
  // Gives back bytes charged for a store the load frees before it ends (a
  // stage's scratch), so that what a load holds at once is what it is
  // charged; never more than was charged, and nothing once spent.
  void GiveBack(std::size_t bytes) {
    if (spent_) return;
    const std::size_t charged = bytesGiven_ - bytesLeft_;
    bytesLeft_ += bytes < charged ? bytes : charged;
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
  // A file of this many bytes has come into the load: a budget of the
  // default figures grows by its share (one of fixed figures stays as it
  // is). Sums stop at the largest value rather than wrapping. A file read
  // as it is stored pays for what it makes with its own bytes, whatever
  // its size.
  void Grant(std::uint64_t fileBytes) {
    GrantUpTo(fileBytes, std::numeric_limits<std::size_t>::max(), std::numeric_limits<std::size_t>::max(),
              std::numeric_limits<std::uint64_t>::max());
  }
  // Bytes a compressed file inflates to grant as a plain file's do, but
  // never past the ceiling (kMost...): a small file inflating a thousand
  // times is refused by what it makes.
  void GrantInflated(std::uint64_t inflatedBytes) {
    GrantUpTo(inflatedBytes, kMostBytes, kMostObjects, kMostSteps);
  }
  bool Spent() const { return spent_; }
  // The bytes and steps the budget was given in all, its grants included.
  std::size_t BytesGiven() const { return bytesGiven_; }
  std::uint64_t StepsGiven() const { return stepsGiven_; }
  std::uint64_t StepsLeft() const { return stepsLeft_; }
  // Every step granted, and one for every ask refused: a walk that keeps
  // asking once refused shows here.
  std::uint64_t Worked() const { return worked_; }
  std::size_t BytesLeft() const { return bytesLeft_; }
  // The most bytes the load held charged at once (scratch given back
  // included): the smallest budget of bytes it loads in.
  std::size_t BytesHeldMost() const { return heldMost_; }
  // The texels a picture may still have: the bytes left and the texel
  // allowance together, four bytes a texel.
  std::uint64_t TexelsLeft() const { return std::uint64_t{bytesLeft_} / 4 + std::uint64_t{texelBytesLeft_} / 4; }
  std::size_t ObjectsLeft() const { return objectsLeft_; }

  // The budget of the load running on this thread (null outside any).
  static LoadBudget* Current() { return current_; }

  // What a part of the platform keeps for the rest of the load (the file
  // system's folders read once a load): freed with the budget.
  std::shared_ptr<void>& Kept() { return kept_; }

 private:
  friend class LoadScope;
  bool Spend() {
    spent_ = true;
    return false;
  }
  void Held() {
    if (bytesGiven_ - bytesLeft_ > heldMost_) heldMost_ = bytesGiven_ - bytesLeft_;
  }
  void GrantUpTo(std::uint64_t fileBytes, std::size_t mostBytes, std::size_t mostObjects, std::uint64_t mostSteps) {
    if (!perByte_) return;
    const std::size_t bytes = Raise(bytesGiven_, fileBytes, kBytesPerByte, mostBytes);
    const std::size_t objects = Raise(objectsGiven_, fileBytes, kObjectsPerByte, mostObjects);
    const std::uint64_t steps = Raise(stepsGiven_, fileBytes, kStepsPerByte, mostSteps);
    bytesLeft_ += bytes - bytesGiven_, bytesGiven_ = bytes;
    objectsLeft_ += objects - objectsGiven_, objectsGiven_ = objects;
    stepsLeft_ += steps - stepsGiven_, stepsGiven_ = steps;
  }
  // given + count * rate, at most most (and never below given).
  template <typename T>
  static T Raise(T given, std::uint64_t count, std::uint64_t rate, T most) {
    if (given >= most) return given;
    if (count > (most - given) / rate) return most;
    return given + static_cast<T>(count * rate);
  }

  std::size_t bytesLeft_;
  std::size_t texelBytesLeft_;
  std::size_t objectsLeft_;
  std::uint64_t stepsLeft_;
  std::size_t bytesGiven_;
  std::size_t objectsGiven_;
  std::uint64_t stepsGiven_;
  std::uint64_t worked_ = 0;
  std::size_t heldMost_ = 0;
  bool spent_ = false;
  bool perByte_ = false;
  std::shared_ptr<void> kept_;
  static inline thread_local LoadBudget* current_ = nullptr;
};

// The budget of a load for as long as the scope lives: the one of the load
// already running on this thread, or else a budget of its own with these
// figures (the default ones, growing with the files the load reads, when
// none are given).
class LoadScope {
 public:
  LoadScope() : own_(LoadBudget::PerByte{}), outer_(LoadBudget::current_), shared_(outer_ != nullptr) {
    if (!shared_) LoadBudget::current_ = &own_;
  }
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

inline std::size_t LoadBudget::MachineTexelBytes() {
  static const std::size_t bytes = [] {
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (kFuzzingBuild || pages <= 0 || pageSize <= 0) return kModelTexelBytes;
    const std::uint64_t quarter = static_cast<std::uint64_t>(pages) / 4 * static_cast<std::uint64_t>(pageSize);
    if (quarter < kModelTexelBytes) return kModelTexelBytes;
    return quarter > std::numeric_limits<std::size_t>::max() ? std::numeric_limits<std::size_t>::max()
                                                              : static_cast<std::size_t>(quarter);
  }();
  return bytes;
}

// Charges steps to the load running on this thread; true outside any load
// (a walk a program makes of its own accord is its own).
inline bool ChargeWork(std::uint64_t steps) {
  LoadBudget* budget = LoadBudget::Current();
  return !budget || budget->Work(steps);
}

}  // namespace platform
