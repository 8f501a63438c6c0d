// Reference counts, the object tree, the member list, class tags, and the
// manager bases with device resources.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvi/graphics/ref_object.h"
#include "orvi/graphics/resource_manager.h"
#include "platform/cp932.h"

namespace {

// Records its own destruction.
class Tracked : public CRefObject {
 public:
  // Keeps the log pointer without owning it, so the vector must outlive the object; the name is
  // what the destructor appends.
  explicit Tracked(std::vector<std::string>* log, std::string name) : log_(log), name_(std::move(name)) {}
  // Appending on destruction lets each test check both which objects were freed and the order they
  // were freed in.
  ~Tracked() override { log_->push_back(name_); }

 private:
  std::vector<std::string>* log_;
  std::string name_;
};

// A new object starts at a count of one, and AddRef and Release return the updated count; the
// release that reaches zero deletes the object.
TEST(OrviObjectModelTest, ReferenceCountLifeCycle) {
  std::vector<std::string> gone;
  auto* o = new Tracked(&gone, "o");
  EXPECT_EQ(o->GetRefCount(), 1);
  EXPECT_EQ(o->AddRef(), 2);
  EXPECT_EQ(o->Release(), 1);
  EXPECT_TRUE(gone.empty());
  EXPECT_EQ(o->Release(), 0);
  EXPECT_EQ(gone, std::vector<std::string>{"o"});
}

TEST(OrviObjectModelTest, ParentOwnsOneReferenceOfEachChild) {
  std::vector<std::string> gone;
  auto* parent = new Tracked(&gone, "parent");
  auto* a = new Tracked(&gone, "a");
  auto* b = new Tracked(&gone, "b");
  auto* c = new Tracked(&gone, "c");
  b->AddRef();  // counts 1, 2, 1
  // AddChild takes over the creator's reference instead of adding one: b's count stays at 2 and
  // drops to 1 only when the parent goes.
  parent->AddChild(a);
  parent->AddChild(b);
  parent->AddChild(c);
  EXPECT_EQ(parent->GetChildCount(), 3);
  EXPECT_EQ(parent->GetFirstChild(), a);
  EXPECT_EQ(a->GetNextSibling(), b);
  EXPECT_EQ(b->GetNextSibling(), c);

  // The parent is destroyed before its children; a and c reach zero and follow it, while b keeps
  // its extra reference and is detached.
  parent->Release();
  EXPECT_EQ(gone, (std::vector<std::string>{"parent", "a", "c"}));
  EXPECT_EQ(b->GetParent(), nullptr);
  EXPECT_EQ(b->GetRefCount(), 1);
  // Frees b; without this release the object would leak, because nothing else holds it now.
  b->Release();
}

TEST(OrviObjectModelTest, DestroyedMiddleChildLeavesTheChain) {
  std::vector<std::string> gone;
  auto* parent = new Tracked(&gone, "parent");
  auto* a = new Tracked(&gone, "a");
  auto* b = new Tracked(&gone, "b");
  auto* c = new Tracked(&gone, "c");
  parent->AddChild(a);
  parent->AddChild(b);
  parent->AddChild(c);
  // b held only the reference the parent took over, so this destroys it, and destruction unlinks
  // it so a's next sibling becomes c.
  b->Release();
  EXPECT_EQ(parent->GetChildCount(), 2);
  EXPECT_EQ(a->GetNextSibling(), c);
  a->Release();  // the first child too: the chain starts at c
  EXPECT_EQ(parent->GetFirstChild(), c);
  EXPECT_EQ(parent->GetChildCount(), 1);
  parent->Release();
  // Only c was left when the parent died, so it is destroyed last, after the parent.
  EXPECT_EQ(gone, (std::vector<std::string>{"b", "a", "parent", "c"}));
}

// A child comes at the end of the chain, also after the last child was
// destroyed (the chain then ends at the one before it) or the only one was.
TEST(OrviObjectModelTest, ChildrenAreAppendedAfterTheLastStillInTheChain) {
  std::vector<std::string> gone;
  auto* parent = new Tracked(&gone, "parent");
  auto* a = new Tracked(&gone, "a");
  auto* b = new Tracked(&gone, "b");
  auto* c = new Tracked(&gone, "c");
  auto* d = new Tracked(&gone, "d");
  auto* e = new Tracked(&gone, "e");
  // Concatenates the names in sibling order, so the expected strings show both membership and
  // order.
  auto chain = [&] {
    std::string names;
    for (CRefObject* x = parent->GetFirstChild(); x; x = x->GetNextSibling()) names += x->GetName();
    return names;
  };
  // Each child gets a one-letter name so that chain() can spell out the list.
  for (auto* x : {a, b, c, d, e}) x->SetName(x == a ? "a" : x == b ? "b" : x == c ? "c" : x == d ? "d" : "e");
  parent->AddChild(a);
  parent->AddChild(b);
  parent->AddChild(c);
  // c was the tail; destroying it leaves b as the last link, and d must attach after b, not after
  // the freed c.
  c->Release();
  parent->AddChild(d);
  EXPECT_EQ(chain(), "abd");
  b->Release();
  d->Release();
  a->Release();
  EXPECT_EQ(chain(), "");
  parent->AddChild(e);
  EXPECT_EQ(chain(), "e");
  EXPECT_EQ(parent->GetChildCount(), 1);
  parent->Release();
  EXPECT_EQ(gone, (std::vector<std::string>{"c", "b", "d", "a", "parent", "e"}));
}

// Walks from GetTop through GetNext, so the result gives the list's order as well as its members.
std::vector<CRefObject*> Members(const CObjectList& list) {
  std::vector<CRefObject*> out;
  for (CRefObject* m = list.GetTop(); m; m = list.GetNext(m)) out.push_back(m);
  return out;
}

TEST(OrviObjectModelTest, ListRemovalKeepsTheRestLinked) {
  struct Case {
    const char* name;
    int removed;  // index of the three members, -1: a stranger
  };
  // Covers removal at each position plus an object that never joined, each removed twice.
  for (const Case& c : {Case{"head", 0}, Case{"middle", 1}, Case{"tail", 2}, Case{"stranger", -1}}) {
    SCOPED_TRACE(c.name);
    CObjectList list;
    CRefObject m[3];
    CRefObject stranger;
    // Append returns the object it was given.
    for (CRefObject& o : m) EXPECT_EQ(list.Append(&o), &o);
    CRefObject* victim = c.removed < 0 ? &stranger : &m[c.removed];
    list.Remove(victim);
    list.Remove(victim);  // a second removal changes nothing
    std::vector<CRefObject*> expected;
    for (int i = 0; i < 3; ++i)
      if (i != c.removed) expected.push_back(&m[i]);
    EXPECT_EQ(Members(list), expected);
    EXPECT_EQ(list.GetCount(), static_cast<int>(expected.size()));
    // An object that is out of the list, whether removed or never added, reports no successor.
    EXPECT_EQ(list.GetNext(victim), nullptr);
    // Detaches the stack objects before they go out of scope at the end of the iteration.
    list.Clear();
  }
  CObjectList list;
  CRefObject only;
  list.Append(&only);
  list.Remove(&only);
  EXPECT_EQ(list.GetTop(), nullptr);
  EXPECT_EQ(list.GetCount(), 0);
  // A member of another list is not this list's to remove.
  CObjectList other;
  CRefObject theirs;
  other.Append(&theirs);
  // Removing an object that belongs to another list does nothing to either list.
  list.Remove(&theirs);
  EXPECT_EQ(Members(other), std::vector<CRefObject*>{&theirs});
  other.Clear();
}

TEST(OrviObjectModelTest, ClearForgetsMembersWithoutTouchingThem) {
  CObjectList list;
  CRefObject a, b;
  a.SetName("a");
  list.Append(&a);
  list.Append(&b);
  list.Clear();
  EXPECT_EQ(list.GetTop(), nullptr);
  EXPECT_EQ(list.GetCount(), 0);
  // The count is still one, so neither Append nor Clear took or dropped a reference.
  EXPECT_EQ(a.GetRefCount(), 1);
  EXPECT_STREQ(a.GetName(), "a");
  list.Append(&a);  // free to join again
  EXPECT_EQ(Members(list), std::vector<CRefObject*>{&a});
  list.Clear();
}

TEST(OrviObjectModelTest, ClassNamesCompareByIdentity) {
  // Same text, different object: IsSame compares addresses, not strings.
  CClassName copy("LibModel::CFrame");
  EXPECT_FALSE(copy.IsSame(&LibModel::kFrameClass));
  EXPECT_TRUE(LibModel::kFrameClass.IsSame(&LibModel::kFrameClass));
  EXPECT_STREQ(LibModel::kAnimasionSetClass.GetText(), "LibModel::AnimasionSet");
}

TEST(OrviObjectModelTest, LongNamesAreCutWithoutSplittingACharacter) {
  CRefObject o;
  std::string ascii(300, 'a');
  o.SetName(ascii.c_str());
  // Names are cut to 259 bytes: 300 single bytes become 259.
  EXPECT_EQ(std::string(o.GetName()), std::string(259, 'a'));
  // 258 single bytes then a double-byte character: it does not fit whole.
  std::string mixed = std::string(258, 'b') + platform::Utf8ToCp932("漢");
  o.SetName(mixed.c_str());
  // 258 plus 2 bytes would be 260, over the limit, so the whole character is dropped and nothing
  // is left half-written.
  EXPECT_EQ(std::string(o.GetName()), std::string(258, 'b'));
  std::string fits = std::string(257, 'c') + platform::Utf8ToCp932("漢");
  // 257 plus 2 bytes is exactly 259, so the name is kept whole.
  o.SetName(fits.c_str());
  EXPECT_EQ(std::string(o.GetName()), fits);
}

TEST(OrviObjectModelTest, NameComparisonFoldsOnlySingleByteLetters) {
  EXPECT_TRUE(OrviSameTextNoCase("Data\\Graph\\A.png", "data\\graph\\a.PNG"));
  EXPECT_FALSE(OrviSameTextNoCase("a.png", "a.pn"));
  // Two double-byte characters whose trail bytes differ only by letter case.
  std::string upper = "\x83\x41", lower = "\x83\x61";
  // The lead byte makes the pair one character, so its trail byte is compared exactly rather than
  // case-folded.
  EXPECT_FALSE(OrviSameTextNoCase(upper.c_str(), lower.c_str()));
}

// ---- managers ---------------------------------------------------------------------------

class Recorder : public CDeviceResource {
 public:
  // The base constructor registers the resource with its owner, which then includes it in
  // broadcasts.
  Recorder(CResourceManager* owner, std::vector<std::string>* calls, std::string name)
      : CDeviceResource(owner), calls_(calls), name_(std::move(name)) {}
  ~Recorder() override { calls_->push_back("~" + name_); }
  void OnLostDevice() override { calls_->push_back("lost " + name_); }
  void OnResetDevice() override { calls_->push_back("reset " + name_); }

