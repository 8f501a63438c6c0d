// Inside the X file reader: templates, parsed data objects and the parse of
// one X file (text, binary, or compressed) into a document of objects. The
// mesh loader reads these directly.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <map>
#include <vector>

#include "platform/d3dx9xof.h"

namespace platform::xfile {

enum class Prim : std::uint8_t { Word, Dword, Float, Double, Char, Uchar, Sword, Sdword, String, Template };

struct Dim {
  bool byName = false;
  std::uint32_t constant = 0;
  std::string name;
  std::uint32_t member = 0;  // the earlier member it names
};

struct Member {
  Prim type = Prim::Dword;
  std::string typeName;  // for Prim::Template
  std::string name;
  std::vector<Dim> dims;  // empty: one value
};

struct Template {
  std::string name;
  GUID guid{};
  std::vector<Member> members;
};

// Ordered by name: a file cannot choose names that make its lookups walk one
// chain of a hash table.
using Registry = std::map<std::string, std::shared_ptr<const Template>, std::less<>>;

// Memory a document's objects are made in: blocks taken one after another
// and freed together with the document (a file of many small objects makes
// no allocation per object, and its release walks no tree).
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  // bytes at an 8-byte boundary (throws std::bad_alloc as new does)
  void* Take(std::size_t bytes);
  // Keeps a block of that many bytes made by malloc (one object's long
  // values, read into it), freed with the others.
  void Adopt(void* block, std::size_t bytes);
  // The blocks taken, with their allocator's heads.
  std::size_t Taken() const { return taken_; }

 private:
  struct Free {
    void operator()(void* p) const { std::free(p); }
  };
  std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
  std::vector<std::unique_ptr<void, Free>> adopted_;
  std::uint8_t* at_ = nullptr;
  std::size_t left_ = 0;
  std::size_t next_ = std::size_t{16} << 10;  // the next block's size
  std::size_t taken_ = 0;
};

struct Object;
struct Child {
  Object* object = nullptr;
  const char* referenceName = nullptr;  // a reference's name (in the arena) until resolved
  std::uint32_t referenceSize = 0;
  bool reference = false;
};

// A data object, made in its document's arena: this head, then its id (when
// it has one), its packed values and its name with a terminating zero.
struct Object {
  GUID type{};
  Child* kids = nullptr;
  std::uint32_t dataSize = 0;
  std::uint32_t nameSize = 0;
  std::uint32_t childCount = 0;
  std::uint8_t walk = 0;  // the reader's check for cycles
  bool hasId = false;

  const std::uint8_t* Data() const { return reinterpret_cast<const std::uint8_t*>(this + 1) + (hasId ? 16 : 0); }
  std::size_t DataSize() const { return dataSize; }
  // (zero-terminated; "" when the object has no name)
  const char* Name() const { return nameSize ? reinterpret_cast<const char*>(Data() + DataSize()) : ""; }
  std::size_t NameSize() const { return nameSize; }
  GUID Id() const {
    GUID id{};
    if (hasId) std::memcpy(&id, this + 1, sizeof id);
    return id;
  }
  Child* begin() const { return kids; }
  Child* end() const { return kids + childCount; }
  std::size_t ChildCount() const { return childCount; }
};
static_assert(sizeof(Object) % 8 == 0);

struct Document {
  Arena arena;  // every object and its texts
  std::vector<Object*> parents;  // every object with children
  std::vector<Object*> top;
  std::map<std::string_view, Object*, std::less<>> byName;  // first object of each name (ordered: see Registry)
};

// The most a compressed file may state it inflates to: never past a part
// of the machine's memory (an eighth, at least 64 MB) or the format's
// 32-bit size. What it does inflate is granted to the load as the same file
// stored plainly would be, and charged as made, block by block.
std::uint64_t MachineInflatedBytes();

// The reader's pass over the bytes of a file (inflated, when compressed) is
// charged to the load as it goes, a step for this many bytes (a step being
// the dearest of a load's, about 60 ns).
constexpr std::size_t kBytesPerStep = 4;

// Parses a whole X file. Templates met go into the registry. A document is
// only given when the whole file is sound; otherwise the result says why
// and error (when given) holds a readable reason.
HRESULT Parse(const void* data, std::size_t size, Registry& registry, std::shared_ptr<Document>* out,
              std::string* error);

// The data objects this thread has been handed (each child, top-level
// object or object found by name): the count a walk of the file takes, for
// tests to hold against the work a load charged.
std::uint64_t ObjectsHandedOut();

// The object behind a data object of this reader (null for anything else).
const Object* ObjectOf(ID3DXFileData* data);

// Reads packed data with checks: every read says whether it fitted.
class PackedReader {
 public:
  PackedReader(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
  bool U32(std::uint32_t* out);
  bool U16(std::uint16_t* out);
  bool F32(float* out);
  bool Floats(float* out, std::size_t n);
  bool Text(const char** out);
  bool Skip(std::size_t bytes);
  std::size_t Remaining() const { return static_cast<std::size_t>(end_ - p_); }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

}  // namespace platform::xfile
