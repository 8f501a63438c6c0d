// Network handles: accepting connections, moving packet-mode messages
// between the sockets and the rings, closing with a bounded drain, the
// network window's pump and the shut-down.
#include "tarvo/core/network.h"

#include <climits>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "platform/cp932.h"
#include "platform/mmsystem.h"
#include "platform/win32.h"
#include "platform/winsock.h"
#include "tarvo/core/engine.h"
#include "tarvo/core/engine_internal.h"
#include "tarvo/core/log.h"
#include "tarvo/core/memory.h"
#include "tarvo/core/system_state.h"

NetworkState g_network;

namespace {

constexpr int kNetworkKind = HANDLE_NETWORK;
constexpr const char* kNetworkWindowClass = "TvNetworkWindow";

// The WinSock entry points bound at start-up; each call fails like WinSock
// itself when its entry point is missing.
const Ws2_32Functions& Ws() { return g_system.ws2_32; }

int WsRecv(SOCKET s, void* buffer, int n, int flags) {
  if (Ws().pRecv == nullptr) return SOCKET_ERROR;
  return BoundCall<int (*)(SOCKET, char*, int, int)>(Ws().pRecv)(s, static_cast<char*>(buffer), n,
                                                                 flags);
}
// Bytes handed to a peer that had stopped sending: a peer that had left
// answers them with a reset, which no second FD_CLOSE reports.
void NoteSent(NetworkRecord* r, int sent) {
  if (sent > 0 && r->closed != 0) r->sentAfterClose = 1;
}
int WsSend(NetworkRecord* r, const void* data, int n) {
  if (Ws().pSend == nullptr) return SOCKET_ERROR;
  const int sent = BoundCall<int (*)(SOCKET, const char*, int, int)>(Ws().pSend)(
      r->socket, static_cast<const char*>(data), n, 0);
  NoteSent(r, sent);
  return sent;
}
int WsAsyncSelect(SOCKET s, HWND window, UINT message, LONG events) {
  if (Ws().pWSAAsyncSelect == nullptr) return SOCKET_ERROR;
  return BoundCall<int (*)(SOCKET, HWND, UINT, LONG)>(Ws().pWSAAsyncSelect)(s, window, message,
                                                                           events);
}
int WsClose(SOCKET s) {
  if (Ws().pClosesocket == nullptr) return SOCKET_ERROR;
  return BoundCall<int (*)(SOCKET)>(Ws().pClosesocket)(s);
}
// The gathering send, looked up by StartNetwork beside the bound entry
// points (null where the library has none: messages then always leave from
// the send ring).
FARPROC g_wsaSend = nullptr;
// One send of the length word and the payload from where they lie; the bytes
// taken, or SOCKET_ERROR.
int WsSendFramed(NetworkRecord* r, const unsigned char word[4], const void* payload, int n) {
  WSABUF parts[2] = {{4, reinterpret_cast<CHAR*>(const_cast<unsigned char*>(word))},
                     {static_cast<ULONG>(n), static_cast<CHAR*>(const_cast<void*>(payload))}};
  DWORD sent = 0;
  using Fn = int(WSAAPI*)(SOCKET, LPWSABUF, DWORD, LPDWORD, DWORD, LPWSAOVERLAPPED,
                          LPWSAOVERLAPPED_COMPLETION_ROUTINE);
  if (BoundCall<Fn>(g_wsaSend)(r->socket, parts, 2, &sent, 0, nullptr, nullptr) != 0) return SOCKET_ERROR;
  NoteSent(r, static_cast<int>(sent));
  return static_cast<int>(sent);
}
SOCKET WsAccept(SOCKET s, sockaddr* address, int* length) {
  if (Ws().pAccept == nullptr) return INVALID_SOCKET;
  return BoundCall<SOCKET (*)(SOCKET, sockaddr*, int*)>(Ws().pAccept)(s, address, length);
}

// The live records by socket, so that a socket event finds its record
// without a walk over every connection. A record enters once its socket is
// made and linked, and leaves when it is freed.
std::unordered_map<UINT_PTR, NetworkRecord*>& BySocket() {
  static auto* index = new std::unordered_map<UINT_PTR, NetworkRecord*>;
  return *index;
}
void IndexSocket(NetworkRecord* r) { BySocket()[r->socket] = r; }

NetworkRecord* RecordOf(ObjectHandle handle) {
  return reinterpret_cast<NetworkRecord*>(FindHandleRecord(&g_network.table, handle));
}

int Pump() { return PumpNetMessages(0); }

// The peer can take nothing more: it reset the connection, a send to it
// failed, or it never came (FD_CONNECT with an error). Nothing more arrives,
// and what waits to go out is dropped: it cannot reach anyone.
void LosePeer(NetworkRecord* r) {
  r->connected = 0;
  r->closed = 1;
  r->sendRing.start = 0;
  r->sendRing.end = 0;
  r->sendRing.used = 0;
  r->sendRemaining = 0;
  r->sendHeaderRemaining = 0;
  r->sendMessageLength = 0;
}

// After a send that failed: a full socket waits for FD_WRITE; any other
// failure (reset, broken pipe) means the peer is lost.
void NoteSendFailure(NetworkRecord* r) {
  if (Ws().pWSAGetLastError == nullptr) return;
  const int e = BoundCall<int (*)()>(Ws().pWSAGetLastError)();
  if (e == WSAEWOULDBLOCK || e == WSAEINTR || e == WSAEINPROGRESS || e == WSAENOBUFS) return;
  LosePeer(r);
}

// PumpNetMessages (1) frees it: a failed record, or one whose peer stopped
// sending, once the game has taken its messages and nothing waits to go
// out, when the peer can take nothing more (a reset, also one that answers
// bytes sent after it stopped) or never had a request taken (a peer that
// stops after a request may still wait for its answer).
bool Finished(const NetworkRecord* r) {
  if (r->error != 0) return true;
  if (r->closed == 0 || r->autoClose == 0 || r->recvCompleted != 0) return false;
  if (r->sendRing.used != 0 || r->sendRemaining != 0 || r->sendHeaderRemaining != 0) return false;
  return r->connected == 0 || r->requestTaken == 0;
}

// Copies bytes in at the ring's end, wrapping; the room was reserved.
void PutRing(RingBuffer* ring, const unsigned char* data, int n) {
  NormalizeRingBuffer(ring);
  const int first = ring->end + n > ring->size ? ring->size - ring->end : n;
  std::memcpy(ring->data + ring->end, data, static_cast<std::size_t>(first));
  if (first < n) std::memcpy(ring->data, data + first, static_cast<std::size_t>(n - first));
  ring->end = first < n ? n - first : ring->end + n;
  ring->used += n;
}

// The connections in the table (the listening record aside).
int ConnectionRecords() {
  const NetworkState& n = g_network;
  return n.table.usedCount - (n.slots[kNetworkListenSlot] != nullptr ? 1 : 0);
}

// After an FD_ACCEPT that found no slot (or no memory), the listener is
// selected again once a slot is free: the selection posts FD_ACCEPT anew
// while a connection waits, and this pass takes it.
void RearmListener() {
  NetworkState& n = g_network;
  if (n.acceptRefused == 0 || n.ending != 0) return;
  auto* listener = reinterpret_cast<NetworkRecord*>(n.slots[kNetworkListenSlot]);
  if (listener == nullptr) {
    n.acceptRefused = 0;
    return;
  }
  if (ConnectionRecords() >= kNetworkConnectionSlots) return;
  n.acceptRefused = 0;
  WsAsyncSelect(listener->socket, n.window, kSocketEventMessage, FD_ACCEPT);
}

// getsockopt, looked up by StartNetwork beside the bound entry points.
FARPROC g_wsGetsockopt = nullptr;

// Whether the connection failed since its FD_CLOSE (a peer that had left
// resets the bytes sent to it): the socket's pending error.
bool ResetSince(NetworkRecord* r) {
  if (g_wsGetsockopt == nullptr) return false;
  int error = 0;
  int length = sizeof error;
  using Fn = int(WSAAPI*)(SOCKET, int, int, char*, int*);
  if (BoundCall<Fn>(g_wsGetsockopt)(r->socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                                    &length) != 0)
    return false;
  return error != 0;
}

void FreeRecord(NetworkRecord* record, int slot) {
  auto indexed = BySocket().find(record->socket);
  if (indexed != BySocket().end() && indexed->second == record) BySocket().erase(indexed);
  FreeRingBuffer(&record->recvRing);
  FreeRingBuffer(&record->sendRing);
  UnlinkListNode(&record->node);
  FreeMemory(record);
  DetachHandleSlot(&g_network.table, slot);
}

// Receives the missing bytes of the message under way into the ring: the
// bytes read, 0 when the socket had none, -1 when the read failed.
int ReceivePayload(NetworkRecord* r) {
  RingBuffer* ring = NormalizeRingBuffer(&r->recvRing);
  const int missing = r->recvMissing;
  const int toEnd = ring->size - ring->end;
  int got = 0;
  if (missing > toEnd) {
    const int first = WsRecv(r->socket, ring->data + ring->end, toEnd, 0);
    if (first <= 0) return first;
    got = first;
    ring->end += first;
    if (first == toEnd) {
      ring->end = 0;
      const int second = WsRecv(r->socket, ring->data, missing - toEnd, 0);
      if (second > 0) {
        got += second;
        ring->end = second;
      }
    }
  } else {
    const int n = WsRecv(r->socket, ring->data + ring->end, missing, 0);
    if (n <= 0) return n;
    got = n;
    ring->end += n;
  }
  ring->used += got;
  r->recvMissing -= got;
  if (r->recvMissing == 0) r->recvCompleted += r->recvMessageLength;
  return got;
}

std::int32_t WordValue(const unsigned char* word) {
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(word[0]) | (static_cast<std::uint32_t>(word[1]) << 8) |
      (static_cast<std::uint32_t>(word[2]) << 16) | (static_cast<std::uint32_t>(word[3]) << 24));
}

