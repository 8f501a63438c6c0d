// Tarvo network handles in packet mode, fed by a peer over loopback: the
// 4-byte length words and payloads as they arrive, in the segments the
// input gives, then the reads of whole messages and the close.
//   the input: segments, each a length byte (0-255) and that many bytes.
#include <time.h>

#include <cstdio>

#include <string>

#include "fuzz/fuzz_target.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "platform/winsock.h"
#include "tarvo/core/network.h"
#include "tarvo/core/system_state.h"

namespace {

int g_port = 0;

void Bind(Ws2_32Functions* w) {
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
  w->pRecv = get("recv");
  w->pSend = get("send");
  w->pClosesocket = get("closesocket");
}

void SetUp() {
  static const bool ready = [] {
    platform::testing::UseHeadless();
    Bind(&g_system.ws2_32);
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0 || StartNetwork() != 0) fuzz::Fail("no network");
    g_port = ListenNetwork(0, 0, 1);
    if (g_port <= 0) fuzz::Fail("cannot listen");
    return true;
  }();
  (void)ready;
}

void Pause() {
  const timespec pause{0, 200000L};
  nanosleep(&pause, nullptr);
}

// Waits (a bounded time) until the connection's socket holds `bytes`.
void WaitReadable(NetworkRecord* record, u_long bytes) {
  for (int i = 0; i < 2000; ++i) {
    u_long n = 0;
    if (ioctlsocket(record->socket, FIONREAD, &n) != 0 || n >= bytes) return;
    Pause();
  }
}

// The peer's end of a new connection to the engine's listener. A loaded
// machine's loopback now and then refuses one (hundreds are made a second):
// tried again for up to a second before the target gives up.
SOCKET ConnectPeer() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(g_port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int error = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    SOCKET peer = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (peer != INVALID_SOCKET && connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
      return peer;
    error = WSAGetLastError();
    if (peer != INVALID_SOCKET) closesocket(peer);
    const timespec pause{0, 10000000L};
    nanosleep(&pause, nullptr);
  }
  std::fprintf(stderr, "connect: error %d\n", error);
  fuzz::Fail("no connection");
}

}  // namespace

FUZZ_TARGET(tarvo_network) {
  SetUp();
  const int blocks = fuzz::TarvoBlocks();
  SOCKET peer = ConnectPeer();
  // The new connection takes a slot that was empty before.
  static bool taken[kNetworkConnectionSlots];
  for (int slot = 0; slot < kNetworkConnectionSlots; ++slot) taken[slot] = g_network.slots[slot] != nullptr;
  ObjectHandle handle = -1;
  for (int i = 0; i < 5000 && handle < 0; ++i) {
    PumpNetMessages(0);
    for (int slot = 0; slot < kNetworkConnectionSlots && handle < 0; ++slot)
      if (!taken[slot] && g_network.slots[slot] != nullptr) handle = g_network.slots[slot]->handle;
    if (handle < 0) Pause();
  }
  if (handle < 0) fuzz::Fail("the connection was not accepted");

  fuzz::Input in(data, size);
  char buffer[4096];
  while (in.Remaining() > 0) {
    std::size_t length = 0;
    const std::uint8_t* segment = in.Take(in.Byte(), &length);
    NetworkRecord* record = FindNetworkRecord(handle);
    if (record == nullptr || record->error != 0) break;
    u_long before = 0;
    ioctlsocket(record->socket, FIONREAD, &before);
    if (length > 0 && send(peer, reinterpret_cast<const char*>(segment), static_cast<int>(length), 0) !=
                          static_cast<int>(length))
      break;
    WaitReadable(record, before + length);
    RecvSocket(handle);
    record = FindNetworkRecord(handle);
    if (record == nullptr) break;
    if (record->recvCompleted < 0 || record->recvCompleted > record->recvRing.used)
      fuzz::Fail("more complete bytes than the ring holds");
    for (int n; (n = ReadNetData(handle, buffer, sizeof buffer)) > 0;) {
    }
  }
  closesocket(peer);
  // A message still missing bytes would keep the close draining for its
  // full second, retrying a peer that is gone; the error flag (as a refused
  // length sets it) ends the drain, so every input costs only its bytes.
  if (NetworkRecord* record = FindNetworkRecord(handle); record != nullptr && record->recvMissing > 0)
    record->error = 1;
  if (FindNetworkRecord(handle) != nullptr) CloseNetHandle(handle);
  PumpNetMessages(1);
  fuzz::CheckTarvoHeap(blocks);
  return 0;
}
