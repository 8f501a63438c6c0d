// Stream sockets under asynchronous selection, with their events taken from
// the kernel's completion ring and their bytes read ahead, and the same
// through the polling pump: what WinSock shows must not differ (bytes
// waiting, peeks, FD_READ after a peek, bytes kept through a cancel, a reset
// behind bytes, accepts one by one, long streams in order).
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../user/user_test_support.h"
#include "platform/winsock.h"

namespace platform_test {
namespace {

constexpr UINT kSocketMessage = WM_USER + 0x105;

void PauseMs(int ms) {
  const timespec pause{0, ms * 1000000L};
  nanosleep(&pause, nullptr);
}

// A loopback address whose port was just let go: a connection to it is
// refused.
bool AddressNoOneListensOn(sockaddr_in* address) {
  SOCKET gone = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  *address = sockaddr_in{};
  address->sin_family = AF_INET;
  address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof *address;
  const bool named = bind(gone, reinterpret_cast<sockaddr*>(address), length) == 0 &&
                     getsockname(gone, reinterpret_cast<sockaddr*>(address), &length) == 0;
  closesocket(gone);
  return named;
}

// Parameter: true for a kernel that refuses the completion ring (every socket
// polled in the pump), false for the ring where the kernel has it.
class WinsockStreams : public HeadlessWindowTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    HeadlessWindowTest::SetUp();
    platform::testing::RefuseCompletionRing(GetParam());
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    window_ = Make();
    ASSERT_NE(window_, nullptr);
    listener_ = Track(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    ASSERT_NE(listener_, INVALID_SOCKET);
    address_.sin_family = AF_INET;
    address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address_;
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address_), length), 0);
    ASSERT_EQ(listen(listener_, 8), 0);
    ASSERT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&address_), &length), 0);
    Drain();
    Log().clear();
  }
  void TearDown() override {
    for (SOCKET s : sockets_) closesocket(s);
    WSACleanup();
    platform::testing::RefuseCompletionRing(false);
    HeadlessWindowTest::TearDown();
  }

  SOCKET Track(SOCKET s) {
    if (s != INVALID_SOCKET) sockets_.push_back(s);
    return s;
  }
  // A blocking client connected to the listener.
  SOCKET Client() {
    SOCKET c = Track(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    EXPECT_EQ(connect(c, reinterpret_cast<sockaddr*>(&address_), sizeof address_), 0);
    return c;
  }
  // A connection accepted and selected for reading (the client its peer).
  SOCKET Pair(SOCKET* client) {
    *client = Client();
    SOCKET server = Track(accept(listener_, nullptr, nullptr));
    EXPECT_NE(server, INVALID_SOCKET);
    EXPECT_EQ(WSAAsyncSelect(server, window_, kSocketMessage, FD_READ | FD_WRITE | FD_CLOSE), 0);
    return server;
  }
  // Pumps until an event of that kind comes for the socket (true), or two
  // seconds pass; the event is forgotten.
  bool WaitEvent(SOCKET s, int event) {
    for (int i = 0; i < 2000; ++i) {
      Drain();
      auto& log = Log();
      for (auto it = log.begin(); it != log.end(); ++it) {
        if (it->msg == kSocketMessage && it->wParam == s && WSAGETSELECTEVENT(it->lParam) == event) {
          log.erase(it);
          return true;
        }
      }
      PauseMs(1);
    }
    return false;
  }
  int CountEvents(SOCKET s, int event) {
    int n = 0;
    for (const Recorded& r : Seen(kSocketMessage))
      if (r.wParam == s && WSAGETSELECTEVENT(r.lParam) == event) ++n;
    return n;
  }
  void Settle() {
    for (int i = 0; i < 20; ++i) {
      Drain();
      PauseMs(1);
    }
  }
  static u_long Waiting(SOCKET s) {
    u_long n = 0;
    EXPECT_EQ(ioctlsocket(s, FIONREAD, &n), 0);
    return n;
  }
  static std::string Recv(SOCKET s, int n, int flags = 0) {
    std::string out(static_cast<std::size_t>(n), '\0');
    const int got = recv(s, out.data(), n, flags);
    out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return out;
  }

  HWND window_ = nullptr;
  SOCKET listener_ = INVALID_SOCKET;
  sockaddr_in address_{};
  std::vector<SOCKET> sockets_;
};

