// The server service over loopback sockets: a listener on 127.0.0.1 only,
// clients made by the test, events through a window's message pump.
#include "orvi/core/network.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/cp932.h"
#include "platform/testing.h"
#include "platform/win32.h"

namespace {

// Routes the service's socket message to OnSocketMessage, the only way accept, read, write and
// close events reach OrviNetwork in these tests; every other message gets default handling.
LRESULT CALLBACK ServerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == OrviNetwork::kSocketMessage) {
    OrviNetwork::OnSocketMessage(window, wParam, lParam);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// One entry per handler call, naming the server-side socket: accept, write, read with its data,
// and close with the list state.
std::vector<std::string> g_events;
std::string g_echoed;

void OnAccept(HWND, SOCKET s) { g_events.push_back("accept " + std::to_string(s)); }
void OnWrite(HWND, SOCKET s) { g_events.push_back("write " + std::to_string(s)); }
void OnClose(HWND, SOCKET s) {
  // The client has left the list before its handler runs.
  g_events.push_back("close " + std::to_string(s) + (OrviNetwork::FindClient(s) ? " listed" : " unlisted") +
                     " count " + std::to_string(OrviNetwork::GetClientCount()));
}
void Echo(HWND, SOCKET s) {
  char buffer[256];
  // Reads at most 256 bytes per read event and echoes them through OrviNetwork::Send; nothing is
  // logged when recv returns 0 or fails.
  const int n = recv(s, buffer, sizeof buffer, 0);
  if (n > 0) {
    g_events.push_back("read " + std::to_string(s) + " " + std::string(buffer, n));
    OrviNetwork::Send(buffer, n, s);
  }
}

class OrviNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::UseHeadless();
    g_events.clear();
    ASSERT_TRUE(OrviNetwork::Initialize());
    WNDCLASSA wc{};
    wc.lpfnWndProc = ServerWindowProc;
    wc.lpszClassName = "OrviNetworkTest";
    RegisterClassA(&wc);
    window_ = CreateWindowExA(0, "OrviNetworkTest", "", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr, nullptr,
                              nullptr, nullptr);
    ASSERT_NE(window_, nullptr);

    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(listener_, INVALID_SOCKET);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener_, 4), 0);
    int length = sizeof address_;
    ASSERT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&address_), &length), 0);
    // Only FD_ACCEPT is selected on the listener; the service takes the listener and window
    // through AttachListener, and the handlers in write, read, close, accept order.
    ASSERT_EQ(WSAAsyncSelect(listener_, window_, OrviNetwork::kSocketMessage, FD_ACCEPT), 0);
    OrviNetwork::AttachListener(listener_, window_, OrviNetwork::kSocketMessage);
    OrviNetwork::SetHandlers(OnWrite, Echo, OnClose, OnAccept);
  }
  void TearDown() override {
    // Client ends are closed first, and Finalize must then leave no server-side clients.
    for (SOCKET s : clients_) closesocket(s);
    OrviNetwork::Finalize();
    EXPECT_EQ(OrviNetwork::GetClientCount(), 0);
    DestroyWindow(window_);
    UnregisterClassA("OrviNetworkTest", nullptr);
  }

  // Pumps in real time (the sockets are real) until done() or five seconds.
  bool PumpUntil(const std::function<bool()>& done) {
    // Each pass dispatches every queued message, then sleeps half a millisecond (500000 ns) before
    // checking done() again.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      MSG m;
      while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
      const timespec pause{0, 500000};
      nanosleep(&pause, nullptr);
    }
    return true;
  }

  // Pumps and reads the client until `want` bytes came: a long transfer on
  // a loaded machine takes as long as it takes, so there is no deadline (the
  // test's own time limit is the guard); between pumps it waits until the
  // client can read, briefly, as the server only sends from the pump.
  void PumpAndReadUntil(SOCKET client, std::string* got, std::size_t want) {
    while (got->size() < want) {
      MSG m;
      while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
      const std::size_t before = got->size();
      *got += ReadAll(client);
      // When nothing new arrived, wait up to 1 ms for the client to become readable before pumping
      // again, instead of spinning.
      if (got->size() == before) {
        pollfd readable{static_cast<int>(client), POLLIN, 0};
        poll(&readable, 1, 1);
      }
    }
  }

  SOCKET Connect(int receiveBuffer = 0) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // Set before connect, so the smaller receive buffer is in force from the start of the
    // connection.
    if (receiveBuffer)
      setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer), sizeof receiveBuffer);
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&address_), sizeof address_), 0);
    u_long on = 1;
    // Made non-blocking after the connect, so ReadAll stops once no data is waiting instead of
    // blocking.
    ioctlsocket(s, FIONBIO, &on);
    // Recorded so that TearDown closes it.
    clients_.push_back(s);
    return s;
  }

  // The server's side of the n-th accepted client.
  static NetClient* Client(int n) {
    // Walks from the head of the list, which the tests show is in accept order; a list shorter
    // than n+1 gives null.
    NetClient* c = OrviNetwork::GetClients();
    while (c && n-- > 0) c = c->next;
    return c;
  }

  std::string ReadAll(SOCKET s) {
    std::string got;
    char buffer[4096];
    for (;;) {
      const int n = recv(s, buffer, sizeof buffer, 0);
      // A return of 0 (end of stream) and a would-block failure both end the loop, so an empty
      // result does not tell them apart.
      if (n <= 0) return got;
      got.append(buffer, n);
    }
  }

  HWND window_ = nullptr;
  SOCKET listener_ = INVALID_SOCKET;
  sockaddr_in address_{};
  std::vector<SOCKET> clients_;
};