// A message no ring takes fails the connection: the log line with its
// size, the error flag; -1.
int FailMessage(NetworkRecord* r, int bytes) {
  WriteLogFormat(SJIS("受信データを保存するリングバッファのリサイズに失敗しました(データサイズ %d byte)"),
                 bytes);
  r->error = 1;
  return -1;
}

// A length no ring can hold is a broken or hostile peer.
bool Refused(std::int32_t length) { return length < 0 || length > kMaxNetworkMessage; }

// The next message's length word. Its bytes are taken out of the socket as
// they come and held in the record until all four are there: a part left in
// the socket would keep it from ever showing that the peer left. False while
// it is incomplete.
bool TakeLengthWord(NetworkRecord* r, std::int32_t* length) {
  const int need = 4 - r->recvWordHeld;
  const int n = WsRecv(r->socket, r->recvWord + r->recvWordHeld, need, 0);
  if (n <= 0) return false;
  r->recvWordHeld += n;
  if (r->recvWordHeld < 4) return false;
  r->recvWordHeld = 0;
  *length = WordValue(r->recvWord);
  return true;
}

// An empty receive ring with storage takes the length word and all that
// follows in one read, the word in the 4 bytes before the payload's place,
// so the payload lands where it stays. The words of further messages read
// with it are cut out by moving their payloads down; 1-3 bytes of a last
// word wait in the record. The bytes read (0: none), or -1 for a refused
// length; *filled: the read took all the room it had (more may wait).
int ReceiveIntoEmptyRing(NetworkRecord* r, bool* filled) {
  RingBuffer* ring = &r->recvRing;
  unsigned char* base = ring->data;
  const int held = r->recvWordHeld;
  std::memcpy(base, r->recvWord, static_cast<std::size_t>(held));
  const int room = ring->size - held;
  const int n = WsRecv(r->socket, base + held, room, 0);
  if (n <= 0) return 0;
  *filled = n == room;
  const int have = held + n;
  r->recvWordHeld = 0;
  ring->start = 4;
  ring->end = 4;
  int at = 0;  // the next length word
  while (have - at >= 4) {
    const std::int32_t length = WordValue(base + at);
    if (Refused(length)) return FailMessage(r, length);
    const int body = length < have - at - 4 ? length : have - at - 4;
    if (body > 0 && at + 4 != ring->end)
      std::memmove(base + ring->end, base + at + 4, static_cast<std::size_t>(body));
    ring->end += body;
    ring->used += body;
    at += 4 + body;
    r->recvMessageLength = length;
    if (body == length) {
      r->recvCompleted += length;
      continue;
    }
    // All that was read is in the ring now: it may grow for the rest.
    r->recvMissing = length - body;
    if (ReserveRingBuffer(ring, r->recvMissing) != 0) return FailMessage(r, r->recvMissing);
    return n;
  }
  r->recvWordHeld = have - at;
  std::memcpy(r->recvWord, base + at, static_cast<std::size_t>(r->recvWordHeld));
  return n;
}

