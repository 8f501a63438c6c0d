// WinSock over POSIX sockets: the Windows-shaped functions, the error word of
// each thread, start-up counting, name lookups into per-thread records and the
// asynchronous selection that the message pump drives.
#include "platform/winsock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/async_select.h"
#include "net/completion_ring.h"
#include "net/posix_socket.h"
#include "platform/testing.h"
#include "platform/win32.h"

namespace posix = platform::net::posix;
namespace ring = platform::net::ring;

namespace {

thread_local int t_lastError = 0;
std::atomic<int> g_startups{0};
constexpr long kDescriptorsWanted = 16384;

int Fail(int error) {
  t_lastError = error;
  return SOCKET_ERROR;
}

// The descriptor of a socket handle, or -1 (and WSAENOTSOCK) for none.
int Fd(SOCKET s) {
  if (s == INVALID_SOCKET || s > static_cast<SOCKET>(INT_MAX)) {
    t_lastError = WSAENOTSOCK;
    return -1;
  }
  return static_cast<int>(s);
}

// One socket under asynchronous selection, with the events that may be
// posted again (each is re-enabled by the call that consumes it).
struct Registration {
  HWND window = nullptr;
  UINT message = 0;
  LONG events = 0;
  bool readArmed = true;
  bool acceptArmed = true;
  bool writeArmed = true;
  bool closeArmed = true;
  bool seenConnected = false;  // a stream socket that had a peer
  bool listening = false;
  bool datagram = false;
  // After a recv with MSG_PEEK: the bytes it left waiting. FD_READ comes
  // again only when more arrive, so a reader that peeks at an incomplete
  // header is not woken without end by bytes it has already seen.
  int peekedBytes = -1;
  // Watched sockets: a standing poll in the completion ring reports each
  // wake-up, so their events need no system call. Tag 0: polled instead.
  std::uint64_t tag = 0;
  bool peekHold = false;       // a peek saw the bytes; FD_READ waits for new ones
  bool acceptWaiting = false;  // a connection may wait (listening sockets)
  bool writeSeen = false;      // writable since the last send that would block
  bool hangup = false;         // the peer's end or a failure was reported
  // An accept failed (out of descriptors, say) with the connection still
  // waiting: FD_ACCEPT comes again only in a later pump pass, as a level
  // report would once the loop returned, so that a pump whose accepts keep
  // failing ends its loop instead of being handed the same event without end.
  bool acceptHeld = false;
  std::uint64_t acceptHeldPass = 0;
  bool inPolled = false;  // listed in SelectState::polled
};

// Bytes read from a watched stream socket ahead of the program's recv: one
// read takes all that waits (a message and its length word together), and
// an empty socket is known without asking the kernel again.
struct ReadAhead {
  std::unique_ptr<unsigned char[]> bytes;
  int capacity = 0;
  int start = 0;  // the unread bytes are [start, end)
  int end = 0;
  bool grow = false;    // the last read filled all the room: more room next time
  bool drained = true;  // the kernel held no more at the last read, nothing arrived since
  bool eof = false;     // a read met the end of the stream
  int error = 0;        // a failure met after bytes were returned, for the next call
  int Held() const { return end - start; }
};

constexpr int kReadAheadFirst = 16 * 1024;
constexpr int kReadAheadMost = 1024 * 1024;

struct SelectState {
  std::mutex mutex;
  std::map<int, Registration> sockets;
  // Non-blocking connects under way (registered or not).
  std::map<int, bool> connecting;
  std::map<int, ReadAhead> streams;
  // Sockets accept returned: they had a peer, even one that has already
  // reset, which the peer-address check can no longer tell.
  std::set<int> accepted;
  // A socket's pending error (SO_ERROR, as a WSA code) that a poll took
  // from the kernel, where reading it clears it: the program's getsockopt
  // still gets it, once, as it would had nobody looked.
  std::map<int, int> takenErrors;
  std::uint32_t nextTag = 1;
  // The pump looks at the registrations only after something that could
  // make an event due (a completion, a read, a send, a new selection), or
  // while some socket is polled.
  // Set under the lock; read without it by the pump's first look.
  std::atomic<bool> changed{true};
  std::atomic<bool> anyPolled{false};
  // The sockets the next look takes: those something happened to since the
  // last one. The others cannot have an event due, or wait in `polled`.
  std::vector<int> due;
  // The sockets without a watch that could have an event posted: the full
  // poll at the start of a pass looks at them all (see async_select.h).
  std::vector<int> polled;
  // A pump loop ended since the last full poll.
  std::atomic<bool> passEnded{true};
  // Pump calls since the last full poll.
  std::atomic<std::size_t> pumpsSinceFull{0};
  // When the last full poll ended and how long it took.
  std::chrono::steady_clock::time_point lastFullEnd{};
  std::chrono::steady_clock::duration lastFullLength{};
};

SelectState& Select() {
  static SelectState* state = new SelectState;  // lives as long as the process
  return *state;
}
std::atomic<int> g_registered{0};
std::atomic<int> g_streams{0};
// Pump loops ended (a PeekMessageA that found nothing to take).
std::atomic<std::uint64_t> g_pumpPasses{0};
// What the pumps cost: their looks at the selection (while a socket is
// registered) and the sockets they asked poll() about.
std::atomic<std::uint64_t> g_pumpLooks{0};
std::atomic<std::uint64_t> g_socketsPolled{0};

// Something happened to fd that may make one of its events due.
void MarkLocked(int fd) {
  SelectState& s = Select();
  s.changed = true;
  // Many calls between two passes: keep each socket once, and only those
  // under selection (the others can have no event), so that the list stays
  // within twice their number and closing many sockets is not quadratic.
  if (s.due.size() > 2 * s.sockets.size() + 64) {
    std::sort(s.due.begin(), s.due.end());
    s.due.erase(std::unique(s.due.begin(), s.due.end()), s.due.end());
    std::erase_if(s.due, [&](int d) { return s.sockets.count(d) == 0; });
  }
  s.due.push_back(fd);  // after the pruning: it may be being selected now
}

void UpdateRegisteredCount() {
  g_registered.store(static_cast<int>(Select().sockets.size()), std::memory_order_release);
  g_streams.store(static_cast<int>(Select().streams.size()), std::memory_order_release);
}

template <typename F>
void WithRegistration(int fd, F f) {
  if (g_registered.load(std::memory_order_acquire) == 0) return;
  std::lock_guard lock(Select().mutex);
  auto it = Select().sockets.find(fd);
  if (it != Select().sockets.end()) {
    MarkLocked(fd);
    f(it->second);
  }
}

// Starts the standing poll of a registered socket; false when there is none
// (the socket is then polled by the pump).
bool WatchLocked(int fd, Registration& r) {
  r.tag = 0;
  if (!ring::Available()) return false;
  const std::uint64_t tag = (static_cast<std::uint64_t>(Select().nextTag++) << 32) |
                            static_cast<std::uint32_t>(fd);
  if (Select().nextTag == 0) Select().nextTag = 1;
  if (!ring::Watch(fd, tag)) return false;
  r.tag = tag;
  return true;
}

void UnwatchLocked(Registration& r) {
  if (r.tag != 0) ring::Unwatch(r.tag);
  r.tag = 0;
}

// Reads the completions that arrived into the registrations they belong to.
void TakeCompletionsLocked() {
  if (g_registered.load(std::memory_order_acquire) == 0) return;
  ring::Completion done[64];
  std::vector<int> rewatch;
  for (;;) {
    const int n = ring::Take(done, 64);
    for (int i = 0; i < n; ++i) {
      const ring::Completion& c = done[i];
      const int fd = static_cast<int>(static_cast<std::uint32_t>(c.tag));
      MarkLocked(fd);
      auto it = Select().sockets.find(fd);
      if (it == Select().sockets.end() || it->second.tag != c.tag) continue;  // an ended watch
      Registration& r = it->second;
      if (c.ended) {
        r.tag = 0;
        rewatch.push_back(fd);
      }
      if (c.failed) continue;
      if (c.events & ring::kReadable) {
        if (r.listening) {
          r.acceptWaiting = true;
        } else {
          auto s = Select().streams.find(fd);
          if (s != Select().streams.end()) s->second.drained = false;
          r.peekHold = false;
        }
      }
      if (c.events & ring::kWritable) r.writeSeen = true;
      // An unconnected stream socket reports a hang-up before it connects.
      if ((c.events & ring::kHangup) && !r.listening && r.seenConnected) r.hangup = true;
    }
    if (n < 64) break;
  }
  for (int fd : rewatch) {
    Registration& r = Select().sockets[fd];
    // A new watch reports at once what is ready now, which covers the gap.
    if (!WatchLocked(fd, r)) {
      auto s = Select().streams.find(fd);
      if (s != Select().streams.end()) s->second.drained = false;
    }
  }
}

// Events of this socket come from its watch (else from poll()).
bool WatchedLocked(int fd, const Registration& r) {
  if (r.tag == 0 || r.datagram || Select().connecting.count(fd) != 0) return false;
  if (r.listening) return true;
  if (!r.seenConnected || Select().streams.count(fd) == 0) return false;
  // Until FD_CLOSE is posted, the end of a stream is found by looking.
  return !(r.hangup && r.closeArmed && (r.events & FD_CLOSE));
}

// Whether a listener's FD_ACCEPT waits for a later pump pass; the listener
// is looked at again in the next one.
bool AcceptHeldLocked(int fd, Registration& r) {
  if (r.acceptHeld && r.acceptHeldPass == g_pumpPasses.load(std::memory_order_acquire)) {
    Select().due.push_back(fd);
    Select().changed = true;
    return true;
  }
  r.acceptHeld = false;
  return false;
}

void Forget(int fd) {
  std::lock_guard lock(Select().mutex);
  MarkLocked(fd);
  auto it = Select().sockets.find(fd);
  if (it != Select().sockets.end()) UnwatchLocked(it->second);
  Select().sockets.erase(fd);
  Select().connecting.erase(fd);
  Select().streams.erase(fd);
  Select().accepted.erase(fd);
  Select().takenErrors.erase(fd);
  UpdateRegisteredCount();
}

// Room after the unread bytes for `want` more (at least), growing as reads
// show that more was waiting.
void MakeRoom(ReadAhead& a, int want) {
  if (a.start > 0) {
    const int held = a.Held();
    if (held > 0) std::memmove(a.bytes.get(), a.bytes.get() + a.start, static_cast<std::size_t>(held));
    a.start = 0;
    a.end = held;
  }
  std::int64_t size = a.capacity == 0 ? kReadAheadFirst : a.capacity;
  if (a.grow && size < kReadAheadMost) size *= 2;
  a.grow = false;
  if (size < static_cast<std::int64_t>(a.end) + want) size = static_cast<std::int64_t>(a.end) + want;
  if (size <= a.capacity) return;
  auto bigger = std::make_unique<unsigned char[]>(static_cast<std::size_t>(size));
  if (a.end > 0) std::memcpy(bigger.get(), a.bytes.get(), static_cast<std::size_t>(a.end));
  a.bytes = std::move(bigger);
  a.capacity = static_cast<int>(size);
}

// What a read of `asked` bytes that returned n (or failed with error) says
// about the kernel's side; a read that filled the read-ahead asks it to grow.
void NoteRead(ReadAhead& a, int n, int asked, int error, bool intoReadAhead) {
  if (n == 0 && asked > 0) {
    a.eof = true;
    a.drained = true;
  } else if (n < 0) {
    if (error == WSAEWOULDBLOCK) a.drained = true;
  } else if (n < asked) {
    a.drained = true;
  } else if (intoReadAhead) {
    a.grow = true;
  }
}

// recv on a stream socket with a read-ahead; the lock is held, so no
// completion is taken between a read and what it tells.
int ReceiveLocked(int fd, ReadAhead& a, Registration* r, char* buffer, int length, int flags) {
  const bool peek = (flags & MSG_PEEK) != 0;
  // An empty socket is known from the watch: nothing to ask the kernel.
  const bool ask = !a.eof && a.error == 0 && !(r != nullptr && r->tag != 0 && a.drained);
  int error = 0;
  int got = 0;
  if (peek) {
    if (a.Held() < length && ask) {
      MakeRoom(a, length - a.Held());
      const int room = a.capacity - a.end;
      const int n = posix::RecvSplit(fd, a.bytes.get() + a.end, room, nullptr, 0, &error);
      if (n > 0) a.end += n;
      NoteRead(a, n, room, error, true);
    }
    got = a.Held() < length ? a.Held() : length;
    if (got > 0) std::memcpy(buffer, a.bytes.get() + a.start, static_cast<std::size_t>(got));
  } else {
    got = a.Held() < length ? a.Held() : length;
    if (got > 0) std::memcpy(buffer, a.bytes.get() + a.start, static_cast<std::size_t>(got));
    a.start += got;
    if (got < length && ask) {
      // The rest straight into the caller's buffer, what follows into ours;
      // a request as large as the read-ahead gains little from it and is
      // read alone.
      const int wanted = length - got;
      int room = 0;
      if (wanted < kReadAheadFirst) {
        MakeRoom(a, 0);
        room = a.capacity - a.end;
      }
      const int n = posix::RecvSplit(fd, buffer + got, wanted,
                                     room > 0 ? a.bytes.get() + a.end : nullptr, room, &error);
      if (n > 0) {
        const int direct = n < wanted ? n : wanted;
        got += direct;
        a.end += n - direct;
      }
      NoteRead(a, n, wanted + room, error, room > 0);
    }
  }
  if (r != nullptr) {
    r->readArmed = true;
    r->peekedBytes = -1;
    r->peekHold = peek;
    const bool watched = WatchedLocked(fd, *r);
    if (peek && !watched) {
      int e = 0;
      const int inKernel = posix::BytesReadable(fd, &e);
      r->peekedBytes = a.Held() + (inKernel > 0 ? inKernel : 0);
    }
    // The pump looks again when the read may have made an event due: a
    // watched stream only when bytes may be left or the stream ended.
    if (!watched || a.Held() > 0 || !a.drained || a.eof || a.error != 0) MarkLocked(fd);
    TakeCompletionsLocked();
  }
  if (got > 0 || length == 0) {
    // A failure behind bytes already returned is the next call's answer.
    if (error != 0 && error != WSAEWOULDBLOCK && a.error == 0) a.error = error;
    return got;
  }
  if (a.eof) return 0;
  if (error == 0 && a.error != 0) {
    error = a.error;
    if (!peek) a.error = 0;
  }
  return Fail(error != 0 ? error : WSAEWOULDBLOCK);
}

// recv through the read-ahead when the socket has one: true with *result set.
bool ReceiveAhead(int fd, char* buffer, int length, int flags, int* result) {
  if (g_streams.load(std::memory_order_acquire) == 0 || (flags & MSG_OOB) != 0) return false;
  if (length < 0 || (buffer == nullptr && length > 0)) return false;
  std::lock_guard lock(Select().mutex);
  auto it = Select().streams.find(fd);
  if (it == Select().streams.end()) return false;
  auto reg = Select().sockets.find(fd);
  Registration* r = reg != Select().sockets.end() ? &reg->second : nullptr;
  if (r == nullptr && it->second.Held() == 0) {
    // No longer selected and nothing kept back: plain reads from now on.
    Select().streams.erase(it);
    UpdateRegisteredCount();
    return false;
  }
  if (r != nullptr) TakeCompletionsLocked();
  *result = ReceiveLocked(fd, it->second, r, buffer, length, flags);
  return true;
}

// Host records handed out by gethostbyname/gethostbyaddr: owned per thread.
struct HostRecord {
  hostent entry{};
  std::string name;
  std::vector<std::string> aliases;
  std::vector<char*> aliasPointers;
  std::vector<std::vector<std::uint8_t>> addresses;
  std::vector<char*> addressPointers;
};
thread_local HostRecord t_host;

hostent* FillHostRecord(const posix::HostEntry& e) {
  HostRecord& h = t_host;
  h.name = e.name;
  h.aliases = e.aliases;
  h.addresses = e.addresses;
  h.aliasPointers.clear();
  for (std::string& a : h.aliases) h.aliasPointers.push_back(a.data());
  h.aliasPointers.push_back(nullptr);
  h.addressPointers.clear();
  for (auto& a : h.addresses) h.addressPointers.push_back(reinterpret_cast<char*>(a.data()));
  h.addressPointers.push_back(nullptr);
  h.entry.h_name = h.name.data();
  h.entry.h_aliases = h.aliasPointers.data();
  h.entry.h_addrtype = static_cast<short>(e.winFamily);
  h.entry.h_length = static_cast<short>(e.addresses.empty() ? 0 : e.addresses[0].size());
  h.entry.h_addr_list = h.addressPointers.data();
  return &h.entry;
}

bool Started() {
  if (g_startups.load() > 0) return true;
  t_lastError = WSANOTINITIALISED;
  return false;
}

}  // namespace

