// WinSock 2 of the platform layer: BSD-style sockets over POSIX sockets,
// IPv4 and IPv6, with the Windows numbering of families, options and errors.
// A socket is a SOCKET (the descriptor underneath); WSAAsyncSelect makes it
// non-blocking and reports its events as window messages, which the message
// pump produces by polling the registered sockets (see PeekMessageA).
//
// select() and fd_set are not offered: the C library's own fd_set, timeval
// and select() reach every translation unit through the standard headers, and
// a second set of those names would collide with them.
#pragma once

#include <sys/types.h>  // u_char, u_short, u_int, u_long (the C library has them too)

#include <cstdint>

#include "platform/win32_types.h"

#ifndef WSAAPI
#define WSAAPI WINAPI
#endif

// The C library's u_long is 64 bits wide: records and byte-order helpers
// that hold 32-bit words use ULONG instead.
using SOCKET = UINT_PTR;
using ADDRESS_FAMILY = std::uint16_t;

#ifndef MAKEWORD
#define MAKEWORD(low, high) \
  (static_cast<WORD>(static_cast<BYTE>(low) | (static_cast<WORD>(static_cast<BYTE>(high)) << 8)))
#endif

#define INVALID_SOCKET (static_cast<SOCKET>(~static_cast<SOCKET>(0)))
#define SOCKET_ERROR (-1)

// Families, types and protocols.
#define AF_UNSPEC 0
#define AF_INET 2
#define AF_INET6 23
#define PF_UNSPEC AF_UNSPEC
#define PF_INET AF_INET
#define PF_INET6 AF_INET6
#define SOCK_STREAM 1
#define SOCK_DGRAM 2
#define IPPROTO_IP 0
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17
#define IPPROTO_IPV6 41

// Flags of send and recv; shutdown directions.
#define MSG_OOB 0x1
#define MSG_PEEK 0x2
#define MSG_DONTROUTE 0x4
#define SD_RECEIVE 0
#define SD_SEND 1
#define SD_BOTH 2
#define SOMAXCONN 0x7fffffff

// Socket options.
#define SOL_SOCKET 0xffff
#define SO_DEBUG 0x0001
#define SO_ACCEPTCONN 0x0002
#define SO_REUSEADDR 0x0004
#define SO_KEEPALIVE 0x0008
#define SO_DONTROUTE 0x0010
#define SO_BROADCAST 0x0020
#define SO_LINGER 0x0080
#define SO_OOBINLINE 0x0100
#define SO_SNDBUF 0x1001
#define SO_RCVBUF 0x1002
#define SO_SNDTIMEO 0x1005
#define SO_RCVTIMEO 0x1006
#define SO_ERROR 0x1007
#define SO_TYPE 0x1008
#define TCP_NODELAY 0x0001
#define IPV6_V6ONLY 27

// ioctlsocket commands.
#define FIONREAD 0x4004667FL
#define FIONBIO static_cast<long>(0x8004667EUL)

// Events of WSAAsyncSelect. The message's wParam is the socket, its lParam
// the event in the low word and the error code in the high word.
#define FD_READ 0x01
#define FD_WRITE 0x02
#define FD_OOB 0x04
#define FD_ACCEPT 0x08
#define FD_CONNECT 0x10
#define FD_CLOSE 0x20
#define WSAMAKESELECTREPLY(event, error) (static_cast<LPARAM>(static_cast<DWORD>(MAKELONG(event, error))))
#define WSAGETSELECTEVENT(lParam) LOWORD(lParam)
#define WSAGETSELECTERROR(lParam) HIWORD(lParam)

// Addresses.
#define INADDR_ANY static_cast<ULONG>(0x00000000)
#define INADDR_LOOPBACK 0x7f000001
#define INADDR_BROADCAST static_cast<ULONG>(0xffffffff)
#define INADDR_NONE 0xffffffff

struct in_addr {
  union {
    struct {
      u_char s_b1, s_b2, s_b3, s_b4;
    } S_un_b;
    struct {
      u_short s_w1, s_w2;
    } S_un_w;
    ULONG S_addr;
  } S_un;
};
#define s_addr S_un.S_addr