TEST(OrviNetworkErrorText, TableTextsAndUnknownCodes) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {10000, "エラーは発生していない"},
      {10035, "操作はブロッキングされる"},
      {10052, "ネットワーク接続が破棄された"},
      {10053, "ネットワーク接続が破棄された"},
      {10092, "Winsock.dllのバージョンが範囲外である"},
      {11004, "要求されたタイプのデータレコードが見つからない"},
  };
  // 10052 and 10053 share one text; the expected UTF-8 texts are compared after conversion to
  // CP932.
  for (const Case& c : cases) {
    char text[1024] = {};
    OrviNetwork::GetErrorText(c.code, text);
    EXPECT_EQ(std::string(text), platform::Utf8ToCp932(c.text)) << c.code;
  }
  // Codes outside the table, including 0 and -1, write nothing: an empty buffer stays empty and a
  // filled one keeps "kept".
  for (int unknown : {10001, 0, -1, 10110, 11005}) {
    char text[1024] = {};
    OrviNetwork::GetErrorText(unknown, text);
    EXPECT_EQ(text[0], 0) << unknown;
    std::strcpy(text, "kept");
    OrviNetwork::GetErrorText(unknown, text);
    EXPECT_STREQ(text, "kept") << unknown;
  }
}

TEST(OrviNetworkHostRecord, KeepsTheFirstSixteenAliasesAndAddressesWithinTheirRoom) {
  std::vector<std::string> aliases;
  std::vector<char*> aliasPointers;
  for (int i = 0; i < 20; ++i) aliases.push_back(i == 3 ? std::string(300, 'x') : "alias" + std::to_string(i));
  for (auto& a : aliases) aliasPointers.push_back(a.data());
  aliasPointers.push_back(nullptr);
  std::vector<std::array<unsigned char, 4>> addresses;
  std::vector<char*> addressPointers;
  for (int i = 0; i < 20; ++i) addresses.push_back({10, 0, 0, static_cast<unsigned char>(i)});
  for (auto& a : addresses) addressPointers.push_back(reinterpret_cast<char*>(a.data()));
  addressPointers.push_back(nullptr);
  char name[] = "many.example";
  // Fields in hostent order: name, aliases, address type, address length, address list.
  hostent entry{name, aliasPointers.data(), AF_INET, 4, addressPointers.data()};

  HostRecord r;
  OrviNetwork::FillHostRecord(&entry, &r);
  EXPECT_STREQ(r.name, "many.example");
  // Only the first 16 entries of each list are kept, and the long alias is cut to 255 characters.
  EXPECT_EQ(r.aliasCount, 16);
  EXPECT_EQ(r.addressCount, 16);
  EXPECT_STREQ(r.aliases[15], "alias15");
  EXPECT_EQ(std::string(r.aliases[3]), std::string(255, 'x'));
  EXPECT_STREQ(r.addresses[0], "10.0.0.0");
  EXPECT_STREQ(r.addresses[15], "10.0.0.15");
  EXPECT_EQ(r.addressType, AF_INET);
  EXPECT_EQ(r.addressLength, 4);

  // Addresses of another length have no dotted text.
  entry.h_addrtype = AF_INET6;
  entry.h_length = 16;
  // The same record is filled again: the address count drops to 0 while the aliases stay as
  // before.
  OrviNetwork::FillHostRecord(&entry, &r);
  EXPECT_EQ(r.addressCount, 0);
  EXPECT_EQ(r.aliasCount, 16);
}