namespace platform::net {

namespace {

// Whether a pump may poll every polled socket now. After a pump loop ended
// since the last full poll, the pump calls since it pay for a new one (half
// a call per socket). Else, when too few calls came (a quiet game's frames),
// they run inside a dispatch (whose pass has polled already) or no loop ends
// (a queue never empty), time pays: a few milliseconds, and twice the last
// poll's length. However the calls come, polls take a bounded part of them
// and of the thread's time, and no socket waits long.
bool FullPollAllowedLocked(bool inner) {
  SelectState& s = Select();
  if (s.polled.empty()) return false;
  if (!inner && s.passEnded.load() && s.pumpsSinceFull.load() >= s.polled.size() / 2) return true;
  constexpr auto kQuiet = std::chrono::milliseconds(5);
  const auto since = std::chrono::steady_clock::now() - s.lastFullEnd;
  return since >= kQuiet && since >= 2 * s.lastFullLength;
}

}  // namespace

void PollSocketEvents(bool inner) {
  if (g_registered.load(std::memory_order_acquire) == 0) return;
  Select().pumpsSinceFull.fetch_add(1, std::memory_order_relaxed);
  g_pumpLooks.fetch_add(1, std::memory_order_relaxed);
  // Nothing happened since the last look and no full poll is due: no lock
  // taken.
  const bool fullDue = Select().anyPolled.load();
  if (!Select().changed.load() && !fullDue && !ring::Waiting()) return;
  struct Post {
    HWND window;
    UINT message;
    int fd;
    int event;
    int error;
  };
  thread_local std::vector<Post> posts;
  thread_local std::vector<int> fds;
  thread_local std::vector<posix::PollRequest> requests;
  thread_local std::vector<posix::Readiness> ready;
  thread_local std::vector<int> visit;
  posts.clear();
  {
    std::lock_guard lock(Select().mutex);
    TakeCompletionsLocked();
    const bool full = FullPollAllowedLocked(inner);
    if (!Select().changed && !full) return;
    const auto began = std::chrono::steady_clock::now();
    Select().changed = false;
    fds.clear();
    requests.clear();
    visit.clear();
    visit.swap(Select().due);
    if (full) {
      visit.insert(visit.end(), Select().polled.begin(), Select().polled.end());
      for (const int fd : Select().polled) {
        auto listed = Select().sockets.find(fd);
        if (listed != Select().sockets.end()) listed->second.inPolled = false;
      }
      Select().polled.clear();
      Select().passEnded = false;
      Select().pumpsSinceFull = 0;
    }
    std::sort(visit.begin(), visit.end());
    visit.erase(std::unique(visit.begin(), visit.end()), visit.end());
    for (const int fd : visit) {
      auto found = Select().sockets.find(fd);
      if (found == Select().sockets.end()) continue;
      Registration& r = found->second;
      auto post = [&](int event, int error) {
        if (r.events & event) posts.push_back(Post{r.window, r.message, fd, event, error});
      };
      if (WatchedLocked(fd, r)) {
        // Events from what the watch reported and the reads since.
        if (r.listening) {
          if (r.acceptWaiting && r.acceptArmed && !AcceptHeldLocked(fd, r)) {
            r.acceptArmed = false;
            post(FD_ACCEPT, 0);
          }
          continue;
        }
        const ReadAhead& a = Select().streams[fd];
        if ((a.Held() > 0 || (!a.drained && !a.eof)) && r.readArmed && !r.peekHold) {
          r.readArmed = false;
          post(FD_READ, 0);
        }
        if (r.writeSeen && r.writeArmed) {
          r.writeArmed = false;
          post(FD_WRITE, 0);
        }
        continue;
      }
      const bool connecting = Select().connecting.count(fd) != 0;
      posix::PollRequest q{};
      q.fd = fd;
      q.listening = r.listening;
      q.datagram = r.datagram;
      q.knownConnected = r.seenConnected;
      q.wantRead = r.listening ? (r.acceptArmed && (r.events & FD_ACCEPT))
                               : (r.readArmed && (r.events & FD_READ));
      q.wantWrite = connecting || (!r.listening && r.writeArmed && (r.events & FD_WRITE));
      q.wantClose = !r.listening && !r.datagram && r.closeArmed && (r.events & FD_CLOSE);
      if (!q.wantRead && !q.wantWrite && !q.wantClose) continue;  // nothing could be posted
      fds.push_back(fd);
      requests.push_back(q);
    }
    // Polled sockets are looked at again by every full poll until a watch
    // or an event takes them off.
    for (const int fd : fds) {
      Registration& r = Select().sockets[fd];
      if (r.inPolled) continue;
      r.inPolled = true;
      Select().polled.push_back(fd);
    }
    Select().anyPolled = !Select().polled.empty();
    ready.clear();
    if (!requests.empty()) posix::PollAll(requests, &ready);
    g_socketsPolled.fetch_add(requests.size(), std::memory_order_relaxed);
    for (std::size_t i = 0; i < fds.size(); ++i) {
      const int fd = fds[i];
      Registration& r = Select().sockets[fd];
      posix::Readiness s = ready[i];
      if (s.pendingError != 0) Select().takenErrors[fd] = s.pendingError;
      auto post = [&](int event, int error) {
        if (r.events & event) posts.push_back(Post{r.window, r.message, fd, event, error});
      };
      // Bytes read ahead are waiting bytes, and the stream has not ended
      // while any are left.
      auto ahead = Select().streams.find(fd);
      const int held = ahead != Select().streams.end() ? ahead->second.Held() : 0;
      if (held > 0) {
        s.readable = true;
        s.endOfStream = false;
      } else if (ahead != Select().streams.end() && s.endOfStream) {
        ahead->second.eof = true;
        ahead->second.drained = true;
      }
      auto pending = Select().connecting.find(fd);
      if (pending != Select().connecting.end()) {
        if (!s.writable && !s.failed) continue;  // still connecting
        Select().connecting.erase(pending);
        int error = s.pendingError;
        if (error == 0 && s.failed && !s.writable) error = WSAECONNREFUSED;
        post(FD_CONNECT, error);
        if (error != 0) continue;
        r.seenConnected = true;
        r.hangup = false;  // what the watch said before the connection counts no more
      }
      if (r.listening) {
        if (s.readable && r.acceptArmed && !AcceptHeldLocked(fd, r)) {
          r.acceptArmed = false;
          post(FD_ACCEPT, 0);
        }
        continue;
      }
      if (s.connected && !r.seenConnected) {
        r.seenConnected = true;
        r.hangup = false;
      }
      // An unconnected stream socket (made, not yet connecting) has no events.
      if (!r.datagram && !r.seenConnected) continue;
      if (s.readable && r.readArmed) {
        int error = 0;
        if (r.peekedBytes < 0 || held + posix::BytesReadable(fd, &error) > r.peekedBytes) {
          r.readArmed = false;
          r.peekedBytes = -1;
          post(FD_READ, 0);
        }
      }
      if (s.writable && r.writeArmed && !s.endOfStream && !s.failed) {
        r.writeArmed = false;
        post(FD_WRITE, 0);
      }
      // A failed socket (a reset) is posted at once, even while bytes are
      // still to be read: a reader waiting for more before it takes them
      // would otherwise never learn that the connection ended.
      if (!r.datagram && (s.endOfStream || s.failed) && r.closeArmed) {
        r.closeArmed = false;
        post(FD_CLOSE, s.endOfStream && s.pendingError == 0 ? 0 : (s.pendingError ? s.pendingError
                                                                                 : WSAECONNRESET));
      }
    }
    if (full) {
      Select().lastFullEnd = std::chrono::steady_clock::now();
      Select().lastFullLength = Select().lastFullEnd - began;
    }
  }
  for (const Post& p : posts) {
    PostMessageA(p.window, p.message, static_cast<WPARAM>(p.fd),
                 WSAMAKESELECTREPLY(p.event, p.error));
  }
}

void EndPumpPass() {
  g_pumpPasses.fetch_add(1, std::memory_order_acq_rel);
  Select().passEnded.store(true);
}

}  // namespace platform::net

