// Packet-mode messages between two network handles over loopback, beside a
// plain send/recv loop of the same sizes on two sockets, in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing.h"
#include "platform/win32.h"
#include "platform/winsock.h"
#include "tarvo/core/network.h"
#include "tarvo/core/system_state.h"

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

// Two handles joined over loopback: the connecting side and the accepted one.
struct HandlePair {
  ObjectHandle sender = -1;
  ObjectHandle receiver = -1;
  bool Open() {
    g_system.logOff = 1;
    platform::testing::UseHeadless();
    BindWinsock(&g_system.ws2_32);
    if (StartNetwork() != 0) return false;
    const int port = ListenNetwork(0, 0, 1);
    if (port <= 0) return false;
    sender = ConnectNetwork("127.0.0.1", port);
    for (int i = 0; i < 100000 && (receiver < 0 || FindNetworkRecord(sender)->connected == 0); ++i) {
      PumpNetMessages(0);
      for (int slot = 0; slot < kNetworkConnectionSlots && receiver < 0; ++slot) {
        HandleRecord* h = g_network.slots[slot];
        if (h != nullptr && h->handle != sender) receiver = h->handle;
      }
    }
    return sender >= 0 && receiver >= 0;
  }
  void Close() {
    EndNetwork();
    FreeLibrary(g_system.ws2_32.ws2_32Module);
    g_system.ws2_32 = Ws2_32Functions{};
  }
};

// Second argument 1: both sockets with TCP_NODELAY. Packet mode sends the
// length word and the payload in two sends; with Nagle's rule on, the
// payload of a small message waits for the peer's delayed acknowledgement.
void BM_PacketMode(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  HandlePair pair;
  if (!pair.Open()) {
    state.SkipWithError("no loopback connection");
    return;
  }
  if (state.range(1) != 0) {
    const int on = 1;
    for (ObjectHandle h : {pair.sender, pair.receiver})
      setsockopt(FindNetworkRecord(h)->socket, IPPROTO_TCP, TCP_NODELAY,
                 reinterpret_cast<const char*>(&on), sizeof on);
  }
  std::vector<char> message(static_cast<std::size_t>(size), 'x');
  std::vector<char> in(static_cast<std::size_t>(size));
  for (auto _ : state) {
    WriteNetData(pair.sender, message.data(), size);
    int got = 0;
    while (got < size) {
      PumpNetMessages(0);
      SendSocket(pair.sender);
      const int n = ReadNetData(pair.receiver, in.data() + got, size - got);
      if (n > 0) got += n;
    }
  }
  state.SetBytesProcessed(state.iterations() * size);
  pair.Close();
}

void BM_PlainSendRecv(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof a;
  bind(listener, reinterpret_cast<sockaddr*>(&a), length);
  listen(listener, 1);
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
  SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  connect(client, reinterpret_cast<sockaddr*>(&a), length);
  SOCKET server = accept(listener, nullptr, nullptr);
  u_long on = 1;
  ioctlsocket(client, FIONBIO, &on);
  std::vector<char> message(static_cast<std::size_t>(size), 'x');
  std::vector<char> in(static_cast<std::size_t>(size));
  for (auto _ : state) {
    int sent = 0;
    int got = 0;
    while (got < size) {
      if (sent < size) {
        const int n = send(client, message.data() + sent, size - sent, 0);
        if (n > 0) sent += n;
      }
      const int n = recv(server, in.data() + got, size - got, 0);
      if (n > 0) got += n;
    }
  }
  state.SetBytesProcessed(state.iterations() * size);
  closesocket(client);
  closesocket(server);
  closesocket(listener);
  WSACleanup();
}

// Starts the network on the headless backend with a listener on a free port;
// `a` is the loopback address that reaches it. False when there is none.
bool StartListener(sockaddr_in* a) {
  g_system.logOff = 1;
  platform::testing::UseHeadless();
  BindWinsock(&g_system.ws2_32);
  const int port = StartNetwork() == 0 ? ListenNetwork(0, 0, 1) : -1;
  if (port <= 0) return false;
  *a = sockaddr_in{};
  a->sin_family = AF_INET;
  a->sin_port = htons(static_cast<u_short>(port));
  a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return true;
}

