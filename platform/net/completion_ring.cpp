// The completion ring behind net/completion_ring.h: set up with the raw
// system calls (no library), one submission per watch or unwatch, and
// completions read straight from the shared memory.
#include "net/completion_ring.h"

#include <linux/io_uring.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace platform::net::ring {
namespace {

constexpr unsigned kSubmissionEntries = 64;
constexpr unsigned kCompletionEntries = 4096;
// Submissions that end a watch complete with this tag, which no watch has.
constexpr std::uint64_t kUnwatchTag = ~std::uint64_t{0};

struct Ring {
  int fd = -1;
  unsigned* sqHead = nullptr;
  unsigned* sqTail = nullptr;
  unsigned sqMask = 0;
  unsigned sqEntries = 0;
  unsigned* sqFlags = nullptr;
  unsigned* sqArray = nullptr;
  io_uring_sqe* sqes = nullptr;
  unsigned* cqHead = nullptr;
  unsigned* cqTail = nullptr;
  unsigned cqMask = 0;
  io_uring_cqe* cqes = nullptr;
};

int Enter(int fd, unsigned submit, unsigned flags) {
  for (;;) {
    const long r = ::syscall(__NR_io_uring_enter, fd, submit, 0u, flags, nullptr, 0);
    if (r >= 0 || errno != EINTR) return static_cast<int>(r);
  }
}

Ring* Open() {
  io_uring_params p;
  std::memset(&p, 0, sizeof p);
  p.flags = IORING_SETUP_CQSIZE | IORING_SETUP_CLAMP;
  p.cq_entries = kCompletionEntries;
  const long fd = ::syscall(__NR_io_uring_setup, kSubmissionEntries, &p);
  if (fd < 0) return nullptr;
  const int ringFd = static_cast<int>(fd);
  std::size_t sqSize = p.sq_off.array + p.sq_entries * sizeof(unsigned);
  std::size_t cqSize = p.cq_off.cqes + p.cq_entries * sizeof(io_uring_cqe);
  const bool single = (p.features & IORING_FEAT_SINGLE_MMAP) != 0;
  if (single) sqSize = cqSize = sqSize > cqSize ? sqSize : cqSize;
  void* sq = ::mmap(nullptr, sqSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, ringFd,
                    IORING_OFF_SQ_RING);
  if (sq == MAP_FAILED) {
    ::close(ringFd);
    return nullptr;
  }
  void* cq = sq;
  if (!single) {
    cq = ::mmap(nullptr, cqSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, ringFd,
                IORING_OFF_CQ_RING);
    if (cq == MAP_FAILED) {
      ::munmap(sq, sqSize);
      ::close(ringFd);
      return nullptr;
    }
  }
  void* sqes = ::mmap(nullptr, p.sq_entries * sizeof(io_uring_sqe), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_POPULATE, ringFd, IORING_OFF_SQES);
  if (sqes == MAP_FAILED) {
    if (!single) ::munmap(cq, cqSize);
    ::munmap(sq, sqSize);
    ::close(ringFd);
    return nullptr;
  }
  // Lives as long as the process, like the sockets it watches.
  auto* r = new Ring;
  auto* sqBytes = static_cast<unsigned char*>(sq);
  auto* cqBytes = static_cast<unsigned char*>(cq);
  r->fd = ringFd;
  r->sqHead = reinterpret_cast<unsigned*>(sqBytes + p.sq_off.head);
  r->sqTail = reinterpret_cast<unsigned*>(sqBytes + p.sq_off.tail);
  r->sqMask = *reinterpret_cast<unsigned*>(sqBytes + p.sq_off.ring_mask);
  r->sqEntries = *reinterpret_cast<unsigned*>(sqBytes + p.sq_off.ring_entries);
  r->sqFlags = reinterpret_cast<unsigned*>(sqBytes + p.sq_off.flags);
  r->sqArray = reinterpret_cast<unsigned*>(sqBytes + p.sq_off.array);
  r->sqes = static_cast<io_uring_sqe*>(sqes);
  r->cqHead = reinterpret_cast<unsigned*>(cqBytes + p.cq_off.head);
  r->cqTail = reinterpret_cast<unsigned*>(cqBytes + p.cq_off.tail);
  r->cqMask = *reinterpret_cast<unsigned*>(cqBytes + p.cq_off.ring_mask);
  r->cqes = reinterpret_cast<io_uring_cqe*>(cqBytes + p.cq_off.cqes);
  return r;
}

// The ring once made (Waiting looks without making it).
std::atomic<Ring*> g_ring{nullptr};

Ring* TheRing() {
  static Ring* ring = [] {
    Ring* made = Open();
    g_ring.store(made);
    return made;
  }();
  return ring;
}

std::atomic<bool> g_refused{false};

// Queues one entry and hands it to the kernel; false when it was refused.
bool Submit(const io_uring_sqe& entry) {
  Ring* r = TheRing();
  if (r == nullptr) return false;
  const unsigned tail = *r->sqTail;
  const unsigned head = __atomic_load_n(r->sqHead, __ATOMIC_ACQUIRE);
  if (tail - head >= r->sqEntries) return false;
  const unsigned index = tail & r->sqMask;
  r->sqes[index] = entry;
  r->sqArray[index] = index;
  __atomic_store_n(r->sqTail, tail + 1, __ATOMIC_RELEASE);
  int n = Enter(r->fd, 1, 0);
  if (n < 0 && errno == EBUSY) {
    // Completions wait in the kernel's overflow list: the caller takes them
    // on its next look; one more try after flushing them into the ring.
    Enter(r->fd, 0, IORING_ENTER_GETEVENTS);
    n = Enter(r->fd, 1, 0);
  }
  if (n == 1) return true;
  // Not taken: withdraw it so that the queue stays empty.
  __atomic_store_n(r->sqTail, tail, __ATOMIC_RELEASE);
  return false;
}

// Whether completions wait past `head`: in the ring, or in the kernel's
// overflow list for want of room in it.
bool CompletionsWait(Ring* r, unsigned head) {
  return head != __atomic_load_n(r->cqTail, __ATOMIC_ACQUIRE) ||
         (__atomic_load_n(r->sqFlags, __ATOMIC_ACQUIRE) & IORING_SQ_CQ_OVERFLOW) != 0;
}

}  // namespace

