// A growable byte ring (network connections, soft sounds) and the node of the
// engine's doubly linked lists with head and tail sentinels.
#pragma once

// Zero-filled means empty and without storage. Writers copy at end (wrapping
// at size) and then add to end and used; readers take from start.
struct RingBuffer {
  unsigned char* data;
  int start;
  int end;
  int used;
  int size;
};

RingBuffer* NormalizeRingBuffer(RingBuffer* ring);
// Room for n more bytes; -1 when memory runs out (the stored bytes stay).
int ReserveRingBuffer(RingBuffer* ring, int n);
// Copies n bytes out, consuming them unless peek; -1 when fewer are stored.
int ReadRingBuffer(RingBuffer* ring, void* dst, int n, int peek);
int FreeRingBuffer(RingBuffer* ring);

// Nodes live inside their element records; the list functions never allocate.
struct ListNode {
  int key;  // -1 in the sentinels
  void* data;
  ListNode* prev;
  ListNode* next;
};

int InitList(ListNode* head, ListNode* tail);
int InsertListNode(ListNode* after, ListNode* node, int key, void* data);
// Links the neighbours to each other; the node keeps its own links.
int UnlinkListNode(ListNode* node);
