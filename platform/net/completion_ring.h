// Readiness of sockets without a system call per look: each socket under
// asynchronous selection has a standing (multishot) poll in a kernel
// completion ring, and the kernel appends a completion to memory shared with
// us whenever the socket's wait queue wakes. Reading those completions costs
// a few loads. The caller serialises every call (the selection's lock).
#pragma once

#include <cstdint>

namespace platform::net::ring {

// Completion bits, as the poll masks report them.
inline constexpr unsigned kReadable = 1u;   // data, a connection to accept, or the peer's end
inline constexpr unsigned kWritable = 2u;
inline constexpr unsigned kHangup = 4u;     // the peer closed or the connection failed

// Makes the ring on first use; false when the kernel offers none (the
// caller then polls).
bool Available();
// From now on (true) the ring is treated as missing: Available() is false
// and every new watch is refused, as on a kernel that offers no ring or
// forbids it. Standing polls already made go on until ended.
void Refuse(bool refuse);
// Starts a standing poll of the descriptor; `tag` comes back with each of
// its completions. False when it could not be started.
bool Watch(int fd, std::uint64_t tag);
// Ends the standing poll started with `tag` (its last completion may still
// be read, and is to be ignored).
void Unwatch(std::uint64_t tag);

struct Completion {
  std::uint64_t tag;
  unsigned events;   // kReadable | kWritable | kHangup
  bool failed;       // the poll could not run (events are meaningless)
  bool ended;        // no further completions come for this tag
};
// Takes the completions that arrived, at most `capacity`; their count.
int Take(Completion* out, int capacity);
// Whether completions wait to be taken (they may also wait in the kernel);
// may be asked without the caller's serialisation.
bool Waiting();

}  // namespace platform::net::ring
