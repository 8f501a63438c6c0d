// Network handles over loopback: packet framing in both directions, the
// limits on a peer's length word, closing with the drain, events for
// unknown sockets, and the shut-down.
#include "tarvo/core/network.h"

#include <poll.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "log_fixture.h"
#include "peer_process.h"
#include "platform/cp932.h"
#include "platform/mmsystem.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "platform/winsock.h"
#include "tarvo/core/ring_buffer.h"

namespace {

void BindWinsock(Ws2_32Functions* w) {
  w->ws2_32Module = LoadLibraryA("ws2_32.dll");
  auto get = [&](const char* name) { return GetProcAddress(w->ws2_32Module, name); };
  w->pWSAGetLastError = get("WSAGetLastError");
  w->pWSAStartup = get("WSAStartup");
  w->pWSACleanup = get("WSACleanup");
  w->pWSAAsyncSelect = get("WSAAsyncSelect");
  w->pSocket = get("socket");
  w->pBind = get("bind");
  w->pListen = get("listen");
  w->pAccept = get("accept");
  w->pConnect = get("connect");
  w->pInet_addr = get("inet_addr");
  w->pRecv = get("recv");
  w->pSend = get("send");
  w->pClosesocket = get("closesocket");
}

std::string Packet(std::uint32_t length, const std::string& payload) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(length >> (8 * i)));
  return out + payload;
}

void PauseMs(int ms) {
  const timespec pause{0, ms * 1000000L};
  nanosleep(&pause, nullptr);
}

// A bound on a wait that only a fault reaches: the seconds it may take on
// the machine's own clock (the headless clock stands still while a test
// waits for the kernel).
class Deadline {
 public:
  explicit Deadline(int seconds) : end_(Now() + seconds * 1000LL) {}
  bool Passed() const { return Now() >= end_; }
  int LeftMs() const {
    const long long left = end_ - Now();
    return left > 0 ? static_cast<int>(left) : 0;
  }

 private:
  static long long Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
  }
  long long end_;
};

// Closes a socket with a zero linger time: the peer gets a reset.
void Reset(SOCKET s) {
  const u_short linger[2] = {1, 0};
  setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(linger), 4);
  closesocket(s);
}

class NetworkTest : public LogDirFixture {
 protected:
  void SetUp() override {
    LogDirFixture::SetUp();
    StartLog();
    platform::testing::UseHeadless();
    BindWinsock(&g_system.ws2_32);
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);  // the test's own peer sockets
    ASSERT_EQ(StartNetwork(), 0);
    port_ = ListenNetwork(0, 0, 1);
    ASSERT_GT(port_, 0);
  }
  void TearDown() override {
    if (peer_ != INVALID_SOCKET) closesocket(peer_);
    EndNetwork();
    WSACleanup();
    FreeLibrary(g_system.ws2_32.ws2_32Module);
    g_system.ws2_32 = Ws2_32Functions{};
    LogDirFixture::TearDown();
  }

  // A peer connected and accepted into a handle.
  ObjectHandle Connect() {
    peer_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<u_short>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(peer_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    for (Deadline d(5); !d.Passed();) {
      PumpNetMessages(0);
      if (g_network.slots[0] != nullptr) return g_network.slots[0]->handle;
      PauseMs(1);
    }
    return -1;
  }
  // A further peer socket connected to the listener (not yet accepted).
  SOCKET Dial() {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<u_short>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return s;
  }
  // Pumps (with the given close-finished flag) until `done` holds; its last value.
  template <typename Done>
  bool PumpUntil(int closeFinished, Done done) {
    for (Deadline d(5); !d.Passed();) {
      if (done()) return true;
      PumpNetMessages(closeFinished);
      PauseMs(1);
    }
    return done();
  }
  // The connection records in the table.
  static int Records() {
    int n = 0;
    for (int slot = 0; slot < kNetworkConnectionSlots; ++slot) n += g_network.slots[slot] != nullptr;
    return n;
  }
  ObjectHandle SlotHandle(int slot) const {
    return g_network.slots[slot] != nullptr ? g_network.slots[slot]->handle : -1;
  }
  // Whether the peer socket sees the connection end (closed, or reset when
  // it was never accepted) with no byte before it. The wait only bounds a
  // failure.
  static bool SeesEnd(SOCKET s) {
    pollfd p{static_cast<int>(s), POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return false;
    char byte;
    return recv(s, &byte, 1, 0) <= 0;
  }
  void PeerSend(const std::string& bytes) {
    ASSERT_EQ(send(peer_, bytes.data(), static_cast<int>(bytes.size()), 0),
              static_cast<int>(bytes.size()));
  }
  // Waits until the connection's socket holds `bytes` unread bytes.
  void WaitReadable(ObjectHandle h, int bytes) {
    NetworkRecord* r = FindNetworkRecord(h);
    ASSERT_NE(r, nullptr);
    for (Deadline d(5); !d.Passed();) {
      u_long n = 0;
      ioctlsocket(r->socket, FIONREAD, &n);
      if (static_cast<int>(n) >= bytes) return;
      PauseMs(1);
    }
    FAIL() << "bytes did not arrive";
  }
  // Up to `bytes` bytes from the peer socket, fewer when the stream ends or
  // nothing comes for five seconds.
  std::string PeerReceive(int bytes) { return Receive(peer_, bytes); }
  static std::string Receive(SOCKET s, int bytes) {
    std::string out(static_cast<std::size_t>(bytes), '\0');
    int got = 0;
    for (Deadline d(5); got < bytes;) {
      pollfd p{static_cast<int>(s), POLLIN, 0};
      if (poll(&p, 1, d.LeftMs()) != 1) break;
      const int n = recv(s, out.data() + got, bytes - got, 0);
      if (n <= 0) break;
      got += n;
    }
    out.resize(static_cast<std::size_t>(got));
    return out;
  }
  // Pumps the engine's network messages while the peer, made non-blocking, reads until `bytes` arrived (or
  // the tries run out), so that sends waiting for FD_WRITE go on.
  void PumpWhilePeerReceives(std::size_t bytes, std::string* got) {
    u_long on = 1;
    ASSERT_EQ(ioctlsocket(peer_, FIONBIO, &on), 0);
    std::vector<char> buffer(65536);
    for (Deadline d(10); !d.Passed() && got->size() < bytes;) {
      PumpNetMessages(0);
      const int n = recv(peer_, buffer.data(), static_cast<int>(buffer.size()), 0);
      if (n > 0) {
        got->append(buffer.data(), static_cast<std::size_t>(n));
      } else {
        PauseMs(1);
      }
    }
  }
  std::string Read(ObjectHandle h) {
    char buffer[256];
    const int n = ReadNetData(h, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }
  // A whole log line as the log writes it: stamped, CP932, CR LF.
  static std::string Line(const std::string& utf8) {
    std::string text = platform::Utf8ToCp932(utf8);
    std::string out = "T:";
    for (char c : text) {
      if (c == '\n') out += '\r';
      out += c;
    }
    return out;
  }
  bool HasLine(const std::string& utf8) const {
    return ("\n" + Log()).find("\n" + Line(utf8)) != std::string::npos;
  }

  int port_ = 0;
  SOCKET peer_ = INVALID_SOCKET;
};

// The long streams once through the kernel's completion ring and once where
// the kernel refuses it (every socket polled in the pump).
class NetworkStreamTest : public NetworkTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    platform::testing::RefuseCompletionRing(GetParam());
    NetworkTest::SetUp();
  }
  void TearDown() override {
    NetworkTest::TearDown();
    platform::testing::RefuseCompletionRing(false);
  }
};

TEST_F(NetworkTest, AcceptedConnectionIsInPacketModeWithItsPeer) {
  const ObjectHandle h = Connect();
  ASSERT_GE(h, 0);
  EXPECT_EQ(HandleKind(h), HANDLE_NETWORK);
  NetworkRecord* r = FindNetworkRecord(h);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->valid, 1);
  EXPECT_EQ(r->connected, 1);
  EXPECT_EQ(r->accepted, 1);
  EXPECT_EQ(r->packetMode, 1);
  EXPECT_EQ(r->autoClose, 1);
  const unsigned char loopback[4] = {127, 0, 0, 1};
  EXPECT_EQ(std::memcmp(r->peerAddress4, loopback, 4), 0);
  sockaddr_in local{};
  int length = sizeof local;
  ASSERT_EQ(getsockname(peer_, reinterpret_cast<sockaddr*>(&local), &length), 0);
  EXPECT_EQ(r->peerPort, local.sin_port);
}

TEST_F(NetworkTest, TwoMessagesInOneSegmentArriveInOneReceive) {
  const ObjectHandle h = Connect();
  ASSERT_GE(h, 0);
  PeerSend(Packet(5, "hello") + Packet(3, "abc") + Packet(0, ""));
  WaitReadable(h, 16);
  ASSERT_EQ(RecvSocket(h), 0);
  EXPECT_EQ(FindNetworkRecord(h)->recvCompleted, 8);
  EXPECT_EQ(Read(h), "helloabc");
}