bool Available() { return !g_refused.load() && TheRing() != nullptr; }

void Refuse(bool refuse) { g_refused.store(refuse); }

bool Watch(int fd, std::uint64_t tag) {
  if (g_refused.load()) return false;
  io_uring_sqe e;
  std::memset(&e, 0, sizeof e);
  e.opcode = IORING_OP_POLL_ADD;
  e.fd = fd;
  e.len = IORING_POLL_ADD_MULTI;
  e.poll32_events = POLLIN | POLLOUT | POLLRDHUP | POLLERR | POLLHUP;
  e.user_data = tag;
  return Submit(e);
}

void Unwatch(std::uint64_t tag) {
  io_uring_sqe e;
  std::memset(&e, 0, sizeof e);
  e.opcode = IORING_OP_POLL_REMOVE;
  e.fd = -1;
  e.addr = tag;
  e.user_data = kUnwatchTag;
  Submit(e);
}

bool Waiting() {
  Ring* r = g_ring.load();
  return r != nullptr && CompletionsWait(r, __atomic_load_n(r->cqHead, __ATOMIC_ACQUIRE));
}

int Take(Completion* out, int capacity) {
  Ring* r = TheRing();
  if (r == nullptr || capacity <= 0) return 0;
  int n = 0;
  for (int pass = 0; pass < 2 && n < capacity; ++pass) {
    unsigned head = *r->cqHead;
    if (!CompletionsWait(r, head)) break;  // nothing arrived
    const unsigned tail = __atomic_load_n(r->cqTail, __ATOMIC_ACQUIRE);
    while (head != tail && n < capacity) {
      const io_uring_cqe& c = r->cqes[head & r->cqMask];
      ++head;
      if (c.user_data == kUnwatchTag) continue;
      Completion& o = out[n++];
      o.tag = c.user_data;
      o.failed = c.res < 0;
      o.ended = (c.flags & IORING_CQE_F_MORE) == 0;
      o.events = 0;
      if (c.res > 0) {
        const unsigned mask = static_cast<unsigned>(c.res);
        if (mask & POLLIN) o.events |= kReadable;
        if (mask & POLLOUT) o.events |= kWritable;
        if (mask & (POLLRDHUP | POLLHUP | POLLERR)) o.events |= kHangup;
      }
    }
    __atomic_store_n(r->cqHead, head, __ATOMIC_RELEASE);
    // Completions that found the ring full wait in the kernel until asked for.
    if (head == tail && (__atomic_load_n(r->sqFlags, __ATOMIC_ACQUIRE) & IORING_SQ_CQ_OVERFLOW) != 0) {
      Enter(r->fd, 0, IORING_ENTER_GETEVENTS);
      continue;
    }
    break;
  }
  return n;
}

}  // namespace platform::net::ring
