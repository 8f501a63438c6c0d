// Whole-file writes for the tools and the picture saves: see whole_file.h.
#include "platform/whole_file.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <sys/random.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iterator>
#include <limits>
#include <mutex>

namespace platform::files {
namespace {

std::atomic<int> gFailing[6];

int Injected(Step step) { return gFailing[static_cast<int>(step)].load(std::memory_order_relaxed); }

std::string Reason(const std::string& path, int error) { return "cannot write " + path + ": " + std::strerror(error); }

// The names of this process's new files that stand in a folder before they
// take their file's name (a temporary made by name, or a whole file linked
// beside the one it replaces), for a termination signal to remove. A slot
// is 0 free, 1 being filled, 2 named, 3 taken by the signal's handler.
struct PendingName {
  std::atomic<int> state{0};
  char name[PATH_MAX];
};
PendingName gPending[64];
static_assert(std::atomic<int>::is_always_lock_free);

// The slot that now holds name, or -1 when none is free (the name then
// stays only until the write ends, as before).
int NotePending(const std::string& name) {
  if (name.size() >= PATH_MAX) return -1;
  for (int i = 0; i < static_cast<int>(std::size(gPending)); ++i) {
    int expected = 0;
    if (!gPending[i].state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) continue;
    std::memcpy(gPending[i].name, name.c_str(), name.size() + 1);
    gPending[i].state.store(2, std::memory_order_release);
    return i;
  }
  return -1;
}

// (a slot the handler has taken stays its: the process is ending)
void ForgetPending(int& slot) {
  if (slot < 0) return;
  int expected = 2;
  gPending[slot].state.compare_exchange_strong(expected, 0, std::memory_order_release);
  slot = -1;
}

// A termination signal that would end the program removes its pending
// names first, then ends it as the signal would have.
void OnTermination(int sig) {
  const int saved = errno;
  RemovePendingFiles();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
  errno = saved;
}

// Holds off SIGTERM, SIGINT and SIGHUP on this thread while a name is made
// and noted: one that comes meanwhile (during the open that makes it, say)
// finds the name noted once let through.
class TerminationHeld {
 public:
  TerminationHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~TerminationHeld() {
    const int saved = errno;
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    errno = saved;
  }
  TerminationHeld(const TerminationHeld&) = delete;
  TerminationHeld& operator=(const TerminationHeld&) = delete;

 private:
  sigset_t old_;
};

// Writers making a name beside a file (from before it is made until it is
// noted), and whether a termination signal is ending the program: the
// signal's handler, on whatever thread takes it, waits for the names being
// made, and no name is made once it has begun.
std::atomic<int> gMaking{0};
std::atomic<bool> gEnding{false};

class NameBeingMade {
 public:
  NameBeingMade() {
    gMaking.fetch_add(1);
    ending_ = gEnding.load();
  }
  ~NameBeingMade() { gMaking.fetch_sub(1); }
  NameBeingMade(const NameBeingMade&) = delete;
  NameBeingMade& operator=(const NameBeingMade&) = delete;
  // The program is ending: make no name (EINTR).
  bool Ending() const { return ending_; }

 private:
  TerminationHeld held_;  // (first: no handler on this thread waits for it)
  bool ending_ = false;
};

// Takes SIGTERM, SIGINT and SIGHUP where the program leaves them to end it;
// a program with handlers of its own ends its own way (and calls
// RemovePendingFiles where it ends at once).
void TakeTerminationSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
      struct sigaction old{};
      if (::sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
      struct sigaction ours{};
      ours.sa_handler = OnTermination;
      sigemptyset(&ours.sa_mask);
      for (int other : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ours.sa_mask, other);
      ::sigaction(sig, &ours, nullptr);
    }
  });
}