TEST_F(NetworkTest, SplitPayloadAndSplitLengthWordWaitForTheirRest) {
  const ObjectHandle h = Connect();
  ASSERT_GE(h, 0);
  NetworkRecord* r = FindNetworkRecord(h);
  // Two bytes of a length word: the record holds them, the socket is
  // drained (so that a peer that leaves now is seen to leave).
  const std::string packet = Packet(6, "abcdef");
  PeerSend(packet.substr(0, 2));
  WaitReadable(h, 2);
  ASSERT_EQ(RecvSocket(h), 0);
  u_long waiting = 0;
  ioctlsocket(r->socket, FIONREAD, &waiting);
  EXPECT_EQ(waiting, 0u);
  EXPECT_EQ(r->recvWordHeld, 2);
  EXPECT_EQ(r->recvMissing, 0);
  // The rest of the word and half the payload: the message is under way.
  PeerSend(packet.substr(2, 5));
  WaitReadable(h, 5);
  ASSERT_EQ(RecvSocket(h), 0);
  EXPECT_EQ(r->recvMissing, 3);
  EXPECT_EQ(r->recvCompleted, 0);
  EXPECT_EQ(Read(h), "");
  // The next event completes it (here through the pump's FD_READ).
  PeerSend(packet.substr(7));
  for (Deadline d(5); !d.Passed() && r->recvCompleted == 0;) {
    PumpNetMessages(0);
    PauseMs(1);
  }
  EXPECT_EQ(r->recvCompleted, 6);
  EXPECT_EQ(Read(h), "abcdef");
}

// An emptied ring that has room reads a length word together with what
// follows it. Cuts: 2 bytes of a word; its rest and half the payload; the
// rest of the payload; two messages and 3 bytes of a word; the word's last
// byte with its payload; a message and the next one's word and first byte;
// the last byte. Each payload arrives whole and in order, without words.
TEST_F(NetworkTest, AnEmptiedRingTakesWordsWithWhatFollowsThem) {
  const ObjectHandle h = Connect();
  ASSERT_GE(h, 0);
  NetworkRecord* r = FindNetworkRecord(h);
  PeerSend(Packet(1, "x"));
  WaitReadable(h, 5);
  ASSERT_EQ(RecvSocket(h), 0);
  ASSERT_EQ(Read(h), "x");
  const std::string stream = Packet(6, "abcdef") + Packet(2, "gh") + Packet(4, "ijkl") +
                             Packet(3, "mno") + Packet(5, "pqrst") + Packet(2, "uv");
  struct Cut {
    int end;  // the stream's bytes sent so far
    int missing;
    std::string read;
  };
  const Cut cuts[] = {{2, 0, ""},        {7, 3, ""},        {10, 0, "abcdef"}, {27, 0, "ghijkl"},
                      {31, 0, "mno"},    {45, 1, "pqrst"},  {46, 0, "uv"}};
  int sent = 0;
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.end);
    PeerSend(stream.substr(static_cast<std::size_t>(sent), static_cast<std::size_t>(c.end - sent)));
    WaitReadable(h, 1);
    sent = c.end;
    ASSERT_EQ(RecvSocket(h), 0);
    EXPECT_EQ(r->recvMissing, c.missing);
    EXPECT_EQ(Read(h), c.read);
    EXPECT_EQ(r->error, 0);
  }
}

TEST_F(NetworkTest, LengthsNoRingMayHoldFailTheConnection) {
  // 64 MB outside the fuzzing build, which lowers it.
  static_assert(!platform::kFuzzingBuild && kMaxNetworkMessage == 64 * 1024 * 1024);
  struct Case {
    std::uint32_t length;
    bool accepted;
  };
  const Case cases[] = {
      {0xFFFFFFFFu, false},                                       // -1
      {0x80000000u, false},                                       // most negative
      {static_cast<std::uint32_t>(kMaxNetworkMessage) + 1, false},  // over the limit
      {static_cast<std::uint32_t>(kMaxNetworkMessage), true},
  };
  // Into a new ring, and behind a message into an emptied ring with room
  // (read with it in one read).
  for (bool emptied : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.length) + (emptied ? " emptied" : " new"));
      const ObjectHandle h = Connect();
      ASSERT_GE(h, 0);
      std::string ahead;
      if (emptied) {
        PeerSend(Packet(1, "x"));
        WaitReadable(h, 5);
        ASSERT_EQ(RecvSocket(h), 0);
        ASSERT_EQ(Read(h), "x");
        ahead = Packet(1, "y");
      }
      PeerSend(ahead + Packet(c.length, ""));
      WaitReadable(h, static_cast<int>(ahead.size()) + 4);
      NetworkRecord* r = FindNetworkRecord(h);
      const std::size_t logged = Log().size();
      auto hasNewLine = [&](const std::string& utf8) {
        return ("\n" + Log().substr(logged)).find("\n" + Line(utf8)) != std::string::npos;
      };
      if (c.accepted) {
        EXPECT_EQ(RecvSocket(h), 0);
        EXPECT_EQ(r->error, 0);
        EXPECT_EQ(r->recvMissing, kMaxNetworkMessage);
        CloseNetHandle(h);  // waits out the drain on the virtual clock
      } else {
        EXPECT_EQ(RecvSocket(h), -1);
        EXPECT_EQ(r->error, 1);
        EXPECT_TRUE(hasNewLine("受信データを保存するリングバッファのリサイズに失敗しました(データサイズ " +
                               std::to_string(static_cast<std::int32_t>(c.length)) + " byte)"));
        EXPECT_EQ(RecvSocket(h), -1);
        EXPECT_TRUE(hasNewLine("このネットワークハンドルにはエラーが発生しています in RecvSocket\n"));
        // The receive flag was cleared on the way out: another record still reads.
        EXPECT_EQ(g_network.receiving, 0);
        PumpNetMessages(1);  // closes the failed connection
        EXPECT_EQ(FindNetworkRecord(h), nullptr);
      }
      closesocket(peer_);
      peer_ = INVALID_SOCKET;
    }
  }
}

TEST_F(NetworkTest, SendRingGoesOutAsOneMessageAndLaterBytesAsTheNext) {
  const ObjectHandle h = Connect();
  ASSERT_GE(h, 0);
  ASSERT_EQ(WriteNetData(h, "0123456789", 10), 0);
  EXPECT_EQ(PeerReceive(14), Packet(10, "0123456789"));

  // A message of 10 with 6 bytes out; 3 bytes were added since it started.
  NetworkRecord* r = FindNetworkRecord(h);
  g_network.sending = 1;  // hold the sender while the ring is set up
  ASSERT_EQ(WriteNetData(h, "6789ABC", 7), 0);
  g_network.sending = 0;
  r->sendMessageLength = 10;
  r->sendRemaining = 4;
  ASSERT_EQ(SendSocket(h), 0);
  EXPECT_EQ(PeerReceive(11), "6789" + Packet(3, "ABC"));

  // A length word cut after two bytes is finished before its payload.
  g_network.sending = 1;
  ASSERT_EQ(WriteNetData(h, "xyz", 3), 0);
  g_network.sending = 0;
  r->sendMessageLength = 3;
  r->sendRemaining = 3;
  r->sendHeaderRemaining = 2;
  ASSERT_EQ(SendSocket(h), 0);
  EXPECT_EQ(PeerReceive(5), Packet(3, "xyz").substr(2));
  EXPECT_EQ(r->sendRing.used, 0);
}

// Wherever the bytes lie in the send ring (at its start, with less than a
// length word of room before them, with room, wrapped round its end), they
// leave as one message with its length word first.
TEST_F(NetworkTest, EveryRingLayoutGoesOutAsOneFramedMessage) {
  const ObjectHandle h = Connect();
  ASSERT_GE(h, 0);
  NetworkRecord* r = FindNetworkRecord(h);
  struct Case {
    int start;
    int length;
  };
  const Case cases[] = {{0, 10}, {2, 10}, {3, 1}, {4, 12}, {20, 30}, {58, 6}, {60, 10}, {63, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    FreeRingBuffer(&r->sendRing);
    ASSERT_EQ(ReserveRingBuffer(&r->sendRing, 64), 0);
    RingBuffer& ring = r->sendRing;
    ring.size = 64;  // the layouts below are laid in the first 64 bytes
    std::string payload;
    for (int i = 0; i < c.length; ++i) {
      payload.push_back(static_cast<char>('a' + (c.start + i) % 26));
      ring.data[(c.start + i) % 64] = static_cast<unsigned char>(payload.back());
    }
    ring.start = c.start;
    ring.end = (c.start + c.length) % 64;
    ring.used = c.length;
    ASSERT_EQ(SendSocket(h), 0);
    EXPECT_EQ(PeerReceive(4 + c.length), Packet(static_cast<std::uint32_t>(c.length), payload));
    EXPECT_EQ(ring.used, 0);
    EXPECT_EQ(r->sendRemaining, 0);
  }
}

// A message larger than the socket takes at once leaves in parts as FD_WRITE
// comes; bytes written meanwhile form the next message.
TEST_P(NetworkStreamTest, LargeMessagesLeaveWholeThroughShortSends) {
  const ObjectHandle h = Connect();
  ASSERT_GE(h, 0);
  NetworkRecord* r = FindNetworkRecord(h);
  const int small = 4096;
  ASSERT_EQ(setsockopt(r->socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&small), 4), 0);
  std::string a(700000, '\0');
  std::string c(300000, '\0');
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<char>(i * 7 + (i >> 9));
  for (std::size_t i = 0; i < c.size(); ++i) c[i] = static_cast<char>(i * 13 + (i >> 11));
  ASSERT_EQ(WriteNetData(h, a.data(), static_cast<int>(a.size())), 0);
  EXPECT_GT(r->sendRemaining, 0);  // the socket took only part of it
  ASSERT_EQ(WriteNetData(h, "12345", 5), 0);
  ASSERT_EQ(WriteNetData(h, c.data(), static_cast<int>(c.size())), 0);
  const std::string expected = Packet(static_cast<std::uint32_t>(a.size()), a) +
                               Packet(static_cast<std::uint32_t>(c.size() + 5), "12345" + c);
  std::string got;
  ASSERT_NO_FATAL_FAILURE(PumpWhilePeerReceives(expected.size(), &got));
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
  EXPECT_EQ(r->sendRing.used, 0);
}

