/*
 * Tests the tracked allocator. Each block's MemoryBlockHeader sits just before the pointer handed
 * out and holds the tag, line, id and size. Headers are linked newest-first from g_system.memory,
 * which also keeps the count and total size. The tests check header fields and list links, the
 * bookkeeping through allocate, reallocate and free, zeroed blocks, and refusal of sizes that
 * overflow once the header is added. They also check the traced and dumped log lines, damaged
 * headers found by CheckMemoryGuards, and use of the shared list from several threads.
 */
#include "tarvo/core/memory.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "log_fixture.h"
#include "platform/cp932.h"

namespace {

using MemoryTest = LogDirFixture;

// The header lies directly in front of the user pointer, so subtracting its size reaches it.
MemoryBlockHeader* Header(void* p) {
  return reinterpret_cast<MemoryBlockHeader*>(static_cast<unsigned char*>(p) - sizeof(MemoryBlockHeader));
}

// Builds the line the allocator writes for a block: its size, the same size in kilobytes to three
// decimals, the padded tag, line, id, address as 16 hex digits, and the data text.
std::string BlockLine(void* p, int size, const char* tag, int line, int id, const char* data) {
  char buf[512];
  std::snprintf(buf, sizeof(buf),
                "\tsize:%10d(%10.3fkb)  file:%-26s  line:%-5d  ID:%-5d  addr:%016llx  data:%s\r\n", size,
                size / 1024.0, tag, line, id,
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p)), data);
  return buf;
}

TEST_F(MemoryTest, HeaderRecordsTagLineIdAndSize) {
  void* a = AllocMemory(10, "abcdefghijklmnopqrst", 42);  // 20 characters
  void* b = AllocMemory(3, nullptr, -1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 16, 0u);
  // Of the 20-character tag only the last 15 characters are kept.
  EXPECT_STREQ(Header(a)->tag, "fghijklmnopqrst");
  EXPECT_EQ(Header(a)->line, 42);
  EXPECT_EQ(Header(a)->size, 10);
  EXPECT_STREQ(Header(b)->tag, "");
  // A null tag is stored as empty, and line -1 is stored as 65535.
  EXPECT_EQ(Header(b)->line, 65535);
  // Ids go up by one for each allocation, wrapping at 16 bits.
  EXPECT_EQ(static_cast<std::uint16_t>(Header(a)->id + 1), Header(b)->id);
  EXPECT_EQ(g_system.memory.head, Header(b));
  EXPECT_EQ(Header(b)->next, Header(a));
  FreeMemory(a);
  // Freeing a joins its neighbours, so the block after b points back at b.
  EXPECT_EQ(Header(b)->next->prev, Header(b));
  FreeMemory(b);
  // Freeing null is accepted and does nothing.
  FreeMemory(nullptr);
  EXPECT_EQ(CheckMemoryGuards(), 0);
}

TEST_F(MemoryTest, CountAndTotalFollowEveryOperation) {
  const int count = g_system.memory.count;
  const int total = g_system.memory.totalSize;
  void* a = AllocClearedMemory(100, "t", 1);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(static_cast<char*>(a)[i], 0);
  std::memset(a, 0x5A, 100);
  a = ReallocMemory(a, 5000, "grown", 2);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(g_system.memory.count, count + 1);
  // Against the count taken before the 100-byte block, there is one more block and 5000 more
  // bytes: the grown block replaces the old one in the bookkeeping.
  EXPECT_EQ(g_system.memory.totalSize, total + 5000);
  EXPECT_STREQ(Header(a)->tag, "grown");
  EXPECT_EQ(static_cast<unsigned char*>(a)[99], 0x5A);
  // The bytes added by growing are zero, and the old bytes are kept.
  for (int i = 100; i < 5000; ++i) ASSERT_EQ(static_cast<char*>(a)[i], 0) << i;
  EXPECT_EQ(CheckMemoryGuards(), 0);
  FreeMemory(a);
  EXPECT_EQ(g_system.memory.count, count);
  EXPECT_EQ(g_system.memory.totalSize, total);
}

TEST_F(MemoryTest, ClearedBlocksAreZeroWhereverTheyComeFrom) {
  // A small block handed back dirty and taken again, and one large enough
  // to be a fresh mapping of the system's.
  for (int size : {100, 4 << 20}) {
    void* dirty = AllocMemory(size, "dirty", 1);
    ASSERT_NE(dirty, nullptr);
    std::memset(dirty, 0xA5, static_cast<std::size_t>(size));
    FreeMemory(dirty);
    auto* p = static_cast<unsigned char*>(AllocClearedMemory(size, "clean", 2));
    ASSERT_NE(p, nullptr);
    // The block is zero even though the same size was just freed full of 0xA5.
    EXPECT_EQ(std::count(p, p + size, 0), size) << size;
    EXPECT_EQ(Header(p)->size, size);
    EXPECT_STREQ(Header(p)->tag, "clean");
    EXPECT_EQ(CheckMemoryGuards(), 0);
    FreeMemory(p);
  }
}

TEST_F(MemoryTest, ReallocOfNullAllocates) {
  void* p = ReallocMemory(nullptr, 8, "fresh", 3);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(g_system.memory.head, Header(p));
  EXPECT_EQ(Header(p)->size, 8);
  FreeMemory(p);
}

