// The POSIX calls under the WinSock stand-in (see posix_socket.h).
#include "net/posix_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

namespace platform::net::posix {
namespace {

// WinSock codes, repeated here because this file cannot see winsock.h.
constexpr int kWouldBlock = 10035;
constexpr int kNotSock = 10038;
constexpr int kFault = 10014;
constexpr int kInval = 10022;
constexpr int kNoProtoOpt = 10042;
constexpr int kAfNoSupport = 10047;
constexpr int kHostNotFound = 11001;
constexpr int kTryAgain = 11002;
constexpr int kNoRecovery = 11003;

// Stores `code` in *error when the caller gave a slot (it may be null) and returns -1, so each
// socket call can fail in one statement.
int Fail(int* error, int code) {
  if (error) *error = code;
  return -1;
}
// Translates the errno of the call that just failed, so it has to run before anything else can
// change errno.
int FailErrno(int* error) { return Fail(error, ErrorFromErrno(errno)); }

// 0 maps to AF_UNSPEC and any unknown family to -1. Socket rejects both (family <= 0), while
// LookupAddressInfo accepts the unspecified one (family < 0).
int FamilyToPosix(int winFamily) {
  switch (winFamily) {
    case 0: return AF_UNSPEC;
    case kWinAfInet: return AF_INET;
    case kWinAfInet6: return AF_INET6;
    default: return -1;
  }
}
// Any family other than IPv4 or IPv6 comes back as 0.
int FamilyToWin(int family) {
  switch (family) {
    case AF_INET: return kWinAfInet;
    case AF_INET6: return kWinAfInet6;
    default: return 0;
  }
}

// Only the low three bits survive; every other Windows flag is dropped. MSG_NOSIGNAL is always
// added so that writing to a broken connection returns EPIPE instead of raising SIGPIPE. Example:
// winFlags 0x2 gives MSG_PEEK | MSG_NOSIGNAL.
int MsgFlags(int winFlags) {
  // MSG_OOB, MSG_PEEK and MSG_DONTROUTE have the same bits on both sides.
  return (winFlags & 0x7) | MSG_NOSIGNAL;
}

// Windows layout to a POSIX address; false for a short or unknown one.
bool ToPosix(const void* winAddress, int length, sockaddr_storage* out, socklen_t* outLength) {
  // Fewer than two bytes cannot hold the family field.
  if (winAddress == nullptr || length < 2) return false;
  std::uint16_t family = 0;
  // The family is read through memcpy, so the caller's buffer needs no alignment.
  std::memcpy(&family, winAddress, 2);
  std::memset(out, 0, sizeof *out);
  // The bytes are copied whole and only the family field is rewritten, so the two layouts are
  // taken to agree past their first two bytes.
  if (family == kWinAfInet) {
    if (length < static_cast<int>(sizeof(sockaddr_in))) return false;
    std::memcpy(out, winAddress, sizeof(sockaddr_in));
    out->ss_family = AF_INET;
    *outLength = sizeof(sockaddr_in);
    return true;
  }
  if (family == kWinAfInet6) {
    if (length < static_cast<int>(sizeof(sockaddr_in6))) return false;
    std::memcpy(out, winAddress, sizeof(sockaddr_in6));
    out->ss_family = AF_INET6;
    *outLength = sizeof(sockaddr_in6);
    return true;
  }
  // Any other family, 0 included, is refused. Bind and Connect then report kInval.
  return false;
}

// POSIX address to the Windows layout, cut to *length bytes; *length
// becomes the full size.
void ToWin(const sockaddr_storage& address, socklen_t addressLength, void* winAddress,
           int* length) {
  // Works on a copy so that `address` keeps its POSIX family.
  sockaddr_storage copy = address;
  const std::uint16_t family = static_cast<std::uint16_t>(FamilyToWin(address.ss_family));
  std::memcpy(&copy, &family, 2);
  const int full = static_cast<int>(addressLength);
  // The copy is cut to the caller's room. For example, *length 16 with a 28-byte IPv6 address
  // copies 16 bytes and then sets *length to 28.
  if (winAddress != nullptr && length != nullptr && *length > 0) {
    std::memcpy(winAddress, &copy, static_cast<std::size_t>(*length < full ? *length : full));
  }
  if (length != nullptr) *length = full;
}

// One row pairs a Windows level and option name with the POSIX level and name they stand for.
struct OptionMap {
  int winLevel, winName, level, name;
};
// Options missing from this table fail in SetOption and GetOption with kNoProtoOpt.
constexpr OptionMap kOptions[] = {
    {0xffff, 0x0001, SOL_SOCKET, SO_DEBUG},     {0xffff, 0x0002, SOL_SOCKET, SO_ACCEPTCONN},
    {0xffff, 0x0004, SOL_SOCKET, SO_REUSEADDR}, {0xffff, 0x0008, SOL_SOCKET, SO_KEEPALIVE},
    {0xffff, 0x0010, SOL_SOCKET, SO_DONTROUTE}, {0xffff, 0x0020, SOL_SOCKET, SO_BROADCAST},
    {0xffff, 0x0080, SOL_SOCKET, SO_LINGER},    {0xffff, 0x0100, SOL_SOCKET, SO_OOBINLINE},
    {0xffff, 0x1001, SOL_SOCKET, SO_SNDBUF},    {0xffff, 0x1002, SOL_SOCKET, SO_RCVBUF},
    {0xffff, 0x1005, SOL_SOCKET, SO_SNDTIMEO},  {0xffff, 0x1006, SOL_SOCKET, SO_RCVTIMEO},
    {0xffff, 0x1007, SOL_SOCKET, SO_ERROR},     {0xffff, 0x1008, SOL_SOCKET, SO_TYPE},
    {6, 0x0001, IPPROTO_TCP, TCP_NODELAY},      {41, 27, IPPROTO_IPV6, IPV6_V6ONLY},
};

const OptionMap* FindOption(int winLevel, int winName) {
  for (const OptionMap& o : kOptions)
    if (o.winLevel == winLevel && o.winName == winName) return &o;
  return nullptr;
}

// Copies every name and address out of the hostent, so the HostEntry does not point into the
// lookup's buffer, which is freed when the caller returns. A null name becomes empty, and each
// address is h_length bytes.
void FillHost(const hostent* h, HostEntry* out) {
  out->name = h->h_name ? h->h_name : "";
  out->aliases.clear();
  for (char** a = h->h_aliases; a && *a; ++a) out->aliases.emplace_back(*a);
  out->winFamily = FamilyToWin(h->h_addrtype);
  out->addresses.clear();
  for (char** a = h->h_addr_list; a && *a; ++a) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(*a);
    out->addresses.emplace_back(p, p + h->h_length);
  }
}

// Any other h_errno value gives the default code.
int HostError(int herr) {
  switch (herr) {
    case HOST_NOT_FOUND: return kHostNotFound;
    case TRY_AGAIN: return kTryAgain;
    case NO_RECOVERY: return kNoRecovery;
    default: return 11004;  // no data
  }
}

// Unlisted EAI codes, such as EAI_NONAME, fall back to 11001, the same code HostError gives for
// HOST_NOT_FOUND.
int AddrInfoError(int code) {
  switch (code) {
    case EAI_AGAIN: return 11002;
    case EAI_BADFLAGS: return 10022;
    case EAI_FAIL: return 11003;
    case EAI_FAMILY: return 10047;
    case EAI_MEMORY: return 8;
    case EAI_SERVICE: return 10109;
    case EAI_SOCKTYPE: return 10044;
    default: return 11001;
  }
}

}  // namespace

