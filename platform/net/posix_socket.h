// The POSIX side of the WinSock stand-in. Its own names keep the C library's
// socket declarations (socket, bind, sockaddr ...) out of the translation
// units that define the Windows-shaped functions of the same names.
//
// Addresses cross this boundary in the Windows layout (sockaddr_in and
// sockaddr_in6 have the same bytes on both sides but for the IPv6 family
// number); results are descriptors or byte counts, -1 with *error set to a
// WSA error code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::net::posix {

inline constexpr int kWinAfInet = 2;
inline constexpr int kWinAfInet6 = 23;

int Socket(int winFamily, int type, int protocol, int* error);
int Close(int fd);
int Bind(int fd, const void* winAddress, int length, int* error);
int Listen(int fd, int backlog, int* error);
// Accepts into a Windows-layout address of *length bytes (shortened when the
// peer's address is longer, as WinSock does); *length becomes the full size.
int Accept(int fd, void* winAddress, int* length, int* error);
int Connect(int fd, const void* winAddress, int length, int* error);
int Send(int fd, const void* data, int length, int winFlags, int* error);
int Recv(int fd, void* data, int length, int winFlags, int* error);
// One send of several pieces in order (at most 16, their total at most
// INT_MAX): the bytes taken, or -1 with *error.
struct Piece {
  const void* data;
  int length;
};
int SendPieces(int fd, const Piece* pieces, int count, int winFlags, int* error);
int SendTo(int fd, const void* data, int length, int winFlags, const void* winAddress,
           int addressLength, int* error);
int RecvFrom(int fd, void* data, int length, int winFlags, void* winAddress, int* addressLength,
             int* error);
int Shutdown(int fd, int how, int* error);
int SetNonBlocking(int fd, bool on, int* error);
// Bytes that a recv would return now.
int BytesReadable(int fd, int* error);
// One read that never waits: the first `length` bytes into `data`, what
// follows (up to `spareLength`) into `spare`. The byte count, 0 at the end of
// the stream, or -1 with *error. Without a spare piece it is a plain recv,
// which costs the kernel less than a gathering one.
int RecvSplit(int fd, void* data, int length, void* spare, int spareLength, int* error);
// True when a read (or an accept) would not wait now.
bool HasInput(int fd);
bool IsConnected(int fd);
int SetOption(int fd, int winLevel, int winName, const void* value, int length, int* error);
int GetOption(int fd, int winLevel, int winName, void* value, int* length, int* error);
int SockName(int fd, void* winAddress, int* length, int* error);
int PeerName(int fd, void* winAddress, int* length, int* error);
bool IsSocket(int fd);
bool IsListening(int fd);
bool IsDatagram(int fd);

// What poll() says about a socket, for the asynchronous selection. The
// caller says what it knows of the socket and what it waits for, so a poll
// makes no more calls than those answers need.
struct PollRequest {
  int fd;
  bool listening;
  bool datagram;
  bool knownConnected;  // a stream socket seen with a peer before
  bool wantRead;        // data, or connections to accept
  bool wantWrite;       // writable, or a connect finishing
  bool wantClose;       // end of stream or failure
};
struct Readiness {
  bool readable;    // data waiting, or a connection to accept
  bool writable;
  bool endOfStream;  // the peer closed and nothing is left to read
  bool failed;       // an error or a hang-up
  int pendingError;  // SO_ERROR as a WSA code
  bool connected;    // a stream socket with a peer
};
// Polls the descriptors without waiting.
void PollAll(const std::vector<PollRequest>& requests, std::vector<Readiness>* out);

// Name lookups. Addresses are in network order.
struct HostEntry {
  std::string name;
  std::vector<std::string> aliases;
  int winFamily = 0;
  std::vector<std::vector<std::uint8_t>> addresses;
};
// 0, or a WSA error code (WSAHOST_NOT_FOUND ...).
int LookupHostByName(const char* name, HostEntry* out);
int LookupHostByAddress(const void* address, int length, int winFamily, HostEntry* out);
int HostName(char* buffer, int length);
struct AddressInfo {
  int flags, winFamily, type, protocol;
  std::string canonicalName;
  std::vector<std::uint8_t> winAddress;
};
// 0, or a WSA-style EAI code.
int LookupAddressInfo(const char* node, const char* service, int flags, int winFamily, int type,
                      int protocol, std::vector<AddressInfo>* out);

int ErrorFromErrno(int posixErrno);
// Raises the soft limit on descriptors toward the hard one, up to `wanted`;
// never lowers it. The soft limit now.
long RaiseDescriptorLimit(long wanted);

}  // namespace platform::net::posix
