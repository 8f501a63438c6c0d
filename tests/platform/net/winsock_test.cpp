// WinSock over loopback sockets: connections, the events of asynchronous
// selection as the message pump posts them, errors and name helpers.
#include "platform/winsock.h"

#include <time.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../user/user_test_support.h"

namespace platform_test {
namespace {

// The message number every selection here posts with; WaitEvent and CountEvents match recorded
// messages on it, so an event posted under another number would never be counted.
constexpr UINT kSocketMessage = WM_USER + 0x105;

class WinsockTest : public HeadlessWindowTest {
 protected:
  // WinSock starts before the window is made. The log is cleared last, so each test begins with no
  // message recorded during setup.
  void SetUp() override {
    HeadlessWindowTest::SetUp();
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    window_ = Make();
    ASSERT_NE(window_, nullptr);
    Drain();
    Log().clear();
  }
  // Closes only the sockets still tracked; a test that closes one itself calls Untrack first.
  // WSACleanup balances the WSAStartup in SetUp, or the restart in ErrorsCarryTheirWinsockCodes.
  void TearDown() override {
    for (SOCKET s : sockets_) closesocket(s);
    WSACleanup();
    HeadlessWindowTest::TearDown();
  }

  // Only valid handles are recorded, so a failed socket() or accept() comes back as INVALID_SOCKET
  // and never reaches TearDown's closesocket.
  SOCKET Track(SOCKET s) {
    if (s != INVALID_SOCKET) sockets_.push_back(s);
    return s;
  }
  // std::erase removes every copy of the handle, so a handle tracked twice is dropped whole.
  void Untrack(SOCKET s) { std::erase(sockets_, s); }

  // A listening IPv4 or IPv6 loopback socket on a free port.
  SOCKET Listener(int family, sockaddr_storage* address, int* length) {
    // Tracked before bind, so the socket is closed at teardown even when bind or listen fails and
    // INVALID_SOCKET is returned. The memset leaves the port at zero, so bind picks a free one.
    SOCKET s = Track(socket(family, SOCK_STREAM, IPPROTO_TCP));
    if (s == INVALID_SOCKET) return s;
    std::memset(address, 0, sizeof *address);
    if (family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(address);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      *length = sizeof(sockaddr_in);
    } else {
      auto* a = reinterpret_cast<sockaddr_in6*>(address);
      a->sin6_family = AF_INET6;
      // Only the last of the sixteen zeroed bytes is set, giving ::1.
      a->sin6_addr.s6_addr[15] = 1;
      *length = sizeof(sockaddr_in6);
    }
    if (bind(s, reinterpret_cast<sockaddr*>(address), *length) != 0) return INVALID_SOCKET;
    if (listen(s, 4) != 0) return INVALID_SOCKET;
    // getsockname writes back the port chosen for port zero, which clients then connect to, and
    // rewrites length with the size it returns.
    EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(address), length), 0);
    return s;
  }

  // Pumps (in real time: the sockets are real) until a socket event of that
  // kind arrives for the socket; its error word, or -1 after two seconds.
  int WaitEvent(SOCKET s, int event) {
    // 2000 rounds of a drain and a 1 ms pause: about two seconds, plus the time the drains take.
    for (int i = 0; i < 2000; ++i) {
      Drain();
      for (const Recorded& r : Seen(kSocketMessage)) {
        if (r.wParam == s && WSAGETSELECTEVENT(r.lParam) == event) {
          // The error word is read before Forget erases the matching entry, so a later WaitEvent
          // for the same kind needs a new event; that is how tests see an event come again.
          const int error = WSAGETSELECTERROR(r.lParam);
          Forget(r);
          return error;
        }
      }
      const timespec pause{0, 1000000};
      nanosleep(&pause, nullptr);
    }
    return -1;
  }
  int CountEvents(SOCKET s, int event) {
    int n = 0;
    for (const Recorded& r : Seen(kSocketMessage))
      if (r.wParam == s && WSAGETSELECTEVENT(r.lParam) == event) ++n;
    return n;
  }
  // Erases only the first entry equal in message, wParam and lParam; a duplicate stays in the log
  // for CountEvents to find.
  void Forget(const Recorded& r) {
    auto& log = Log();
    for (auto it = log.begin(); it != log.end(); ++it) {
      if (it->msg == r.msg && it->wParam == r.wParam && it->lParam == r.lParam) {
        log.erase(it);
        return;
      }
    }
  }
  // About 20 ms of pumping with no stop condition; run before CountEvents, a count of zero means
  // no stray event came in that time.
  void Settle() {
    for (int i = 0; i < 20; ++i) {
      Drain();
      const timespec pause{0, 1000000};
      nanosleep(&pause, nullptr);
    }
  }