namespace platform::testing {
SocketPollCounts CountSocketPolls() {
  return SocketPollCounts{g_pumpLooks.load(), g_socketsPolled.load()};
}

void RefuseCompletionRing(bool refuse) {
  ring::Refuse(refuse);
  if (!refuse) return;
  // The kernel may end a standing poll; here it ends them all, and the
  // completions that say so come through the usual path, whose renewal is
  // now refused.
  std::lock_guard lock(Select().mutex);
  for (auto& [fd, r] : Select().sockets)
    if (r.tag != 0) ring::Unwatch(r.tag);
}
}  // namespace platform::testing

int WSAAPI WSAStartup(WORD versionRequested, LPWSADATA data) {
  const int major = versionRequested & 0xff;
  const int minor = (versionRequested >> 8) & 0xff;
  if (data == nullptr) return WSAEFAULT;
  std::memset(data, 0, sizeof *data);
  data->wHighVersion = MAKEWORD(2, 2);
  if (major < 1 || (major == 1 && minor < 1)) {
    data->wVersion = MAKEWORD(2, 2);
    return WSAVERNOTSUPPORTED;
  }
  data->wVersion = major >= 2 ? (minor > 2 || major > 2 ? MAKEWORD(2, 2) : versionRequested)
                              : versionRequested;
  std::strcpy(data->szDescription, "WinSock 2.0");
  std::strcpy(data->szSystemStatus, "Running");
  data->iMaxSockets = 0;
  data->iMaxUdpDg = 0;
  // A Windows program may hold thousands of sockets, where a desktop login
  // lets a process have 1024 descriptors: the start-up raises the soft limit
  // toward the hard one, enough for a server's table of 8192 connections
  // and the program's files beside them.
  posix::RaiseDescriptorLimit(kDescriptorsWanted);
  g_startups.fetch_add(1);
  return 0;
}

