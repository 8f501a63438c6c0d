// CRefObject: the reference-counted, named base of every engine object and
// manager, with the links a CObjectList threads its members through and a
// parent/child tree for the model classes. CObjectList: an intrusive list
// that holds no reference on its members. CClassName: a kind tag compared
// by identity.
#pragma once

#include <cstddef>
#include <string>

class CObjectList;

class CRefObject {
 public:
  static constexpr std::size_t kNameSize = 260;

  CRefObject();
  virtual ~CRefObject();
  CRefObject(const CRefObject&) = delete;
  CRefObject& operator=(const CRefObject&) = delete;

  // Two operations kept for every class; nothing calls them.
  virtual bool Reserved1(void*, void*, void*) { return false; }
  virtual bool Reserved2(void*, void*, void*) { return false; }

  int AddRef();
  // At 0 the object is destroyed; returns the new count.
  int Release();
  int GetRefCount() const { return refCount_; }
  int GetChildCount() const { return childCount_; }
  CRefObject* GetFirstChild() const { return firstChild_; }
  CRefObject* GetNextSibling() const { return nextSibling_; }
  CRefObject* GetParent() const { return parent_; }
  // Appends the child; the caller's reference passes to this object.
  void AddChild(CRefObject* child);
  // Copies at most 259 bytes, never splitting a double-byte character.
  void SetName(const char* name);
  char* GetName() { return name_; }
  const char* GetName() const { return name_; }

 private:
  friend class CObjectList;

  CRefObject* prev_ = nullptr;
  CRefObject* next_ = nullptr;
  CObjectList* list_ = nullptr;  // the list whose member this is
  CRefObject* parent_ = nullptr;
  CRefObject* firstChild_ = nullptr;
  CRefObject* nextSibling_ = nullptr;
  CRefObject* lastChild_ = nullptr;  // so that a child is appended at once, however many there are
  int refCount_ = 1;
  int childCount_ = 0;
  char name_[kNameSize] = {};
};

class CObjectList : public CRefObject {
 public:
  CObjectList() = default;
  // Members are not released (managers release them first).
  ~CObjectList() override;

  CRefObject* Append(CRefObject* object);
  // Only a member of this list is unlinked; anything else changes nothing.
  void Remove(CRefObject* member);
  CRefObject* GetTop() const { return head_; }
  CRefObject* GetNext(const CRefObject* member) const;
  // Forgets every member without touching it beyond its links.
  void Clear();
  int GetCount() const { return count_; }
  bool Contains(const CRefObject* object) const { return object && object->list_ == this; }

 private:
  CRefObject* head_ = nullptr;
  CRefObject* tail_ = nullptr;
  int count_ = 0;
};

class CClassName {
 public:
  explicit CClassName(const char* name);
  // True only for this very record.
  bool IsSame(const CClassName* other) const { return other == this; }
  const char* GetText() const { return text_; }

 private:
  char text_[32];
};

namespace LibModel {
extern const CClassName kBaseMeshClass;      // "LibModel::CBaseMesh"
extern const CClassName kFrameClass;         // "LibModel::CFrame"
extern const CClassName kMaterialClass;      // "LibModel::CMaterial"
extern const CClassName kAnimasionSetClass;  // "LibModel::AnimasionSet"
}  // namespace LibModel

// Copies text into out (capacity bytes with the terminator), cut before a
// character that does not fit; a lone lead byte before the end is dropped.
// Returns false when the text was cut.
bool OrviCopyText(char* out, std::size_t capacity, const char* text);
// Compares two Shift_JIS texts without regard to the case of single-byte
// letters; the second byte of a double-byte character is compared exactly.
bool OrviSameTextNoCase(const char* a, const char* b);
// A text as OrviSameTextNoCase compares it: two texts compare alike exactly
// when their keys are equal (for indexing objects by name).
std::string OrviNoCaseKey(const char* text);
