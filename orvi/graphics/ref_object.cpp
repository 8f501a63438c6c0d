// The object tree, the intrusive member list and the class tags.
#include "orvi/graphics/ref_object.h"

#include <cstring>

#include "orvi/core/sjis.h"

// Provides text helpers that step over two-byte SJIS characters as units, along with the
// bookkeeping for CRefObject. Each CRefObject sits in two independent structures. One is a
// parent/child tree kept as a singly linked sibling chain with first and last pointers and a
// count. The other is at most one CObjectList, an intrusive doubly linked list whose links are
// stored in the object itself. Release deletes an object when its reference count reaches zero.
// The destructor unhooks the object from its list and its parent and drops one reference from each
// child. CClassName holds a fixed, zero-filled copy of a class name used as a tag.
bool OrviCopyText(char* out, std::size_t capacity, const char* text) {
  if (!out || capacity == 0) return false;
  if (!text) {
    out[0] = 0;
    return true;
  }
  std::size_t limit = capacity - 1;
  std::size_t o = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  bool whole = true;
  while (*p) {
    // A lead byte followed by the terminator is copied as a single byte, so the pair check never
    // reads past the end. A pair that does not fit stops the copy whole; e.g. capacity 4 with "ab"
    // plus a two-byte character yields "ab" and returns false.
    std::size_t len = (OrviSjis::IsLeadByte(*p) && p[1] != 0) ? 2 : 1;
    if (o + len > limit) {
      whole = false;
      break;
    }
    std::memcpy(out + o, p, len);
    o += len;
    p += len;
  }
  out[o] = 0;
  return whole;
}

// A null on either side gives false. ASCII letters are folded to upper case, while both bytes of a
// two-byte character must match exactly. The final *p == *q makes a prefix unequal; e.g. "abc"
// against "ABCD" is false.
bool OrviSameTextNoCase(const char* a, const char* b) {
  if (!a || !b) return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
  auto fold = [](unsigned char c) -> unsigned char {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
  };
  while (*p && *q) {
    if (OrviSjis::IsLeadByte(*p)) {
      if (*p != *q) return false;
      if (p[1] != q[1]) return false;
      if (p[1] == 0) return true;
      p += 2;
      q += 2;
      continue;
    }
    if (fold(*p) != fold(*q)) return false;
    ++p;
    ++q;
  }
  return *p == *q;
}

// Builds an upper-cased copy using the same folding as OrviSameTextNoCase, for use as a lookup
// key; a null text gives an empty key. A trailing lead byte is kept and ends the loop.
std::string OrviNoCaseKey(const char* text) {
  std::string key;
  for (const char* p = text; p && *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (OrviSjis::IsLeadByte(c)) {
      key += *p;
      if (!p[1]) break;
      key += *++p;
      continue;
    }
    key += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  return key;
}

// ---- CRefObject -----------------------------------------------------------------

CRefObject::CRefObject() = default;

// Unhooks the object from its list, then from its parent's sibling chain, then detaches its own
// children.
CRefObject::~CRefObject() {
  // A list member that dies without leaving its list is taken out, so the
  // list never points at freed memory.
  if (list_) list_->Remove(this);
  if (parent_) {
    CRefObject* p = parent_;
    --p->childCount_;
    // before tracks the predecessor in the chain, so when the dying object was the last child,
    // lastChild_ moves back to it, or to null if it was the only child.
    CRefObject* before = nullptr;
    if (p->firstChild_ == this) {
      p->firstChild_ = nextSibling_;
    } else {
      for (CRefObject* c = p->firstChild_; c; c = c->nextSibling_) {
        if (c->nextSibling_ == this) {
          c->nextSibling_ = nextSibling_;
          before = c;
          break;
        }
      }
    }
    if (p->lastChild_ == this) p->lastChild_ = before;
    parent_ = nullptr;
  }
  CRefObject* child = firstChild_;
  firstChild_ = lastChild_ = nullptr;
  while (child) {
    CRefObject* next = child->nextSibling_;
    child->parent_ = nullptr;
    child->nextSibling_ = nullptr;
    --childCount_;
    // Each child loses one reference and is deleted only if that was its last; the survivors are
    // left as roots with no parent or sibling.
    if (--child->refCount_ == 0) delete child;
    child = next;
  }
}

int CRefObject::AddRef() { return ++refCount_; }

// Returns the new count; at zero the object is already deleted and must not be touched afterwards.
int CRefObject::Release() {
  int n = --refCount_;
  if (n == 0) delete this;
  return n;
}

void CRefObject::AddChild(CRefObject* child) {
  // Rejects null, the object itself and any child that already has a parent. Appending goes
  // through lastChild_ in constant time, and the child's reference count is not changed.
  if (!child || child == this || child->parent_) return;
  ++childCount_;
  if (!firstChild_)
    firstChild_ = child;
  else
    lastChild_->nextSibling_ = child;
  lastChild_ = child;
  child->parent_ = this;
}

// Copies into the fixed name_ buffer, cut on a character boundary when too long.
void CRefObject::SetName(const char* name) { OrviCopyText(name_, sizeof name_, name); }

// ---- CObjectList -----------------------------------------------------------------

CObjectList::~CObjectList() { Clear(); }

CRefObject* CObjectList::Append(CRefObject* object) {
  // An object already in any list, this one included, is returned unchanged and not moved.
  if (!object || object->list_) return object;  // already in a list: left where it is
  object->next_ = nullptr;
  object->prev_ = tail_;
  if (tail_) {
    tail_->next_ = object;
  } else {
    head_ = object;
  }
  tail_ = object;
  object->list_ = this;
  ++count_;
  return object;
}

void CObjectList::Remove(CRefObject* member) {
  // Does nothing unless Contains reports the member; otherwise it splices the neighbours together
  // and fixes head_ or tail_ at either end.
  if (!Contains(member)) return;
  if (member->prev_) {
    member->prev_->next_ = member->next_;
  } else {
    head_ = member->next_;
  }
  if (member->next_) {
    member->next_->prev_ = member->prev_;
  } else {
    tail_ = member->prev_;
  }
  member->prev_ = member->next_ = nullptr;
  member->list_ = nullptr;
  --count_;
}

CRefObject* CObjectList::GetNext(const CRefObject* member) const {
  return Contains(member) ? member->next_ : nullptr;
}

// Only unlinks the members; none is deleted or released.
void CObjectList::Clear() {
  CRefObject* m = head_;
  while (m) {
    CRefObject* next = m->next_;
    m->prev_ = m->next_ = nullptr;
    m->list_ = nullptr;
    m = next;
  }
  head_ = tail_ = nullptr;
  count_ = 0;
}

// ---- CClassName -------------------------------------------------------------------

CClassName::CClassName(const char* name) {
  // Zero-filled first, so strncpy of at most size − 1 bytes always leaves a terminator, and longer
  // names are cut.
  std::memset(text_, 0, sizeof text_);
  if (name) std::strncpy(text_, name, sizeof text_ - 1);
}

namespace LibModel {
// Class tags, built during static initialisation.
const CClassName kBaseMeshClass("LibModel::CBaseMesh");
const CClassName kFrameClass("LibModel::CFrame");
const CClassName kMaterialClass("LibModel::CMaterial");
const CClassName kAnimasionSetClass("LibModel::AnimasionSet");
}  // namespace LibModel