// Several errno values share one code (EBADF and ENOTSOCK both give kNotSock), and any unlisted
// errno falls back to kInval.
int ErrorFromErrno(int e) {
  switch (e) {
    case EAGAIN: return kWouldBlock;
    case EINPROGRESS: return kWouldBlock;  // a non-blocking connect under way
    case EALREADY: return 10037;
    case EINTR: return 10004;
    case EBADF:
    case ENOTSOCK: return kNotSock;
    case EACCES:
    case EPERM: return 10013;
    case EFAULT: return kFault;
    case EINVAL: return kInval;
    case EMFILE:
    case ENFILE: return 10024;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return kNoProtoOpt;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EOPNOTSUPP: return 10045;
    case EPFNOSUPPORT: return 10046;
    case EAFNOSUPPORT: return kAfNoSupport;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    case ECONNRESET:
    // Send paths do not reach this EPIPE case: FailSend splits EPIPE by whether the socket has a
    // peer.
    case EPIPE: return 10054;
    case ENOBUFS:
    case ENOMEM: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case ESHUTDOWN: return 10058;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case ELOOP: return 10062;
    case ENAMETOOLONG: return 10063;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    default: return kInval;
  }
}

// SOCK_CLOEXEC keeps the descriptor out of programs started by exec. family <= 0 refuses both an
// unknown family (-1) and the unspecified one (AF_UNSPEC, 0).
int Socket(int winFamily, int type, int protocol, int* error) {
  const int family = FamilyToPosix(winFamily);
  if (family <= 0) return Fail(error, kAfNoSupport);
  const int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) return FailErrno(error);
  return fd;
}