  HWND window_ = nullptr;
  std::vector<SOCKET> sockets_;
};

// Parameterized on the address family, and instantiated below for AF_INET and AF_INET6.
class WinsockFamilies : public WinsockTest, public ::testing::WithParamInterface<int> {};

TEST_P(WinsockFamilies, ConnectionEventsComeOnceAndAgainAfterTheConsumingCall) {
  sockaddr_storage address;
  int length = 0;
  SOCKET listener = Listener(GetParam(), &address, &length);
  if (listener == INVALID_SOCKET && GetParam() == AF_INET6) {
    // Skip only where the host has no ::1; a listener that fails beside one is our fault.
    std::ifstream interfaces("/proc/net/if_inet6");
    std::string line;
    bool loopback = false;
    while (std::getline(interfaces, line)) loopback = loopback || line.rfind("00000000000000000000000000000001", 0) == 0;
    ASSERT_FALSE(loopback) << "IPv6 loopback present but the listener failed";
    GTEST_SKIP() << "no IPv6 loopback";
  }
  ASSERT_NE(listener, INVALID_SOCKET);
  ASSERT_EQ(WSAAsyncSelect(listener, window_, kSocketMessage, FD_ACCEPT), 0);

  SOCKET client = Track(socket(GetParam(), SOCK_STREAM, IPPROTO_TCP));
  ASSERT_EQ(WSAAsyncSelect(client, window_, kSocketMessage, FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE),
            0);
  // WSAAsyncSelect has made the client non-blocking, so connect may return 0 or fail with
  // WSAEWOULDBLOCK. Either is accepted, and completion comes through FD_CONNECT.
  const int c = connect(client, reinterpret_cast<sockaddr*>(&address), length);
  ASSERT_TRUE(c == 0 || WSAGetLastError() == WSAEWOULDBLOCK);
  // Each wait must return 0, the error word of a successful event; -1 would mean the event never
  // came.
  EXPECT_EQ(WaitEvent(listener, FD_ACCEPT), 0);
  EXPECT_EQ(WaitEvent(client, FD_CONNECT), 0);
  EXPECT_EQ(WaitEvent(client, FD_WRITE), 0);

  // The peer's address in the buffer of the family's size.
  sockaddr_storage peer{};
  // The buffer length is exactly the family's structure size, 16 or 28. accept must fit the peer
  // into it and report the same length back.
  int peerLength = GetParam() == AF_INET ? 16 : 28;
  SOCKET server = Track(accept(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength));
  ASSERT_NE(server, INVALID_SOCKET);
  EXPECT_EQ(peer.ss_family, GetParam());
  EXPECT_EQ(peerLength, GetParam() == AF_INET ? 16 : 28);
  ASSERT_EQ(WSAAsyncSelect(server, window_, kSocketMessage, FD_READ | FD_WRITE | FD_CLOSE), 0);
  EXPECT_EQ(WaitEvent(server, FD_WRITE), 0);

  // FD_READ once until a recv, which re-enables it while bytes remain.
  ASSERT_EQ(send(client, "abcdef", 6, 0), 6);
  EXPECT_EQ(WaitEvent(server, FD_READ), 0);
  // Settle followed by a zero count shows no second FD_READ while six bytes are unread.
  Settle();
  EXPECT_EQ(CountEvents(server, FD_READ), 0);
  char buffer[8] = {};
  // Two of six bytes are read, so four remain and the recv must re-enable FD_READ; WaitEvent
  // expects a fresh one.
  ASSERT_EQ(recv(server, buffer, 2, 0), 2);
  EXPECT_EQ(WaitEvent(server, FD_READ), 0);
  // Four bytes remain, so a request for eight gets four.
  ASSERT_EQ(recv(server, buffer, 8, 0), 4);
  EXPECT_EQ(std::string(buffer, 4), "cdef");
  Settle();
  EXPECT_EQ(CountEvents(server, FD_READ), 0);
  // Nothing left: a non-blocking recv would block.
  EXPECT_EQ(recv(server, buffer, 8, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

  // The peer closing gives one FD_CLOSE without error, then recv returns 0.
  closesocket(client);
  Untrack(client);
  // An error word of 0 marks a graceful close; the Settle and count after it check it is not
  // posted twice.
  EXPECT_EQ(WaitEvent(server, FD_CLOSE), 0);
  Settle();
  EXPECT_EQ(CountEvents(server, FD_CLOSE), 0);
  EXPECT_EQ(recv(server, buffer, 8, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(Loopback, WinsockFamilies, ::testing::Values(AF_INET, AF_INET6));

TEST_F(WinsockTest, RefusedConnectionReportsItsErrorInTheConnectEvent) {
  sockaddr_storage address;
  int length = 0;
  SOCKET listener = Listener(AF_INET, &address, &length);
  ASSERT_NE(listener, INVALID_SOCKET);
  // address still holds the loopback port, now with nothing listening, so connect is refused.
  closesocket(listener);  // the port is now closed
  Untrack(listener);
  SOCKET client = Track(socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_EQ(WSAAsyncSelect(client, window_, kSocketMessage, FD_CONNECT | FD_CLOSE), 0);
  // The return value is ignored; on this non-blocking socket the outcome is read from FD_CONNECT's
  // error word.
  connect(client, reinterpret_cast<sockaddr*>(&address), length);
  EXPECT_EQ(WaitEvent(client, FD_CONNECT), WSAECONNREFUSED);
  Settle();
  // The refusal is reported only in FD_CONNECT; no FD_CLOSE follows for a connection never made.
  EXPECT_EQ(CountEvents(client, FD_CLOSE), 0);
}

TEST_F(WinsockTest, CancelledSelectionPostsNothingAndSocketsMadeButUnconnectedStayQuiet) {
  // Never connected, so nothing is posted although FD_WRITE is asked for.
  SOCKET idle = Track(socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_EQ(WSAAsyncSelect(idle, window_, kSocketMessage, FD_READ | FD_WRITE | FD_CLOSE), 0);
  Settle();
  EXPECT_EQ(Seen(kSocketMessage).size(), 0u);

  sockaddr_storage address;
  int length = 0;
  SOCKET listener = Listener(AF_INET, &address, &length);
  ASSERT_EQ(WSAAsyncSelect(listener, window_, kSocketMessage, FD_ACCEPT), 0);
  // Message 0 and mask 0 cancel the selection, so the blocking connect below must post no
  // FD_ACCEPT.
  ASSERT_EQ(WSAAsyncSelect(listener, window_, 0, 0), 0);
  SOCKET client = Track(socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), length), 0);  // blocking
  Settle();
  EXPECT_EQ(Seen(kSocketMessage).size(), 0u);
  // Still non-blocking after the cancel, and accepting works.
  SOCKET server = Track(accept(listener, nullptr, nullptr));
  EXPECT_NE(server, INVALID_SOCKET);
}

TEST_F(WinsockTest, ErrorsCarryTheirWinsockCodes) {
  char buffer[4];
  EXPECT_EQ(recv(INVALID_SOCKET, buffer, 4, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  // A handle value no socket call returned here.
  EXPECT_EQ(closesocket(static_cast<SOCKET>(0x7ffffff0)), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  EXPECT_EQ(socket(99, SOCK_STREAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);

  SOCKET s = Track(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in shortAddress{};
  shortAddress.sin_family = AF_INET;
  // Eight bytes are short of a sockaddr_in, so bind must refuse with WSAEINVAL.
  EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&shortAddress), 8), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  EXPECT_EQ(send(s, "x", 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTCONN);
  int value = 1;
  EXPECT_EQ(setsockopt(s, SOL_SOCKET, 0x7777, reinterpret_cast<char*>(&value), 4), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOPROTOOPT);
  // Options with Windows numbers reach their POSIX counterparts.
  ASSERT_EQ(setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&value), 4), 0);
  int read = 0;
  int size = 4;
  ASSERT_EQ(getsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&read), &size), 0);
  EXPECT_NE(read, 0);
  // size is still 4 from the call above and is reused.
  ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&read), &size), 0);
  EXPECT_EQ(read, SOCK_STREAM);

  // Without a started WinSock no socket is made.
  WSACleanup();
  // After WSACleanup balances SetUp's WSAStartup, socket fails with WSANOTINITIALISED, and a
  // second WSACleanup has nothing to end.
  EXPECT_EQ(socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
  WSADATA data;
  EXPECT_EQ(WSAStartup(MAKEWORD(0, 1), &data), WSAVERNOTSUPPORTED);
  // The restart is what TearDown's WSACleanup balances; wVersion must report the 2.0 asked for.
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 0), &data), 0);
  EXPECT_EQ(data.wVersion, MAKEWORD(2, 0));
}