int WSAAPI WSACleanup() {
  int n = g_startups.load();
  while (n > 0 && !g_startups.compare_exchange_weak(n, n - 1)) {
  }
  if (n <= 0) return Fail(WSANOTINITIALISED);
  return 0;
}

int WSAAPI WSAGetLastError() { return t_lastError; }
void WSAAPI WSASetLastError(int error) { t_lastError = error; }

int WSAAPI WSAAsyncSelect(SOCKET s, HWND hwnd, UINT message, LONG events) {
  const int fd = Fd(s);
  if (fd < 0 || !posix::IsSocket(fd)) return Fail(WSAENOTSOCK);
  if (events != 0 && !IsWindow(hwnd)) return Fail(WSAEINVAL);
  int error = 0;
  if (posix::SetNonBlocking(fd, true, &error) != 0) return Fail(error);
  std::lock_guard lock(Select().mutex);
  MarkLocked(fd);
  auto old = Select().sockets.find(fd);
  if (events == 0) {
    if (old != Select().sockets.end()) UnwatchLocked(old->second);
    Select().sockets.erase(fd);
    // Bytes read ahead stay readable; an empty read-ahead goes.
    auto ahead = Select().streams.find(fd);
    if (ahead != Select().streams.end() && ahead->second.Held() == 0) Select().streams.erase(ahead);
  } else {
    Registration r;
    r.window = hwnd;
    r.message = message;
    r.events = events;
    r.listening = posix::IsListening(fd);
    r.datagram = posix::IsDatagram(fd);
    if (old != Select().sockets.end()) {
      // Selected again: the watch and what it reported go on.
      const Registration& o = old->second;
      r.tag = o.tag;
      r.seenConnected = o.seenConnected;
      r.acceptWaiting = o.acceptWaiting;
      r.writeSeen = o.writeSeen;
      r.hangup = o.hangup;
    } else if (!r.listening && !r.datagram) {
      r.seenConnected = Select().accepted.count(fd) != 0 || posix::IsConnected(fd);
    }
    Registration& placed = Select().sockets[fd] = r;
    if (placed.tag == 0 && !placed.datagram && WatchLocked(fd, placed) && !placed.listening) {
      ReadAhead& a = Select().streams[fd];
      a.drained = true;  // the new watch reports bytes already waiting
    }
  }
  UpdateRegisteredCount();
  if (events != 0) TakeCompletionsLocked();
  return 0;
}