// Messages of many sizes, sent back to back in pieces that cut length words
// and payloads anywhere, arrive whole and in order.
TEST_P(NetworkStreamTest, MessagesCutAnywhereArriveWholeAndInOrder) {
  const ObjectHandle h = Connect();
  ASSERT_GE(h, 0);
  std::string stream;
  std::string payloads;
  const int lengths[] = {0, 1, 3, 4, 5, 1000, 65536, 7, 200000, 2, 0, 4096};
  for (int round = 0; round < 3; ++round) {
    for (int length : lengths) {
      std::string p(static_cast<std::size_t>(length), '\0');
      for (int i = 0; i < length; ++i) p[static_cast<std::size_t>(i)] = static_cast<char>(i * 31 + round);
      stream += Packet(static_cast<std::uint32_t>(length), p);
      payloads += p;
    }
  }
  const int pieces[] = {1, 2, 3, 5, 4093, 1, 70000, 6, 3, 250000, 9};
  u_long on = 1;
  ASSERT_EQ(ioctlsocket(peer_, FIONBIO, &on), 0);
  std::size_t out = 0;
  std::string got;
  std::vector<char> buffer(300000);
  Deadline d(10);
  for (int i = 0; !d.Passed() && got.size() < payloads.size(); ++i) {
    if (out < stream.size()) {
      const std::size_t piece = static_cast<std::size_t>(pieces[i % 11]);
      const int want = static_cast<int>(piece < stream.size() - out ? piece : stream.size() - out);
      const int n = send(peer_, stream.data() + out, want, 0);
      if (n > 0) out += static_cast<std::size_t>(n);
    }
    PumpNetMessages(0);
    const int n = ReadNetData(h, buffer.data(), static_cast<int>(buffer.size()));
    ASSERT_GE(n, 0);
    got.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ASSERT_EQ(got.size(), payloads.size());
  EXPECT_TRUE(got == payloads);
  EXPECT_EQ(FindNetworkRecord(h)->error, 0);
}

// A burst costs the pumps its sockets and its events once each, on both
// event sources: peers connected and accepted, then at once some send a
// message, some leave, new ones dial, in generated mixes. While the passes
// that handle it run, poll() is asked about no more sockets than a few per
// pump call (the sockets calls touched) and the whole table once per few
// milliseconds (a full poll that the calls do not pay for waits that long);
// a pump that polled every socket on every call costs the table per call.
TEST_P(NetworkStreamTest, ABurstCostsThePumpsItsSocketsAndEventsOnce) {
  for (unsigned seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const int peers = 120 + static_cast<int>(rng() % 80);
    std::vector<SOCKET> sockets;
    for (int i = 0; i < peers; ++i) sockets.push_back(Dial());
    ASSERT_TRUE(PumpUntil(0, [&] { return Records() == peers; }));
    int senders = 0;
    int leavers = 0;
    const int dialers = static_cast<int>(rng() % 60);
    for (SOCKET& s : sockets) {
      switch (rng() % 3) {
        case 0:
          ASSERT_EQ(send(s, Packet(4, "ping").data(), 8, 0), 8);
          ++senders;
          break;
        case 1:
          closesocket(s);
          s = INVALID_SOCKET;
          ++leavers;
          break;
        default:
          break;
      }
    }
    for (int i = 0; i < dialers; ++i) sockets.push_back(Dial());
    PauseMs(50);  // all of it in the kernel
    auto received = [] {
      int n = 0;
      for (int slot = 0; slot < kNetworkConnectionSlots; ++slot)
        if (auto* r = reinterpret_cast<NetworkRecord*>(g_network.slots[slot])) n += r->recvCompleted / 4;
      return n;
    };
    const auto before = platform::testing::CountSocketPolls();
    const auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(PumpUntil(1, [&] { return received() == senders && Records() == peers - leavers + dialers; }))
        << received() << " of " << senders << " messages, " << Records() << " records";
    const auto after = platform::testing::CountSocketPolls();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    const std::uint64_t pumps = after.pumpLooks - before.pumpLooks;
    const std::uint64_t table = static_cast<std::uint64_t>(peers + dialers + 1);
    EXPECT_LE(after.socketsPolled - before.socketsPolled,
              4 * pumps + table * (2 + static_cast<std::uint64_t>(ms.count()) / 5))
        << pumps << " pump calls over " << ms.count() << " ms";
    for (int slot = 0; slot < kNetworkConnectionSlots; ++slot)
      if (g_network.slots[slot] != nullptr) CloseNetHandle(g_network.slots[slot]->handle);
    for (SOCKET s : sockets)
      if (s != INVALID_SOCKET) closesocket(s);
    ASSERT_EQ(Records(), 0);
  }
}

// A game that pumps the network from inside a window procedure (a frame run
// from a message, a wait inside a dialog): every pump is an inner one, and a
// burst that reaches sockets nobody touched still arrives whole, and the
// peers that stop sending are seen to (their records wait for an answer).
struct InnerPumpGame {
  static inline std::function<void()> burst;
  static inline std::function<bool()> done;
  static inline bool finished = false;
  static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m != WM_APP + 9) return DefWindowProcA(h, m, w, l);
    burst();
    for (Deadline d(5); !d.Passed() && !(finished = done());) {
      PumpNetMessages(1);
      PauseMs(1);
    }
    return 0;
  }
};