TEST_F(WinsockTest, AddressTextAndByteOrder) {
  EXPECT_EQ(htons(0x1234), 0x3412);
  EXPECT_EQ(ntohl(htonl(0x01020304u)), 0x01020304u);
  struct Case {
    const char* text;
    unsigned long expected;
  };
  const Case cases[] = {
      {"127.0.0.1", htonl(0x7f000001)}, {"255.255.255.255", 0xffffffffUL},
      {"1.2.3", INADDR_NONE},           {"1.2.3.256", INADDR_NONE},
      {"a.b.c.d", INADDR_NONE},         {"1.2.3.4x", INADDR_NONE},
      {"", INADDR_NONE},
  };
  for (const Case& c : cases) EXPECT_EQ(inet_addr(c.text), c.expected) << c.text;
  in_addr a{};
  a.s_addr = inet_addr("192.168.10.200");
  EXPECT_STREQ(inet_ntoa(a), "192.168.10.200");

  hostent* h = gethostbyname("localhost");
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h->h_addr, nullptr);
  EXPECT_EQ(h->h_addrtype, AF_INET);
  EXPECT_EQ(h->h_length, 4);

  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* list = nullptr;
  ASSERT_EQ(getaddrinfo("127.0.0.1", "80", &hints, &list), 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->ai_family, AF_INET);
  ASSERT_EQ(list->ai_addrlen, sizeof(sockaddr_in));
  const auto* in = reinterpret_cast<const sockaddr_in*>(list->ai_addr);
  EXPECT_EQ(in->sin_family, AF_INET);
  // The service text "80" must appear as port 80 once converted with ntohs.
  EXPECT_EQ(ntohs(in->sin_port), 80);
  EXPECT_EQ(in->sin_addr.s_addr, htonl(0x7f000001));
  freeaddrinfo(list);
}

