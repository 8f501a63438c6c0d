/*
 * Checks the handle tables: how an ObjectHandle packs slot index, check id and kind, how
 * FindHandleRecord rejects stale or foreign handles, and how each slot rule chooses where a new
 * record goes. TableFixture gives each test a table of kHandleTableSize entries for its kind,
 * creates records of TestRecord size through it and deletes any records still in slots in
 * TearDown. Records placed by hand with AttachHandleRecordAs belong to the test and are detached
 * before TearDown could delete them.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tarvo/core/handles.h"

namespace {

// The header comes first, so the HandleRecord pointer held in a slot is also the start of the
// record.
struct TestRecord {
  HandleRecord header;
  int payload;
};

struct TableFixture : ::testing::Test {
  std::vector<HandleRecord*> slots;
  HandleTable table = {};
  void Make(int kind, int rule, int scanLimit = 0) {
    slots.assign(kHandleTableSize[kind], nullptr);
    InitHandleTable(&table, kind, slots.data(), kHandleTableSize[kind], rule, scanLimit);
  }
  ObjectHandle Create() {
    HandleRecord* r = nullptr;
    int full = 0;
    // The record pointer and full flag are discarded; tests look records up through table.slots
    // instead.
    return CreateHandleRecord(&table, sizeof(TestRecord), &r, &full);
  }
  void TearDown() override {
    for (int i = 0; i < table.size; ++i)
      if (slots[i] != nullptr) DeleteHandleRecord(&table, slots[i]->handle);
  }
};

TEST(Handles, BitLayout) {
  // The cases fix the layout: index in the low 16 bits, an 11-bit check id above it, the kind
  // above that and the sign bit clear; index 5 with check 3 gives low bits 0x00030005.
  const struct { int index, check, kind; ObjectHandle handle; } cases[] = {
      {0, 0, HANDLE_GRAPH, 0x08000000}, {0, 0, HANDLE_NETWORK, 0x30000000},
      {5, 3, HANDLE_SOUND, 0x10030005}, {0xFFFF, 2047, HANDLE_INDEX_BUFFER, 0x7FFFFFFF}};
  for (const auto& c : cases) {
    EXPECT_EQ(MakeObjectHandle(c.index, c.check, c.kind), c.handle);
    EXPECT_EQ(HandleIndex(c.handle), c.index);
    EXPECT_EQ(HandleCheckId(c.handle), c.check);
    EXPECT_EQ(HandleKind(c.handle), c.kind);
  }
}

TEST_F(TableFixture, ValidationRejectsInOrder) {
  Make(HANDLE_GRAPH, HANDLE_SLOT_HIGH_WATER);
  const ObjectHandle h = Create();
  ASSERT_EQ(h, 0x08000000);
  EXPECT_NE(FindHandleRecord(&table, h), nullptr);
  // Rejected in turn: zero, -1, a negative value, the wrong kind, an empty slot and a stale check
  // id.
  const ObjectHandle invalid[] = {0, -1, h | static_cast<int>(0x80000000u),
                                  MakeObjectHandle(0, 0, HANDLE_SOUND),   // right slot and id, wrong kind
                                  MakeObjectHandle(1, 0, HANDLE_GRAPH),   // free slot
                                  MakeObjectHandle(0, 1, HANDLE_GRAPH)};  // other check id
  for (ObjectHandle bad : invalid) EXPECT_EQ(FindHandleRecord(&table, bad), nullptr) << std::hex << bad;
  HandleTable movies = {};
  std::vector<HandleRecord*> movieSlots(100);
  InitHandleTable(&movies, HANDLE_MOVIE, movieSlots.data(), 100, HANDLE_SLOT_FIRST_FREE, 0);
  // Index 100 of a 100-slot table lies past the end, while 99 is the last valid slot.
  EXPECT_EQ(CheckHandleSlot(&movies, MakeObjectHandle(100, 0, HANDLE_MOVIE)), -1);  // index past the table
  EXPECT_EQ(CheckHandleSlot(&movies, MakeObjectHandle(99, 0, HANDLE_MOVIE)), 99);
}

TEST_F(TableFixture, CheckIdsWrapAfter2047) {
  Make(HANDLE_LIGHT, HANDLE_SLOT_HIGH_WATER);
  const ObjectHandle first = Create();
  ASSERT_EQ(DeleteHandleRecord(&table, first), 0);
  ObjectHandle h = -1;
  // Slot 0 is freed each time, so 2047 more creations take check ids 1 through 2047 in that slot.
  for (int i = 1; i < 2048; ++i) {
    h = Create();
    ASSERT_EQ(HandleIndex(h), 0);  // slot 0 is reused every time
    EXPECT_EQ(FindHandleRecord(&table, first), nullptr);
    ASSERT_EQ(DeleteHandleRecord(&table, h), 0);
  }
  EXPECT_EQ(HandleCheckId(h), 2047);
  const ObjectHandle again = Create();  // the 2049th creation
  EXPECT_EQ(HandleCheckId(again), 0);
  // Documented aliasing: the stale first handle names the new object.
  EXPECT_EQ(again, first);
  EXPECT_NE(FindHandleRecord(&table, first), nullptr);
}

TEST_F(TableFixture, HighWaterIndex) {
  Make(HANDLE_LIGHT, HANDLE_SLOT_HIGH_WATER);
  ObjectHandle h[5];
  for (auto& x : h) x = Create();
  // highWater is one past the highest slot ever filled and does not drop when slots below it are
  // freed.
  EXPECT_EQ(table.highWater, 5);
  DeleteHandleRecord(&table, h[2]);
  DeleteHandleRecord(&table, h[3]);
  EXPECT_EQ(table.highWater, 5);
  EXPECT_EQ(HandleIndex(Create()), 5);  // high-water slot, not the holes
  DeleteHandleRecord(&table, table.slots[5]->handle);
  DeleteHandleRecord(&table, h[4]);  // the top: drops past the free slots below
  // Deleting slot 5 lowers highWater to 5; deleting 4 then lowers it past the free slots 3 and 2,
  // down to 2.
  EXPECT_EQ(table.highWater, 2);
  DeleteHandleRecord(&table, h[0]);
  DeleteHandleRecord(&table, h[1]);
  EXPECT_EQ(table.highWater, 0);
  EXPECT_EQ(table.usedCount, 0);
  EXPECT_EQ(HandleIndex(Create()), 0);
}

TEST_F(TableFixture, FullHighWaterTableTakesTheLowestFreeSlot) {
  Make(HANDLE_LIGHT, HANDLE_SLOT_HIGH_WATER);
  for (int i = 0; i < 4096; ++i) ASSERT_GE(Create(), 0);
  int full = 0;
  // Out of 4096 slots the call returns -1 and sets full to 1.
  EXPECT_EQ(CreateHandleRecord(&table, sizeof(TestRecord), nullptr, &full), -1);
  EXPECT_EQ(full, 1);
  DeleteHandleRecord(&table, table.slots[7]->handle);
  DeleteHandleRecord(&table, table.slots[3]->handle);
  DeleteHandleRecord(&table, table.slots[0]->handle);
  EXPECT_EQ(table.highWater, 4096);
  // With highWater at the table size, creation falls back to scanning for the lowest free slot: 0,
  // then 3, then 7.
  EXPECT_EQ(HandleIndex(Create()), 0);  // the lowest slot there is
  EXPECT_EQ(HandleIndex(Create()), 3);
  EXPECT_EQ(HandleIndex(Create()), 7);
}

TEST_F(TableFixture, FontTableHoldsForty) {
  Make(HANDLE_FONT, HANDLE_SLOT_FIRST_FREE);
  // First-free allocation fills 0 to 39 in order and reuses the lowest gap after a delete.
  for (int i = 0; i < 40; ++i) ASSERT_EQ(HandleIndex(Create()), i);
  EXPECT_EQ(Create(), -1);
  DeleteHandleRecord(&table, table.slots[12]->handle);
  EXPECT_EQ(HandleIndex(Create()), 12);
}

TEST_F(TableFixture, NetworkConnectionsNeverTakeTheListenerSlot) {
  // The scan limit keeps ChooseHandleSlot below kNetworkListenSlot, so once those slots fill it
  // returns -1 even though the listener slot is free.
  Make(HANDLE_NETWORK, HANDLE_SLOT_FIRST_FREE, kNetworkListenSlot);
  for (int i = 0; i < kNetworkListenSlot; ++i) ASSERT_GE(Create(), 0);
  EXPECT_EQ(ChooseHandleSlot(&table), -1);
  // The listening record is placed by its owner and is still a valid handle.
  TestRecord listener = {};
  const ObjectHandle h = AttachHandleRecordAs(&table, MakeObjectHandle(kNetworkListenSlot, 9, HANDLE_NETWORK),
                                              &listener.header);
  EXPECT_EQ(FindHandleRecord(&table, h), &listener.header);
  // The listener lives on the stack, so it is detached before TearDown would delete it.
  DetachHandleSlot(&table, kNetworkListenSlot);
}

TEST_F(TableFixture, RecreationUnderAKnownHandle) {
  Make(HANDLE_SOUND, HANDLE_SLOT_HIGH_WATER);
  const ObjectHandle a = Create();
  TestRecord* again = new TestRecord{};
  const ObjectHandle known = MakeObjectHandle(10, 77, HANDLE_SOUND);
  EXPECT_EQ(AttachHandleRecordAs(&table, known, &again->header), known);
  // Attaching at index 10 raises highWater to 11 so later creations never land under a live slot.
  EXPECT_EQ(table.highWater, 11);  // never below a live slot
  EXPECT_EQ(HandleIndex(Create()), 11);  // not slot 1..9 below it
  // Slot 0 already holds a's record, so attaching under a fails.
  EXPECT_EQ(AttachHandleRecordAs(&table, a, &again->header), -1);  // slot in use
  // The record came from new, so it is detached here and freed by the test itself.
  DetachHandleSlot(&table, 10);
  delete again;
}

// DeleteAllHandles passes only a handle to the deleter, so the table and the log of calls live in
// globals.
std::vector<ObjectHandle> g_deleted;
HandleTable* g_table = nullptr;
int RecordDeleter(ObjectHandle h) {
  g_deleted.push_back(h);
  return DeleteHandleRecord(g_table, h);
}

TEST_F(TableFixture, DeleteAllRebuildsHandles) {
  Make(HANDLE_MOVIE, HANDLE_SLOT_FIRST_FREE);
  const ObjectHandle a = Create(), b = Create();
  g_table = &table;
  g_deleted.clear();
  DeleteAllHandles(&table, RecordDeleter);
  // The deleter is called once per live record, in slot order.
  EXPECT_EQ(g_deleted, (std::vector<ObjectHandle>{a, b}));
  EXPECT_EQ(table.usedCount, 0);
}

}  // namespace