struct in6_addr {
  union {
    u_char Byte[16];
    u_short Word[8];
  } u;
};
#define s6_addr u.Byte

struct sockaddr {
  ADDRESS_FAMILY sa_family;
  char sa_data[14];
};

struct sockaddr_in {
  ADDRESS_FAMILY sin_family;
  u_short sin_port;  // network order
  in_addr sin_addr;
  char sin_zero[8];
};

struct sockaddr_in6 {
  ADDRESS_FAMILY sin6_family;
  u_short sin6_port;  // network order
  ULONG sin6_flowinfo;
  in6_addr sin6_addr;
  ULONG sin6_scope_id;
};

struct sockaddr_storage {
  ADDRESS_FAMILY ss_family;
  char ss_pad1[6];
  std::int64_t ss_align;
  char ss_pad2[112];
};

static_assert(sizeof(sockaddr) == 16 && sizeof(sockaddr_in) == 16 && sizeof(sockaddr_in6) == 28,
              "socket addresses keep their wire sizes");

using SOCKADDR = sockaddr;
using PSOCKADDR = sockaddr*;
using LPSOCKADDR = sockaddr*;
using SOCKADDR_IN = sockaddr_in;
using PSOCKADDR_IN = sockaddr_in*;
using LPSOCKADDR_IN = sockaddr_in*;
using SOCKADDR_IN6 = sockaddr_in6;
using SOCKADDR_STORAGE = sockaddr_storage;
using IN_ADDR = in_addr;

struct linger {
  u_short l_onoff;
  u_short l_linger;
};
using LINGER = linger;

// Name lookup results. gethostbyname and gethostbyaddr return a record owned
// by the calling thread, valid until its next lookup.
struct hostent {
  char* h_name;
  char** h_aliases;
  short h_addrtype;
  short h_length;
  char** h_addr_list;
};
#define h_addr h_addr_list[0]
using HOSTENT = hostent;
using LPHOSTENT = hostent*;

#define AI_PASSIVE 0x01
#define AI_CANONNAME 0x02
#define AI_NUMERICHOST 0x04

struct addrinfo {
  int ai_flags;
  int ai_family;
  int ai_socktype;
  int ai_protocol;
  SIZE_T ai_addrlen;
  char* ai_canonname;
  sockaddr* ai_addr;
  addrinfo* ai_next;
};
using ADDRINFOA = addrinfo;
using PADDRINFOA = addrinfo*;

// getaddrinfo results.
#define EAI_AGAIN 11002
#define EAI_BADFLAGS 10022
#define EAI_FAIL 11003
#define EAI_FAMILY 10047
#define EAI_MEMORY 8
#define EAI_NONAME 11001
#define EAI_SERVICE 10109
#define EAI_SOCKTYPE 10044

#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128

struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[WSADESCRIPTION_LEN + 1];
  char szSystemStatus[WSASYS_STATUS_LEN + 1];
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
};
using LPWSADATA = WSADATA*;

// One piece of a gathering send.
struct WSABUF {
  ULONG len;
  CHAR* buf;
};
using LPWSABUF = WSABUF*;
// Overlapped sends are not offered: WSASend runs at once.
struct WSAOVERLAPPED;
using LPWSAOVERLAPPED = WSAOVERLAPPED*;
using LPWSAOVERLAPPED_COMPLETION_ROUTINE = void(WSAAPI*)(DWORD, DWORD, LPWSAOVERLAPPED, DWORD);