SOCKET WSAAPI socket(int af, int type, int protocol) {
  if (!Started()) return INVALID_SOCKET;
  int error = 0;
  const int fd = posix::Socket(af, type, protocol, &error);
  if (fd < 0) {
    t_lastError = error;
    return INVALID_SOCKET;
  }
  Forget(fd);  // a descriptor number reused from an earlier socket starts clean
  return static_cast<SOCKET>(fd);
}

int WSAAPI bind(SOCKET s, const sockaddr* name, int nameLength) {
  const int fd = Fd(s);
  if (fd < 0) return SOCKET_ERROR;
  int error = 0;
  if (posix::Bind(fd, name, nameLength, &error) != 0) return Fail(error);
  return 0;
}

int WSAAPI listen(SOCKET s, int backlog) {
  const int fd = Fd(s);
  if (fd < 0) return SOCKET_ERROR;
  int error = 0;
  if (posix::Listen(fd, backlog, &error) != 0) return Fail(error);
  WithRegistration(fd, [](Registration& r) { r.listening = true; });
  return 0;
}

SOCKET WSAAPI accept(SOCKET s, sockaddr* address, int* addressLength) {
  const int fd = Fd(s);
  if (fd < 0) return INVALID_SOCKET;
  WithRegistration(fd, [](Registration& r) { r.acceptArmed = true; });
  int error = 0;
  const int n = posix::Accept(fd, address, addressLength, &error);
  WithRegistration(fd, [&](Registration& r) {
    r.acceptHeld = n < 0 && error != WSAEWOULDBLOCK;
    r.acceptHeldPass = g_pumpPasses.load(std::memory_order_acquire);
    if (r.tag == 0) return;
    // Whether another connection waits, from here on kept by the watch.
    TakeCompletionsLocked();
    r.acceptWaiting = posix::HasInput(fd);
  });
  if (n < 0) {
    t_lastError = error;
    return INVALID_SOCKET;
  }
  Forget(n);
  {
    std::lock_guard lock(Select().mutex);
    Select().accepted.insert(n);
  }
  return static_cast<SOCKET>(n);
}