 private:
  std::vector<std::string>* calls_;
  std::string name_;
};

TEST(OrviResourceManagerTest, EmptyManagerHasNothingToTell) {
  auto* m = new CDeviceResourceManager(nullptr);
  m->OnLostDevice();
  m->OnResetDevice();
  // Uses a non-null marker value to show that a failed GetDevice leaves the output argument
  // untouched.
  IDirect3DDevice9* device = reinterpret_cast<IDirect3DDevice9*>(1);
  EXPECT_FALSE(m->GetDevice(&device));
  EXPECT_EQ(device, reinterpret_cast<IDirect3DDevice9*>(1));
  EXPECT_EQ(m->GetFocusWindow(), nullptr);
  delete m;
}

TEST(OrviResourceManagerTest, BroadcastsGoInCreationOrderToLiveMembers) {
  std::vector<std::string> calls;
  auto* m = new CDeviceResourceManager(nullptr);
  auto* a = new Recorder(m, &calls, "a");
  auto* b = new Recorder(m, &calls, "b");
  new Recorder(m, &calls, "c");  // owned by the manager
  // Four references: the manager's own plus one held by each of the three live resources.
  EXPECT_EQ(m->GetRefCount(), 4);
  m->OnLostDevice();
  // b had only its creation reference, so it is destroyed at once and misses the reset broadcast.
  b->Release();
  m->OnResetDevice();
  EXPECT_EQ(calls, (std::vector<std::string>{"lost a", "lost b", "lost c", "~b", "reset a", "reset c"}));
  // Destroying b gave back its reference on the manager.
  EXPECT_EQ(m->GetRefCount(), 3);
  calls.clear();
  a->AddRef();  // the game still holds a
  // The manager releases the resources it holds: c reaches zero, but a keeps the extra reference
  // taken above.
  delete m;
  EXPECT_EQ(calls, std::vector<std::string>{"~c"});
  // a survived its manager: its last release touches nothing freed.
  EXPECT_EQ(a->GetRefCount(), 1);
  // The manager's destruction cleared a's owner and device links, so a's final Release does not
  // reach the freed manager.
  EXPECT_EQ(a->GetOwner(), nullptr);
  EXPECT_EQ(a->GetDevicePointer(), nullptr);
  a->Release();
  EXPECT_EQ(calls, (std::vector<std::string>{"~c", "~a"}));
}

}  // namespace