// Error codes (WSAGetLastError).
#define WSABASEERR 10000
#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAEINPROGRESS 10036
#define WSAEALREADY 10037
#define WSAENOTSOCK 10038
#define WSAEDESTADDRREQ 10039
#define WSAEMSGSIZE 10040
#define WSAEPROTOTYPE 10041
#define WSAENOPROTOOPT 10042
#define WSAEPROTONOSUPPORT 10043
#define WSAESOCKTNOSUPPORT 10044
#define WSAEOPNOTSUPP 10045
#define WSAEPFNOSUPPORT 10046
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAENETUNREACH 10051
#define WSAENETRESET 10052
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAEISCONN 10056
#define WSAENOTCONN 10057
#define WSAESHUTDOWN 10058
#define WSAETOOMANYREFS 10059
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAELOOP 10062
#define WSAENAMETOOLONG 10063
#define WSAEHOSTDOWN 10064
#define WSAEHOSTUNREACH 10065
#define WSAENOTEMPTY 10066
#define WSAEPROCLIM 10067
#define WSASYSNOTREADY 10091
#define WSAVERNOTSUPPORTED 10092
#define WSANOTINITIALISED 10093
#define WSAEDISCON 10101
#define WSATYPE_NOT_FOUND 10109
#define WSAHOST_NOT_FOUND 11001
#define WSATRY_AGAIN 11002
#define WSANO_RECOVERY 11003
#define WSANO_DATA 11004

// Start-up and errors. WSAStartup accepts versions 1.1 to 2.2 and counts its
// calls; WSACleanup undoes one. Creating a socket or looking up a name needs
// a started WinSock.
int WSAAPI WSAStartup(WORD versionRequested, LPWSADATA data);
int WSAAPI WSACleanup();
int WSAAPI WSAGetLastError();
void WSAAPI WSASetLastError(int error);

// Asynchronous selection: events (FD_*) of the socket arrive as `message` at
// the window. FD_READ comes again only after a recv, FD_ACCEPT after an
// accept, FD_WRITE after a send that would have blocked; FD_CONNECT and
// FD_CLOSE come once. Zero events or no window cancels.
int WSAAPI WSAAsyncSelect(SOCKET s, HWND hwnd, UINT message, LONG events);

SOCKET WSAAPI socket(int af, int type, int protocol);
int WSAAPI bind(SOCKET s, const sockaddr* name, int nameLength);
int WSAAPI listen(SOCKET s, int backlog);
SOCKET WSAAPI accept(SOCKET s, sockaddr* address, int* addressLength);
int WSAAPI connect(SOCKET s, const sockaddr* name, int nameLength);
int WSAAPI send(SOCKET s, const char* buffer, int length, int flags);
int WSAAPI recv(SOCKET s, char* buffer, int length, int flags);
// The pieces in order, as one send; *sent gets the bytes taken. Overlapped
// calls (a non-null overlapped or routine) fail with WSAEINVAL.
int WSAAPI WSASend(SOCKET s, LPWSABUF buffers, DWORD count, LPDWORD sent, DWORD flags,
                   LPWSAOVERLAPPED overlapped, LPWSAOVERLAPPED_COMPLETION_ROUTINE routine);
int WSAAPI sendto(SOCKET s, const char* buffer, int length, int flags, const sockaddr* to,
                  int toLength);
int WSAAPI recvfrom(SOCKET s, char* buffer, int length, int flags, sockaddr* from,
                    int* fromLength);
int WSAAPI closesocket(SOCKET s);
int WSAAPI shutdown(SOCKET s, int how);
int WSAAPI ioctlsocket(SOCKET s, long command, u_long* argument);
int WSAAPI setsockopt(SOCKET s, int level, int name, const char* value, int length);
int WSAAPI getsockopt(SOCKET s, int level, int name, char* value, int* length);
int WSAAPI getsockname(SOCKET s, sockaddr* name, int* nameLength);
int WSAAPI getpeername(SOCKET s, sockaddr* name, int* nameLength);

u_short WSAAPI htons(u_short value);
u_short WSAAPI ntohs(u_short value);
ULONG WSAAPI htonl(ULONG value);
ULONG WSAAPI ntohl(ULONG value);
// Dotted IPv4 text to an address in network order; INADDR_NONE when the
// text is not one. inet_ntoa writes into a buffer of the calling thread.
unsigned long WSAAPI inet_addr(const char* text);
char* WSAAPI inet_ntoa(in_addr address);

hostent* WSAAPI gethostbyname(const char* name);
hostent* WSAAPI gethostbyaddr(const char* address, int length, int type);
int WSAAPI gethostname(char* name, int length);
int WSAAPI getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                       addrinfo** result);
void WSAAPI freeaddrinfo(addrinfo* list);