TEST_P(NetworkStreamTest, PumpsInsideAWindowProcedureTakeABurstWhole) {
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = InnerPumpGame::Proc;
  wc.lpszClassName = "InnerPumpGame";
  RegisterClassExA(&wc);
  HWND frame = CreateWindowExA(0, "InnerPumpGame", "", WS_POPUP, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(frame, nullptr);
  constexpr int kPeers = 150;
  std::vector<SOCKET> sockets;
  for (int i = 0; i < kPeers; ++i) sockets.push_back(Dial());
  ASSERT_TRUE(PumpUntil(0, [&] { return Records() == kPeers; }));
  for (int i = 0; i < 5; ++i) PumpNetMessages(1);  // quiet passes: every socket looked at
  int enders = 0;
  // The peers send and stop from inside the procedure, after the outer
  // pump's last look.
  InnerPumpGame::burst = [&] {
    for (int i = 0; i < kPeers; ++i) {
      EXPECT_EQ(send(sockets[i], Packet(4, "ping").data(), 8, 0), 8);
      if (i % 3 == 0) {
        EXPECT_EQ(shutdown(sockets[i], SD_SEND), 0);
      } else if (i % 3 == 1) {
        closesocket(sockets[i]);
        sockets[i] = INVALID_SOCKET;
      }
      if (i % 3 != 2) ++enders;
    }
  };
  auto received = [] {
    int n = 0;
    for (int slot = 0; slot < kNetworkConnectionSlots; ++slot)
      if (auto* r = reinterpret_cast<NetworkRecord*>(g_network.slots[slot])) n += r->recvCompleted / 4;
    return n;
  };
  // The messages are taken as they arrive.
  auto taken = [&] {
    int n = 0;
    for (int slot = 0; slot < kNetworkConnectionSlots; ++slot) {
      auto* r = reinterpret_cast<NetworkRecord*>(g_network.slots[slot]);
      if (r == nullptr || r->recvCompleted < 4) continue;
      char buffer[8];
      if (ReadNetData(r->header.handle, buffer, sizeof buffer) == 4) ++n;
    }
    return n;
  };
  int got = 0;
  InnerPumpGame::done = [&] {
    got += taken();
    int ended = 0;
    for (int slot = 0; slot < kNetworkConnectionSlots; ++slot)
      if (auto* r = reinterpret_cast<NetworkRecord*>(g_network.slots[slot])) ended += r->closed;
    return got == kPeers && ended == enders && Records() == kPeers && received() == 0;
  };
  InnerPumpGame::finished = false;
  MSG msg;
  ASSERT_TRUE(PostMessageA(frame, WM_APP + 9, 0, 0));
  while (PeekMessageA(&msg, frame, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  EXPECT_TRUE(InnerPumpGame::finished) << got << " of " << kPeers << " messages, " << Records() << " records";
  DestroyWindow(frame);
  for (int slot = 0; slot < kNetworkConnectionSlots; ++slot)
    if (g_network.slots[slot] != nullptr) CloseNetHandle(g_network.slots[slot]->handle);
  for (SOCKET s : sockets)
    if (s != INVALID_SOCKET) closesocket(s);
}

INSTANTIATE_TEST_SUITE_P(EventSources, NetworkStreamTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Polled") : std::string("Watched");
                         });

// Whether the library offers the gathering send or not, a write into an
// empty send ring leaves at once behind its length word.
TEST_F(NetworkTest, WritesLeaveFramedWithOrWithoutTheGatheringSend) {
  for (bool absent : {false, true}) {
    SCOPED_TRACE(absent);
    closesocket(peer_);
    peer_ = INVALID_SOCKET;
    EndNetwork();
    platform::testing::SetExportAbsent("ws2_32.dll", "WSASend", absent);
    ASSERT_EQ(StartNetwork(), 0);
    port_ = ListenNetwork(0, 0, 1);
    const ObjectHandle h = Connect();
    ASSERT_GE(h, 0);
    ASSERT_EQ(WriteNetData(h, "hello", 5), 0);
    EXPECT_EQ(FindNetworkRecord(h)->sendRing.used, 0);
    EXPECT_EQ(FindNetworkRecord(h)->sendRemaining, 0);
    EXPECT_EQ(PeerReceive(9), Packet(5, "hello"));
  }
  platform::testing::SetExportAbsent("ws2_32.dll", "WSASend", false);
}

// A write that finds the socket full waits whole in the ring and leaves
// framed, after what was ahead of it, once there is room.
TEST_F(NetworkTest, AWriteTheSocketCannotTakeWaitsWholeAndLeavesFramed) {
  const ObjectHandle h = Connect();
  ASSERT_GE(h, 0);
  NetworkRecord* r = FindNetworkRecord(h);
  std::string ahead;
  const std::string chunk(4096, 'q');
  auto fill = [&] {
    for (int i = 0; i < 100000; ++i) {
      const int n = send(r->socket, chunk.data(), static_cast<int>(chunk.size()), 0);
      if (n <= 0) break;
      ahead.append(chunk, 0, static_cast<std::size_t>(n));
    }
  };
  // The kernel can still be moving what was sent to the peer, and frees send
  // room as it does (later on a busy machine): fill again after a pause until
  // nothing more fits, the peer's window shut.
  std::size_t settled = 0;
  Deadline d(10);
  do {
    ASSERT_FALSE(d.Passed()) << "the socket never stayed full";
    settled = ahead.size();
    pollfd p{static_cast<int>(r->socket), POLLOUT, 0};
    poll(&p, 1, 100);
    fill();
    ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  } while (ahead.size() != settled);
  ASSERT_EQ(WriteNetData(h, "later", 5), 0);
  EXPECT_EQ(r->sendRing.used, 5);
  const std::string expected = ahead + Packet(5, "later");
  std::string got;
  ASSERT_NO_FATAL_FAILURE(PumpWhilePeerReceives(expected.size(), &got));
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
  EXPECT_EQ(r->sendRing.used, 0);
}

TEST_F(NetworkTest, BadHandlesAndUnknownSocketsChangeNothing) {
  const ObjectHandle h = Connect();
  ASSERT_GE(h, 0);
  const std::string before = Log();
  const ObjectHandle bad[] = {-1, MakeObjectHandle(1, 0, HANDLE_NETWORK),
                              MakeObjectHandle(0, (HandleCheckId(h) + 1) & 0x7FF, HANDLE_NETWORK),
                              MakeObjectHandle(0, HandleCheckId(h), HANDLE_GRAPH)};
  for (ObjectHandle b : bad) {
    EXPECT_EQ(RecvSocket(b), -1);
    EXPECT_EQ(SendSocket(b), -1);
    EXPECT_EQ(CloseNetHandle(b), -1);
    EXPECT_EQ(CloseDatagramHandle(b), -1);
  }
  EXPECT_EQ(CloseDatagramHandle(h), -1);  // a TCP record
  EXPECT_EQ(Log(), before);
  EXPECT_EQ(DispatchSocketEvent(WSAMAKESELECTREPLY(FD_READ, 0), 0x7777), 0);
  EXPECT_EQ(Log(), before + Line("通信エラー No.1\n"));
  EXPECT_NE(FindNetworkRecord(h), nullptr);
}

TEST_F(NetworkTest, CloseWaitsAtMostASecondForTheRestOfAMessage) {
  const ObjectHandle h = Connect();
  ASSERT_GE(h, 0);
  PeerSend(Packet(10, "abcd"));
  WaitReadable(h, 8);
  ASSERT_EQ(RecvSocket(h), 0);
  ASSERT_EQ(FindNetworkRecord(h)->recvMissing, 6);
  const DWORD begin = timeGetTime();
  ASSERT_EQ(CloseNetHandle(h), 0);
  const DWORD waited = timeGetTime() - begin;
  EXPECT_GE(waited, 1000u);
  EXPECT_LT(waited, 1100u);
  EXPECT_EQ(FindNetworkRecord(h), nullptr);
  EXPECT_EQ(CloseNetHandle(h), -1);
  // The peer sees the connection end.
  char byte;
  EXPECT_EQ(recv(peer_, &byte, 1, 0), 0);
  closesocket(peer_);
  peer_ = INVALID_SOCKET;

  // A peer that stopped sending sends no rest: no wait for it.
  const ObjectHandle g = Connect();
  ASSERT_GE(g, 0);
  PeerSend(Packet(10, "abcd"));
  ASSERT_EQ(shutdown(peer_, SD_SEND), 0);
  ASSERT_TRUE(PumpUntil(0, [&] {
    return FindNetworkRecord(g)->closed == 1 && FindNetworkRecord(g)->recvMissing == 6;
  }));
  const DWORD start = timeGetTime();
  ASSERT_EQ(CloseNetHandle(g), 0);
  EXPECT_LT(timeGetTime() - start, 1000u);
}

TEST_F(NetworkTest, EndClosesEverythingAndLaterCallsReturnAtOnce) {
  const ObjectHandle h = Connect();
  ASSERT_GE(h, 0);
  ASSERT_EQ(EndNetwork(), 0);
  EXPECT_TRUE(HasLine("ネットワーク関連の終了処理を行います \n"));
  EXPECT_TRUE(HasLine("ネットワーク関連の終了処理は完了しました\n"));
  char byte;
  EXPECT_EQ(recv(peer_, &byte, 1, 0), 0);
  EXPECT_EQ(g_network.started, 0);
  // The engine's start-up was given back: the test's own is the last.
  ASSERT_EQ(WSACleanup(), 0);
  EXPECT_EQ(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  EXPECT_EQ(RecvSocket(h), -1);
  EXPECT_EQ(AcceptNetWork(), -1);
  EXPECT_EQ(PumpNetMessages(1), 0);
  EXPECT_EQ(EndNetwork(), 0);
}

// Peers that leave: one without a word, one after half a message, one after
// a whole message. The first two asked nothing: they are freed by the
// auto-close pump once nothing waits to go out to them (the first has a
// greeting waiting). The third stays until its message is taken, and then
// still, its peer perhaps waiting for the answer, until the game closes it.
TEST_F(NetworkTest, GonePeersAreFreedOnceTheirMessagesAreTaken) {
  const std::string sends[] = {"", Packet(10, "abcd"), Packet(2, "hi")};
  SOCKET peers[3];
  ObjectHandle handles[3];
  for (int i = 0; i < 3; ++i) {
    peers[i] = Dial();
    ASSERT_TRUE(PumpUntil(0, [&] { return SlotHandle(i) >= 0; }));
    handles[i] = SlotHandle(i);
    if (!sends[i].empty()) {
      ASSERT_EQ(send(peers[i], sends[i].data(), static_cast<int>(sends[i].size()), 0),
                static_cast<int>(sends[i].size()));
    }
  }
  g_network.sending = 1;  // the greeting waits in the ring
  ASSERT_EQ(WriteNetData(handles[0], "hello", 5), 0);
  for (SOCKET p : peers) closesocket(p);
  ASSERT_TRUE(PumpUntil(1, [&] {
    return FindNetworkRecord(handles[1]) == nullptr && FindNetworkRecord(handles[0])->closed == 1 &&
           FindNetworkRecord(handles[2])->closed == 1;
  }));
  PumpNetMessages(1);
  ASSERT_NE(FindNetworkRecord(handles[0]), nullptr);
  g_network.sending = 0;
  ASSERT_EQ(SendSocket(handles[0]), 0);
  EXPECT_EQ(FindNetworkRecord(handles[0])->sendRing.used, 0);
  PumpNetMessages(1);
  EXPECT_EQ(FindNetworkRecord(handles[0]), nullptr);

  PumpNetMessages(1);
  ASSERT_NE(FindNetworkRecord(handles[2]), nullptr);  // its message is not taken yet
  EXPECT_EQ(Read(handles[2]), "hi");
  PumpNetMessages(1);
  ASSERT_NE(FindNetworkRecord(handles[2]), nullptr);
  EXPECT_EQ(FindNetworkRecord(handles[2])->connected, 1);  // an answer may still go
  ASSERT_EQ(CloseNetHandle(handles[2]), 0);
  // The freed slots take new connections.
  EXPECT_GE(Connect(), 0);
}

TEST_F(NetworkTest, AConnectionNobodyTakesRefusesWritesAndIsFreed) {
  // A port that was free a moment ago and has no listener.
  SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof a;
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), length), 0);
  ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&a), &length), 0);
  closesocket(probe);
  const ObjectHandle h = ConnectNetwork("127.0.0.1", ntohs(a.sin_port));
  ASSERT_GE(h, 0);
  ASSERT_TRUE(PumpUntil(0, [&] { return FindNetworkRecord(h)->closed == 1; }));
  EXPECT_EQ(FindNetworkRecord(h)->connected, 0);
  EXPECT_EQ(WriteNetData(h, "x", 1), -1);
  EXPECT_TRUE(HasLine("接続されていないネットワークハンドルには送信できません in WriteNetData\n"));
  PumpNetMessages(1);
  EXPECT_EQ(FindNetworkRecord(h), nullptr);
}