// A file-size limit ends a program by SIGXFSZ, and a pipe whose reader left
// by SIGPIPE. Held off on this thread while it writes, they become errors of
// the write; one raised meanwhile is taken away before they are let through.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGXFSZ);
    sigaddset(&set_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
    sigpending(&before_);
  }
  ~SignalsHeld() {
    const int saved = errno;
    sigset_t now;
    sigpending(&now);
    for (int sig : {SIGXFSZ, SIGPIPE}) {
      if (sigismember(&old_, sig) || sigismember(&before_, sig) || !sigismember(&now, sig)) continue;
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, sig);
      const timespec none{};
      while (sigtimedwait(&one, nullptr, &none) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    errno = saved;
  }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t set_, old_, before_;
};

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Follows the symbolic links that path is, to the name they end at; that
// name may not exist yet (a link to a file still to be made). 0 or an error.
int FollowLinks(const std::string& path, std::string* out) {
  std::string at = path;
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat st{};
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno != ENOENT) return errno;
      *out = at;
      return 0;
    }
    if (!S_ISLNK(st.st_mode)) {
      *out = at;
      return 0;
    }
    std::string link(std::max<std::size_t>(static_cast<std::size_t>(st.st_size), 64) + 1, '\0');
    for (;;) {
      const ssize_t n = ::readlink(at.c_str(), link.data(), link.size());
      if (n < 0) return errno;
      if (static_cast<std::size_t>(n) < link.size()) {
        link.resize(static_cast<std::size_t>(n));
        break;
      }
      if (link.size() > PATH_MAX) return ENAMETOOLONG;
      link.resize(link.size() * 2);
    }
    if (link.empty()) return ENOENT;
    if (link[0] == '/' || at.find('/') == std::string::npos)
      at = link;
    else
      at = FolderOf(at) + "/" + link;
  }
  return ELOOP;
}