// Returns close's own result, with no errno translation and no error slot.
int Close(int fd) { return ::close(fd); }

int Bind(int fd, const void* winAddress, int length, int* error) {
  sockaddr_storage a;
  socklen_t n = 0;
  // A null address is kFault; a present but short or unknown one is kInval.
  if (!ToPosix(winAddress, length, &a, &n)) return Fail(error, winAddress ? kInval : kFault);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), n) != 0) return FailErrno(error);
  return 0;
}

// Clamps the backlog into 0..SOMAXCONN, so -5 becomes 0 and a huge value becomes SOMAXCONN.
int Listen(int fd, int backlog, int* error) {
  if (backlog < 0) backlog = 0;
  if (backlog > SOMAXCONN) backlog = SOMAXCONN;
  if (::listen(fd, backlog) != 0) return FailErrno(error);
  return 0;
}

int Accept(int fd, void* winAddress, int* length, int* error) {
  // An address buffer needs at least 16 bytes. A null `winAddress` accepts without reporting the
  // peer.
  if (winAddress != nullptr && (length == nullptr || *length < 16)) return Fail(error, kFault);
  sockaddr_storage a{};
  socklen_t n = sizeof a;
  const int s = ::accept4(fd, reinterpret_cast<sockaddr*>(&a), &n, SOCK_CLOEXEC);
  if (s < 0) return FailErrno(error);
  // The peer is written cut to *length, with *length set to the full size (see ToWin).
  if (winAddress != nullptr) ToWin(a, n, winAddress, length);
  return s;
}

int Connect(int fd, const void* winAddress, int length, int* error) {
  sockaddr_storage a;
  socklen_t n = 0;
  if (!ToPosix(winAddress, length, &a, &n)) return Fail(error, winAddress ? kInval : kFault);
  // A non-blocking connect that is still under way fails with EINPROGRESS, which maps to
  // kWouldBlock.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), n) != 0) return FailErrno(error);
  return 0;
}

// EPIPE stands for two WinSock errors: a socket that never connected, and
// one whose sending side was shut down.
int FailSend(int fd, int* error) {
  // With no peer address the socket never connected, giving the code ErrorFromErrno gives
  // ENOTCONN. Otherwise its sending side was shut down, giving the code it gives ESHUTDOWN.
  if (errno != EPIPE) return FailErrno(error);
  sockaddr_storage peer{};
  socklen_t n = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &n) != 0) return Fail(error, 10057);
  return Fail(error, 10058);
}

int Send(int fd, const void* data, int length, int winFlags, int* error) {
  // Null data is allowed only with length 0.
  if (length < 0 || (data == nullptr && length > 0)) return Fail(error, kFault);
  const ssize_t r = ::send(fd, data, static_cast<std::size_t>(length), MsgFlags(winFlags));
  if (r < 0) return FailSend(fd, error);
  return static_cast<int>(r);
}