// a in slot 0, b in slot 1 with half a message; a closed; a third peer
// waits. Ending drains b, and the pump inside that drain would accept the
// third peer into slot 0, behind the walk.
TEST_F(NetworkTest, EndClosesAConnectionThatArrivesWhileAnotherDrains) {
  const int blocks = g_system.memory.count;  // the listening record
  const ObjectHandle a = Connect();
  ASSERT_GE(a, 0);
  SOCKET b = Dial();
  ASSERT_TRUE(PumpUntil(0, [&] { return SlotHandle(1) >= 0; }));
  const ObjectHandle hb = SlotHandle(1);
  const std::string half = Packet(10, "abcd");
  ASSERT_EQ(send(b, half.data(), static_cast<int>(half.size()), 0), 8);
  WaitReadable(hb, 8);
  ASSERT_EQ(RecvSocket(hb), 0);
  ASSERT_EQ(FindNetworkRecord(hb)->recvMissing, 6);
  ASSERT_EQ(CloseNetHandle(a), 0);
  SOCKET third = Dial();
  ASSERT_EQ(EndNetwork(), 0);
  EXPECT_TRUE(SeesEnd(third));
  EXPECT_TRUE(SeesEnd(b));
  EXPECT_EQ(g_system.memory.count, blocks - 1);
  closesocket(third);
  closesocket(b);
}

// A failed accept gives its check id back: the next connection gets it.
TEST_F(NetworkTest, AFailedAcceptKeepsTheCheckIdForTheNextConnection) {
  const int next = g_network.table.nextCheckId;
  const std::size_t logged = Log().size();
  EXPECT_EQ(AcceptNetWork(), -1);  // nothing waits
  EXPECT_EQ(Log().substr(logged), Line("ネットワークログ。acceptに失敗しました[10035]\n"));
  EXPECT_EQ(g_network.slots[0], nullptr);
  EXPECT_EQ(g_network.table.nextCheckId, next);
  const ObjectHandle h = Connect();
  ASSERT_GE(h, 0);
  EXPECT_EQ(HandleCheckId(h), next);
}

// Closing sends what waits in the send ring before the socket goes: here
// bytes written while a send was running, which that send refused.
TEST_F(NetworkTest, CloseSendsWhatWaitsInTheSendRing) {
  const ObjectHandle h = Connect();
  ASSERT_GE(h, 0);
  g_network.sending = 1;
  ASSERT_EQ(WriteNetData(h, "abc", 3), 0);
  g_network.sending = 0;
  ASSERT_EQ(FindNetworkRecord(h)->sendRing.used, 3);
  ASSERT_EQ(CloseNetHandle(h), 0);
  EXPECT_EQ(PeerReceive(7), Packet(3, "abc"));
  EXPECT_TRUE(SeesEnd(peer_));
}

// Peers that send 1-3 bytes of a length word and leave, closing or
// resetting: each record is freed by the auto-close pump, none is held.
TEST_F(NetworkTest, PeersThatLeaveInsideALengthWordAreFreed) {
  constexpr int kPeers = 24;
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    std::vector<SOCKET> peers;
    for (int i = 0; i < kPeers; ++i) {
      peers.push_back(Dial());
      ASSERT_TRUE(PumpUntil(0, [&] { return Records() == i + 1; }));
      const std::string word = Packet(0x01020304u, "").substr(0, static_cast<std::size_t>(1 + i % 3));
      ASSERT_EQ(send(peers.back(), word.data(), static_cast<int>(word.size()), 0),
                static_cast<int>(word.size()));
    }
    for (SOCKET p : peers) reset ? Reset(p) : static_cast<void>(closesocket(p));
    EXPECT_TRUE(PumpUntil(1, [] { return Records() == 0; })) << Records() << " records held";
  }
  // The table takes new connections in the freed slots.
  EXPECT_GE(Connect(), 0);
  EXPECT_EQ(Records(), 1);
}

