/*
 * Tests the ring buffer's growth, reads and peeks, and the sentinel list helpers. The tests set
 * start, end, used and size by hand and fill the ring through a local writer, so each wrap
 * position is known. Growth must keep the stored bytes and unwrap them so they begin at 0. A
 * refused growth must leave the ring as it was.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "tarvo/core/ring_buffer.h"

namespace {

// Appends bytes the way a producer would, moving end back to 0 when it reaches size; there is no
// bounds check, so the caller keeps used plus n within size.
void Write(RingBuffer* ring, const char* bytes, int n) {
  for (int i = 0; i < n; ++i) {
    if (ring->end == ring->size) ring->end = 0;
    ring->data[ring->end++] = static_cast<unsigned char>(bytes[i]);
  }
  ring->used += n;
}

TEST(RingBuffer, GrowthSizesAndUnwrapping) {
  RingBuffer ring = {};
  ASSERT_EQ(ReserveRingBuffer(&ring, 10), 0);
  // Reserving 10 bytes in an empty ring gives 1010 bytes of storage.
  EXPECT_EQ(ring.size, 1010);
  FreeRingBuffer(&ring);

  // A full ring of 100 bytes that wraps at position 60.
  ASSERT_EQ(ReserveRingBuffer(&ring, 100), 0);
  // A size smaller than the storage lets the ring wrap inside it.
  ring.size = 100;  // use only the first 100 bytes of the storage
  ring.start = ring.end = 60;
  char bytes[100];
  for (int i = 0; i < 100; ++i) bytes[i] = static_cast<char>(i);
  // Starting at 60, bytes 0-39 land at positions 60-99 and bytes 40-99 land at positions 0-59, so
  // the ring is full and wrapped.
  Write(&ring, bytes, 100);
  ASSERT_EQ(ReserveRingBuffer(&ring, 1), 0);
  // After growing, the bytes sit in order from position 0, so start is 0 and end equals used.
  EXPECT_EQ(ring.size, 1151);
  EXPECT_EQ(ring.start, 0);
  EXPECT_EQ(ring.end, 100);
  EXPECT_EQ(std::memcmp(ring.data, bytes, 100), 0);
  FreeRingBuffer(&ring);
  EXPECT_EQ(ring.data, nullptr);
}

TEST(RingBuffer, ReadPeekAndWrap) {
  RingBuffer ring = {};
  ASSERT_EQ(ReserveRingBuffer(&ring, 10), 0);
  ring.size = 8;
  ring.start = ring.end = 6;
  Write(&ring, "abcde", 5);
  char out[8] = {};
  // Asking for 6 of the 5 stored bytes, or for a negative count, is refused with -1.
  EXPECT_EQ(ReadRingBuffer(&ring, out, 6, 0), -1);
  EXPECT_EQ(ReadRingBuffer(&ring, out, -1, 0), -1);
  // A last argument of 1 peeks: the bytes are copied, but start and used stay the same.
  ASSERT_EQ(ReadRingBuffer(&ring, out, 4, 1), 0);
  EXPECT_EQ(std::memcmp(out, "abcd", 4), 0);
  EXPECT_EQ(ring.start, 6);
  EXPECT_EQ(ring.used, 5);
  // From start 6 in a ring of 8, a and b come from positions 6 and 7, then c and d from 0 and 1,
  // which leaves start at 2.
  ASSERT_EQ(ReadRingBuffer(&ring, out, 4, 0), 0);  // wraps
  EXPECT_EQ(std::memcmp(out, "abcd", 4), 0);
  EXPECT_EQ(ring.start, 2);
  ASSERT_EQ(ReadRingBuffer(&ring, out, 1, 0), 0);
  EXPECT_EQ(out[0], 'e');
  EXPECT_EQ(ring.used, 0);
  FreeRingBuffer(&ring);
}

TEST(RingBuffer, HugeGrowthIsRefusedAndKeepsTheBytes) {
  RingBuffer ring = {};
  ASSERT_EQ(ReserveRingBuffer(&ring, 4), 0);
  Write(&ring, "wxyz", 4);
  unsigned char* before = ring.data;
  const int size = ring.size;
  EXPECT_EQ(ReserveRingBuffer(&ring, INT_MAX - 2), -1);  // would wrap in 32 bits
  // The refusal keeps the same storage, size and used count, and the four bytes can still be read.
  EXPECT_EQ(ring.data, before);
  EXPECT_EQ(ring.size, size);
  EXPECT_EQ(ring.used, 4);
  char out[4];
  ASSERT_EQ(ReadRingBuffer(&ring, out, 4, 0), 0);
  EXPECT_EQ(std::memcmp(out, "wxyz", 4), 0);
  FreeRingBuffer(&ring);
}

TEST(List, InsertAndUnlinkWithSentinels) {
  ListNode head, tail, a, b;
  InitList(&head, &tail);
  // InitList gives the head key -1 and links head and tail directly to each other.
  EXPECT_EQ(head.key, -1);
  EXPECT_EQ(head.next, &tail);
  EXPECT_EQ(tail.prev, &head);
  int payload = 5;
  // Each insert places the new node right after the given node.
  InsertListNode(&head, &a, 1, &payload);
  InsertListNode(&a, &b, 2, nullptr);
  EXPECT_EQ(head.next, &a);
  EXPECT_EQ(a.next, &b);
  EXPECT_EQ(b.next, &tail);
  EXPECT_EQ(tail.prev, &b);
  EXPECT_EQ(a.data, &payload);
  UnlinkListNode(&a);
  EXPECT_EQ(head.next, &b);
  EXPECT_EQ(b.prev, &head);
  EXPECT_EQ(a.prev, &head);  // the node keeps its own links
  EXPECT_EQ(a.next, &b);
}

}  // namespace