TEST_F(OrviNetworkTest, LooksUpNamesAndDottedAddresses) {
  HostRecord r;
  ASSERT_TRUE(OrviNetwork::LookupHost("localhost", &r));
  bool loopback = false;
  for (int i = 0; i < r.addressCount; ++i) loopback = loopback || std::string(r.addresses[i]) == "127.0.0.1";
  EXPECT_TRUE(loopback);
  // The lookup result is also stored as the last host, equal byte for byte.
  EXPECT_EQ(std::memcmp(&r, &OrviNetwork::GetLastHost(), sizeof r), 0);
  EXPECT_FALSE(OrviNetwork::LookupHost(nullptr, &r));
}

TEST_F(OrviNetworkTest, AcceptsTwoClientsInOrderAndEchoesTheirPackets) {
  SOCKET first = Connect();
  // Waiting for each accept before the next connect fixes the order of the server's list.
  ASSERT_TRUE(PumpUntil([] { return OrviNetwork::GetClientCount() == 1; }));
  SOCKET second = Connect();
  ASSERT_TRUE(PumpUntil([] { return OrviNetwork::GetClientCount() == 2; }));
  ASSERT_TRUE(PumpUntil([] { return Client(0)->canWrite && Client(1)->canWrite; }));
  const SOCKET server0 = Client(0)->socket, server1 = Client(1)->socket;
  EXPECT_STREQ(Client(0)->dotted, "127.0.0.1");
  EXPECT_STREQ(Client(0)->host.name, "127.0.0.1");  // no reverse lookup
  EXPECT_EQ(Client(0)->host.addressCount, 1);
  EXPECT_EQ(Client(1)->peer.sin_family, AF_INET);
  std::vector<std::string> accepts;
  for (const std::string& e : g_events)
    if (e.rfind("accept", 0) == 0) accepts.push_back(e);
  EXPECT_EQ(accepts, (std::vector<std::string>{"accept " + std::to_string(server0),
                                               "accept " + std::to_string(server1)}));

  // Sent in reverse order, yet each client must still get back only its own bytes.
  ASSERT_EQ(send(second, "two", 3, 0), 3);
  ASSERT_EQ(send(first, "one", 3, 0), 3);
  std::string got0, got1;
  ASSERT_TRUE(PumpUntil([&] {
    got0 += ReadAll(first);
    got1 += ReadAll(second);
    return got0.size() >= 3 && got1.size() >= 3;
  }));
  EXPECT_EQ(got0, "one");
  EXPECT_EQ(got1, "two");
  EXPECT_TRUE(Client(0)->readable);
  EXPECT_NE(std::find(g_events.begin(), g_events.end(), "read " + std::to_string(server0) + " one"), g_events.end());
}

TEST_F(OrviNetworkTest, AClientLeavingMidPacketIsUnlistedBeforeItsCloseHandler) {
  SOCKET first = Connect();
  Connect();
  ASSERT_TRUE(PumpUntil([] { return OrviNetwork::GetClientCount() == 2; }));
  ASSERT_TRUE(PumpUntil([] { return Client(0)->canWrite; }));
  const SOCKET server0 = Client(0)->socket;
  const SOCKET server1 = Client(1)->socket;
  // Half a packet, then gone.
  ASSERT_EQ(send(first, "hal", 3, 0), 3);
  closesocket(first);
  clients_.erase(clients_.begin());
  // The count falling to 1 means the close event was handled; the handler's log entry shows the
  // client was already out of the list, with one left.
  ASSERT_TRUE(PumpUntil([] { return OrviNetwork::GetClientCount() == 1; }));
  const std::string closed = "close " + std::to_string(server0) + " unlisted count 1";
  EXPECT_NE(std::find(g_events.begin(), g_events.end(), closed), g_events.end());
  EXPECT_EQ(Client(0)->socket, server1);
  EXPECT_EQ(Client(0)->next, nullptr);
  // The record of the closed client survives with its link and pending buffer cleared but its
  // address text kept.
  const NetClient& last = OrviNetwork::GetLastClosed();
  EXPECT_EQ(last.socket, server0);
  EXPECT_EQ(last.next, nullptr);
  EXPECT_EQ(last.pending.buffer, nullptr);
  EXPECT_STREQ(last.dotted, "127.0.0.1");
  EXPECT_EQ(OrviNetwork::Send("x", 1, server0), -1);  // no longer a client
}