// Connections accepted per second while `range(0)` others stay open: each
// iteration a peer connects, the pump accepts it into a handle, and both
// ends close again, so the open count stays where it was.
void BM_AcceptWithOpen(benchmark::State& state) {
  const int open = static_cast<int>(state.range(0));
  sockaddr_in a{};
  if (!StartListener(&a)) {
    state.SkipWithError("no listener");
    return;
  }
  // A connected peer and its accepted handle (in the lowest free slot), or
  // false.
  auto accept = [&](SOCKET* peer, ObjectHandle* handle) {
    const int slot = g_network.table.usedCount - 1;  // the listener counts too
    *peer = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (*peer == INVALID_SOCKET ||
        connect(*peer, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
      return false;
    for (int i = 0; i < 1000000 && g_network.slots[slot] == nullptr; ++i) PumpNetMessages(0);
    if (g_network.slots[slot] == nullptr) return false;
    *handle = g_network.slots[slot]->handle;
    return true;
  };
  std::vector<SOCKET> peers;
  bool ready = true;
  for (int i = 0; i < open && ready; ++i) {
    SOCKET peer = INVALID_SOCKET;
    ObjectHandle h = -1;
    ready = accept(&peer, &h);
    peers.push_back(peer);
  }
  for (auto _ : state) {
    SOCKET peer = INVALID_SOCKET;
    ObjectHandle h = -1;
    if (!ready || !accept(&peer, &h)) {
      ready = false;
      break;
    }
    CloseNetHandle(h);
    closesocket(peer);
  }
  if (!ready) state.SkipWithError("a connection was not accepted");
  state.SetItemsProcessed(state.iterations());
  EndNetwork();
  for (SOCKET p : peers) closesocket(p);
  FreeLibrary(g_system.ws2_32.ws2_32Module);
  g_system.ws2_32 = Ws2_32Functions{};
}

// One idle PumpNetMessages (1) pass after `range(0)` peers each connected,
// sent 1-3 bytes of a length word and closed. A record they leave behind
// stays in the table and its socket is looked at on every pass, so the pass
// cost grows with them; the counter `held` is the records left.
void BM_PumpWithHalfOpenPeers(benchmark::State& state) {
  const int peers = static_cast<int>(state.range(0));
  sockaddr_in a{};
  if (!StartListener(&a)) {
    state.SkipWithError("no listener");
    return;
  }
  auto records = [] {
    int n = 0;
    for (int slot = 0; slot < kNetworkConnectionSlots; ++slot) n += g_network.slots[slot] != nullptr;
    return n;
  };
  bool ready = true;
  for (int i = 0; i < peers && ready; ++i) {
    SOCKET peer = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (peer == INVALID_SOCKET || connect(peer, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
      ready = false;
      break;
    }
    // Accepted before the bytes come, so that its record reads them.
    const int before = records();
    for (int k = 0; k < 1000000 && records() == before; ++k) PumpNetMessages(0);
    ready = records() > before;
    const char word[3] = {1, 2, 3};
    send(peer, word, 1 + i % 3, 0);
    closesocket(peer);
  }
  if (!ready) state.SkipWithError("a peer was not accepted");
  // Settle: every event of the peers taken (what is freed, freed).
  for (int i = 0; i < 200; ++i) {
    PumpNetMessages(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (auto _ : state) PumpNetMessages(1);
  state.counters["held"] = records();
  EndNetwork();
  FreeLibrary(g_system.ws2_32.ws2_32Module);
  g_system.ws2_32 = Ws2_32Functions{};
}

// A burst handled by PumpNetMessages (1) passes: `range(0)` peers connected
// and accepted, then at once each sends one message (range(1) 0), or as
// many new peers dial (1), or every peer leaves (2). range(2) 1: where the
// kernel refuses the completion ring (every socket polled), 0: watched.
// Timed: the passes until the burst is handled (every message in its ring,
// every dialer accepted, every record freed); the counter `passes` says how
// many it took, `handled` what they handled. Kind 3: as many peers again
// send a request, stop sending and are answered (their records stay, asked
// for a reset on each pass), then the first peers leave.
void BM_PumpPassAfterBurst(benchmark::State& state) {
  const int peers = static_cast<int>(state.range(0));
  const int kind = static_cast<int>(state.range(1));
  const bool polled = state.range(2) != 0;
  platform::testing::RefuseCompletionRing(polled);
  sockaddr_in a{};
  if (!StartListener(&a)) {
    platform::testing::RefuseCompletionRing(false);
    state.SkipWithError("no listener");
    return;
  }
  auto records = [] {
    int n = 0;
    for (int slot = 0; slot < kNetworkConnectionSlots; ++slot) n += g_network.slots[slot] != nullptr;
    return n;
  };
  std::vector<SOCKET> sockets;
  // Dials `count` peers in batches the listener's queue holds, each batch
  // accepted (when `accept`) before the next; false when one was not.
  auto dial = [&](int count, bool accept) {
    for (int done = 0; done < count;) {
      const int batch = std::min(count - done, 500);
      for (int i = 0; i < batch; ++i) {
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (s == INVALID_SOCKET || connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return false;
        sockets.push_back(s);
      }
      done += batch;
      if (!accept) continue;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (records() < static_cast<int>(sockets.size()) && std::chrono::steady_clock::now() < until)
        PumpNetMessages(0);
      if (records() < static_cast<int>(sockets.size())) return false;
    }
    return true;
  };
  bool ready = dial(peers, true);
  if (ready && kind == 3) {
    // As many again that each send a request, stop sending, read nothing
    // and are answered: they stay, newer in the list than the first ones.
    ready = dial(peers, true);
    const unsigned char request[8] = {4, 0, 0, 0, 'p', 'i', 'n', 'g'};
    for (int i = peers; i < 2 * peers && ready; ++i) {
      send(sockets[static_cast<std::size_t>(i)], reinterpret_cast<const char*>(request), sizeof request, 0);
      shutdown(sockets[static_cast<std::size_t>(i)], SD_SEND);
    }
    auto answered = [&] {
      int n = 0;
      for (int slot = peers; slot < 2 * peers; ++slot) {
        auto* r = reinterpret_cast<NetworkRecord*>(g_network.slots[slot]);
        if (r == nullptr) continue;
        char in[4];
        if (r->closed != 0 && r->recvCompleted == 4 && ReadNetData(r->header.handle, in, 4) == 4)
          WriteNetData(r->header.handle, "pong", 4);
        n += r->sentAfterClose;
      }
      return n;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ready && answered() < peers && std::chrono::steady_clock::now() < until) PumpNetMessages(0);
    ready = ready && answered() == peers;
  }
  int handled = 0;
  int passes = 0;
  for (auto _ : state) {
    if (!ready) break;
    state.PauseTiming();
    if (kind == 0) {
      const unsigned char message[8] = {4, 0, 0, 0, 'p', 'i', 'n', 'g'};
      for (SOCKET s : sockets) send(s, reinterpret_cast<const char*>(message), sizeof message, 0);
    } else if (kind == 1) {
      ready = dial(peers, false);
    } else if (kind == 2) {
      for (SOCKET s : sockets) closesocket(s);
      sockets.clear();
    } else {
      for (int i = 0; i < peers; ++i) closesocket(sockets[static_cast<std::size_t>(i)]);
      sockets.erase(sockets.begin(), sockets.begin() + peers);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // all of it in the kernel
    auto done = [&] {
      if (kind == 1) return records() - peers;
      if (kind == 2) return peers - records();
      if (kind == 3) return 2 * peers - records();
      int in = 0;
      for (int slot = 0; slot < kNetworkConnectionSlots; ++slot)
        if (auto* r = reinterpret_cast<NetworkRecord*>(g_network.slots[slot])) in += r->recvCompleted / 4;
      return in;
    };
    state.ResumeTiming();
    for (passes = 0; passes < 50 && done() < peers; ++passes) PumpNetMessages(1);
    state.PauseTiming();
    handled = done();
    state.ResumeTiming();
  }
  if (!ready) state.SkipWithError("a peer was not connected or accepted");
  state.counters["passes"] = passes;
  state.counters["handled"] = handled;
  EndNetwork();
  for (SOCKET s : sockets) closesocket(s);
  FreeLibrary(g_system.ws2_32.ws2_32Module);
  g_system.ws2_32 = Ws2_32Functions{};
  platform::testing::RefuseCompletionRing(false);
}

BENCHMARK(BM_PacketMode)->Args({1024, 0})->Args({64 * 1024, 0})->Args({1024, 1})->Args({64 * 1024, 1});
BENCHMARK(BM_PlainSendRecv)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_AcceptWithOpen)->Arg(1)->Arg(1000)->Arg(8000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PumpPassAfterBurst)
    ->ArgNames({"peers", "kind", "polled"})
    ->ArgsProduct({{500, 2000, 4000}, {0}, {0, 1}})
    ->Args({3000, 1, 0})->Args({3000, 1, 1})
    ->Args({8000, 2, 0})->Args({8000, 2, 1})
    ->Args({4096, 3, 0})->Args({4096, 3, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PumpWithHalfOpenPeers)->Arg(256)->Arg(1024)->Arg(4096)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