TEST_P(WinsockStreams, PeeksAndPartReadsLeaveTheRestWaitingThroughACancel) {
  SOCKET client = INVALID_SOCKET;
  SOCKET server = Pair(&client);
  ASSERT_EQ(send(client, "abcdefgh", 8, 0), 8);
  ASSERT_TRUE(WaitEvent(server, FD_READ));
  // No FD_READ again before a recv; any recv re-enables it, one of no bytes too.
  Settle();
  EXPECT_EQ(CountEvents(server, FD_READ), 0);
  char none = 0;
  EXPECT_EQ(recv(server, &none, 0, 0), 0);
  ASSERT_TRUE(WaitEvent(server, FD_READ));
  // A peek takes nothing: every byte still counts as waiting.
  EXPECT_EQ(Recv(server, 4, MSG_PEEK), "abcd");
  EXPECT_EQ(Waiting(server), 8u);
  EXPECT_EQ(Recv(server, 2), "ab");
  EXPECT_EQ(Waiting(server), 6u);
  ASSERT_TRUE(WaitEvent(server, FD_READ));  // bytes remain after a recv

  // After a peek, FD_READ waits for bytes the peek did not see.
  EXPECT_EQ(Recv(server, 16, MSG_PEEK), "cdefgh");
  Settle();
  EXPECT_EQ(CountEvents(server, FD_READ), 0);
  ASSERT_EQ(send(client, "ij", 2, 0), 2);
  ASSERT_TRUE(WaitEvent(server, FD_READ));

  // Cancelled, the socket still gives every byte, then blocks as it was made to.
  ASSERT_EQ(WSAAsyncSelect(server, window_, 0, 0), 0);
  EXPECT_EQ(Recv(server, 3), "cde");
  EXPECT_EQ(Waiting(server), 5u);
  EXPECT_EQ(Recv(server, 100), "fghij");
  u_long blocking = 0;
  ASSERT_EQ(ioctlsocket(server, FIONBIO, &blocking), 0);
  ASSERT_EQ(send(client, "k", 1, 0), 1);
  EXPECT_EQ(Recv(server, 100), "k");
}