TEST_F(OrviNetworkTest, ASendThatWouldBlockKeepsTheRestAndSendsItOnTheNextWriteEvent) {
  SOCKET client = Connect(4096);
  ASSERT_TRUE(PumpUntil([] { return OrviNetwork::GetClientCount() == 1 && Client(0)->canWrite; }));
  NetClient* c = Client(0);
  const int small = 4096;
  // With 4096-byte buffers at both ends, a 4 MiB send (4 << 20 bytes) cannot complete in one call.
  setsockopt(c->socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&small), sizeof small);
  g_events.clear();

  std::string data(4 << 20, '\0');
  // Bytes mix i*7 with i/251, so the pattern does not simply repeat every 256 bytes as i*7 alone
  // would.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  const int sent = OrviNetwork::Send(data.data(), static_cast<int>(data.size()), c->socket);
  // Send reports what went out at once; the rest is kept as pending with none of it sent yet, and
  // canWrite is cleared.
  ASSERT_GT(sent, 0);
  ASSERT_LT(sent, static_cast<int>(data.size()));
  EXPECT_FALSE(c->canWrite);
  EXPECT_EQ(c->pending.total, static_cast<int>(data.size()) - sent);
  EXPECT_EQ(c->pending.sent, 0);
  EXPECT_EQ(OrviNetwork::Send("late", 4, c->socket), 0);  // cannot write now

  std::string got;
  // The pending rest goes out from write events during pumping, so pumping and reading must
  // alternate.
  PumpAndReadUntil(client, &got, data.size());
  EXPECT_TRUE(got == data) << "received " << got.size() << " bytes";
  // Once everything is delivered, the pending buffer is freed and its total reset.
  EXPECT_EQ(c->pending.buffer, nullptr);
  EXPECT_EQ(c->pending.total, 0);
  // Write events that only carried the rest called no write handler; the
  // next one, with nothing left over, does.
  for (const std::string& e : g_events) EXPECT_NE(e.rfind("write", 0), 0u) << e;
  // With nothing pending, the next send goes out whole.
  EXPECT_EQ(OrviNetwork::Send("next", 4, c->socket), 4);
  std::string tail;
  PumpAndReadUntil(client, &tail, 4);
  EXPECT_EQ(tail, "next");
}

TEST_F(OrviNetworkTest, RefusesBadArgumentsAndClosesEverythingAtTheEnd) {
  SOCKET client = Connect();
  ASSERT_TRUE(PumpUntil([] { return OrviNetwork::GetClientCount() == 1 && Client(0)->canWrite; }));
  const SOCKET server = Client(0)->socket;
  // Null data, a negative length and an invalid socket are each refused with -1.
  EXPECT_EQ(OrviNetwork::Send(nullptr, 4, server), -1);
  EXPECT_EQ(OrviNetwork::Send("abc", -1, server), -1);
  EXPECT_EQ(OrviNetwork::Send("abc", 3, INVALID_SOCKET), -1);
  // An event for a socket that is no client does nothing.
  OrviNetwork::OnSocketMessage(window_, 12345, WSAMAKESELECTREPLY(FD_CLOSE, 0));
  EXPECT_EQ(OrviNetwork::GetClientCount(), 1);
  // An event's error word becomes the error text.
  OrviNetwork::OnSocketMessage(window_, 12345, WSAMAKESELECTREPLY(FD_READ, WSAECONNRESET));
  EXPECT_EQ(std::string(OrviNetwork::GetLastErrorText()),
            platform::Utf8ToCp932("ネットワーク接続が相手によって破棄された"));

  // CloseAll drops every client and, as listener_ below records, closes the listener too.
  OrviNetwork::CloseAll();
  EXPECT_EQ(OrviNetwork::GetClientCount(), 0);
  // The server's side is gone: the client reads the end of the stream.
  std::string rest;
  char byte;
  // recv returning 0 marks the end of the stream; would-block results keep the pump going.
  ASSERT_TRUE(PumpUntil([&] { return recv(client, &byte, 1, 0) == 0; }));
  listener_ = INVALID_SOCKET;  // closed with the rest
}

}  // namespace