// A request/response peer: it sends a request and shuts its sending side,
// then waits for the answer. A pump pass between reading the request and
// answering it keeps the record, the whole answer reaches the peer, and the
// game's close ends the stream.
TEST_F(NetworkTest, AHalfClosingPeerGetsItsWholeAnswer) {
  const ObjectHandle h = Connect();
  ASSERT_GE(h, 0);
  PeerSend(Packet(4, "ping"));
  ASSERT_EQ(shutdown(peer_, SD_SEND), 0);
  ASSERT_TRUE(PumpUntil(1, [&] { return FindNetworkRecord(h)->closed == 1; }));
  EXPECT_EQ(Read(h), "ping");
  for (int i = 0; i < 3; ++i) PumpNetMessages(1);
  ASSERT_NE(FindNetworkRecord(h), nullptr);
  std::string answer(100000, '\0');
  for (std::size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<char>(i * 11 + (i >> 8));
  ASSERT_EQ(WriteNetData(h, answer.data(), static_cast<int>(answer.size())), 0);
  std::string got;
  ASSERT_NO_FATAL_FAILURE(PumpWhilePeerReceives(answer.size() + 4, &got));
  EXPECT_TRUE(got == Packet(static_cast<std::uint32_t>(answer.size()), answer));
  PumpNetMessages(1);
  ASSERT_NE(FindNetworkRecord(h), nullptr);  // the game closes it
  ASSERT_EQ(CloseNetHandle(h), 0);
  EXPECT_TRUE(SeesEnd(peer_));
}

// Peers that are really gone after their request was read: one resets (the
// connection ended both ways) with an answer waiting in the send ring; one
// closed and resets the answers written to it, so that a later send fails,
// once for a write that leaves at once and once for one behind bytes
// waiting. What waits is dropped, the failed write returns -1 with its log
// line, and each record is freed by the auto-close pump.
TEST_F(NetworkTest, APeerGoneBothWaysIsFreedAfterItsRequest) {
  enum Way { kReset, kAnsweredAtOnce, kAnsweredBehindBytes };
  for (Way way : {kReset, kAnsweredAtOnce, kAnsweredBehindBytes}) {
    SCOPED_TRACE(way);
    const ObjectHandle h = Connect();
    ASSERT_GE(h, 0);
    PeerSend(Packet(4, "ping"));
    ASSERT_TRUE(PumpUntil(0, [&] { return FindNetworkRecord(h)->recvCompleted == 4; }));
    EXPECT_EQ(Read(h), "ping");
    if (way == kReset) {
      g_network.sending = 1;  // the answer waits in the ring
      ASSERT_EQ(WriteNetData(h, "pong", 4), 0);
      Reset(peer_);
      peer_ = INVALID_SOCKET;
      EXPECT_TRUE(PumpUntil(1, [&] { return FindNetworkRecord(h) == nullptr; }));
      g_network.sending = 0;
      continue;
    }
    closesocket(peer_);
    peer_ = INVALID_SOCKET;
    ASSERT_TRUE(PumpUntil(1, [&] { return FindNetworkRecord(h)->closed == 1; }));
    // The first answer reaches the peer's system, which resets the
    // connection; a later one fails.
    const std::size_t logged = Log().size();
    Deadline d(5);
    for (;;) {
      ASSERT_FALSE(d.Passed()) << "no send failed";
      if (way == kAnsweredBehindBytes) {
        g_network.sending = 1;
        ASSERT_EQ(WriteNetData(h, "a", 1), 0);
        g_network.sending = 0;
      }
      if (WriteNetData(h, "pong", 4) != 0) break;
      PauseMs(1);
    }
    EXPECT_EQ(Log().substr(logged),
              Line("接続されていないネットワークハンドルには送信できません in WriteNetData\n"));
    EXPECT_EQ(FindNetworkRecord(h)->sendRing.used, 0);
    EXPECT_TRUE(PumpUntil(1, [&] { return FindNetworkRecord(h) == nullptr; }));
  }
}

// The engine connects to its own listener; one message goes each way.
TEST_F(NetworkTest, AnOutgoingConnectionCarriesAMessageEachWay) {
  const ObjectHandle out = ConnectNetwork("127.0.0.1", port_);
  ASSERT_GE(out, 0);
  ObjectHandle in = -1;
  ASSERT_TRUE(PumpUntil(0, [&] {
    for (int slot = 0; slot < kNetworkConnectionSlots && in < 0; ++slot)
      if (SlotHandle(slot) >= 0 && SlotHandle(slot) != out) in = SlotHandle(slot);
    return in >= 0 && FindNetworkRecord(out)->connected == 1;
  }));
  EXPECT_EQ(FindNetworkRecord(out)->accepted, 0);
  EXPECT_EQ(FindNetworkRecord(in)->accepted, 1);
  ASSERT_EQ(WriteNetData(out, "request", 7), 0);
  ASSERT_TRUE(PumpUntil(0, [&] { return FindNetworkRecord(in)->recvCompleted == 7; }));
  EXPECT_EQ(Read(in), "request");
  ASSERT_EQ(WriteNetData(in, "answer!!", 8), 0);
  ASSERT_TRUE(PumpUntil(0, [&] { return FindNetworkRecord(out)->recvCompleted == 8; }));
  EXPECT_EQ(Read(out), "answer!!");
  EXPECT_EQ(FindNetworkRecord(out)->error, 0);
  EXPECT_EQ(FindNetworkRecord(in)->error, 0);
}

// Bytes waiting to go out beyond what a receiver accepts in one message
// leave as several messages, none longer than the limit, together the bytes
// written: one write past the limit, and writes that add up past it while
// the sender is held.
TEST_F(NetworkTest, NoMessageLeavesLongerThanAReceiverTakes) {
  const std::size_t total = static_cast<std::size_t>(kMaxNetworkMessage) + 16;
  std::string bytes(total, '\0');
  for (std::size_t i = 0; i < total; i += 4096) bytes[i] = static_cast<char>(i >> 12);
  bytes[total - 1] = 'z';
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "added up" : "one write");
    const ObjectHandle h = Connect();
    ASSERT_GE(h, 0);
    if (held) {
      const int half = static_cast<int>(total / 2);
      g_network.sending = 1;
      ASSERT_EQ(WriteNetData(h, bytes.data(), half), 0);
      ASSERT_EQ(WriteNetData(h, bytes.data() + half, static_cast<int>(total) - half), 0);
      g_network.sending = 0;
      ASSERT_EQ(SendSocket(h), 0);
    } else {
      ASSERT_EQ(WriteNetData(h, bytes.data(), static_cast<int>(total)), 0);
    }
    // The stream as the peer reads it, its words taken out and checked.
    u_long on = 1;
    ASSERT_EQ(ioctlsocket(peer_, FIONBIO, &on), 0);
    std::string payload;
    std::vector<char> buffer(1 << 20);
    std::vector<std::uint32_t> lengths;
    unsigned char word[4];
    int wordHave = 0;
    std::uint32_t left = 0;  // payload bytes of the current message still to come
    for (Deadline d(20); payload.size() < total && !d.Passed();) {
      PumpNetMessages(0);
      const int n = recv(peer_, buffer.data(), static_cast<int>(buffer.size()), 0);
      if (n <= 0) {
        PauseMs(1);
        continue;
      }
      for (int i = 0; i < n;) {
        if (left == 0 && wordHave < 4) {
          word[wordHave++] = static_cast<unsigned char>(buffer[static_cast<std::size_t>(i++)]);
          if (wordHave == 4) {
            left = static_cast<std::uint32_t>(word[0]) | (static_cast<std::uint32_t>(word[1]) << 8) |
                   (static_cast<std::uint32_t>(word[2]) << 16) | (static_cast<std::uint32_t>(word[3]) << 24);
            lengths.push_back(left);
            wordHave = 0;
          }
          continue;
        }
        const int take = static_cast<int>(std::min<std::uint32_t>(left, static_cast<std::uint32_t>(n - i)));
        payload.append(buffer.data() + i, static_cast<std::size_t>(take));
        left -= static_cast<std::uint32_t>(take);
        i += take;
      }
    }
    ASSERT_EQ(payload.size(), total);
    EXPECT_TRUE(payload == bytes);
    ASSERT_GE(lengths.size(), 2u);
    for (std::uint32_t length : lengths) EXPECT_LE(length, static_cast<std::uint32_t>(kMaxNetworkMessage));
    CloseNetHandle(h);
    closesocket(peer_);
    peer_ = INVALID_SOCKET;
  }
}

// The game's own accepts fill the table to its last slot: each waiting peer
// is taken, whatever the pump inside the accept saw first; one more is
// refused and waits; a slot freed is taken by the next accept.
TEST_F(NetworkTest, AcceptsFillEverySlotAndAFreedSlotIsTakenAgain) {
  // Two descriptors a connection here: the peer's and the accepted one.
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  const rlim_t need = 2 * kNetworkConnectionSlots + 512;
  if (files.rlim_cur < need) {
    if (files.rlim_max < need) GTEST_SKIP() << "too few descriptors for a full table";
    files.rlim_cur = need;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
  }
  std::vector<SOCKET> peers;
  for (int i = 0; i < kNetworkConnectionSlots; ++i) {
    peers.push_back(Dial());
    ASSERT_EQ(AcceptNetWork(), 1) << "accept " << i;
    ASSERT_NE(g_network.slots[i], nullptr) << "accept " << i;
  }
  EXPECT_EQ(Records(), kNetworkConnectionSlots);
  peers.push_back(Dial());
  const std::size_t logged = Log().size();
  EXPECT_EQ(AcceptNetWork(), -1);
  EXPECT_EQ(Log().substr(logged), Line("空きソケットデータがなかったので accept を拒否しました \n"));
  const ObjectHandle freed = SlotHandle(4321);
  ASSERT_EQ(CloseNetHandle(freed), 0);
  EXPECT_EQ(AcceptNetWork(), 1);
  ASSERT_NE(g_network.slots[4321], nullptr);
  EXPECT_NE(SlotHandle(4321), freed);  // a new check id
  EXPECT_EQ(Records(), kNetworkConnectionSlots);
  // The last peer is the one taken: it is the one that can talk.
  ASSERT_EQ(send(peers.back(), Packet(2, "hi").data(), 6, 0), 6);
  EXPECT_TRUE(PumpUntil(0, [&] { return FindNetworkRecord(SlotHandle(4321))->recvCompleted == 2; }));
  EndNetwork();
  for (SOCKET p : peers) closesocket(p);
}