int SendPieces(int fd, const Piece* pieces, int count, int winFlags, int* error) {
  // The limit of 16 pieces is the size of the fixed `parts` array.
  if (count < 0 || count > 16 || (pieces == nullptr && count > 0)) return Fail(error, kFault);
  iovec parts[16];
  std::int64_t total = 0;
  for (int i = 0; i < count; ++i) {
    const Piece& p = pieces[i];
    if (p.length < 0 || (p.data == nullptr && p.length > 0)) return Fail(error, kFault);
    // Summed in 64 bits so that many pieces near INT_MAX cannot overflow before the check below.
    total += p.length;
    parts[i] = iovec{const_cast<void*>(p.data), static_cast<std::size_t>(p.length)};
  }
  // The byte count is returned as an int, so the total must fit in one.
  if (total > INT_MAX) return Fail(error, kFault);
  msghdr m{};
  m.msg_iov = parts;
  m.msg_iovlen = static_cast<std::size_t>(count);
  const ssize_t r = ::sendmsg(fd, &m, MsgFlags(winFlags));
  if (r < 0) return FailSend(fd, error);
  return static_cast<int>(r);
}

int Recv(int fd, void* data, int length, int winFlags, int* error) {
  if (length < 0 || (data == nullptr && length > 0)) return Fail(error, kFault);
  // A return of 0 on a stream is the peer's orderly end.
  const ssize_t r = ::recv(fd, data, static_cast<std::size_t>(length), MsgFlags(winFlags));
  if (r < 0) return FailErrno(error);
  return static_cast<int>(r);
}

int SendTo(int fd, const void* data, int length, int winFlags, const void* winAddress,
           int addressLength, int* error) {
  if (length < 0 || (data == nullptr && length > 0)) return Fail(error, kFault);
  // Without an address this is a plain Send on a connected socket.
  if (winAddress == nullptr) return Send(fd, data, length, winFlags, error);
  sockaddr_storage a;
  socklen_t n = 0;
  // Unlike Bind and Connect, a bad address here is always kFault.
  if (!ToPosix(winAddress, addressLength, &a, &n)) return Fail(error, kFault);
  const ssize_t r = ::sendto(fd, data, static_cast<std::size_t>(length), MsgFlags(winFlags),
                             reinterpret_cast<sockaddr*>(&a), n);
  if (r < 0) return FailSend(fd, error);
  return static_cast<int>(r);
}

int RecvFrom(int fd, void* data, int length, int winFlags, void* winAddress, int* addressLength,
             int* error) {
  if (length < 0 || (data == nullptr && length > 0)) return Fail(error, kFault);
  if (winAddress != nullptr && (addressLength == nullptr || *addressLength < 16))
    return Fail(error, kFault);
  sockaddr_storage a{};
  socklen_t n = sizeof a;
  const ssize_t r = ::recvfrom(fd, data, static_cast<std::size_t>(length), MsgFlags(winFlags),
                               reinterpret_cast<sockaddr*>(&a), &n);
  if (r < 0) return FailErrno(error);
  if (winAddress != nullptr) ToWin(a, n, winAddress, addressLength);
  return static_cast<int>(r);
}

int Shutdown(int fd, int how, int* error) {
  // Values 0..2 go to shutdown unchanged, relying on them equalling SHUT_RD, SHUT_WR and
  // SHUT_RDWR.
  if (how < 0 || how > 2) return Fail(error, kInval);
  if (::shutdown(fd, how) != 0) return FailErrno(error);
  return 0;
}

int SetNonBlocking(int fd, bool on, int* error) {
  // Read, change, write, so the descriptor's other status flags are kept.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return FailErrno(error);
  if (::fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) != 0)
    return FailErrno(error);
  return 0;
}

int BytesReadable(int fd, int* error) {
  int n = 0;
  if (::ioctl(fd, FIONREAD, &n) != 0) return FailErrno(error);
  return n;
}