int WSAAPI connect(SOCKET s, const sockaddr* name, int nameLength) {
  const int fd = Fd(s);
  if (fd < 0) return SOCKET_ERROR;
  {
    // An error a look took from an earlier attempt belongs to that one: a
    // new attempt starts clean, as the kernel's own error does.
    std::lock_guard lock(Select().mutex);
    Select().takenErrors.erase(fd);
  }
  int error = 0;
  if (posix::Connect(fd, name, nameLength, &error) == 0) {
    // Connected at once: a socket under selection still gets its FD_CONNECT.
    std::lock_guard lock(Select().mutex);
    MarkLocked(fd);
    if (Select().sockets.count(fd) != 0) Select().connecting[fd] = true;
    return 0;
  }
  if (error == WSAEWOULDBLOCK) {
    std::lock_guard lock(Select().mutex);
    MarkLocked(fd);
    Select().connecting[fd] = true;
  }
  return Fail(error);
}

namespace {

// A send on a socket (sendNow(&error) makes it) and what it tells the
// selection: a send cut short met a full buffer as one that would block
// does, and FD_WRITE comes again once there is room.
template <typename F>
int SendNoting(int fd, std::int64_t length, F sendNow) {
  int error = 0;
  if (g_registered.load(std::memory_order_acquire) != 0) {
    std::unique_lock lock(Select().mutex);
    auto it = Select().sockets.find(fd);
    if (it != Select().sockets.end() && it->second.tag != 0) {
      MarkLocked(fd);
      // Under the lock, so that no writable report is taken between a send
      // that would block and the re-enabled FD_WRITE.
      const int n = sendNow(&error);
      if ((n >= 0 && n < length) || (n < 0 && error == WSAEWOULDBLOCK)) {
        it->second.writeArmed = true;
        it->second.writeSeen = false;
        TakeCompletionsLocked();
      }
      if (n >= 0) return n;
      return Fail(error);
    }
  }
  const int n = sendNow(&error);
  if ((n >= 0 && n < length) || (n < 0 && error == WSAEWOULDBLOCK))
    WithRegistration(fd, [](Registration& r) { r.writeArmed = true; });
  if (n < 0) return Fail(error);
  return n;
}

}  // namespace

int WSAAPI send(SOCKET s, const char* buffer, int length, int flags) {
  const int fd = Fd(s);
  if (fd < 0) return SOCKET_ERROR;
  return SendNoting(fd, length, [&](int* error) { return posix::Send(fd, buffer, length, flags, error); });
}

