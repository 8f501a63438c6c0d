// The rules every kind of handle table follows.
#include "tarvo/core/handles.h"

#include "tarvo/core/memory.h"

// A scanLimit outside 1..size-1 falls back to size. For example, the network table has size 8193
// and scanLimit 8192, so first-free searches never hand out slot 8192. Every slot in the caller's
// array is cleared here.
void InitHandleTable(HandleTable* table, int kind, HandleRecord** slots, int size, int rule, int scanLimit) {
  table->kind = kind;
  table->size = size;
  table->rule = rule;
  table->scanLimit = scanLimit > 0 && scanLimit < size ? scanLimit : size;
  table->slots = slots;
  table->usedCount = 0;
  table->highWater = 0;
  table->nextCheckId = 0;
  for (int i = 0; i < size; ++i) slots[i] = nullptr;
}

int CheckHandleSlot(const HandleTable* table, ObjectHandle handle) {
  if (handle < 0) return -1;
  if (HandleKind(handle) != table->kind) return -1;
  const int index = HandleIndex(handle);
  // The index comes from the low 16 bits, so it can be as high as 65535 and must be checked
  // against this table's size.
  if (index >= table->size) return -1;
  return index;
}

HandleRecord* FindHandleRecord(const HandleTable* table, ObjectHandle handle) {
  const int index = CheckHandleSlot(table, handle);
  if (index < 0) return nullptr;
  HandleRecord* record = table->slots[index];
  if (record == nullptr) return nullptr;
  // A handle whose slot has since been reused carries an older check id and is rejected here.
  if (record->checkId != HandleCheckId(handle)) return nullptr;
  return record;
}

int ChooseHandleSlot(const HandleTable* table) {
  // Take the high-water slot even when lower slots are free. With size 100 and highWater 5, the
  // answer is 5. Only once highWater reaches size does the search go back to slot 0 for the first
  // gap.
  if (table->rule == HANDLE_SLOT_HIGH_WATER) {
    if (table->usedCount >= table->size) return -1;
    if (table->highWater < table->size) return table->highWater;
    for (int i = 0; i < table->size; ++i)
      if (table->slots[i] == nullptr) return i;
    return -1;
  }
  // First-free tables never look at or beyond scanLimit.
  for (int i = 0; i < table->scanLimit; ++i)
    if (table->slots[i] == nullptr) return i;
  return -1;
}

namespace {

ObjectHandle Attach(HandleTable* table, int slot, int checkId, HandleRecord* record) {
  record->checkId = checkId;
  record->handle = MakeObjectHandle(slot, checkId, table->kind);
  table->slots[slot] = record;
  table->usedCount += 1;
  // Never below a live slot, also when a known handle brings a higher one.
  if (slot >= table->highWater) table->highWater = slot + 1;
  return record->handle;
}

}  // namespace

ObjectHandle AttachHandleRecord(HandleTable* table, int slot, HandleRecord* record) {
  const int checkId = table->nextCheckId;
  // The check id counter is shared by every slot of the table and wraps from 2047 back to 0.
  table->nextCheckId = checkId >= kHandleCheckMask ? 0 : checkId + 1;
  return Attach(table, slot, checkId, record);
}

// This fails with -1 when the handle's slot is taken. The handle's own check id is reused and
// nextCheckId is left as it is.
ObjectHandle AttachHandleRecordAs(HandleTable* table, ObjectHandle handle, HandleRecord* record) {
  const int slot = CheckHandleSlot(table, handle);
  if (slot < 0 || table->slots[slot] != nullptr) return -1;
  return Attach(table, slot, HandleCheckId(handle), record);
}

ObjectHandle CreateHandleRecord(HandleTable* table, int recordSize, HandleRecord** recordOut, int* tableFull) {
  // This is cleared first so that a -1 with *tableFull still 0 means the allocation failed.
  if (tableFull != nullptr) *tableFull = 0;
  const int slot = ChooseHandleSlot(table);
  if (slot < 0) {
    if (tableFull != nullptr) *tableFull = 1;
    return -1;
  }
  auto* record = static_cast<HandleRecord*>(TV_ALLOC_CLEARED(recordSize));
  if (record == nullptr) return -1;
  const ObjectHandle handle = AttachHandleRecord(table, slot, record);
  if (recordOut != nullptr) *recordOut = record;
  return handle;
}

int DetachHandleSlot(HandleTable* table, int slot) {
  if (slot < 0 || slot >= table->size || table->slots[slot] == nullptr) return -1;
  table->slots[slot] = nullptr;
  table->usedCount -= 1;
  // When the last record goes, both counters reset.
  if (table->usedCount <= 0) {
    table->usedCount = 0;
    table->highWater = 0;
  } else if (slot == table->highWater - 1) {
    int top = slot;
    while (top > 0 && table->slots[top - 1] == nullptr) --top;
    table->highWater = top;
  }
  return 0;
}

int DeleteHandleRecord(HandleTable* table, ObjectHandle handle) {
  HandleRecord* record = FindHandleRecord(table, handle);
  if (record == nullptr) return -1;
  DetachHandleSlot(table, HandleIndex(handle));
  FreeMemory(record);
  return 0;
}

// Each handle is rebuilt from the slot, the record's check id and the table kind, so
// FindHandleRecord inside the deleter accepts it.
int DeleteAllHandles(HandleTable* table, int (*deleter)(ObjectHandle)) {
  for (int i = 0; i < table->size; ++i) {
    HandleRecord* record = table->slots[i];
    if (record != nullptr) deleter(MakeObjectHandle(i, record->checkId, table->kind));
  }
  return 0;
}