// Out of descriptors, the accept of a waiting connection fails on every
// try: each pump that dispatches its FD_ACCEPT still returns, with no record
// made and no line after the run's first, and a pass once descriptors are
// free again takes the peer. A
// watchdog gives the descriptors back after a few seconds, which also ends a
// pump that would not return (the test then fails instead of hanging).
TEST_F(NetworkTest, APumpWhoseAcceptsRunOutOfDescriptorsReturns) {
  for (const bool polled : {false, true}) {
    SCOPED_TRACE(polled ? "polled listener" : "watched listener");
    platform::testing::RefuseCompletionRing(polled);
    SOCKET waiting = Dial();
    rlimit files{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    const rlimit saved = files;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::atomic<bool> fired{false};
    std::thread watchdog([&] {
      std::unique_lock lock(m);
      if (!cv.wait_for(lock, std::chrono::seconds(4), [&] { return done; })) {
        fired = true;
        setrlimit(RLIMIT_NOFILE, &saved);
      }
    });
    // The log's file cannot be opened without a descriptor: its lines are
    // read from the debug output instead.
    const char* debugOutput = std::getenv("GAMES_DEBUG_OUTPUT");
    const std::string debugBefore = debugOutput != nullptr ? debugOutput : "";
    setenv("GAMES_DEBUG_OUTPUT", "1", 1);
    testing::internal::CaptureStderr();
    const int lowestFree = dup(0);
    ASSERT_GE(lowestFree, 0);
    close(lowestFree);
    files.rlim_cur = static_cast<rlim_t>(lowestFree);  // no descriptor can be made
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
    bool failed = false;
    for (Deadline d(3); !failed && !d.Passed() && !fired;) {
      WSASetLastError(0);
      PumpNetMessages(0);
      failed = WSAGetLastError() == WSAEMFILE;
      if (!failed) PauseMs(1);
    }
    const int afterFailure = Records();
    WSASetLastError(0);
    PumpNetMessages(0);  // the next pass tries again, and returns again
    const bool failedAgain = WSAGetLastError() == WSAEMFILE;
    const int afterRetry = Records();
    setrlimit(RLIMIT_NOFILE, &saved);
    const std::string debug = testing::internal::GetCapturedStderr();
    if (debugOutput != nullptr) {
      setenv("GAMES_DEBUG_OUTPUT", debugBefore.c_str(), 1);
    } else {
      unsetenv("GAMES_DEBUG_OUTPUT");
    }
    {
      std::lock_guard lock(m);
      done = true;
    }
    cv.notify_all();
    watchdog.join();
    EXPECT_FALSE(fired) << "the pump returned only once descriptors were free";
    EXPECT_TRUE(failed);
    EXPECT_TRUE(failedAgain);
    EXPECT_EQ(afterFailure, 0);
    EXPECT_EQ(afterRetry, 0);
    // One try in each of the two passes, one line for the run of failures
    // (the line of the second run, in the second loop, shows that a run
    // ends with the accept that succeeds).
    const std::string line = "ネットワークログ。acceptに失敗しました[10024]\r\n";
    std::size_t lines = 0;
    for (std::size_t at = debug.find(line); at != std::string::npos; at = debug.find(line, at + 1)) ++lines;
    EXPECT_EQ(lines, 1u) << debug;
    ASSERT_TRUE(PumpUntil(0, [&] { return Records() == 1; }));
    // The peer taken is the one that waited.
    ASSERT_EQ(send(waiting, Packet(2, "hi").data(), 6, 0), 6);
    EXPECT_TRUE(PumpUntil(0, [&] { return FindNetworkRecord(SlotHandle(0))->recvCompleted == 2; }));
    ASSERT_EQ(CloseNetHandle(SlotHandle(0)), 0);
    closesocket(waiting);
  }
  platform::testing::RefuseCompletionRing(false);
}

// Accepts that cannot be made leave nothing behind: without a listening
// record (no log line), and when the accepted socket cannot be selected
// (its log line; the socket is closed and the slot stays free).
TEST_F(NetworkTest, AcceptsThatFailLeaveNoRecord) {
  SOCKET waiting = Dial();
  const FARPROC select = g_system.ws2_32.pWSAAsyncSelect;
  g_system.ws2_32.pWSAAsyncSelect = nullptr;
  std::size_t logged = Log().size();
  EXPECT_EQ(AcceptNetWork(), -1);
  g_system.ws2_32.pWSAAsyncSelect = select;
  // One line, with whatever error word was last set.
  const std::string line = Log().substr(logged);
  const std::string head = Line("ネットワークログ。WSAAsyncSelectのエラー in AcceptNetWork[");
  EXPECT_EQ(line.substr(0, head.size()), head);
  EXPECT_TRUE(line.ends_with("]\r\n") && line.find('\n') == line.size() - 1) << line;
  EXPECT_EQ(Records(), 0);
  EXPECT_TRUE(SeesEnd(waiting));
  closesocket(waiting);

  ASSERT_EQ(CloseNetHandle(g_network.slots[kNetworkListenSlot]->handle), 0);
  ASSERT_EQ(g_network.slots[kNetworkListenSlot], nullptr);
  logged = Log().size();
  EXPECT_EQ(AcceptNetWork(), -1);
  EXPECT_EQ(Log().substr(logged), "");
}

// A record the receive and the send refuse: one marked invalid logs its
// text; one not in packet mode moves no bytes either way and reports 0.
TEST_F(NetworkTest, InvalidAndRawRecordsMoveNoBytes) {
  const ObjectHandle h = Connect();
  ASSERT_GE(h, 0);
  NetworkRecord* r = FindNetworkRecord(h);
  r->valid = 0;
  std::size_t logged = Log().size();
  EXPECT_EQ(RecvSocket(h), -1);
  EXPECT_EQ(SendSocket(h), -1);
  EXPECT_EQ(Log().substr(logged), Line("有効なネットワークハンドルではありません in RecvSocket\n") +
                                      Line("有効なネットワークハンドルではありません in SendSocket\n"));
  r->valid = 1;
  PeerSend(Packet(2, "hi"));
  WaitReadable(h, 6);
  // A receive that runs already refuses another (it reads nothing).
  g_network.receiving = 1;
  EXPECT_EQ(RecvSocket(h), -1);
  g_network.receiving = 0;
  EXPECT_EQ(r->recvCompleted, 0);
  r->packetMode = 0;
  EXPECT_EQ(RecvSocket(h), 0);
  EXPECT_EQ(r->recvCompleted, 0);
  u_long waiting = 0;
  ioctlsocket(r->socket, FIONREAD, &waiting);
  EXPECT_EQ(waiting, 6u);
  g_network.sending = 1;
  ASSERT_EQ(WriteNetData(h, "abc", 3), 0);
  g_network.sending = 0;
  EXPECT_EQ(SendSocket(h), 0);
  EXPECT_EQ(r->sendRing.used, 3);
  r->packetMode = 1;
}

// Peers of a child process fill the table; one more dials and waits; then
// peers leave, or the game closes some. The game only pumps (the main loop's
// PumpNetMessages (1)), never calls AcceptNetWork: whenever a slot is free
// while a connection waits, a pump takes it. Over several cycles of filling
// and leaving the waiting peer is taken each time and the table fills again.
TEST_F(NetworkTest, APumpTakesAWaitingPeerWheneverTheFullTableHasRoom) {
  // One descriptor a connection here (the peers are the child's).
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_cur < static_cast<rlim_t>(kNetworkConnectionSlots + 512))
    GTEST_SKIP() << "too few descriptors for a full table";
  auto pumpUntil = [&](int records, int seconds) {
    for (Deadline d(seconds); !d.Passed();) {
      if (Records() == records) return true;
      PumpNetMessages(1);
      PauseMs(1);
    }
    return Records() == records;
  };
  std::vector<std::unique_ptr<PeerProcess>> groups;
  // Peers of a new child, connected while the game pumps (the listener's
  // queue is shorter than the table).
  auto dial = [&](int count) {
    groups.push_back(std::make_unique<PeerProcess>());
    PeerProcess* peers = groups.back().get();
    EXPECT_TRUE(peers->Start(port_, count));
    for (Deadline d(60); !d.Passed() && peers->WaitConnected(count, 0) < count;) {
      PumpNetMessages(1);
      peers->WaitConnected(count, 1);
    }
    EXPECT_EQ(peers->WaitConnected(count, 0), count);
    return peers;
  };
  // Cycle 1: a full table, one waits, every peer in the table leaves.
  PeerProcess* all = dial(kNetworkConnectionSlots);
  ASSERT_TRUE(pumpUntil(kNetworkConnectionSlots, 30)) << Records();
  const std::size_t logged = Log().size();
  PeerProcess* waiting = dial(1);
  // The refusal comes with the poll that sees the waiting peer: on the
  // polled road that is the next full poll, which a loaded machine can put
  // off past a fixed count of pumps (its time share grows with the table's
  // last poll), so pump until it is logged.
  for (Deadline d(20); !d.Passed() && Log().size() == logged;) {
    PumpNetMessages(1);
    PauseMs(1);
  }
  for (int i = 0; i < 20; ++i) {
    PumpNetMessages(1);
    PauseMs(1);
  }
  EXPECT_EQ(Records(), kNetworkConnectionSlots);
  EXPECT_EQ(Log().substr(logged), Line("空きソケットデータがなかったので accept を拒否しました \n"));
  all->Leave();
  EXPECT_TRUE(pumpUntil(1, 20)) << Records() << " records: the waiting peer was not taken";
  // Cycle 2: filled again; a waiting peer; three peers leave: it is taken
  // into a freed slot, and two more fill the table.
  dial(kNetworkConnectionSlots - 4);
  PeerProcess* three = dial(3);
  ASSERT_TRUE(pumpUntil(kNetworkConnectionSlots, 30)) << Records();
  dial(1);
  for (int i = 0; i < 20; ++i) PumpNetMessages(1);
  EXPECT_EQ(Records(), kNetworkConnectionSlots);
  three->Leave();
  EXPECT_TRUE(pumpUntil(kNetworkConnectionSlots - 2, 20)) << Records();
  dial(2);
  EXPECT_TRUE(pumpUntil(kNetworkConnectionSlots, 20)) << Records();
  // Cycle 3: full, one waits, the game closes a record: the pump takes the
  // waiting peer into that slot.
  dial(1);
  for (int i = 0; i < 20; ++i) PumpNetMessages(1);
  EXPECT_EQ(Records(), kNetworkConnectionSlots);
  const ObjectHandle closed = SlotHandle(4321);
  ASSERT_EQ(CloseNetHandle(closed), 0);
  EXPECT_TRUE(PumpUntil(1, [&] { return SlotHandle(4321) >= 0; }));
  EXPECT_NE(SlotHandle(4321), closed);
  EXPECT_EQ(Records(), kNetworkConnectionSlots);
  EndNetwork();
  waiting->Leave();
}