TEST_P(WinsockStreams, EmptySocketWouldBlockAndTheEndComesAfterTheLastByte) {
  SOCKET client = INVALID_SOCKET;
  SOCKET server = Pair(&client);
  char byte;
  EXPECT_EQ(recv(server, &byte, 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  EXPECT_EQ(recv(server, &byte, 1, MSG_PEEK), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  ASSERT_EQ(send(client, "xyz", 3, 0), 3);
  closesocket(client);
  std::erase(sockets_, client);
  ASSERT_TRUE(WaitEvent(server, FD_READ));
  EXPECT_EQ(Recv(server, 1), "x");
  Settle();
  EXPECT_EQ(CountEvents(server, FD_CLOSE), 0);  // two bytes are still to be read
  EXPECT_EQ(Recv(server, 10), "yz");
  ASSERT_TRUE(WaitEvent(server, FD_CLOSE));
  EXPECT_EQ(recv(server, &byte, 1, 0), 0);
  EXPECT_EQ(recv(server, &byte, 1, MSG_PEEK), 0);
}

// A reset is the connection's end both ways: FD_CLOSE comes at once with the
// reset error, even while bytes are still to be read (a reader that waits for
// more before it takes them would otherwise never hear of it). The bytes
// still read, then the stream has ended.
TEST_P(WinsockStreams, AResetBehindBytesIsPostedAtOnceWithItsError) {
  SOCKET client = INVALID_SOCKET;
  SOCKET server = Pair(&client);
  ASSERT_EQ(send(client, "abc", 3, 0), 3);
  ASSERT_TRUE(WaitEvent(server, FD_READ));
  EXPECT_EQ(Recv(server, 2), "ab");
  // Closing with a zero linger time resets the connection.
  const u_short linger[2] = {1, 0};
  ASSERT_EQ(setsockopt(client, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(linger), 4), 0);
  closesocket(client);
  std::erase(sockets_, client);
  bool closed = false;
  for (int i = 0; i < 2000 && !closed; ++i) {
    Drain();
    for (const Recorded& r : Seen(kSocketMessage)) {
      if (r.wParam != server || WSAGETSELECTEVENT(r.lParam) != FD_CLOSE) continue;
      EXPECT_EQ(WSAGETSELECTERROR(r.lParam), WSAECONNRESET);
      closed = true;
    }
    PauseMs(1);
  }
  ASSERT_TRUE(closed);
  Settle();
  EXPECT_EQ(CountEvents(server, FD_CLOSE), 1);  // once
  EXPECT_EQ(Recv(server, 100), "c");
  char byte;
  EXPECT_LE(recv(server, &byte, 1, 0), 0);
}

TEST_P(WinsockStreams, EachWaitingConnectionGivesOneAccept) {
  ASSERT_EQ(WSAAsyncSelect(listener_, window_, kSocketMessage, FD_ACCEPT), 0);
  Client();
  Client();
  ASSERT_TRUE(WaitEvent(listener_, FD_ACCEPT));
  Settle();
  EXPECT_EQ(CountEvents(listener_, FD_ACCEPT), 0);
  EXPECT_NE(Track(accept(listener_, nullptr, nullptr)), INVALID_SOCKET);
  ASSERT_TRUE(WaitEvent(listener_, FD_ACCEPT));  // the second still waits
  EXPECT_NE(Track(accept(listener_, nullptr, nullptr)), INVALID_SOCKET);
  Settle();
  EXPECT_EQ(CountEvents(listener_, FD_ACCEPT), 0);
  EXPECT_EQ(accept(listener_, nullptr, nullptr), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  Client();
  ASSERT_TRUE(WaitEvent(listener_, FD_ACCEPT));
}

// A read at least as large as the read-ahead goes to the kernel alone: what it
// leaves there still counts as waiting and brings FD_READ again, and once it
// is taken, no FD_READ comes until new bytes do.
TEST_P(WinsockStreams, LargeReadsLeaveTheRestWaitingWithFdReadAgain) {
  SOCKET client = INVALID_SOCKET;
  SOCKET server = Pair(&client);
  std::string sent(40000, '\0');
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 + (i >> 8));
  ASSERT_EQ(send(client, sent.data(), 40000, 0), 40000);
  ASSERT_TRUE(WaitEvent(server, FD_READ));
  for (int i = 0; i < 2000 && Waiting(server) < 40000u; ++i) PauseMs(1);
  ASSERT_EQ(Waiting(server), 40000u);
  EXPECT_TRUE(Recv(server, 20000) == sent.substr(0, 20000));
  EXPECT_EQ(Waiting(server), 20000u);
  ASSERT_TRUE(WaitEvent(server, FD_READ));
  EXPECT_TRUE(Recv(server, 30000) == sent.substr(20000));
  Settle();
  EXPECT_EQ(CountEvents(server, FD_READ), 0);
  ASSERT_EQ(send(client, "z", 1, 0), 1);
  ASSERT_TRUE(WaitEvent(server, FD_READ));
  EXPECT_EQ(Recv(server, 20000), "z");
}

TEST_P(WinsockStreams, LongStreamsArriveWholeAndInOrderWhateverTheReadSizes) {
  SOCKET client = INVALID_SOCKET;
  SOCKET server = Pair(&client);
  std::string sent(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>((i * 131) >> 7);
  u_long nonBlocking = 1;
  ASSERT_EQ(ioctlsocket(client, FIONBIO, &nonBlocking), 0);
  const int sizes[] = {1, 7, 4, 4096, 70000, 3, 1 << 20, 65536};
  std::string received;
  std::vector<char> buffer(1 << 20);
  std::size_t out = 0;
  int turn = 0;
  for (int round = 0; round < 200000 && received.size() < sent.size(); ++round) {
    if (out < sent.size()) {
      const int n = send(client, sent.data() + out, static_cast<int>(sent.size() - out), 0);
      if (n > 0) out += static_cast<std::size_t>(n);
    }
    Drain();
    const int size = sizes[turn++ % 8];
    // Every other read peeks first, as packet readers do with a length word.
    if (turn % 2 == 0) recv(server, buffer.data(), size < 4 ? size : 4, MSG_PEEK);
    const int n = recv(server, buffer.data(), size, 0);
    if (n > 0) {
      received.append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n < 0) {
      ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    }
  }
  ASSERT_EQ(received.size(), sent.size());
  EXPECT_TRUE(received == sent);
}

// WSASend: the pieces leave in order as one send; what it refuses; a send
// the socket cuts short brings FD_WRITE again once there is room, as send.
TEST_P(WinsockStreams, GatheringSendsLeaveThePiecesInOrderAndReArmLikeSend) {
  SOCKET client = INVALID_SOCKET;
  SOCKET server = Pair(&client);
  ASSERT_TRUE(WaitEvent(server, FD_WRITE));
  char ab[] = "ab";
  char cdef[] = "cdef";
  WSABUF pieces[3] = {{2, ab}, {0, nullptr}, {4, cdef}};
  DWORD sent = 0;
  ASSERT_EQ(WSASend(server, pieces, 3, &sent, 0, nullptr, nullptr), 0);
  EXPECT_EQ(sent, 6u);
  EXPECT_EQ(Recv(client, 6), "abcdef");

  WSABUF bad[1] = {{4, nullptr}};
  WSABUF many[17] = {};
  struct Refused {
    LPWSABUF buffers;
    DWORD count;
    LPDWORD sent;
    LPWSAOVERLAPPED overlapped;
    int error;
  };
  const Refused refused[] = {
      {pieces, 1, nullptr, nullptr, WSAEFAULT},
      {bad, 1, &sent, nullptr, WSAEFAULT},
      {many, 17, &sent, nullptr, WSAEINVAL},
      {pieces, 1, &sent, reinterpret_cast<LPWSAOVERLAPPED>(pieces), WSAEINVAL},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.error);
    EXPECT_EQ(WSASend(server, r.buffers, r.count, r.sent, 0, r.overlapped, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), r.error);
  }

  const int small = 4096;
  ASSERT_EQ(setsockopt(server, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&small), 4), 0);
  std::string big(1 << 20, 'z');
  WSABUF halves[2] = {{1 << 19, big.data()}, {1 << 19, big.data() + (1 << 19)}};
  ASSERT_EQ(WSASend(server, halves, 2, &sent, 0, nullptr, nullptr), 0);
  ASSERT_LT(sent, 1u << 20);
  ASSERT_TRUE(WaitEvent(server, FD_WRITE));
}

// Standing polls ended by the kernel while the ring refuses new ones: the
// sockets are polled from then on, and nothing that was due is lost.
TEST_P(WinsockStreams, SocketsWhoseWatchEndsArePolledFromThen) {
  ASSERT_EQ(WSAAsyncSelect(listener_, window_, kSocketMessage, FD_ACCEPT), 0);
  SOCKET client = INVALID_SOCKET;
  SOCKET server = Pair(&client);
  ASSERT_EQ(send(client, "ab", 2, 0), 2);
  ASSERT_TRUE(WaitEvent(server, FD_READ));
  EXPECT_EQ(Recv(server, 1), "a");  // one byte read ahead stays waiting
  platform::testing::RefuseCompletionRing(true);
  ASSERT_TRUE(WaitEvent(server, FD_READ));
  EXPECT_EQ(Recv(server, 10), "b");
  ASSERT_EQ(send(client, "cd", 2, 0), 2);
  ASSERT_TRUE(WaitEvent(server, FD_READ));
  EXPECT_EQ(Recv(server, 10), "cd");
  Client();
  ASSERT_TRUE(WaitEvent(listener_, FD_ACCEPT));
  EXPECT_NE(Track(accept(listener_, nullptr, nullptr)), INVALID_SOCKET);
  closesocket(client);
  std::erase(sockets_, client);
  ASSERT_TRUE(WaitEvent(server, FD_CLOSE));
  char byte;
  EXPECT_EQ(recv(server, &byte, 1, 0), 0);
}

// A window procedure that runs a loop of its own (a modal loop, a wait for
// an answer) while it handles a message: bytes that reach sockets nobody
// touched since the outer pass looked, and a peer that leaves, are still
// posted to that inner loop, whether it dispatches what it takes or reads
// the socket messages itself.
struct InnerLoop {
  static inline SOCKET sockets[2] = {INVALID_SOCKET, INVALID_SOCKET};
  static inline SOCKET clients[2] = {INVALID_SOCKET, INVALID_SOCKET};
  static inline bool dispatch = true;
  static inline int reads[2] = {0, 0};
  static inline int closes[2] = {0, 0};
  static void Note(const MSG& m) {
    if (m.message != kSocketMessage) return;
    for (int i = 0; i < 2; ++i) {
      if (m.wParam != sockets[i]) continue;
      if (WSAGETSELECTEVENT(m.lParam) == FD_READ) {
        char buffer[16];
        if (recv(sockets[i], buffer, sizeof buffer, 0) > 0) ++reads[i];
      }
      if (WSAGETSELECTEVENT(m.lParam) == FD_CLOSE) ++closes[i];
    }
  }
  static bool Hook(HWND, UINT message, WPARAM, LPARAM, LRESULT* result) {
    if (message != WM_APP + 7) return false;
    *result = 0;
    send(clients[0], "x", 1, 0);
    send(clients[1], "y", 1, 0);
    closesocket(clients[1]);
    for (int i = 0; i < 4000 && !(reads[0] == 1 && reads[1] == 1 && closes[1] == 1); ++i) {
      MSG m;
      while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (dispatch) {
          DispatchMessageA(&m);
        } else {
          Note(m);
        }
      }
      PauseMs(1);
    }
    return true;
  }
};

TEST_P(WinsockStreams, AnInnerLoopOfAWindowProcedureGetsTheEventsThatComeMeanwhile) {
  for (const bool dispatch : {true, false}) {
    SCOPED_TRACE(dispatch ? "the inner loop dispatches" : "the inner loop reads the messages itself");
    SOCKET servers[2];
    for (int i = 0; i < 2; ++i) {
      servers[i] = Pair(&InnerLoop::clients[i]);
      ASSERT_TRUE(WaitEvent(servers[i], FD_WRITE));
      InnerLoop::sockets[i] = servers[i];
      InnerLoop::reads[i] = 0;
      InnerLoop::closes[i] = 0;
    }
    std::erase(sockets_, InnerLoop::clients[1]);
    Settle();  // the outer pumps have looked at both sockets, which stay quiet
    InnerLoop::dispatch = dispatch;
    CurrentHook() = [](HWND h, UINT m, WPARAM w, LPARAM l, LRESULT* r) {
      if (m == kSocketMessage && InnerLoop::dispatch) {
        MSG msg{h, m, w, l, 0, {0, 0}};
        InnerLoop::Note(msg);
        return false;
      }
      return InnerLoop::Hook(h, m, w, l, r);
    };
    ASSERT_TRUE(PostMessageA(window_, WM_APP + 7, 0, 0));
    Drain();
    CurrentHook() = nullptr;
    EXPECT_EQ(InnerLoop::reads[0], 1);
    EXPECT_EQ(InnerLoop::reads[1], 1);
    EXPECT_EQ(InnerLoop::closes[1], 1);
    EXPECT_EQ(InnerLoop::closes[0], 0);
  }
}

// The error a look at a socket took from the kernel (a refused connection,
// a reset after the peer's end) is the program's next SO_ERROR, once; a
// later socket on the same descriptor does not inherit it.
TEST_P(WinsockStreams, AnErrorTheSelectionTookIsTheNextSoErrorOnce) {
  enum Way { kRefused, kResetAfterTheEnd };
  for (const Way way : {kRefused, kResetAfterTheEnd}) {
    SCOPED_TRACE(way == kRefused ? "refused" : "reset after the end");
    SOCKET s = INVALID_SOCKET;
    int expected = 0;
    if (way == kRefused) {
      sockaddr_in closed{};
      ASSERT_TRUE(AddressNoOneListensOn(&closed));
      int length = sizeof closed;
      s = Track(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
      ASSERT_EQ(WSAAsyncSelect(s, window_, kSocketMessage, FD_CONNECT | FD_READ | FD_CLOSE), 0);
      connect(s, reinterpret_cast<sockaddr*>(&closed), length);
      bool connected = false;
      for (int i = 0; i < 2000 && !connected; ++i) {
        Drain();
        for (const Recorded& r : Seen(kSocketMessage))
          if (r.wParam == s && WSAGETSELECTEVENT(r.lParam) == FD_CONNECT) {
            EXPECT_EQ(WSAGETSELECTERROR(r.lParam), WSAECONNREFUSED);
            connected = true;
          }
        PauseMs(1);
      }
      ASSERT_TRUE(connected);
      expected = WSAECONNREFUSED;
    } else {
      SOCKET client = INVALID_SOCKET;
      s = Pair(&client);
      ASSERT_EQ(shutdown(client, SD_SEND), 0);
      ASSERT_TRUE(WaitEvent(s, FD_CLOSE));
      char byte;
      ASSERT_EQ(recv(s, &byte, 1, 0), 0);
      const u_short linger[2] = {1, 0};
      ASSERT_EQ(setsockopt(client, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(linger), 4), 0);
      closesocket(client);
      std::erase(sockets_, client);
      expected = -1;  // a reset of a stream that ended: any error, as the kernel names it
    }
    Settle();  // the pumps look at the socket after the error
    int error = -1;
    int length = sizeof error;
    ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length), 0);
    if (expected == -1) {
      EXPECT_NE(error, 0);
    } else {
      EXPECT_EQ(error, expected);
    }
    Settle();
    error = -1;
    ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length), 0);
    EXPECT_EQ(error, 0);
    Log().clear();
  }
}

