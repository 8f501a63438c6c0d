// Byte rings and sentinel lists.
#include "tarvo/core/ring_buffer.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "tarvo/core/log.h"
#include "tarvo/core/memory.h"
#include "platform/cp932.h"

// A start or end equal to size means the index ran exactly to the end of the array, so it is moved
// to 0. A zero-filled ring has size 0, so both indices stay 0.
RingBuffer* NormalizeRingBuffer(RingBuffer* ring) {
  if (ring->start == ring->size) ring->start = 0;
  if (ring->end == ring->size) ring->end = 0;
  return ring;
}

int ReserveRingBuffer(RingBuffer* ring, int n) {
  NormalizeRingBuffer(ring);
  if (n < 0) n = 0;
  // Nothing is allocated when the free space already holds n more bytes. A negative n counts as 0.
  if (static_cast<std::int64_t>(ring->size) >= static_cast<std::int64_t>(ring->used) + n) return 0;
  // In 64 bits: n can come from a network peer, and a wrapped size would be
  // too small for the writes that follow.
  const std::int64_t wanted = static_cast<std::int64_t>(ring->used) * 3 / 2 + n + 1000;
  // For example, used 2000 and n 500 give 2000*3/2 + 500 + 1000 = 4500 bytes. The sum is checked
  // against INT_MAX before it is allocated.
  unsigned char* storage = nullptr;
  if (wanted <= INT_MAX) storage = static_cast<unsigned char*>(TV_ALLOC(static_cast<int>(wanted)));
  if (storage == nullptr) {
    // The ring keeps what it holds; only the growth fails.
    WriteLogFormat(SJIS("リングバッファの再確保に失敗しました(確保しようとしたサイズ %d byte)"),
                   static_cast<int>(wanted > INT_MAX ? INT_MAX : wanted));
    return -1;
  }
  if (ring->used > 0) {
    // The stored bytes move to the front of the new array, in two pieces when they wrap. With size
    // 10, start 8 and used 5, this copies bytes 8-9 and then bytes 0-2.
    if (ring->start + ring->used > ring->size) {
      const int first = ring->size - ring->start;
      std::memcpy(storage, ring->data + ring->start, first);
      std::memcpy(storage + first, ring->data, ring->used - first);
    } else {
      std::memcpy(storage, ring->data + ring->start, ring->used);
    }
  }
  if (ring->data != nullptr) FreeMemory(ring->data);
  ring->data = storage;
  ring->size = static_cast<int>(wanted);
  // The bytes now begin at 0, so the next write position is simply used.
  ring->start = 0;
  ring->end = ring->used;
  return 0;
}

int ReadRingBuffer(RingBuffer* ring, void* dst, int n, int peek) {
  // This is checked before normalising, so a refused read leaves the ring untouched.
  if (n < 0 || ring->used < n) return -1;
  NormalizeRingBuffer(ring);
  auto* out = static_cast<unsigned char*>(dst);
  if (ring->start + n > ring->size) {
    const int first = ring->size - ring->start;
    std::memcpy(out, ring->data + ring->start, first);
    std::memcpy(out + first, ring->data, n - first);
    if (!peek) {
      ring->used -= n;
      // After a wrapped read the next unread byte lies just past the second piece, at n - first.
      ring->start = n - first;
    }
  } else {
    if (n > 0) std::memcpy(out, ring->data + ring->start, n);
    if (!peek) {
      ring->start += n;
      ring->used -= n;
    }
  }
  return 0;
}

int FreeRingBuffer(RingBuffer* ring) {
  if (ring->data != nullptr) FreeMemory(ring->data);
  // The ring is zeroed back to the empty state without storage, so it can be reserved again.
  std::memset(ring, 0, sizeof(*ring));
  return 0;
}

int InitList(ListNode* head, ListNode* tail) {
  *head = {-1, nullptr, nullptr, tail};
  *tail = {-1, nullptr, head, nullptr};
  return 0;
}

int InsertListNode(ListNode* after, ListNode* node, int key, void* data) {
  node->key = key;
  node->data = data;
  node->prev = after;
  // The node goes between after and its old successor. With the sentinels in place, each real node
  // has both neighbours.
  node->next = after->next;
  if (after->next != nullptr) after->next->prev = node;
  after->next = node;
  return 0;
}

int UnlinkListNode(ListNode* node) {
  if (node->prev != nullptr) node->prev->next = node->next;
  if (node->next != nullptr) node->next->prev = node->prev;
  return 0;
}