TEST_F(WinsockTest, ModuleOffersTheFunctionsByName) {
  // Loaded by module name, each export is looked up by name; FreeLibrary balances the load.
  HMODULE m = LoadLibraryA("ws2_32.dll");
  ASSERT_NE(m, nullptr);
  for (const char* name : {"WSAStartup", "WSAAsyncSelect", "accept", "recv", "send", "closesocket",
                           "WSAGetLastError", "WSACleanup", "getaddrinfo"})
    EXPECT_NE(GetProcAddress(m, name), nullptr) << name;
  FreeLibrary(m);
}

}  // namespace
}  // namespace platform_test

namespace platform_test {
namespace {

// An address is taken only whole: one byte short of its family's structure
// is refused before anything is read past what the caller gave, and the
// whole one binds.
TEST_F(WinsockTest, AnAddressShortOfItsFamilysSizeIsRefused) {
  // The address is zero except for its family. A length one byte short must fail with WSAEINVAL,
  // and the same socket must then still bind at the whole size.
  for (int family : {AF_INET, AF_INET6}) {
    SCOPED_TRACE(family);
    SOCKET s = Track(socket(family, SOCK_STREAM, IPPROTO_TCP));
    // Only IPv6 is skipped when socket fails; an IPv4 failure stops at the assertion.
    if (s == INVALID_SOCKET && family == AF_INET6) continue;  // a host without IPv6
    ASSERT_NE(s, INVALID_SOCKET);
    sockaddr_storage address{};
    address.ss_family = static_cast<decltype(address.ss_family)>(family);
    const int whole = family == AF_INET ? static_cast<int>(sizeof(sockaddr_in))
                                        : static_cast<int>(sizeof(sockaddr_in6));
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), whole - 1), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), whole), 0) << WSAGetLastError();
  }
}

}  // namespace
}  // namespace platform_test