// A connection refused, then tried again on the same socket until it is
// made: its SO_ERROR says nothing of the refused attempt.
TEST_P(WinsockStreams, AConnectionMadeAfterARefusalOnTheSameSocketHasNoError) {
  sockaddr_in closed{};
  ASSERT_TRUE(AddressNoOneListensOn(&closed));
  int length = sizeof closed;
  SOCKET s = Track(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  ASSERT_EQ(WSAAsyncSelect(s, window_, kSocketMessage, FD_CONNECT), 0);
  connect(s, reinterpret_cast<sockaddr*>(&closed), length);
  ASSERT_TRUE(WaitEvent(s, FD_CONNECT));
  Settle();
  // Again, to the listener: the first tries may report the failed attempt.
  bool made = false;
  for (int i = 0; i < 5 && !made; ++i) {
    const int r = connect(s, reinterpret_cast<sockaddr*>(&address_), sizeof address_);
    made = r == 0 || WSAGetLastError() == WSAEWOULDBLOCK || WSAGetLastError() == WSAEISCONN;
  }
  ASSERT_TRUE(made);
  ASSERT_TRUE(WaitEvent(s, FD_CONNECT));
  int error = -1;
  int size = sizeof error;
  ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size), 0);
  EXPECT_EQ(error, 0);
}