// A desktop login's soft limit of 1024 descriptors: starting the network
// raises it toward the hard limit (enough for a full table and the program's
// files), so that 1,500 idle peers (another process's) all get a record
// through the pump alone.
TEST_F(NetworkTest, TheNetworkStartRaisesADesktopDescriptorLimit) {
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  const rlimit saved = files;
  constexpr rlim_t kDesktop = 1024;
  const rlim_t wanted = kNetworkConnectionSlots + 1024;
  if (files.rlim_max < 1600) GTEST_SKIP() << "the hard limit is below the test's need";
  EndNetwork();
  files.rlim_cur = kDesktop;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
  struct Restore {
    rlimit limit;
    ~Restore() { setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{saved};
  ASSERT_EQ(StartNetwork(), 0);
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  EXPECT_GE(files.rlim_cur, std::min(wanted, saved.rlim_max));
  port_ = ListenNetwork(0, 0, 1);
  ASSERT_GT(port_, 0);
  PeerProcess peers;
  ASSERT_TRUE(peers.Start(port_, 1500));
  for (Deadline d(20); !d.Passed() && Records() < 1500;) {
    PumpNetMessages(1);
    peers.WaitConnected(1500, 1);
  }
  EXPECT_EQ(Records(), 1500);
  EXPECT_EQ(peers.WaitConnected(1500, 0), 1500);
  EXPECT_EQ(Log().find("acceptに失敗しました"), std::string::npos);
  EndNetwork();
  // A higher limit is never lowered.
  files.rlim_cur = saved.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
  ASSERT_EQ(StartNetwork(), 0);
  rlimit after{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, files.rlim_cur);
}

// Peers that leave after the game took their request: the game answers
// once, the peer's system resets the connection, and the next pump frees
// the record without another write. Moments: the peer leaves after the game
// read the request; before it was read (the request waits in the ring); and
// after the answer was written but while it was still waiting to go out.
// A peer that connects and resets before the game takes it is taken into a
// record all the same (the connection waited); that record must see the
// reset and be freed, or such peers fill the table and keep players out.
// A peer that closes plainly before it is taken is the case beside it.
TEST_F(NetworkTest, APeerThatLeavesBeforeItIsTakenIsFreed) {
  for (bool reset : {true, false}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    SOCKET a = Dial();
    PauseMs(50);
    if (reset) {
      linger l{1, 0};
      setsockopt(a, SOL_SOCKET, SO_LINGER, reinterpret_cast<char*>(&l), sizeof l);
    }
    closesocket(a);
    PauseMs(50);
    bool taken = false;
    for (int i = 0; i < 3000 && !taken; ++i) {
      PumpNetMessages(1);
      taken = Records() > 0;
      if (!taken) PauseMs(1);
    }
    ASSERT_TRUE(taken);
    for (int i = 0; i < 3000 && Records() > 0; ++i) {
      PumpNetMessages(1);
      PauseMs(1);
    }
    EXPECT_EQ(Records(), 0);
  }
}

TEST_F(NetworkTest, APeerThatLeftIsFreedOnceItResetsTheAnswer) {
  enum Moment { kAfterRead, kBeforeRead, kWhileAnswerWaits };
  for (Moment moment : {kAfterRead, kBeforeRead, kWhileAnswerWaits}) {
    SCOPED_TRACE(moment);
    const ObjectHandle h = Connect();
    ASSERT_GE(h, 0);
    PeerSend(Packet(4, "ping"));
    ASSERT_TRUE(PumpUntil(0, [&] { return FindNetworkRecord(h)->recvCompleted == 4; }));
    if (moment != kBeforeRead) {
      EXPECT_EQ(Read(h), "ping");
    }
    if (moment == kWhileAnswerWaits) {
      g_network.sending = 1;  // the answer waits in the ring
      ASSERT_EQ(WriteNetData(h, "pong", 4), 0);
      g_network.sending = 0;
    }
    closesocket(peer_);
    peer_ = INVALID_SOCKET;
    ASSERT_TRUE(PumpUntil(0, [&] { return FindNetworkRecord(h)->closed == 1; }));
    if (moment == kBeforeRead) {
      EXPECT_EQ(Read(h), "ping");
    }
    if (moment == kWhileAnswerWaits) {
      ASSERT_EQ(SendSocket(h), 0);
    } else {
      ASSERT_EQ(WriteNetData(h, "pong", 4), 0);
    }
    ASSERT_NE(FindNetworkRecord(h), nullptr);
    EXPECT_TRUE(PumpUntil(1, [&] { return FindNetworkRecord(h) == nullptr; })) << "held";
  }
  // Many such clients leave nothing held.
  constexpr int kClients = 64;
  std::vector<SOCKET> peers;
  std::vector<ObjectHandle> handles;
  for (int i = 0; i < kClients; ++i) {
    peers.push_back(Dial());
    ASSERT_TRUE(PumpUntil(0, [&] { return Records() == i + 1; }));
    ASSERT_EQ(send(peers.back(), Packet(1, "q").data(), 5, 0), 5);
  }
  for (int slot = 0; slot < kClients; ++slot) {
    handles.push_back(SlotHandle(slot));
    ASSERT_TRUE(PumpUntil(0, [&] { return FindNetworkRecord(handles.back())->recvCompleted == 1; }));
    EXPECT_EQ(Read(handles.back()), "q");
  }
  for (SOCKET p : peers) closesocket(p);
  ASSERT_TRUE(PumpUntil(0, [&] {
    return std::all_of(handles.begin(), handles.end(), [](ObjectHandle h) { return FindNetworkRecord(h)->closed == 1; });
  }));
  for (ObjectHandle h : handles) ASSERT_EQ(WriteNetData(h, "a", 1), 0);
  EXPECT_TRUE(PumpUntil(1, [] { return Records() == 0; })) << Records() << " records held";
}

// A listener on the IPv6 loopback takes its peer into a record marked IPv6,
// with the peer's address words and port as its address record gives them,
// and messages flow.
TEST_F(NetworkTest, AnIpv6ListenerTakesItsPeerWithTheFullAddress) {
  ASSERT_EQ(CloseNetHandle(g_network.slots[kNetworkListenSlot]->handle), 0);
  const int port = ListenNetwork(0, 1, 1);
  if (port < 0) GTEST_SKIP() << "no IPv6 loopback here";
  SOCKET s = socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(s, INVALID_SOCKET);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(static_cast<u_short>(port));
  a.sin6_addr.s6_addr[15] = 1;
  ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  sockaddr_in6 local{};
  int length = sizeof local;
  ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&local), &length), 0);
  ASSERT_TRUE(PumpUntil(0, [] { return Records() == 1; }));
  const ObjectHandle h = SlotHandle(0);
  const NetworkRecord* r = FindNetworkRecord(h);
  EXPECT_EQ(r->ipv6, 1);
  EXPECT_EQ(std::memcmp(r->peerAddress6, a.sin6_addr.s6_addr, 16), 0);
  EXPECT_EQ(r->peerPort, local.sin6_port);
  ASSERT_EQ(send(s, Packet(2, "hi").data(), 6, 0), 6);
  ASSERT_TRUE(PumpUntil(0, [&] { return FindNetworkRecord(h)->recvCompleted == 2; }));
  EXPECT_EQ(Read(h), "hi");
  closesocket(s);
}

// Only a read that took bytes marks a request taken: a peer that stops
// sending after the game's reads found nothing (or asked for nothing) asked
// nothing, and the pump frees it; after a read that took bytes it is held
// for the answer.
TEST_F(NetworkTest, OnlyAReadThatTookBytesHoldsALeavingPeer) {
  for (const bool took : {false, true}) {
    SCOPED_TRACE(took ? "a read took bytes" : "reads of nothing");
    const ObjectHandle h = Connect();
    ASSERT_GE(h, 0);
    char buffer[8];
    EXPECT_EQ(ReadNetData(h, buffer, sizeof buffer), 0);
    EXPECT_EQ(ReadNetData(h, buffer, 0), 0);
    if (took) {
      PeerSend(Packet(2, "hi"));
      ASSERT_TRUE(PumpUntil(0, [&] { return FindNetworkRecord(h)->recvCompleted == 2; }));
      EXPECT_EQ(Read(h), "hi");
    }
    ASSERT_EQ(shutdown(peer_, SD_SEND), 0);
    if (took) {
      ASSERT_TRUE(PumpUntil(1, [&] { return FindNetworkRecord(h)->closed == 1; }));
      for (int i = 0; i < 3; ++i) PumpNetMessages(1);
      ASSERT_NE(FindNetworkRecord(h), nullptr) << "freed before its answer";
      ASSERT_EQ(CloseNetHandle(h), 0);
    } else {
      EXPECT_TRUE(PumpUntil(1, [&] { return FindNetworkRecord(h) == nullptr; })) << "held";
    }
    closesocket(peer_);
    peer_ = INVALID_SOCKET;
  }
}

}  // namespace
