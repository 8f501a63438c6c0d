// Network handles over loopback: packet framing in both directions, the
// limits on a peer's length word, closing with the drain, events for
// unknown sockets, and the shut-down.
#include "tarvo/core/network.h"

#include <time.h>

#include <string>
#include <vector>

#include "log_fixture.h"
#include "platform/cp932.h"
#include "platform/mmsystem.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "platform/winsock.h"

namespace {

void BindWinsock(Ws2_32Functions* w) {
  w->module = LoadLibraryA("ws2_32.dll");
  auto get = [&](const char* name) { return GetProcAddress(w->module, name); };
  w->pWSAGetLastError = get("WSAGetLastError");
  w->pWSAStartup = get("WSAStartup");
  w->pWSACleanup = get("WSACleanup");
  w->pWSAAsyncSelect = get("WSAAsyncSelect");
  w->pSocket = get("socket");
  w->pBind = get("bind");
  w->pListen = get("listen");
  w->pAccept = get("accept");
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
    FreeLibrary(g_system.ws2_32.module);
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
    for (int i = 0; i < 2000; ++i) {
      PumpNetMessages(0);
      if (g_network.slots[0] != nullptr) return g_network.slots[0]->handle;
      PauseMs(1);
    }
    return -1;
  }
  void PeerSend(const std::string& bytes) {
    ASSERT_EQ(send(peer_, bytes.data(), static_cast<int>(bytes.size()), 0),
              static_cast<int>(bytes.size()));
  }
  // Waits until the connection's socket holds `bytes` unread bytes.
  void WaitReadable(ObjectHandle h, int bytes) {
    NetworkRecord* r = FindNetworkRecord(h);
    ASSERT_NE(r, nullptr);
    for (int i = 0; i < 2000; ++i) {
      u_long n = 0;
      ioctlsocket(r->socket, FIONREAD, &n);
      if (static_cast<int>(n) >= bytes) return;
      PauseMs(1);
    }
    FAIL() << "bytes did not arrive";
  }
  std::string PeerReceive(int bytes) {
    std::string out(static_cast<std::size_t>(bytes), '\0');
    int got = 0;
    while (got < bytes) {
      const int n = recv(peer_, out.data() + got, bytes - got, 0);
      if (n <= 0) break;
      got += n;
    }
    out.resize(static_cast<std::size_t>(got));
    return out;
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
  // Two bytes of a length word: nothing is taken from the socket.
  const std::string packet = Packet(6, "abcdef");
  PeerSend(packet.substr(0, 2));
  WaitReadable(h, 2);
  ASSERT_EQ(RecvSocket(h), 0);
  u_long waiting = 0;
  ioctlsocket(r->socket, FIONREAD, &waiting);
  EXPECT_EQ(waiting, 2u);
  EXPECT_EQ(r->recvMissing, 0);
  // The rest of the word and half the payload: the message is under way.
  PeerSend(packet.substr(2, 5));
  WaitReadable(h, 7);
  ASSERT_EQ(RecvSocket(h), 0);
  EXPECT_EQ(r->recvMissing, 3);
  EXPECT_EQ(r->recvCompleted, 0);
  EXPECT_EQ(Read(h), "");
  // The next event completes it (here through the pump's FD_READ).
  PeerSend(packet.substr(7));
  for (int i = 0; i < 2000 && r->recvCompleted == 0; ++i) {
    PumpNetMessages(0);
    PauseMs(1);
  }
  EXPECT_EQ(r->recvCompleted, 6);
  EXPECT_EQ(Read(h), "abcdef");
}

TEST_F(NetworkTest, LengthsNoRingMayHoldFailTheConnection) {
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const ObjectHandle h = Connect();
    ASSERT_GE(h, 0);
    PeerSend(Packet(c.length, ""));
    WaitReadable(h, 4);
    NetworkRecord* r = FindNetworkRecord(h);
    if (c.accepted) {
      EXPECT_EQ(RecvSocket(h), 0);
      EXPECT_EQ(r->error, 0);
      EXPECT_EQ(r->recvMissing, kMaxNetworkMessage);
      CloseNetHandle(h);  // waits out the drain on the virtual clock
    } else {
      EXPECT_EQ(RecvSocket(h), -1);
      EXPECT_EQ(r->error, 1);
      EXPECT_TRUE(HasLine("受信データを保存するリングバッファのリサイズに失敗しました(データサイズ " +
                          std::to_string(static_cast<std::int32_t>(c.length)) + " byte)"));
      EXPECT_EQ(RecvSocket(h), -1);
      EXPECT_TRUE(HasLine("このネットワークハンドルにはエラーが発生しています in RecvSocket\n"));
      // The receive flag was cleared on the way out: another record still reads.
      EXPECT_EQ(g_network.receiving, 0);
      PumpNetMessages(1);  // closes the failed connection
      EXPECT_EQ(FindNetworkRecord(h), nullptr);
    }
    closesocket(peer_);
    peer_ = INVALID_SOCKET;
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
  EXPECT_EQ(RecvSocket(h), -1);
  EXPECT_EQ(AcceptNetWork(), -1);
  EXPECT_EQ(PumpNetMessages(1), 0);
  EXPECT_EQ(EndNetwork(), 0);
}

}  // namespace