// Connections accepted, selected, asked about and ended on another thread
// while the window's thread pumps and reads them: the selection's lists
// (the sockets due, the polled ones) and the read-ahead are shared by both.
// Every connection's bytes arrive whole and in order, and each ends with
// FD_CLOSE; a ThreadSanitizer build also sees every access they share.
TEST_P(WinsockStreams, ConnectionsMadeOnAnotherThreadWhileThePumpReadsThem) {
  constexpr int kConnections = 12;
  auto payload = [](int i) {
    std::string s = "connection " + std::to_string(i) + ":";
    s.append(static_cast<std::size_t>(3000 + 997 * i), static_cast<char>('a' + i));
    return s;
  };
  std::atomic<bool> failed{false};
  std::thread worker([&] {
    for (int i = 0; i < kConnections && !failed; ++i) {
      const SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
      if (client == INVALID_SOCKET ||
          connect(client, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0) {
        failed = true;
        break;
      }
      // The window's thread closes the server side once it has ended.
      const SOCKET server = accept(listener_, nullptr, nullptr);
      if (server == INVALID_SOCKET || WSAAsyncSelect(server, window_, kSocketMessage, FD_READ | FD_CLOSE) != 0)
        failed = true;
      const std::string bytes = payload(i);
      for (std::size_t at = 0; at < bytes.size() && !failed;) {
        const int n = static_cast<int>(std::min<std::size_t>(bytes.size() - at, 700));
        if (send(client, bytes.data() + at, n, 0) != n) failed = true;
        at += static_cast<std::size_t>(n);
        // What waits, and the error word, asked while the pump reads.
        u_long waiting = 0;
        int error = 0;
        int size = sizeof error;
        if (ioctlsocket(server, FIONREAD, &waiting) != 0 ||
            getsockopt(server, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0)
          failed = true;
      }
      closesocket(client);
    }
  });
  std::map<SOCKET, std::string> reading;
  std::vector<std::string> ended;
  std::vector<char> buffer(1000);
  for (int round = 0; round < 20000 && ended.size() < kConnections && !failed; ++round) {
    Drain();
    const std::vector<Recorded> events = Seen(kSocketMessage);
    Log().clear();
    for (const Recorded& e : events) {
      const SOCKET s = e.wParam;
      for (int n; (n = recv(s, buffer.data(), static_cast<int>(buffer.size()), 0)) > 0;)
        reading[s].append(buffer.data(), static_cast<std::size_t>(n));
      if (WSAGETSELECTEVENT(e.lParam) != FD_CLOSE) continue;
      ended.push_back(reading[s]);
      reading.erase(s);
      closesocket(s);
    }
    PauseMs(1);
  }
  worker.join();
  ASSERT_FALSE(failed);
  std::vector<std::string> sent;
  for (int i = 0; i < kConnections; ++i) sent.push_back(payload(i));
  std::sort(sent.begin(), sent.end());
  std::sort(ended.begin(), ended.end());
  EXPECT_TRUE(ended == sent) << ended.size() << " of " << kConnections << " connections ended with their bytes";
}

INSTANTIATE_TEST_SUITE_P(EventSources, WinsockStreams, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Polled") : std::string("Watched");
                         });

}  // namespace
}  // namespace platform_test