// Never blocks, whatever the socket's mode. With a spare buffer, one scatter read fills `data`
// first and then `spare`; the return is the total across both, so it can exceed `length`.
int RecvSplit(int fd, void* data, int length, void* spare, int spareLength, int* error) {
  if (spareLength <= 0) {
    // Without a spare buffer, a length of 0 or less becomes a zero-byte read.
    const ssize_t r = ::recv(fd, length > 0 ? data : nullptr, length > 0 ? static_cast<std::size_t>(length) : 0,
                             MSG_DONTWAIT | MSG_NOSIGNAL);
    if (r < 0) return FailErrno(error);
    return static_cast<int>(r);
  }
  iovec parts[2];
  int count = 0;
  if (length > 0) parts[count++] = iovec{data, static_cast<std::size_t>(length)};
  // Only the spare buffer is always present here; an empty `data` is left out of the vector.
  if (spareLength > 0) parts[count++] = iovec{spare, static_cast<std::size_t>(spareLength)};
  msghdr m{};
  m.msg_iov = parts;
  m.msg_iovlen = static_cast<std::size_t>(count);
  const ssize_t r = ::recvmsg(fd, &m, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (r < 0) return FailErrno(error);
  return static_cast<int>(r);
}

bool HasInput(int fd) {
  // A zero timeout: this only looks and never waits.
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

bool IsConnected(int fd) {
  sockaddr_storage peer{};
  socklen_t n = sizeof peer;
  // Connected exactly when the socket has a peer address.
  return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &n) == 0;
}

int SetOption(int fd, int winLevel, int winName, const void* value, int length, int* error) {
  const OptionMap* o = FindOption(winLevel, winName);
  if (o == nullptr) return Fail(error, kNoProtoOpt);
  if (value == nullptr) return Fail(error, kFault);
  // The Windows linger value is two 16-bit fields, on/off and seconds, rebuilt here as a POSIX
  // linger.
  if (o->name == SO_LINGER && o->level == SOL_SOCKET) {
    if (length < 4) return Fail(error, kFault);
    std::uint16_t w[2];
    std::memcpy(w, value, 4);
    ::linger l{w[0] != 0 ? 1 : 0, w[1]};
    if (::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) return FailErrno(error);
    return 0;
  }
  // BOOL options may be given as one byte.
  if (length < 1) return Fail(error, kFault);
  // Four or more bytes are read as an int; lengths of 1 to 3 use only the first byte.
  int v = 0;
  if (length >= 4) std::memcpy(&v, value, 4);
  else v = *static_cast<const unsigned char*>(value);
  if (o->level == SOL_SOCKET && (o->name == SO_SNDTIMEO || o->name == SO_RCVTIMEO)) {
    // Milliseconds on the Windows side.
    ::timeval tv{v / 1000, (v % 1000) * 1000};
    if (::setsockopt(fd, o->level, o->name, &tv, sizeof tv) != 0) return FailErrno(error);
    return 0;
  }
  if (::setsockopt(fd, o->level, o->name, &v, sizeof v) != 0) return FailErrno(error);
  return 0;
}

// Every option other than linger comes back as a 4-byte int, and *length is set to 4.
int GetOption(int fd, int winLevel, int winName, void* value, int* length, int* error) {
  const OptionMap* o = FindOption(winLevel, winName);
  if (o == nullptr) return Fail(error, kNoProtoOpt);
  if (value == nullptr || length == nullptr) return Fail(error, kFault);
  if (o->level == SOL_SOCKET && o->name == SO_LINGER) {
    if (*length < 4) return Fail(error, kFault);
    ::linger l{};
    socklen_t n = sizeof l;
    if (::getsockopt(fd, SOL_SOCKET, SO_LINGER, &l, &n) != 0) return FailErrno(error);
    const std::uint16_t w[2] = {static_cast<std::uint16_t>(l.l_onoff),
                                static_cast<std::uint16_t>(l.l_linger)};
    std::memcpy(value, w, 4);
    *length = 4;
    return 0;
  }
  if (*length < 4) return Fail(error, kFault);
  int v = 0;
  if (o->level == SOL_SOCKET && (o->name == SO_SNDTIMEO || o->name == SO_RCVTIMEO)) {
    ::timeval tv{};
    socklen_t n = sizeof tv;
    if (::getsockopt(fd, o->level, o->name, &tv, &n) != 0) return FailErrno(error);
    // The reverse of SetOption: 2 seconds and 500000 microseconds give 2500.
    v = static_cast<int>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
  } else {
    socklen_t n = sizeof v;
    if (::getsockopt(fd, o->level, o->name, &v, &n) != 0) return FailErrno(error);
    // The pending errno becomes a WinSock code; 0 stays 0. Reading SO_ERROR also clears it.
    if (o->level == SOL_SOCKET && o->name == SO_ERROR && v != 0) v = ErrorFromErrno(v);
  }
  std::memcpy(value, &v, 4);
  *length = 4;
  return 0;
}

int SockName(int fd, void* winAddress, int* length, int* error) {
  // Needs a 16-byte buffer at least; a longer address is cut to fit (see ToWin).
  if (winAddress == nullptr || length == nullptr || *length < 16) return Fail(error, kFault);
  sockaddr_storage a{};
  socklen_t n = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return FailErrno(error);
  ToWin(a, n, winAddress, length);
  return 0;
}

int PeerName(int fd, void* winAddress, int* length, int* error) {
  if (winAddress == nullptr || length == nullptr || *length < 16) return Fail(error, kFault);
  sockaddr_storage a{};
  socklen_t n = sizeof a;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return FailErrno(error);
  ToWin(a, n, winAddress, length);
  return 0;
}

bool IsSocket(int fd) {
  struct stat st {};
  // A negative descriptor is refused before any call is made.
  return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

bool IsListening(int fd) {
  int v = 0;
  socklen_t n = sizeof v;
  // A failing getsockopt reads as not listening.
  return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &v, &n) == 0 && v != 0;
}

bool IsDatagram(int fd) {
  int v = 0;
  socklen_t n = sizeof v;
  return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &v, &n) == 0 && v == SOCK_DGRAM;
}