int WSAAPI WSASend(SOCKET s, LPWSABUF buffers, DWORD count, LPDWORD sent, DWORD flags,
                   LPWSAOVERLAPPED overlapped, LPWSAOVERLAPPED_COMPLETION_ROUTINE routine) {
  const int fd = Fd(s);
  if (fd < 0) return SOCKET_ERROR;
  if (overlapped != nullptr || routine != nullptr) return Fail(WSAEINVAL);
  if (sent == nullptr || (buffers == nullptr && count > 0)) return Fail(WSAEFAULT);
  if (count > 16) return Fail(WSAEINVAL);
  posix::Piece pieces[16];
  std::int64_t length = 0;
  for (DWORD i = 0; i < count; ++i) {
    if (buffers[i].len > static_cast<ULONG>(INT_MAX) || (buffers[i].buf == nullptr && buffers[i].len > 0))
      return Fail(WSAEFAULT);
    pieces[i] = posix::Piece{buffers[i].buf, static_cast<int>(buffers[i].len)};
    length += buffers[i].len;
  }
  if (length > INT_MAX) return Fail(WSAEINVAL);
  const int n = SendNoting(fd, length, [&](int* error) {
    return posix::SendPieces(fd, pieces, static_cast<int>(count), static_cast<int>(flags), error);
  });
  if (n < 0) return SOCKET_ERROR;
  *sent = static_cast<DWORD>(n);
  return 0;
}

int WSAAPI recv(SOCKET s, char* buffer, int length, int flags) {
  const int fd = Fd(s);
  if (fd < 0) return SOCKET_ERROR;
  int ahead = 0;
  if (ReceiveAhead(fd, buffer, length, flags, &ahead)) return ahead;
  int error = 0;
  const int n = posix::Recv(fd, buffer, length, flags, &error);
  WithRegistration(fd, [&](Registration& r) {
    r.readArmed = true;
    r.peekedBytes = -1;
    if (flags & MSG_PEEK) {
      int e = 0;
      r.peekedBytes = posix::BytesReadable(fd, &e);
    }
  });
  if (n < 0) return Fail(error);
  return n;
}

int WSAAPI sendto(SOCKET s, const char* buffer, int length, int flags, const sockaddr* to,
                  int toLength) {
  const int fd = Fd(s);
  if (fd < 0) return SOCKET_ERROR;
  int error = 0;
  const int n = posix::SendTo(fd, buffer, length, flags, to, toLength, &error);
  if (n < 0) {
    if (error == WSAEWOULDBLOCK) WithRegistration(fd, [](Registration& r) { r.writeArmed = true; });
    return Fail(error);
  }
  return n;
}

int WSAAPI recvfrom(SOCKET s, char* buffer, int length, int flags, sockaddr* from,
                    int* fromLength) {
  const int fd = Fd(s);
  if (fd < 0) return SOCKET_ERROR;
  if (from != nullptr && (fromLength == nullptr || *fromLength < 16)) return Fail(WSAEFAULT);
  // A stream socket with bytes read ahead: recv, and the peer's address.
  int ahead = 0;
  if (ReceiveAhead(fd, buffer, length, flags, &ahead)) {
    int error = 0;
    if (ahead >= 0 && from != nullptr) posix::PeerName(fd, from, fromLength, &error);
    return ahead;
  }
  WithRegistration(fd, [](Registration& r) { r.readArmed = true; });
  int error = 0;
  const int n = posix::RecvFrom(fd, buffer, length, flags, from, fromLength, &error);
  if (n < 0) return Fail(error);
  return n;
}

int WSAAPI closesocket(SOCKET s) {
  const int fd = Fd(s);
  if (fd < 0) return SOCKET_ERROR;
  if (!posix::IsSocket(fd)) return Fail(WSAENOTSOCK);
  Forget(fd);
  posix::Close(fd);
  return 0;
}

int WSAAPI shutdown(SOCKET s, int how) {
  const int fd = Fd(s);
  if (fd < 0) return SOCKET_ERROR;
  int error = 0;
  if (posix::Shutdown(fd, how, &error) != 0) return Fail(error);
  return 0;
}

int WSAAPI ioctlsocket(SOCKET s, long command, u_long* argument) {
  const int fd = Fd(s);
  if (fd < 0) return SOCKET_ERROR;
  if (argument == nullptr) return Fail(WSAEFAULT);
  int error = 0;
  if (command == FIONBIO) {
    bool registered = false;
    WithRegistration(fd, [&](Registration&) { registered = true; });
    // A socket under asynchronous selection stays non-blocking.
    if (*argument == 0 && registered) return Fail(WSAEINVAL);
    if (posix::SetNonBlocking(fd, *argument != 0, &error) != 0) return Fail(error);
    return 0;
  }
  if (command == FIONREAD) {
    const int n = posix::BytesReadable(fd, &error);
    if (n < 0) return Fail(error);
    int held = 0;
    if (g_streams.load(std::memory_order_acquire) != 0) {
      std::lock_guard lock(Select().mutex);
      auto it = Select().streams.find(fd);
      if (it != Select().streams.end()) held = it->second.Held();
    }
    *argument = static_cast<u_long>(n) + static_cast<u_long>(held);
    return 0;
  }
  return Fail(WSAEINVAL);
}

int WSAAPI setsockopt(SOCKET s, int level, int name, const char* value, int length) {
  const int fd = Fd(s);
  if (fd < 0) return SOCKET_ERROR;
  int error = 0;
  if (posix::SetOption(fd, level, name, value, length, &error) != 0) return Fail(error);
  return 0;
}