int ReceiveMessages(ObjectHandle handle) {
  for (;;) {
    NetworkRecord* r = RecordOf(handle);
    if (r == nullptr || r->valid == 0) return -1;
    int got = 0;
    bool more = true;  // the socket may hold more
    if (r->recvMissing == 0 && r->recvRing.used == 0 && r->recvRing.size > 4) {
      got = ReceiveIntoEmptyRing(r, &more);
      if (got <= 0) return got;
    } else {
      if (r->recvMissing == 0) {
        std::int32_t length = 0;
        if (!TakeLengthWord(r, &length)) return 0;
        if (Refused(length) || ReserveRingBuffer(&r->recvRing, length) != 0)
          return FailMessage(r, length);
        r->recvMissing = length;
        r->recvMessageLength = length;
      }
      if (r->recvMissing > 0) {
        got = ReceivePayload(r);
        if (got <= 0) return 0;
      }
    }
    // Another message only after this one completed with bytes read now,
    // and not when a read that had room for more found the socket empty.
    const bool go = r->recvMissing == 0 && (got > 0 || r->recvMessageLength == 0) && more;
    Pump();
    if (!go) return 0;
  }
}

// The little-endian length word of a message.
void PutWord(unsigned char* word, int length) {
  const std::uint32_t value = static_cast<std::uint32_t>(length);
  for (int i = 0; i < 4; ++i) word[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Sends the rest of a partly sent length word; true when it is complete.
bool FinishHeader(NetworkRecord* r) {
  if (r->sendHeaderRemaining == 0) return true;
  unsigned char word[4];
  PutWord(word, r->sendMessageLength);
  const int offset = 4 - r->sendHeaderRemaining;
  const int n = WsSend(r, word + offset, r->sendHeaderRemaining);
  if (n <= 0) {
    if (n < 0) NoteSendFailure(r);
    return false;
  }
  r->sendHeaderRemaining -= n;
  return r->sendHeaderRemaining == 0;
}

// Starts the message of sendMessageLength bytes with one send of `bytes`: its
// length word, and the payload behind it when n is more than 4. The payload
// bytes sent; -1 when the message did not start (its length back to 0) or
// its word went out only in part (the rest noted for FinishHeader).
int StartMessage(NetworkRecord* r, const unsigned char* bytes, int n) {
  const int sent = WsSend(r, bytes, n);
  if (sent <= 0) {
    r->sendMessageLength = 0;
    if (sent < 0) NoteSendFailure(r);
    return -1;
  }
  r->sendRemaining = r->sendMessageLength;
  if (sent < 4) {
    r->sendHeaderRemaining = 4 - sent;
    return -1;
  }
  return sent - 4;
}

int SendMessages(ObjectHandle handle) {
  for (;;) {
    NetworkRecord* r = RecordOf(handle);
    if (r == nullptr || r->valid == 0) return -1;
    if (!FinishHeader(r)) return 0;
    if (r->sendRemaining == 0) {
      if (r->sendRing.used == 0) return 0;
      // No message is longer than a receiver takes: more waiting bytes leave
      // as the messages after it.
      r->sendMessageLength = r->sendRing.used < kMaxNetworkMessage ? r->sendRing.used : kMaxNetworkMessage;
      RingBuffer* ring = NormalizeRingBuffer(&r->sendRing);
      if (ring->start >= 4 && ring->start + r->sendMessageLength <= ring->size) {
        // The message lies in one piece with free room before it: its length
        // word goes there and both leave in one send, as one segment.
        unsigned char* word = ring->data + ring->start - 4;
        PutWord(word, r->sendMessageLength);
        const int sent = StartMessage(r, word, 4 + r->sendMessageLength);
        if (sent < 0) return 0;
        ring->start += sent;
        ring->used -= sent;
        r->sendRemaining -= sent;
        const bool go = sent > 0 && r->sendRemaining == 0 && ring->used > 0;
        Pump();
        if (!go) return 0;
        continue;
      }
      unsigned char word[4];
      PutWord(word, r->sendMessageLength);
      if (StartMessage(r, word, 4) < 0) return 0;
    }
    RingBuffer* ring = NormalizeRingBuffer(&r->sendRing);
    const int toEnd = ring->size - ring->start;
    int sent = 0;
    if (r->sendRemaining > toEnd) {
      const int first = WsSend(r, ring->data + ring->start, toEnd);
      if (first <= 0) {
        if (first < 0) NoteSendFailure(r);
        return 0;
      }
      sent = first;
      ring->start += first;
      if (first == toEnd) {
        ring->start = 0;
        const int second = WsSend(r, ring->data, r->sendRemaining - toEnd);
        if (second > 0) {
          sent += second;
          ring->start = second;
        } else if (second < 0) {
          NoteSendFailure(r);
          if (r->connected == 0) return 0;
        }
      }
    } else {
      const int n = WsSend(r, ring->data + ring->start, r->sendRemaining);
      if (n <= 0) {
        if (n < 0) NoteSendFailure(r);
        return 0;
      }
      sent = n;
      ring->start += n;
    }
    ring->used -= sent;
    r->sendRemaining -= sent;
    const bool go = sent > 0 && r->sendRemaining == 0 && ring->used > 0;
    Pump();
    if (!go) return 0;
  }
}

LRESULT CALLBACK NetworkWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kSocketEventMessage:
      return DispatchSocketEvent(lParam, wParam);
    case WM_DESTROY:
      if (hwnd == g_network.window) g_network.windowDestroyed = 1;
      return 0;
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

// Validation shared by RecvSocket and SendSocket: the record, or null after
// the log line of an erroneous one.
// The texts are converted only when written.
NetworkRecord* UsableRecord(ObjectHandle handle, const char* invalidText, const char* errorText) {
  NetworkRecord* r = RecordOf(handle);
  if (r == nullptr || r->datagram != 0) return nullptr;
  if (r->valid == 0) {
    WriteLog(SJIS(invalidText));
    return nullptr;
  }
  if (r->error != 0) {
    WriteLog(SJIS(errorText));
    return nullptr;
  }
  return r;
}

// Runs the receives (or sends) whose events came while one was running and
// were refused by it, one record at a time until none is left.
void RunDeferred(int NetworkState::*any, int NetworkRecord::*flag, int (*run)(ObjectHandle)) {
  NetworkState& n = g_network;
  while (n.*any != 0) {
    n.*any = 0;
    for (ListNode* node = n.head.next; node != &n.tail && node != nullptr; node = node->next) {
      auto* r = static_cast<NetworkRecord*>(node->data);
      if (r->*flag == 0) continue;
      r->*flag = 0;
      n.*any = 1;  // look again after this one: the list may have changed
      run(r->header.handle);
      break;
    }
  }
}

}  // namespace

NetworkRecord* FindNetworkRecord(ObjectHandle handle) {
  return g_network.started != 0 ? RecordOf(handle) : nullptr;
}

int AcceptNetWork() {
  NetworkState& n = g_network;
  if (n.started == 0) return -1;
  // An FD_ACCEPT that this pump dispatches leaves the waiting connection to
  // the accept below: taken there, the call's result is its own.
  n.accepting = 1;
  Pump();
  n.accepting = 0;
  NetworkRecord* listener = reinterpret_cast<NetworkRecord*>(n.slots[kNetworkListenSlot]);
  if (listener == nullptr) return -1;
  // Returned before the accept: the waiting connection keeps the listener
  // from posting FD_ACCEPT again until the pump selects it anew.
  const int slot = ChooseHandleSlot(&n.table);
  if (slot < 0) {
    n.acceptRefused = 1;
    WriteLog(SJIS("空きソケットデータがなかったので accept を拒否しました \n"));
    return -1;
  }
  auto* r = static_cast<NetworkRecord*>(TV_ALLOC_CLEARED(static_cast<int>(sizeof(NetworkRecord))));
  if (r == nullptr) {
    n.acceptRefused = 1;
    WriteLog(SJIS("ソケット用のメモリの確保に失敗しました\n"));
    return -1;
  }
  r->datagram = 0;
  r->valid = 1;
  r->ipv6 = listener->ipv6;
  r->connected = 1;
  r->accepted = 1;
  r->packetMode = n.rawMode == 0 ? 1 : 0;
  r->autoClose = n.noAutoClose == 0 ? 1 : 0;
  r->socket = INVALID_SOCKET;
  const int checkBefore = n.table.nextCheckId;
  const ObjectHandle handle = AttachHandleRecord(&n.table, slot, &r->header);
  InsertListNode(&n.head, &r->node, handle, r);

  bool failed = false;
  unsigned char address[28] = {};
  int length = r->ipv6 != 0 ? 28 : 16;
  const SOCKET s = WsAccept(listener->socket, reinterpret_cast<sockaddr*>(address), &length);
  if (s == INVALID_SOCKET) {
    // Out of descriptors, say, every pass fails alike until the cause goes:
    // one line for the run.
    const int error = Ws().pWSAGetLastError != nullptr ? BoundCall<int (*)()>(Ws().pWSAGetLastError)() : -1;
    if (error != n.acceptFailure || error == 0) LogNetworkError("%s", SJIS("acceptに失敗しました"));
    n.acceptFailure = error;
    failed = true;
  } else {
    n.acceptFailure = 0;
    r->socket = s;
    if (r->ipv6 != 0) {
      sockaddr_in6 a;
      std::memcpy(&a, address, sizeof a);
      std::memcpy(r->peerAddress6, a.sin6_addr.u.Word, sizeof r->peerAddress6);
      r->peerPort = a.sin6_port;
    } else {
      sockaddr_in a;
      std::memcpy(&a, address, sizeof a);
      std::memcpy(r->peerAddress4, &a.sin_addr, 4);
      r->peerPort = a.sin_port;
    }
    if (WsAsyncSelect(s, n.window, kSocketEventMessage, FD_READ | FD_WRITE | FD_CLOSE) != 0) {
      LogNetworkError("%s", SJIS("WSAAsyncSelectのエラー in AcceptNetWork"));
      failed = true;
    }
  }
  if (failed) {
    if (r->socket != INVALID_SOCKET) WsClose(r->socket);
    FreeRecord(r, slot);
    n.table.nextCheckId = checkBefore;  // the check id goes only to a made connection
    return -1;
  }
  IndexSocket(r);
  return 1;
}

int RecvSocket(ObjectHandle handle) {
  NetworkState& n = g_network;
  if (n.started == 0 || n.receiving != 0) return -1;
  n.receiving = 1;
  Pump();
  int result = -1;
  NetworkRecord* r =
      UsableRecord(handle, "有効なネットワークハンドルではありません in RecvSocket\n",
                   "このネットワークハンドルにはエラーが発生しています in RecvSocket\n");
  if (r != nullptr) result = r->packetMode != 0 ? ReceiveMessages(handle) : 0;
  n.receiving = 0;
  RunDeferred(&NetworkState::readsDeferred, &NetworkRecord::readDeferred, RecvSocket);
  return result;
}

int SendSocket(ObjectHandle handle) {
  NetworkState& n = g_network;
  if (n.started == 0 || n.sending != 0) return -1;
  n.sending = 1;
  Pump();
  int result = -1;
  NetworkRecord* r =
      UsableRecord(handle, "有効なネットワークハンドルではありません in SendSocket\n",
                   "このネットワークハンドルにはエラーが発生しています in SendSocket\n");
  if (r != nullptr) {
    result = 0;
    if (r->sendRing.used > 0 && r->packetMode != 0) result = SendMessages(handle);
  }
  n.sending = 0;
  RunDeferred(&NetworkState::writesDeferred, &NetworkRecord::writeDeferred, SendSocket);
  return result;
}

int CloseNetHandle(ObjectHandle handle) {
  NetworkState& n = g_network;
  if (n.started == 0) return -1;
  NetworkRecord* r = RecordOf(handle);
  if (r == nullptr || r->datagram != 0) return -1;
  Pump();
  // Up to a second each for the rest of an incoming message and for the
  // bytes still waiting to go out.
  for (int phase = 0; phase < 2; ++phase) {
    const DWORD begin = timeGetTime() & 0x7FFFFFFF;
    for (;;) {
      r = RecordOf(handle);
      if (r == nullptr) return 0;  // closed by what the pump ran
      const bool pending = phase == 0 ? r->recvMissing > 0 : r->sendRing.used > 0;
      // A peer that stopped sending sends no rest, and a lost one takes no
      // bytes: no wait for either.
      const bool hopeless = phase == 0 ? r->closed == 1 : r->connected == 0;
      if (!pending || r->error != 0 || hopeless) break;
      if (((timeGetTime() & 0x7FFFFFFF) - begin) >= 1000) break;
      if (PumpMessagesUnlocked() != 0) break;
      if (phase == 0) {
        RecvSocket(handle);
      } else {
        SendSocket(handle);
      }
      Sleep(1);
    }
  }
  r = RecordOf(handle);
  if (r == nullptr) return 0;
  WsAsyncSelect(r->socket, n.window, 0, 0);
  WsClose(r->socket);
  r->valid = 0;
  r->connected = 0;
  r->reserved = 0;
  r->closed = 1;
  FreeRecord(r, HandleIndex(handle));
  return 0;
}

int CloseDatagramHandle(ObjectHandle handle) {
  NetworkState& n = g_network;
  if (n.started == 0) return -1;
  NetworkRecord* r = RecordOf(handle);
  if (r == nullptr || r->datagram == 0) return -1;
  WsAsyncSelect(r->socket, n.window, 0, 0);
  WsClose(r->socket);
  FreeRecord(r, HandleIndex(handle));
  return 0;
}

int PumpNetMessages(int closeFinished) {
  NetworkState& n = g_network;
  if (n.started == 0 || n.window == nullptr) return 0;
  RearmListener();
  if (closeFinished != 0) {
    // One walk finds what is finished, each answered record asked once for
    // a reset; the closes come after it, since each unlinks a node and pumps
    // (which may change the list). A close finds its record by its handle,
    // so one that went meanwhile is passed over. Records that finish during
    // the closes are freed by the next call.
    std::vector<ObjectHandle> finished;
    for (ListNode* node = n.head.next; node != &n.tail && node != nullptr; node = node->next) {
      auto* r = static_cast<NetworkRecord*>(node->data);
      if (r->valid == 0 || r->datagram != 0) continue;
      if (r->sentAfterClose != 0 && r->connected != 0 && ResetSince(r)) LosePeer(r);
      if (Finished(r)) finished.push_back(r->header.handle);
    }
    for (const ObjectHandle handle : finished) {
      const NetworkRecord* r = RecordOf(handle);
      if (r != nullptr && Finished(r)) CloseNetHandle(handle);
    }
  }
  MSG msg;
  while (n.window != nullptr && PeekMessageA(&msg, n.window, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return 0;
}

LRESULT DispatchSocketEvent(LPARAM eventWord, WPARAM socket) {
  NetworkState& n = g_network;
  NetworkRecord* r = nullptr;
  if (n.started != 0) {
    auto found = BySocket().find(socket);
    if (found != BySocket().end()) r = found->second;
  }
  if (r == nullptr) {
    WriteLog(SJIS("通信エラー No.1\n"));
    return 0;
  }
  const int event = WSAGETSELECTEVENT(eventWord);
  const int error = WSAGETSELECTERROR(eventWord);
  if (r->datagram != 0) {
    if (event == FD_READ) r->datagramReceived = 1;
    if (event == FD_WRITE) r->datagramWritable = 1;
    return 1;
  }
  const ObjectHandle handle = r->header.handle;
  switch (event) {
    case FD_READ:
      if (n.receiving != 0) {
        r->readDeferred = 1;
        n.readsDeferred = 1;
      }
      RecvSocket(handle);
      break;
    case FD_WRITE:
      if (n.sending != 0) {
        r->writeDeferred = 1;
        n.writesDeferred = 1;
      }
      SendSocket(handle);
      break;
    case FD_ACCEPT:
      if (n.accepting != 0) break;
      return AcceptNetWork();
    case FD_CONNECT:
      if (error == 0) {
        r->connected = 1;
      } else {
        // Nobody took the connection: the record has no peer, and the
        // auto-close rule frees it.
        LosePeer(r);
      }
      break;
    case FD_CLOSE:
      // The peer sends no more. It may still wait for an answer (it shut
      // only its sending side), so writes go on until a send fails; a reset
      // (FD_CLOSE with an error) ended the connection both ways.
      r->closed = 1;
      if (error != 0) LosePeer(r);
      break;
    default:
      break;
  }
  return 1;
}

int EndNetwork() {
  NetworkState& n = g_network;
  if (n.started == 0) return 0;
  WriteLog(SJIS("ネットワーク関連の終了処理を行います \n"));
  n.ending = 1;
  // No new connections while the others drain: a connection accepted by the
  // pumping inside a close could land in a slot the walk has passed. An
  // FD_ACCEPT posted before this still accepts one, so the walk repeats
  // until no record is left.
  if (auto* listener = reinterpret_cast<NetworkRecord*>(n.slots[kNetworkListenSlot]))
    WsAsyncSelect(listener->socket, n.window, 0, 0);
  for (bool any = true; any;) {
    any = false;
    for (int slot = 0; slot <= kNetworkListenSlot; ++slot) {
      HandleRecord* h = n.slots[slot];
      if (h == nullptr) continue;
      any = true;
      const ObjectHandle handle = MakeObjectHandle(slot, h->checkId, kNetworkKind);
      if (reinterpret_cast<NetworkRecord*>(h)->datagram != 0) {
        CloseDatagramHandle(handle);
      } else {
        CloseNetHandle(handle);
      }
    }
  }
  if (n.window != nullptr) {
    PostMessageA(n.window, WM_CLOSE, 0, 0);
    if (n.windowDestroyed == 0) PumpNetMessages(0);
  }
  std::memset(&n, 0, sizeof n);
  BySocket().clear();
  g_wsaSend = nullptr;
  g_wsGetsockopt = nullptr;
  if (Ws().pWSACleanup != nullptr) BoundCall<int (*)()>(Ws().pWSACleanup)();
  WriteLog(SJIS("ネットワーク関連の終了処理は完了しました\n"));
  return 0;
}

int StartNetwork() {
  NetworkState& n = g_network;
  if (n.started != 0) return 0;
  if (Ws().pWSAStartup == nullptr) return -1;
  WSADATA data;
  if (BoundCall<int (*)(WORD, WSADATA*)>(Ws().pWSAStartup)(MAKEWORD(2, 2), &data) != 0) return -1;
  std::memset(&n, 0, sizeof n);
  BySocket().clear();
  InitHandleTable(&n.table, kNetworkKind, n.slots, kNetworkListenSlot + 1, HANDLE_SLOT_FIRST_FREE,
                  kNetworkConnectionSlots);
  InitList(&n.head, &n.tail);
  WNDCLASSA wc{};
  wc.lpfnWndProc = NetworkWindowProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = kNetworkWindowClass;
  RegisterClassA(&wc);  // fails harmlessly when already registered
  n.window = CreateWindowExA(0, kNetworkWindowClass, "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                             wc.hInstance, nullptr);
  if (n.window == nullptr) {
    BoundCall<int (*)()>(Ws().pWSACleanup)();
    return -1;
  }
  g_wsaSend = Ws().ws2_32Module != nullptr ? GetProcAddress(Ws().ws2_32Module, "WSASend") : nullptr;
  g_wsGetsockopt = Ws().ws2_32Module != nullptr ? GetProcAddress(Ws().ws2_32Module, "getsockopt") : nullptr;
  n.started = 1;
  return 0;
}

int ListenNetwork(int port, int ipv6, int loopbackOnly) {
  NetworkState& n = g_network;
  if (n.started == 0 || n.slots[kNetworkListenSlot] != nullptr) return -1;
  if (port < 0 || port > 65535) return -1;
  const Ws2_32Functions& w = Ws();
  if (w.pSocket == nullptr || w.pBind == nullptr || w.pListen == nullptr) return -1;
  const SOCKET s = BoundCall<SOCKET (*)(int, int, int)>(w.pSocket)(ipv6 != 0 ? AF_INET6 : AF_INET,
                                                                  SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return LogNetworkError("%s", "socket");
  sockaddr_in6 a6{};
  sockaddr_in a4{};
  const sockaddr* address = nullptr;
  int length = 0;
  if (ipv6 != 0) {
    a6.sin6_family = AF_INET6;
    a6.sin6_port = htons(static_cast<u_short>(port));
    if (loopbackOnly != 0) a6.sin6_addr.s6_addr[15] = 1;
    address = reinterpret_cast<const sockaddr*>(&a6);
    length = sizeof a6;
  } else {
    a4.sin_family = AF_INET;
    a4.sin_port = htons(static_cast<u_short>(port));
    a4.sin_addr.s_addr = htonl(loopbackOnly != 0 ? INADDR_LOOPBACK : INADDR_ANY);
    address = reinterpret_cast<const sockaddr*>(&a4);
    length = sizeof a4;
  }
  auto fail = [&](const char* what) {
    LogNetworkError("%s", what);
    WsClose(s);
    return -1;
  };
  if (BoundCall<int (*)(SOCKET, const sockaddr*, int)>(w.pBind)(s, address, length) != 0)
    return fail("bind");
  if (BoundCall<int (*)(SOCKET, int)>(w.pListen)(s, SOMAXCONN) != 0) return fail("listen");
  if (WsAsyncSelect(s, n.window, kSocketEventMessage, FD_ACCEPT) != 0) return fail("WSAAsyncSelect");
  sockaddr_in6 bound{};
  int boundLength = sizeof bound;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&bound), &boundLength) != 0) return fail("getsockname");
  auto* r = static_cast<NetworkRecord*>(TV_ALLOC_CLEARED(static_cast<int>(sizeof(NetworkRecord))));
  if (r == nullptr) {
    WsClose(s);
    return WriteLog(SJIS("ソケット用のメモリの確保に失敗しました\n"));
  }
  r->valid = 1;
  r->ipv6 = ipv6 != 0 ? 1 : 0;
  r->socket = s;
  const ObjectHandle handle = AttachHandleRecord(&n.table, kNetworkListenSlot, &r->header);
  InsertListNode(&n.head, &r->node, handle, r);
  IndexSocket(r);
  return ntohs(bound.sin6_port);  // the port is at the same place in both families
}

namespace {

int SendDirect(NetworkRecord* r, const unsigned char* data, int size) {
  RingBuffer* ring = &r->sendRing;
  // Room for all of it first (4 bytes in, as WriteNetData lays a message in
  // an empty ring), so that bytes the socket took never lack their rest.
  if (ReserveRingBuffer(ring, size + 4) != 0) return -1;
  ring->start = 4;
  ring->end = 4;
  unsigned char word[4];
  PutWord(word, size);
  const int sent = WsSendFramed(r, word, data, size);
  if (sent <= 0) {
    if (sent < 0) NoteSendFailure(r);
    if (r->connected == 0) return -1;
    // Not started: the message waits whole, as after a failed length word.
    PutRing(ring, data, size);
  } else {
    r->sendMessageLength = size;
    r->sendRemaining = size;
    const int payload = sent > 4 ? sent - 4 : 0;
    if (sent < 4) r->sendHeaderRemaining = 4 - sent;
    r->sendRemaining -= payload;
    if (payload < size) PutRing(ring, data + payload, size - payload);
  }
  return 0;
}

// A write to a record without a peer that can take it (not yet connected,
// or the peer is lost): its log line and -1.
int RefuseUnconnectedWrite() {
  return WriteLog(SJIS("接続されていないネットワークハンドルには送信できません in WriteNetData\n"));
}

}  // namespace

int WriteNetData(ObjectHandle handle, const void* data, int size) {
  NetworkRecord* r = FindNetworkRecord(handle);
  if (r == nullptr || r->datagram != 0 || r->valid == 0 || size < 0) return -1;
  if (size > 0 && data == nullptr) return -1;
  if (r->connected == 0) {
    // Not yet connected, or the peer is gone: the bytes would wait for ever.
    return RefuseUnconnectedWrite();
  }
  RingBuffer* ring = &r->sendRing;
  if (ring->used == 0 && size > 0 && r->sendRemaining == 0 && r->sendHeaderRemaining == 0 &&
      size <= kMaxNetworkMessage && r->packetMode != 0 && r->error == 0 && g_wsaSend != nullptr &&
      g_network.sending == 0) {
    // Nothing waits to go out: the message leaves from the caller's bytes
    // behind its length word, as SendSocket would send it from the ring, and
    // only what the socket does not take is kept in the ring, as the rest of
    // the message under way.
    if (SendDirect(r, static_cast<const unsigned char*>(data), size) == 0) return 0;
    if (r->connected != 0) return -1;  // no room for the rest
    return RefuseUnconnectedWrite();
  }
  if (ring->used == 0 && size > 0 && size <= INT_MAX - 4) {
    // An empty ring takes the message 4 bytes in, where it lies in one piece
    // with room for its length word in front.
    if (ReserveRingBuffer(ring, size + 4) != 0) return -1;
    ring->start = 4;
    ring->end = 4;
  } else if (ReserveRingBuffer(ring, size) != 0) {
    return -1;
  }
  PutRing(ring, static_cast<const unsigned char*>(data), size);
  SendSocket(handle);
  r = FindNetworkRecord(handle);
  if (r != nullptr && r->connected == 0) {
    // The send failed: the peer can take nothing, the bytes were dropped.
    return RefuseUnconnectedWrite();
  }
  return 0;
}

int ReadNetData(ObjectHandle handle, void* buffer, int size) {
  NetworkRecord* r = FindNetworkRecord(handle);
  if (r == nullptr || r->datagram != 0 || size < 0) return -1;
  if (size > 0 && buffer == nullptr) return -1;
  const int n = size < r->recvCompleted ? size : r->recvCompleted;
  if (n > 0 && ReadRingBuffer(&r->recvRing, buffer, n, 0) != 0) return -1;
  r->recvCompleted -= n;
  if (n > 0) r->requestTaken = 1;
  return n;
}

ObjectHandle ConnectNetwork(const char* dottedAddress, int port) {
  NetworkState& n = g_network;
  if (n.started == 0 || dottedAddress == nullptr || port <= 0 || port > 65535) return -1;
  const Ws2_32Functions& w = Ws();
  if (w.pSocket == nullptr || w.pConnect == nullptr || w.pInet_addr == nullptr) return -1;
  const unsigned long address = BoundCall<unsigned long (*)(const char*)>(w.pInet_addr)(dottedAddress);
  if (address == INADDR_NONE) return -1;
  const int slot = ChooseHandleSlot(&n.table);
  if (slot < 0) {
    WriteLog(SJIS("空きソケットデータがなかったので accept を拒否しました \n"));
    return -1;
  }
  auto* r = static_cast<NetworkRecord*>(TV_ALLOC_CLEARED(static_cast<int>(sizeof(NetworkRecord))));
  if (r == nullptr) {
    WriteLog(SJIS("ソケット用のメモリの確保に失敗しました\n"));
    return -1;
  }
  const SOCKET s =
      BoundCall<SOCKET (*)(int, int, int)>(w.pSocket)(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    FreeMemory(r);
    return LogNetworkError("%s", "socket");
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u_short>(port));
  a.sin_addr.s_addr = static_cast<ULONG>(address);
  std::memcpy(r->peerAddress4, &a.sin_addr, 4);
  r->peerPort = a.sin_port;
  r->valid = 1;
  r->packetMode = n.rawMode == 0 ? 1 : 0;
  r->autoClose = n.noAutoClose == 0 ? 1 : 0;
  r->socket = s;
  if (WsAsyncSelect(s, n.window, kSocketEventMessage,
                    FD_READ | FD_WRITE | FD_CLOSE | FD_CONNECT) != 0) {
    LogNetworkError("%s", "WSAAsyncSelect");
    WsClose(s);
    FreeMemory(r);
    return -1;
  }
  if (BoundCall<int (*)(SOCKET, const sockaddr*, int)>(w.pConnect)(
          s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 &&
      w.pWSAGetLastError != nullptr &&
      BoundCall<int (*)()>(w.pWSAGetLastError)() != WSAEWOULDBLOCK) {
    LogNetworkError("%s", "connect");
    WsClose(s);
    FreeMemory(r);
    return -1;
  }
  const ObjectHandle handle = AttachHandleRecord(&n.table, slot, &r->header);
  InsertListNode(&n.head, &r->node, handle, r);
  IndexSocket(r);
  return handle;
}