// True when name's folder is a folder of open descriptors in /proc (where
// each link is a way into an open file, not a path to follow by its text).
bool InProcFolder(const std::string& name) {
  struct statfs fs{};
  return ::statfs(FolderOf(name).c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// The descriptor of this process that path leads to through its links
// (/dev/stdout, /dev/fd/N, /proc/self/fd/N), or -1. *proc: a link in /proc
// was met on the way (another process's descriptor, say).
int OwnDescriptor(const std::string& path, bool* proc) {
  *proc = false;
  struct stat self{}, threadSelf{};
  const bool haveSelf = ::stat("/proc/self/fd", &self) == 0;
  const bool haveThread = ::stat("/proc/thread-self/fd", &threadSelf) == 0;
  std::string at = path;
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat st{};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return -1;
    if (InProcFolder(at)) {
      *proc = true;
      struct stat folder{};
      if (::stat(FolderOf(at).c_str(), &folder) != 0) return -1;
      const bool own = (haveSelf && folder.st_dev == self.st_dev && folder.st_ino == self.st_ino) ||
                       (haveThread && folder.st_dev == threadSelf.st_dev && folder.st_ino == threadSelf.st_ino);
      const std::string leaf = at.substr(at.rfind('/') + 1);
      if (!own || leaf.empty() || leaf.size() > 9 ||
          !std::all_of(leaf.begin(), leaf.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
      const int fd = std::stoi(leaf);
      return ::fcntl(fd, F_GETFD) == -1 ? -1 : fd;
    }
    std::string link(static_cast<std::size_t>(PATH_MAX) + 1, '\0');
    const ssize_t n = ::readlink(at.c_str(), link.data(), link.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= link.size()) return -1;
    link.resize(static_cast<std::size_t>(n));
    if (link[0] == '/' || at.find('/') == std::string::npos)
      at = link;
    else
      at = FolderOf(at) + "/" + link;
  }
  return -1;
}

// Names beside file made of its own name (cut to what its folder allows),
// the tag and six random letters, tried until one is free: make(name)
// returns 0, or an error (EEXIST: the name is taken, try another).
// file's folder (with its slash) and its own name cut to leave room for
// extra more bytes in a name of that folder.
std::string StemBeside(const std::string& file, std::size_t extra) {
  const std::size_t slash = file.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
  std::string base = file.substr(folder.size());
  long nameMax = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  if (nameMax < 32) nameMax = 255;
  const std::size_t room = static_cast<std::size_t>(nameMax) - extra;
  if (base.size() > room) {
    // Cut on a character's boundary (UTF-8) so that the name stays readable.
    base.resize(room);
    while (!base.empty() && (static_cast<unsigned char>(base.back()) & 0xC0) == 0x80) base.pop_back();
    if (!base.empty() && static_cast<unsigned char>(base.back()) >= 0xC0) base.pop_back();
  }
  return folder + base;
}

template <typename Make>
int TryNamesBeside(const std::string& file, const char* tag, std::string* name, Make make) {
  const std::string stem = StemBeside(file, std::strlen(tag) + 6);
  static std::atomic<unsigned> counter{0};
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int tries = 0; tries < 100; ++tries) {
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
      timespec now{};
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      random = (static_cast<std::uint64_t>(now.tv_nsec) << 20) ^ static_cast<std::uint64_t>(::getpid()) ^
               (static_cast<std::uint64_t>(counter.fetch_add(1)) * 0x9E3779B97F4A7C15ull);
    }
    std::string letters(6, 'a');
    for (char& c : letters) {
      c = kLetters[random % 62];
      random /= 62;
    }
    *name = stem + tag + letters;
    const int error = make(*name);
    if (error != EEXIST) return error;
  }
  return EEXIST;
}

int WriteAt(int fd, const char* p, std::size_t size, off_t at, bool positioned) {
  if (const int error = Injected(Step::kWrite); error != 0 && size > 0) return error;
  while (size > 0) {
    const ssize_t n = positioned ? ::pwrite(fd, p, size, at) : ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    // A stream another process made non-blocking: wait for its room.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{fd, POLLOUT, 0};
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return errno;
      continue;
    }
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    p += n;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Flushes and closes fd: 0 or the first error. A pipe or a device may not
// take a flush; that is no failure.
int Finish(int fd, bool stream) {
  int error = 0;
  if (const int injected = Injected(Step::kFlush)) {
    error = injected;
  } else if (::fsync(fd) != 0 && errno != EINVAL && !(stream && (errno == EROFS || errno == ENOTSUP))) {
    error = errno;
  }
  int closed = ::close(fd);
  if (const int injected = Injected(Step::kClose)) {
    closed = -1;
    errno = injected;
  }
  if (closed != 0 && error == 0) error = errno;
  return error;
}

// kDescriptor: a descriptor this process holds open, named through /dev/fd
// and the like (a shell's redirection of standard output).
enum class Kind { kNew, kRegular, kStream, kDescriptor };

struct Target {
  Kind kind = Kind::kNew;
  std::string file;       // where the bytes go: the name with its links followed
  int descriptor = -1;    // kDescriptor: the open descriptor
  struct stat earlier{};  // all but kNew: the file there now
  bool inPlace = false;   // kRegular: written over where it stands
  std::string temp;       // the new file beside it, until it takes the name
  int unnamed = -1;       // the new file, whole and flushed, before it has a name
  int pendingSlot = -1;   // temp's slot among the names a signal removes
  bool linked = false;    // the unnamed file took the name directly
  bool marked = false;    // the new file carries kLeftMark until it has its name
  std::string kept;       // the earlier file's second name while others take theirs
  bool placed = false;
};

// What a name stands for: 0, or the error that refuses it.
int Resolve(const std::string& given, Target* t) {
  struct stat st{};
  // A descriptor already open is written at its own position (an appending
  // one at its end), as a shell's stream expects: its file is never replaced
  // by a new one, which would leave the stream on a removed file.
  bool proc = false;
  if (const int fd = OwnDescriptor(given, &proc); fd >= 0) {
    if (::fstat(fd, &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1) return errno;
    if ((flags & O_ACCMODE) == O_RDONLY) return EBADF;
    t->kind = Kind::kDescriptor;
    t->descriptor = fd;
    t->earlier = st;
    t->file = given;
    return 0;
  }
  if (::stat(given.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    t->earlier = st;
    if (!S_ISREG(st.st_mode)) {
      t->kind = Kind::kStream;
      t->file = given;
      return 0;
    }
    t->kind = Kind::kRegular;
    if (const int error = FollowLinks(given, &t->file)) return error;
    // Another process's open file, seen through /proc: written where it
    // stands, as a plain open of the name would.
    if (proc) {
      t->inPlace = true;
      t->file = given;
    }
    // A file with other names keeps them only if it is written where it
    // stands; so does one the links do not lead to by name (a file open
    // elsewhere and since removed, seen through /proc).
    struct stat at{};
    if (st.st_nlink != 1 || ::lstat(t->file.c_str(), &at) != 0 || at.st_dev != st.st_dev || at.st_ino != st.st_ino) {
      t->inPlace = true;
      t->file = given;
    }
    // As a plain open for writing would, a file this user may not write is left alone.
    if (::faccessat(AT_FDCWD, t->file.c_str(), W_OK, AT_EACCESS) != 0) return errno;
    return 0;
  }
  if (errno != ENOENT) return errno;
  t->kind = Kind::kNew;
  return FollowLinks(given, &t->file);
}

// One file's identity, to tell two names for it apart from two files: the
// file itself, or for one not made yet its folder and name.
struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  std::string name;
  bool operator==(const Identity&) const = default;
};

// Written in turn, never replaced.
bool StreamLike(const Target& t) { return t.kind == Kind::kStream || t.kind == Kind::kDescriptor; }

Identity IdentityOf(const Target& t) {
  Identity id;
  if (t.kind != Kind::kNew) {
    id.dev = t.earlier.st_dev;
    id.ino = t.earlier.st_ino;
    return id;
  }
  struct stat folder{};
  const std::size_t slash = t.file.rfind('/');
  id.name = slash == std::string::npos ? t.file : t.file.substr(slash + 1);
  if (::stat(FolderOf(t.file).c_str(), &folder) == 0) {
    id.dev = folder.st_dev;
    id.ino = folder.st_ino;
  } else {
    id.name = t.file;
  }
  return id;
}

// The file system takes a file without a name (made in a folder, given a
// name only once whole) and this process can give it one through /proc.
std::atomic<bool> gLinkRefused{false};
bool UnnamedFilesLinkable() {
  static const bool linkable = ::access("/proc/thread-self/fd", X_OK) == 0 || ::access("/proc/self/fd", X_OK) == 0;
  return linkable && !gLinkRefused.load(std::memory_order_relaxed);
}

// A link through /proc that fails this way is refused as a way (a /proc
// that is not the kernel's, a policy against it), not by the folder, which
// took the unnamed file.
bool LinkRefused(int error) {
  return error == ENOENT || error == EACCES || error == EPERM || error == EXDEV || error == ENOSYS ||
         error == ELOOP || error == EINVAL || error == ENOTDIR;
}

// Marks a new file while it stands at the fixed name beside its file, so
// that the next writer tells one a killed writer left from a file of the
// user's that has that name.
constexpr char kLeftMark[] = "user.partwhole";

// Gives the unnamed file open at fd the name `name` (which must be free).
int LinkUnnamed(int fd, const std::string& name) {
  if (const int error = Injected(Step::kLink)) return error;
  // This thread's own descriptors: a thread may hold a table of its own,
  // where fd is another file than the first thread's fd.
  static const char* const kOwn =
      ::access("/proc/thread-self/fd", X_OK) == 0 ? "/proc/thread-self/fd/" : "/proc/self/fd/";
  const std::string self = kOwn + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  return errno;
}

// Writes the bytes to a new file beside t's file: 0, or the error (the new
// file then gone again). Where the file system allows it the new file has
// no name until it is whole and flushed (t.unnamed: nothing is left behind
// however the program ends); elsewhere it is made under a name of its own
// beside the file (t.temp), which a termination signal removes. EACCES or
// EPERM: the folder takes no new file, or the new one could not be the
// earlier one's owner's. byName: made under a name of its own in any case.
int WriteTemporary(Target& t, const char* data, std::size_t size, bool byName = false) {
  int fd = -1;
  // A new file gets what the folder gives new files (umask, default ACL);
  // a replaced one its earlier owner and mode.
  const mode_t mode = t.kind == Kind::kNew ? 0666 : 0600;
  if (const int error = Injected(Step::kCreate)) return error;
  if (!byName && UnnamedFilesLinkable()) {
    if (const int refused = Injected(Step::kUnnamed)) {
      errno = refused;
    } else {
      fd = ::open(FolderOf(t.file).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    }
    // A file system without unnamed files says so in one of these ways;
    // any other refusal is the folder's own, as a named file's would be.
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) return errno;
  }
  const bool unnamed = fd >= 0;
  if (!unnamed) {
    TakeTerminationSignals();
    NameBeingMade making;
    if (making.Ending()) return EINTR;
    const int made = TryNamesBeside(t.file, ".part", &t.temp, [&](const std::string& name) {
      fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
      return fd < 0 ? errno : 0;
    });
    if (made != 0) {
      t.temp.clear();
      return made;
    }
    t.pendingSlot = NotePending(t.temp);
  }
  int error = 0;
  if (t.kind == Kind::kRegular) {
    // A file of another owner that this user may not give away (only root
    // may) is written where it stands, so that it stays its owner's: EPERM
    // sends it there.
    if ((t.earlier.st_uid != ::geteuid() || t.earlier.st_gid != ::getegid()) &&
        ::fchown(fd, t.earlier.st_uid, t.earlier.st_gid) != 0)
      error = EPERM;
    if (error == 0 && ::fchmod(fd, t.earlier.st_mode & 07777) != 0) error = errno;
  }
  if (error == 0) error = WriteAt(fd, data, size, 0, false);
  if (unnamed) {
    // Flushed now, closed once it has a name.
    if (error == 0) {
      if (const int injected = Injected(Step::kFlush))
        error = injected;
      else if (::fsync(fd) != 0 && errno != EINVAL)
        error = errno;
    }
    if (error != 0) {
      ::close(fd);
      return error;
    }
    t.unnamed = fd;
    return 0;
  }
  if (error == 0) {
    error = Finish(fd, false);
  } else {
    ::close(fd);
  }
  if (error != 0) {
    ::unlink(t.temp.c_str());
    ForgetPending(t.pendingSlot);
    t.temp.clear();
  }
  return error;
}

// Gives t's unnamed file a name: its file's own when that is still free (a
// new file), else a name beside it that the file then moves from. The name
// beside it is one fixed name for the file, taken with the folder locked by
// every writer that takes it: one left by a writer killed between the link
// and the move is removed by the next (where the folder cannot be locked, a
// name of its own). lock: the folder, held until the move. 0 or an error.
int LinkIntoPlace(Target& t, int* lock) {
  if (t.kind == Kind::kNew) {
    const int error = LinkUnnamed(t.unnamed, t.file);
    if (error == 0) {
      t.linked = true;
      return 0;
    }
    if (error != EEXIST) return error;
  }
  // Writers hold the folder only from the link to the move; one held longer
  // is another program's, which no save waits for.
  *lock = ::open(FolderOf(t.file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (*lock >= 0) {
    int locked = -1;
    for (int tries = 0; tries < 200; ++tries) {
      if ((locked = ::flock(*lock, LOCK_EX | LOCK_NB)) == 0 || (errno != EWOULDBLOCK && errno != EINTR)) break;
      const timespec pause{0, 1000000};
      ::nanosleep(&pause, nullptr);
    }
    if (locked != 0) {
      ::close(*lock);
      *lock = -1;
    }
  }
  TakeTerminationSignals();
  if (*lock >= 0) {
    // The fixed name is taken only when it is free or holds a file a killed
    // writer left there (marked so); anything else there is left alone and
    // the file takes a name of its own.
    const std::string fixed = StemBeside(t.file, 10) + ".partwhole";
    t.marked = ::fsetxattr(t.unnamed, kLeftMark, "", 0, 0) == 0;
    struct stat there{};
    bool free = ::lstat(fixed.c_str(), &there) != 0 && errno == ENOENT;
    if (!free && t.marked && S_ISREG(there.st_mode) && ::lgetxattr(fixed.c_str(), kLeftMark, nullptr, 0) >= 0)
      free = ::unlink(fixed.c_str()) == 0 || errno == ENOENT;
    if (free) {
      NameBeingMade making;
      if (making.Ending()) return EINTR;
      t.temp = fixed;
      t.pendingSlot = NotePending(t.temp);
      const int error = LinkUnnamed(t.unnamed, t.temp);
      if (error == 0) return 0;
      ForgetPending(t.pendingSlot);
      t.temp.clear();
      if (error != EEXIST) return error;
    }
  }
  NameBeingMade making;
  if (making.Ending()) return EINTR;
  const int error = TryNamesBeside(t.file, ".part", &t.temp, [&](const std::string& name) {
    return LinkUnnamed(t.unnamed, name);
  });
  if (error != 0) {
    t.temp.clear();
    return error;
  }
  t.pendingSlot = NotePending(t.temp);
  return 0;
}

// Writes over the file where it stands. The room for the new bytes is
// taken first, and the part past the earlier end written before the rest:
// a disk too full (or a size limit too low) for them leaves the earlier
// bytes as they were.
int WriteInPlace(const Target& t, const char* data, std::size_t size) {
  const int fd = ::open(t.file.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno;
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  const std::size_t old = static_cast<std::size_t>(st.st_size);
  auto giveBack = [&](int error) {
    struct stat now{};
    if (::fstat(fd, &now) == 0 && now.st_size != st.st_size) static_cast<void>(::ftruncate(fd, st.st_size));
    ::close(fd);
    return error;
  };
  if (size > 0 && ::fallocate(fd, 0, 0, static_cast<off_t>(size)) != 0 && errno != EOPNOTSUPP && errno != ENOSYS &&
      errno != EINVAL)
    return giveBack(errno);
  if (size > old) {
    if (const int error = WriteAt(fd, data + old, size - old, static_cast<off_t>(old), true)) return giveBack(error);
  }
  int error = WriteAt(fd, data, std::min(size, old), 0, true);
  if (error == 0 && size < old && ::ftruncate(fd, static_cast<off_t>(size)) != 0) error = errno;
  if (error != 0) {
    ::close(fd);
    return error;
  }
  return Finish(fd, false);
}

// Writes into a descriptor this process holds, at its own position (its end
// when it appends), without closing it. In a regular file the room is taken
// first, and the part past the earlier end written before the rest: a failed
// write gives back what it added and leaves the earlier bytes and the
// stream's position as they were.
int WriteDescriptor(const Target& t, const char* data, std::size_t size) {
  const int fd = ::fcntl(t.descriptor, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return errno;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (const int error = WriteAt(fd, data, size, 0, false)) {
      ::close(fd);
      return error;
    }
    return Finish(fd, true);
  }
  const bool appends = (::fcntl(fd, F_GETFL) & O_APPEND) != 0;
  const off_t was = ::lseek(fd, 0, SEEK_CUR);
  if (was < 0) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  const off_t at = appends ? st.st_size : was;
  auto giveBack = [&](int error) {
    struct stat now{};
    if (::fstat(fd, &now) == 0 && now.st_size > st.st_size) static_cast<void>(::ftruncate(fd, st.st_size));
    static_cast<void>(::lseek(fd, was, SEEK_SET));
    ::close(fd);
    return error;
  };
  if (size > static_cast<std::uintmax_t>(std::numeric_limits<off_t>::max() - at)) return giveBack(EFBIG);
  const off_t end = at + static_cast<off_t>(size);
  if (size > 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, at, static_cast<off_t>(size)) != 0 && errno != EOPNOTSUPP &&
      errno != ENOSYS && errno != EINVAL)
    return giveBack(errno);
  // At the end (an appending descriptor writes only there, a positioned
  // write too) the bytes go through the stream's own position, so that
  // writers sharing it follow one another.
  if (appends || at >= st.st_size) {
    if (const int error = WriteAt(fd, data, size, 0, false)) return giveBack(error);
    return Finish(fd, true);
  }
  const std::size_t inside = std::min(size, static_cast<std::size_t>(st.st_size - at));
  if (size > inside) {
    if (const int error = WriteAt(fd, data + inside, size - inside, at + static_cast<off_t>(inside), true))
      return giveBack(error);
  }
  if (const int error = WriteAt(fd, data, inside, at, true)) return giveBack(error);
  if (::lseek(fd, end, SEEK_SET) < 0) return giveBack(errno);
  return Finish(fd, true);
}

// Writes straight into a pipe, a device or a terminal.
int WriteStream(const Target& t, const char* data, std::size_t size) {
  const int fd = ::open(t.file.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno;
  if (const int error = WriteAt(fd, data, size, 0, false)) {
    ::close(fd);
    return error;
  }
  return Finish(fd, true);
}

}  // namespace

void RemovePendingFiles() {
  // Names being made by other threads are waited for (a moment: a name is
  // noted as soon as it is made), and no more are made.
  gEnding.store(true);
  for (int waited = 0; waited < 1000 && gMaking.load() > 0; ++waited) {
    const timespec pause{0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
  for (PendingName& pending : gPending) {
    int expected = 2;
    if (pending.state.compare_exchange_strong(expected, 3, std::memory_order_acquire)) ::unlink(pending.name);
  }
}

void FailStepForTesting(Step step, int error) {
  gFailing[static_cast<int>(step)].store(error, std::memory_order_relaxed);
  if (step == Step::kLink && error == 0) gLinkRefused.store(false, std::memory_order_relaxed);
}

bool WriteWhole(const std::string& path, const void* data, std::size_t size, std::string* why) {
  return WriteAllWhole({{path, data, size}}, why);
}

bool WriteAllWhole(const std::vector<OutputFile>& files, std::string* why) {
  SignalsHeld held;
  std::vector<Target> targets(files.size());
  auto fail = [&](std::size_t i, int error) {
    if (why) *why = Reason(files[i].path, error);
    return false;
  };
  for (std::size_t i = 0; i < files.size(); ++i)
    if (const int error = Resolve(files[i].path, &targets[i])) return fail(i, error);
  // A pipe or a device named twice takes both, one after the other: nothing
  // of it is replaced.
  for (std::size_t i = 0; i < files.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (!(StreamLike(targets[i]) && StreamLike(targets[j])) &&
          IdentityOf(targets[i]) == IdentityOf(targets[j])) {
        if (why) *why = "cannot write " + files[i].path + ": the same file as " + files[j].path;
        return false;
      }

  auto discard = [&] {
    for (Target& t : targets) {
      if (!t.temp.empty()) ::unlink(t.temp.c_str());
      ForgetPending(t.pendingSlot);
      if (t.unnamed >= 0) ::close(t.unnamed);
      t.unnamed = -1;
    }
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    Target& t = targets[i];
    if (StreamLike(t) || t.inPlace) continue;
    const int error = WriteTemporary(t, static_cast<const char*>(files[i].data), files[i].size);
    if (error == 0) continue;
    // Only a folder that refuses new files (or an owner the new file could
    // not have) sends an earlier file the other road; a full disk, no free
    // inode or too long a name keeps it as it is.
    if (t.kind == Kind::kRegular && (error == EACCES || error == EPERM)) {
      t.inPlace = true;
      continue;
    }
    discard();
    return fail(i, error);
  }

  // Every new file is whole on disk; now each takes its name. An earlier
  // file is kept under a second name until all are in place, so that a
  // failure part-way puts back what was there.
  auto restore = [&] {
    for (auto it = targets.rbegin(); it != targets.rend(); ++it) {
      if (!it->placed) continue;
      if (it->kept.empty())
        ::unlink(it->file.c_str());
      else
        ::rename(it->kept.c_str(), it->file.c_str());
      it->kept.clear();
    }
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    Target& t = targets[i];
    if (t.temp.empty() && t.unnamed < 0) continue;
    int lock = -1;
    // (a name beside the file is removed before the folder is let go, so
    // that it is never another writer's by then)
    auto unlock = [&] {
      if (!t.temp.empty()) ::unlink(t.temp.c_str());
      ForgetPending(t.pendingSlot);
      t.temp.clear();
      if (lock >= 0) ::close(lock);
      lock = -1;
    };
    if (t.unnamed >= 0) {
      const int linkError = LinkIntoPlace(t, &lock);
      // Closed once named: a close that reports a lost write fails it.
      int closed = ::close(t.unnamed);
      t.unnamed = -1;
      if (const int injected = Injected(Step::kClose)) {
        closed = -1;
        errno = injected;
      }
      int error = linkError != 0 ? linkError : closed != 0 ? errno : 0;
      if (linkError != 0 && !t.linked && LinkRefused(linkError)) {
        // No name can be given through /proc here: this file goes the road
        // of a named new file, and once the folder has taken one by name
        // (the refusal was /proc's, not a folder gone meanwhile), every
        // later one too.
        unlock();
        error = WriteTemporary(t, static_cast<const char*>(files[i].data), files[i].size, true);
        if (error == 0) gLinkRefused.store(true, std::memory_order_relaxed);
        if (error != 0 && t.kind == Kind::kRegular && (error == EACCES || error == EPERM)) {
          t.inPlace = true;
          continue;
        }
      }
      if (error != 0) {
        if (t.linked) ::unlink(t.file.c_str());
        t.linked = false;
        unlock();
        restore();
        discard();
        return fail(i, error);
      }
      if (t.linked) {
        t.placed = true;
        continue;
      }
    }
    if (files.size() > 1 && t.kind == Kind::kRegular) {
      // A second link where the file system has them, so that the name
      // never stands empty; a move where it has not.
      const int error = TryNamesBeside(t.file, ".old", &t.kept, [&](const std::string& name) {
        if (::link(t.file.c_str(), name.c_str()) == 0) return 0;
        if (errno == EEXIST) return EEXIST;
        return ::rename(t.file.c_str(), name.c_str()) == 0 ? 0 : errno;
      });
      if (error != 0) {
        t.kept.clear();
        unlock();
        restore();
        discard();
        return fail(i, error);
      }
    }
    if (::rename(t.temp.c_str(), t.file.c_str()) != 0) {
      const int error = errno;
      if (!t.kept.empty()) {
        struct stat there{};
        if (::lstat(t.file.c_str(), &there) == 0)
          ::unlink(t.kept.c_str());
        else
          ::rename(t.kept.c_str(), t.file.c_str());
      }
      unlock();
      restore();
      discard();
      return fail(i, error);
    }
    ForgetPending(t.pendingSlot);
    t.temp.clear();
    if (t.marked) static_cast<void>(::removexattr(t.file.c_str(), kLeftMark));
    unlock();
    t.placed = true;
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    const Target& t = targets[i];
    if (!StreamLike(t) && !t.inPlace) continue;
    const char* data = static_cast<const char*>(files[i].data);
    const int error = t.kind == Kind::kStream       ? WriteStream(t, data, files[i].size)
                      : t.kind == Kind::kDescriptor ? WriteDescriptor(t, data, files[i].size)
                                                    : WriteInPlace(t, data, files[i].size);
    if (error != 0) {
      restore();
      return fail(i, error);
    }
  }
  for (const Target& t : targets)
    if (!t.kept.empty()) ::unlink(t.kept.c_str());
  return true;
}

}  // namespace platform::files