int WSAAPI getsockopt(SOCKET s, int level, int name, char* value, int* length) {
  const int fd = Fd(s);
  if (fd < 0) return SOCKET_ERROR;
  int error = 0;
  if (level == SOL_SOCKET && name == SO_ERROR && value != nullptr && length != nullptr && *length >= 4) {
    std::lock_guard lock(Select().mutex);
    auto taken = Select().takenErrors.find(fd);
    if (taken != Select().takenErrors.end()) {
      std::memcpy(value, &taken->second, 4);
      *length = 4;
      Select().takenErrors.erase(taken);
      return 0;
    }
  }
  if (posix::GetOption(fd, level, name, value, length, &error) != 0) return Fail(error);
  return 0;
}

int WSAAPI getsockname(SOCKET s, sockaddr* name, int* nameLength) {
  const int fd = Fd(s);
  if (fd < 0) return SOCKET_ERROR;
  int error = 0;
  if (posix::SockName(fd, name, nameLength, &error) != 0) return Fail(error);
  return 0;
}

int WSAAPI getpeername(SOCKET s, sockaddr* name, int* nameLength) {
  const int fd = Fd(s);
  if (fd < 0) return SOCKET_ERROR;
  int error = 0;
  if (posix::PeerName(fd, name, nameLength, &error) != 0) return Fail(error);
  return 0;
}

u_short WSAAPI htons(u_short v) { return static_cast<u_short>((v >> 8) | (v << 8)); }
u_short WSAAPI ntohs(u_short v) { return htons(v); }
ULONG WSAAPI htonl(ULONG v) {
  return ((v & 0xffu) << 24) | ((v & 0xff00u) << 8) | ((v >> 8) & 0xff00u) | (v >> 24);
}
ULONG WSAAPI ntohl(ULONG v) { return htonl(v); }

unsigned long WSAAPI inet_addr(const char* text) {
  if (text == nullptr) return INADDR_NONE;
  // Four decimal parts of 0-255, as dotted text is written.
  unsigned long parts[4];
  int count = 0;
  const char* p = text;
  while (count < 4) {
    if (*p < '0' || *p > '9') return INADDR_NONE;
    unsigned long v = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + static_cast<unsigned long>(*p - '0');
      if (++digits > 3 || v > 255) return INADDR_NONE;
      ++p;
    }
    parts[count++] = v;
    if (count < 4) {
      if (*p != '.') return INADDR_NONE;
      ++p;
    }
  }
  if (*p != '\0' && *p != ' ') return INADDR_NONE;
  const ULONG host = static_cast<ULONG>((parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) |
                                          parts[3]);
  return htonl(host);
}

char* WSAAPI inet_ntoa(in_addr address) {
  thread_local char text[16];
  const u_char* b = reinterpret_cast<const u_char*>(&address.S_un.S_addr);
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

hostent* WSAAPI gethostbyname(const char* name) {
  if (!Started()) return nullptr;
  posix::HostEntry e;
  const int error = posix::LookupHostByName(name, &e);
  if (error != 0) {
    t_lastError = error;
    return nullptr;
  }
  return FillHostRecord(e);
}

hostent* WSAAPI gethostbyaddr(const char* address, int length, int type) {
  if (!Started()) return nullptr;
  posix::HostEntry e;
  const int error = posix::LookupHostByAddress(address, length, type, &e);
  if (error != 0) {
    t_lastError = error;
    return nullptr;
  }
  return FillHostRecord(e);
}

int WSAAPI gethostname(char* name, int length) {
  if (!Started()) return SOCKET_ERROR;
  const int error = posix::HostName(name, length);
  if (error != 0) return Fail(error);
  return 0;
}

namespace {
// One block per result list: the records, then the addresses and names.
struct AddressInfoBlock {
  std::vector<addrinfo> records;
  std::vector<std::vector<std::uint8_t>> addresses;
  std::vector<std::string> names;
};
std::mutex g_addrinfoMutex;
std::map<addrinfo*, std::unique_ptr<AddressInfoBlock>>& AddressInfoBlocks() {
  static auto* blocks = new std::map<addrinfo*, std::unique_ptr<AddressInfoBlock>>;
  return *blocks;
}
}  // namespace

int WSAAPI getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                       addrinfo** result) {
  if (result == nullptr) return WSAEFAULT;
  *result = nullptr;
  if (!Started()) return WSANOTINITIALISED;
  if (node == nullptr && service == nullptr) return EAI_NONAME;
  std::vector<posix::AddressInfo> list;
  const int error = posix::LookupAddressInfo(
      node, service, hints ? hints->ai_flags : 0, hints ? hints->ai_family : AF_UNSPEC,
      hints ? hints->ai_socktype : 0, hints ? hints->ai_protocol : 0, &list);
  if (error != 0) {
    t_lastError = error;
    return error;
  }
  auto block = std::make_unique<AddressInfoBlock>();
  block->records.resize(list.size());
  block->addresses.resize(list.size());
  block->names.resize(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    addrinfo& a = block->records[i];
    block->addresses[i] = list[i].winAddress;
    block->names[i] = list[i].canonicalName;
    a.ai_flags = list[i].flags;
    a.ai_family = list[i].winFamily;
    a.ai_socktype = list[i].type;
    a.ai_protocol = list[i].protocol;
    a.ai_addrlen = block->addresses[i].size();
    a.ai_addr = reinterpret_cast<sockaddr*>(block->addresses[i].data());
    a.ai_canonname = block->names[i].empty() ? nullptr : block->names[i].data();
    a.ai_next = i + 1 < list.size() ? &block->records[i + 1] : nullptr;
  }
  addrinfo* head = block->records.data();
  std::lock_guard lock(g_addrinfoMutex);
  AddressInfoBlocks()[head] = std::move(block);
  *result = head;
  return 0;
}

void WSAAPI freeaddrinfo(addrinfo* list) {
  if (list == nullptr) return;
  std::lock_guard lock(g_addrinfoMutex);
  AddressInfoBlocks().erase(list);
}
