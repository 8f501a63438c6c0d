// Object handles: every object handed to a caller is named by an int that
// carries its kind, its slot in the kind's table and a check id that tells a
// live handle from a stale one whose slot has been reused.
//
//   bits 0-15 slot index, 16-26 check id (0-2047), 27-30 kind, 31 always 0.
#pragma once

using ObjectHandle = int;

enum HandleType {
  HANDLE_GRAPH = 1,
  HANDLE_SOUND = 2,
  HANDLE_MOVIE = 3,
  HANDLE_FONT = 4,
  HANDLE_MASK = 5,
  HANDLE_NETWORK = 6,
  HANDLE_KEY_INPUT = 7,
  HANDLE_MIDI = 8,
  HANDLE_LIGHT = 9,
  HANDLE_MODEL = 10,
  HANDLE_SOFT_IMAGE = 11,
  HANDLE_SHADER = 12,
  HANDLE_SOFT_SOUND = 13,
  HANDLE_VERTEX_BUFFER = 14,
  HANDLE_INDEX_BUFFER = 15,
};

constexpr int kHandleIndexMask = 0xFFFF;
constexpr int kHandleCheckMask = 0x7FF;  // check ids wrap after 2047
constexpr int kHandleCheckShift = 16;
constexpr int kHandleKindShift = 27;

// Table sizes per kind (index = kind). Models grow: this is their hard limit.
constexpr int kHandleTableSize[16] = {0,   32768, 32768, 100,  40,   512,  8193,  256,
                                      256, 4096,  65536, 8192, 4096, 8192, 16384, 16384};
// Network slot 8192 is the listening record; connections use 0-8191.
constexpr int kNetworkListenSlot = 8192;

constexpr ObjectHandle MakeObjectHandle(int index, int checkId, int kind) {
  return index | (checkId << kHandleCheckShift) | (kind << kHandleKindShift);
}
constexpr int HandleIndex(ObjectHandle h) { return h & kHandleIndexMask; }
constexpr int HandleCheckId(ObjectHandle h) { return (h >> kHandleCheckShift) & kHandleCheckMask; }
constexpr int HandleKind(ObjectHandle h) { return (h >> kHandleKindShift) & 0xF; }

// Every record of a pointer table starts with this.
struct HandleRecord {
  ObjectHandle handle;
  int checkId;
};

enum HandleSlotRule {
  HANDLE_SLOT_HIGH_WATER = 0,  // high-water index while below the size, else first free
  HANDLE_SLOT_FIRST_FREE = 1,  // first free slot below scanLimit
};

// One per kind, owned by the kind's subsystem. `slots` is the kind's own
// array of `size` record pointers (null = free).
struct HandleTable {
  int kind;
  int size;       // slots that exist (for models: the current size)
  int rule;       // HandleSlotRule
  int scanLimit;  // first-free kinds search below this (network: 8192)
  HandleRecord** slots;
  int usedCount;
  int highWater;  // one past the highest slot in use
  int nextCheckId;
};

void InitHandleTable(HandleTable* table, int kind, HandleRecord** slots, int size, int rule, int scanLimit);

// Validation tests 1-3 (sign, kind, index below size): the slot index or -1.
int CheckHandleSlot(const HandleTable* table, ObjectHandle handle);
// Full validation: the live record named by the handle, or null.
HandleRecord* FindHandleRecord(const HandleTable* table, ObjectHandle handle);

// The slot a new object takes, or -1 when every slot is in use.
int ChooseHandleSlot(const HandleTable* table);
// Stores the record in the slot with the next check id; the new handle.
ObjectHandle AttachHandleRecord(HandleTable* table, int slot, HandleRecord* record);
// Re-creation under a handle given out earlier: its slot and check id.
ObjectHandle AttachHandleRecordAs(HandleTable* table, ObjectHandle handle, HandleRecord* record);
// Allocates a zero-filled record of recordSize bytes in a new slot. -1 when
// the table is full (*tableFull set) or memory runs out (*tableFull clear).
ObjectHandle CreateHandleRecord(HandleTable* table, int recordSize, HandleRecord** recordOut, int* tableFull);
// Clears the slot and lowers the counters; the caller frees the record.
int DetachHandleSlot(HandleTable* table, int slot);
// Detaches and frees the record of a valid handle; -1 when it is not valid.
int DeleteHandleRecord(HandleTable* table, ObjectHandle handle);
// Passes every live record's handle (rebuilt from slot, check id and kind)
// to the kind's deleter.
int DeleteAllHandles(HandleTable* table, int (*deleter)(ObjectHandle));