TEST_F(MemoryTest, SizesTheHeaderCannotBeAddedToAreRefused) {
  const int count = g_system.memory.count;
  // Each of these sizes would overflow an int once the header is added, so null is returned and
  // the count does not change.
  EXPECT_EQ(AllocMemory(-1, "neg", 1), nullptr);
  EXPECT_EQ(AllocMemory(INT_MAX, "max", 1), nullptr);
  EXPECT_EQ(AllocClearedMemory(INT_MAX - 10, "max", 1), nullptr);
  void* p = AllocMemory(4, "keep", 1);
  std::memcpy(p, "abcd", 4);
  // A refused reallocation returns null and leaves the old block and its header as they were.
  EXPECT_EQ(ReallocMemory(p, INT_MAX, "keep", 2), nullptr);
  EXPECT_EQ(std::memcmp(p, "abcd", 4), 0);  // the old block stays valid
  EXPECT_EQ(Header(p)->size, 4);
  FreeMemory(p);
  EXPECT_EQ(g_system.memory.count, count);
}

TEST_F(MemoryTest, EmptyBlockIsTracedByDefault) {
  StartLog();
  void* p = AllocMemory(0, "zero.cpp", 7);
  const int id = Header(p)->id;
  // Even an empty block is traced, with an empty data part.
  EXPECT_EQ(Log(), "T:mem alloc  " + BlockLine(p, 0, "zero.cpp", 7, id, "<> ]"));
  // Restarting the log makes the free line the only thing compared.
  StartLog();
  FreeMemory(p);
  EXPECT_EQ(Log(), "T:mem free  " + BlockLine(p, 0, "zero.cpp", 7, id, "<> ]"));
}

TEST_F(MemoryTest, DumpListsBlocksNewestFirstWithShownBytes) {
  void* a = AllocMemory(4, "a.cpp", 1);
  std::memcpy(a, "AB\x01\xff", 4);
  void* b = AllocMemory(40, "b.cpp", 2);
  std::memset(b, 'q', 40);
  StartLog();
  DumpMemory();
  const std::string log = Log();
  // The data part shows up to 16 bytes as text, with '.' for the two bytes that are not printable,
  // and then the same bytes in hex.
  const std::string lineA = BlockLine(a, 4, "a.cpp", 1, Header(a)->id, "<AB..> [41 42 01 ff]");
  const std::string lineB = BlockLine(
      b, 40, "b.cpp", 2, Header(b)->id,
      "<qqqqqqqqqqqqqqqq> [71 71 71 71 71 71 71 71 71 71 71 71 71 71 71 71]");
  // rfind at position 0 works as a starts-with check; b, the newer block, comes first.
  EXPECT_EQ(log.rfind("T:\r\nT:Alloc memory dump\r\nT:" + lineB + "T:" + lineA, 0), 0u) << log;
  char totals[128];
  std::snprintf(totals, sizeof(totals), "T:\tTotal size:%d(%.3fkb)  Alloc num:%d\r\nT:\r\n",
                g_system.memory.totalSize, g_system.memory.totalSize / 1024.0, g_system.memory.count);
  EXPECT_NE(log.find(totals), std::string::npos) << log;
  // The totals line must be the last thing in the log.
  EXPECT_EQ(log.size() - log.find(totals), std::strlen(totals));
  FreeMemory(a);
  FreeMemory(b);
}

TEST_F(MemoryTest, DamagedHeaderIsReportedAndOperationsGoOn) {
  void* a = AllocMemory(16, "victim", 5);
  void* b = AllocMemory(16, "other", 6);
  std::memset(a, 'v', 16);
  StartLog();
  Header(a)->tag[0] = 'X';  // an overrun from the block in front
  // The damaged block is logged with its changed tag, and the check returns -1.
  EXPECT_EQ(CheckMemoryGuards(), -1);
  EXPECT_EQ(Log(), "T:" + platform::Utf8ToCp932("以下のメモリ確保情報が破損しました") +
                       BlockLine(a, 16, "Xictim", 5, Header(a)->id,
                                 "<vvvvvvvvvvvvvvvv> [76 76 76 76 76 76 76 76 76 76 76 76 76 76 76 76]"));
  FreeMemory(b);
  void* c = AllocMemory(8, "after", 7);
  ASSERT_NE(c, nullptr);
  FreeMemory(c);
  FreeMemory(a);
  // Once the damaged block is freed, no damage is left to report.
  EXPECT_EQ(CheckMemoryGuards(), 0);
}

TEST_F(MemoryTest, DamagedSizeDoesNotShowBytesBeyondTheBlock) {
  void* a = AllocMemory(2, "small", 1);
  std::memcpy(a, "hi", 2);
  StartLog();
  Header(a)->size = 1000;
  EXPECT_EQ(CheckMemoryGuards(), -1);
  // The bytes shown stay within the two bytes the block really holds, despite the size of 1000.
  EXPECT_NE(Log().find("data:<hi> [68 69]\r\n"), std::string::npos) << Log();
  // The real size is put back before freeing so that the total size stays right.
  Header(a)->size = 2;
  FreeMemory(a);
}

TEST_F(MemoryTest, ThreadsShareTheListSafely) {
  const int count = g_system.memory.count;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      std::vector<void*> blocks;
      for (int i = 0; i < 2000; ++i) {
        // Every third allocation (i % 3 == 0) is freed at once, 667 in all; the other 1333 are
        // freed after the loop.
        blocks.push_back(AllocMemory(1 + i % 64, "thread", i));
        if (i % 3 == 0) {
          FreeMemory(blocks.back());
          blocks.pop_back();
        }
      }
      for (void* p : blocks) FreeMemory(p);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(g_system.memory.count, count);
  EXPECT_EQ(CheckMemoryGuards(), 0);
}

}  // namespace