// One zero-timeout poll covers all requests. `out` gets one Readiness per request, in the same
// order, and stays all default when the list is empty or poll fails.
void PollAll(const std::vector<PollRequest>& requests, std::vector<Readiness>* out) {
  std::vector<pollfd> p(requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const PollRequest& q = requests[i];
    short events = 0;
    // A close is asked for as readability, since a peer's end makes the socket readable.
    if (q.wantRead || q.wantClose) events |= POLLIN;
    if (q.wantWrite) events |= POLLOUT;
    p[i] = pollfd{q.fd, events, 0};
  }
  out->assign(requests.size(), Readiness{});
  if (p.empty() || ::poll(p.data(), p.size(), 0) < 0) return;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const PollRequest& q = requests[i];
    Readiness& r = (*out)[i];
    const short ev = p[i].revents;
    const bool stream = !q.listening && !q.datagram;
    r.connected = q.knownConnected;
    // A stream not yet known to be connected is checked with getpeername, so a non-blocking
    // connect that finished shows as connected.
    if (stream && !q.knownConnected) {
      sockaddr_storage peer{};
      socklen_t peerLength = sizeof peer;
      r.connected = ::getpeername(q.fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0;
    }
    r.writable = (ev & POLLOUT) != 0;
    r.failed = (ev & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    if (ev & POLLERR) {
      int e = 0;
      socklen_t n = sizeof e;
      // Fetching SO_ERROR gives the reason for POLLERR and clears it from the socket.
      if (::getsockopt(q.fd, SOL_SOCKET, SO_ERROR, &e, &n) == 0 && e != 0)
        r.pendingError = ErrorFromErrno(e);
    }
    if (ev & POLLIN) {
      r.readable = true;
      if (stream) {
        // A readable stream with nothing to read has reached its end.
        char byte;
        // Peeks one byte without consuming it. 0 means the peer ended; an error other than
        // would-block marks the socket failed and gives the reason if none was known yet.
        const ssize_t n = ::recv(q.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0) {
          r.readable = false;
          r.endOfStream = true;
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
          r.readable = false;
          r.failed = true;
          if (r.pendingError == 0) r.pendingError = ErrorFromErrno(errno);
        }
      }
    }
  }
}

// Returns 0 or a WinSock code, not -1 like the socket calls. The reentrant lookup doubles its
// buffer on ERANGE (4096, 8192, …); once the buffer reaches 1 MiB, ERANGE ends the loop through
// HostError.
int LookupHostByName(const char* name, HostEntry* out) {
  if (name == nullptr) return kFault;
  hostent h{};
  hostent* result = nullptr;
  int herr = 0;
  std::vector<char> buffer(4096);
  for (;;) {
    const int r = ::gethostbyname_r(name, &h, buffer.data(), buffer.size(), &result, &herr);
    if (r == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (r != 0 || result == nullptr) return HostError(herr);
    break;
  }
  FillHost(result, out);
  return 0;
}

int LookupHostByAddress(const void* address, int length, int winFamily, HostEntry* out) {
  const int family = FamilyToPosix(winFamily);
  if (address == nullptr) return kFault;
  // Needs IPv4 with at least 4 bytes or IPv6 with at least 16; the unspecified family, or an
  // unknown one, is kFault. Only the first 4 or 16 bytes are used.
  if (family == AF_INET ? length < 4 : family == AF_INET6 ? length < 16 : true) return kFault;
  hostent h{};
  hostent* result = nullptr;
  int herr = 0;
  std::vector<char> buffer(4096);
  for (;;) {
    const int r = ::gethostbyaddr_r(address, family == AF_INET ? 4 : 16, family, &h,
                                    buffer.data(), buffer.size(), &result, &herr);
    if (r == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (r != 0 || result == nullptr) return HostError(herr);
    break;
  }
  FillHost(result, out);
  return 0;
}

int HostName(char* buffer, int length) {
  if (buffer == nullptr || length <= 0) return kFault;
  char name[256] = {};
  // The zeroed buffer keeps its last byte out of gethostname's reach, so the name is always
  // terminated.
  if (::gethostname(name, sizeof name - 1) != 0) return ErrorFromErrno(errno);
  const std::size_t n = std::strlen(name);
  // The name and its terminator must fit: "box" needs a length of 4 or more.
  if (n + 1 > static_cast<std::size_t>(length)) return kFault;
  std::memcpy(buffer, name, n + 1);
  return 0;
}

int LookupAddressInfo(const char* node, const char* service, int flags, int winFamily, int type,
                      int protocol, std::vector<AddressInfo>* out) {
  const int family = FamilyToPosix(winFamily);
  // Only an unknown family is refused; 0 searches every family.
  if (family < 0) return 10047;
  addrinfo hints{};
  // Only the passive, canonical-name and numeric-host flags pass through to getaddrinfo.
  hints.ai_flags = flags & (AI_PASSIVE | AI_CANONNAME | AI_NUMERICHOST);
  hints.ai_family = family;
  hints.ai_socktype = type;
  hints.ai_protocol = protocol;
  addrinfo* list = nullptr;
  const int r = ::getaddrinfo(node, service, &hints, &list);
  if (r != 0) return AddrInfoError(r);
  out->clear();
  for (addrinfo* a = list; a; a = a->ai_next) {
    // Non-IP entries are skipped. If every entry is skipped, the call returns 11001.
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    AddressInfo info{};
    info.flags = a->ai_flags;
    info.winFamily = FamilyToWin(a->ai_family);
    info.type = a->ai_socktype;
    info.protocol = a->ai_protocol;
    if (a->ai_canonname) info.canonicalName = a->ai_canonname;
    sockaddr_storage s{};
    // The copy is clamped to the storage size.
    std::memcpy(&s, a->ai_addr, a->ai_addrlen < sizeof s ? a->ai_addrlen : sizeof s);
    int n = static_cast<int>(sizeof s);
    // ToWin is told there is a full sockaddr_storage of room, but it copies only ai_addrlen bytes,
    // which this buffer holds.
    info.winAddress.resize(a->ai_addrlen);
    ToWin(s, a->ai_addrlen, info.winAddress.data(), &n);
    out->push_back(std::move(info));
  }
  ::freeaddrinfo(list);
  return out->empty() ? 11001 : 0;
}

// Raises the soft descriptor limit toward `wanted`, capped by the hard limit, and never lowers it.
// It returns the resulting soft limit: LONG_MAX when unlimited, -1 when the limit cannot be read.
// Example: soft 1024, hard 4096, wanted 10000 sets and returns 4096. If setrlimit fails, the old
// soft limit is returned.
long RaiseDescriptorLimit(long wanted) {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return -1;
  const rlim_t want = static_cast<rlim_t>(wanted);
  if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur < want) {
    rlimit raised = files;
    raised.rlim_cur = files.rlim_max != RLIM_INFINITY && files.rlim_max < want ? files.rlim_max : want;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
  }
  return files.rlim_cur == RLIM_INFINITY ? LONG_MAX : static_cast<long>(files.rlim_cur);
}

}  // namespace platform::net::posix
