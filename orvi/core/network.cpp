// The server service: accepted clients, their socket events, sends that keep
// what would have blocked, graceful closes, host lookups and error texts.
#include "orvi/core/network.h"

#include <cstdio>
#include <cstring>

#include "orvi/core/memory.h"
#include "orvi/core/pending_services.h"
#include "platform/cp932.h"
#include "platform/win32.h"

namespace {

// The whole service state, held in one function-local static that State returns.
struct NetworkState {
  NetClient* clients = nullptr;
  int count = 0;
  SOCKET listening = INVALID_SOCKET;
  bool listeningOpen = false;
  SOCKET connected = INVALID_SOCKET;
  bool connectedOpen = false;
  HWND window = nullptr;
  // Messages for accepted sockets; AttachListener may replace it.
  UINT message = OrviNetwork::kSocketMessage;
  OrviNetwork::Handler onWrite = nullptr;
  OrviNetwork::Handler onRead = nullptr;
  OrviNetwork::Handler onClose = nullptr;
  OrviNetwork::Handler onAccept = nullptr;
  // CP932 text of the last error; empty when the code has no entry.
  char errorText[1024] = {};
  HostRecord host = {};
  // Points into the hostent returned by the last successful lookup, which Winsock may reuse on its
  // next such call.
  hostent* rawHost = nullptr;
  // Copy of the last client closed by its peer, without its pending buffer or link, kept for
  // GetLastClosed.
  NetClient lastClosed = {};
  // The socket of the last accepted client, or INVALID_SOCKET when the last accept failed.
  SOCKET lastAccepted = INVALID_SOCKET;
};

NetworkState& State() {
  static NetworkState state;
  return state;
}

// Cleared first, so a code with no table entry, such as 0, leaves the text empty.
void SetError(int code) {
  NetworkState& s = State();
  s.errorText[0] = 0;
  OrviNetwork::GetErrorText(code, s.errorText);
}

// The UTF-8 text is converted to CP932 and cut to the buffer's size.
void SetErrorUtf8(const char* utf8) {
  std::snprintf(State().errorText, sizeof State().errorText, "%s", platform::Utf8ToCp932(utf8).c_str());
}

// Reads what the peer still sends before the socket closes: a bounded
// number of reads, so a peer that never stops cannot hold the program.
void CloseGracefully(SOCKET s) {
  // Ending the send side tells the peer no more will come. The reads stop at 0, at an error, or
  // after 1024 reads of 64 bytes, which is 65536 bytes at most.
  shutdown(s, SD_SEND);
  char discard[64];
  for (int reads = 0; reads < 1024 && recv(s, discard, sizeof discard, 0) > 0; ++reads) {
  }
  shutdown(s, SD_BOTH);
  closesocket(s);
}

// Frees the pending buffer and the record; the socket must already be closed.
void FreeClient(NetClient* c) {
  OrviMemory::Free(c->pending.buffer);
  OrviMemory::Free(c);
}

void ClearPending(NetClient* c) {
  OrviMemory::Free(c->pending.buffer);
  c->pending.buffer = nullptr;
  c->pending.sent = 0;
  c->pending.total = 0;
}

// Sends until all is sent or the socket would block: the bytes sent, or -1
// (error text set) or -2 (the peer closed).
int Transmit(NetClient* c, const char* data, int length) {
  int sent = 0;
  while (sent < length) {
    const int n = send(c->socket, data + sent, length - sent, 0);
    if (n == SOCKET_ERROR) {
      const int error = WSAGetLastError();
      // Would block: canWrite stays false until FD_WRITE, and the count sent so far is returned so
      // the caller can keep the rest.
      if (error == WSAEWOULDBLOCK) {
        c->canWrite = false;
        break;
      }
      SetError(error);
      return -1;
    }
    // A send that reports 0 bytes is treated as the peer having closed.
    if (n == 0) {
      SetErrorUtf8("回線は切断されました");
      return -2;
    }
    sent += n;
  }
  return sent;
}

struct ErrorText {
  int code;
  const char* text;
};

// Winsock error codes paired with UTF-8 Japanese texts, searched in order by GetErrorText; codes
// not listed give no text.
constexpr ErrorText kErrorTexts[] = {
    {10000, "エラーは発生していない"},
    {10004, "関数呼び出しが中断された"},
    {10009, "無効なファイルハンドル"},
    {10013, "アクセスが拒否された"},
    {10014, "無効なバッファアドレス"},
    {10022, "無効な引数が渡された"},
    {10024, "使用中のソケットの数が多すぎる"},
    {10035, "操作はブロッキングされる"},
    {10036, "すでにブロッキング手続きが実行されている"},
    {10037, "要求された操作は既に実行中、または実行済み"},
    {10038, "指定されたソケットが無効である"},
    {10039, "操作の実行に送信先アドレスが必要"},
    {10040, "メッセージサイズが大きすぎる"},
    {10041, "ソケットは要求されたプロトコルに適合していない"},
    {10042, "不正なプロトコルオプション"},
    {10043, "プロトコルがサポートされていない"},
    {10044, "指定されたソケットタイプはサポートされていない"},
    {10045, "要求された操作はサポートされていない"},
    {10046, "プロトコルファミリがサポートされていない"},
    {10047, "アドレスファミリがサポートされていない"},
    {10048, "アドレスは既に使用中である"},
    {10049, "無効なネットワークアドレス"},
    {10050, "ネットワークがダウンしている"},
    {10051, "指定されたネットワークホストに到達できない"},
    {10052, "ネットワーク接続が破棄された"},
    {10053, "ネットワーク接続が破棄された"},
    {10054, "ネットワーク接続が相手によって破棄された"},
    {10055, "バッファが不足している"},
    {10056, "ソケットは既に接続されている"},
    {10057, "ソケットは接続されていない"},
    {10058, "ソケットはシャットダウンされている"},
    {10059, "参照の数が多すぎる"},
    {10060, "接続要求がタイムアウトした"},
    {10061, "接続が拒否された"},
    {10062, "ループ"},
    {10063, "名前が長すぎる"},
    {10064, "ホストがダウンしている"},
    {10065, "ホストへの経路がない"},
    {10066, "ディレクトリが空ではない"},
    {10067, "プロセスの数が多すぎる"},
    {10068, "ユーザの数が多すぎる"},
    {10069, "ディスククォータ"},
    {10070, "実行しようとした操作は廃止されている"},
    {10071, "リモート"},
    {10091, "ネットワークサブシステムが利用できない"},
    {10092, "Winsock.dllのバージョンが範囲外である"},
    {10093, "WinSockシステムが初期化されていない"},
    {10101, "シャットダウン処理中"},
    {10102, "データはこれ以上存在しない"},
    {10103, "操作は取り消された"},
    {10104, "サービスプロバイダの関数テーブルが無効"},
    {10105, "サービスプロバイダが無効"},
    {10106, "サービスプロバイダの初期化に失敗した"},
    {10107, "システムコールに失敗した"},
    {10108, "サービスが見つからない"},
    {10109, "タイプが見つからない"},
    {10111, "検索がキャンセルされた"},
    {10112, "操作は拒否された"},
    {11001, "ホストが見つからない"},
    {11002, "指定されたホストが見つからない、またはサービスの異常"},
    {11003, "回復不能なエラーが発生した"},
    {11004, "要求されたタイプのデータレコードが見つからない"},
};

// Null text gives an empty string, and longer text is cut to size and terminated.
void CopyText(char* out, std::size_t size, const char* text) {
  std::snprintf(out, size, "%s", text ? text : "");
}

}  // namespace

bool OrviNetwork::Initialize() {
  orvi::pending::Step("OrviNetwork::Initialize");
  NetworkState& s = State();
  s.errorText[0] = 0;
  s.host = HostRecord{};
  s.lastClosed = NetClient{};
  WSADATA data;
  // Asks for Winsock 2.0; Initialize returns true whatever this reports.
  WSAStartup(MAKEWORD(2, 0), &data);
  s.listening = INVALID_SOCKET;
  s.listeningOpen = false;
  s.connected = INVALID_SOCKET;
  s.connectedOpen = false;
  return true;
}

void OrviNetwork::Finalize() {
  orvi::pending::Step("OrviNetwork::Finalize");
  NetworkState& s = State();
  // Clients and the listener are closed before the connected socket and WSACleanup.
  CloseAll();
  if (s.connectedOpen) {
    CloseGracefully(s.connected);
    s.connected = INVALID_SOCKET;
    s.connectedOpen = false;
  }
  WSACleanup();
  s.window = nullptr;
  // Handlers and window are cleared, so events arriving later call nothing.
  s.onWrite = s.onRead = s.onClose = s.onAccept = nullptr;
}

void OrviNetwork::CloseAll() {
  NetworkState& s = State();
  // Each client is unlinked before it is freed, so the list head never points to freed memory.
  while (NetClient* c = s.clients) {
    s.clients = c->next;
    CloseGracefully(c->socket);
    FreeClient(c);
  }
  s.count = 0;
  if (s.listeningOpen) {
    CloseGracefully(s.listening);
    s.listening = INVALID_SOCKET;
    s.listeningOpen = false;
  }
}

void OrviNetwork::FillHostRecord(const hostent* entry, HostRecord* out) {
  *out = HostRecord{};
  // A null entry leaves a cleared record.
  if (!entry) return;
  CopyText(out->name, sizeof out->name, entry->h_name);
  // Up to 16 aliases, ending early at the list's null entry.
  for (int i = 0; entry->h_aliases && entry->h_aliases[i] && out->aliasCount < 16; ++i)
    CopyText(out->aliases[out->aliasCount++], sizeof out->aliases[0], entry->h_aliases[i]);
  // Dotted text exists for IPv4 addresses only.
  if (entry->h_addrtype == AF_INET && entry->h_length == 4) {
    for (int i = 0; entry->h_addr_list && entry->h_addr_list[i] && out->addressCount < 16; ++i) {
      in_addr a;
      std::memcpy(&a.s_addr, entry->h_addr_list[i], 4);
      CopyText(out->addresses[out->addressCount++], sizeof out->addresses[0], inet_ntoa(a));
    }
  }
  // Type and length are kept even for non-IPv4 entries, whose record has no dotted addresses.
  out->addressType = entry->h_addrtype;
  out->addressLength = entry->h_length;
}

bool OrviNetwork::LookupHost(const char* name, HostRecord* out) {
  NetworkState& s = State();
  if (!name) return false;
  const unsigned long address = inet_addr(name);
  hostent* entry = nullptr;
  if (address == INADDR_NONE) {
    entry = gethostbyname(name);
  } else {
    const ULONG a = static_cast<ULONG>(address);
    entry = gethostbyaddr(reinterpret_cast<const char*>(&a), 4, AF_INET);
  }
  if (!entry) {
    SetError(WSAGetLastError());
    return false;
  }
  // The result is kept as the last host, and copied to out when given.
  FillHostRecord(entry, &s.host);
  s.rawHost = entry;
  if (out) *out = s.host;
  return true;
}

// Linear search in accept order; null for a socket not in the list.
NetClient* OrviNetwork::FindClient(SOCKET socket) {
  for (NetClient* c = State().clients; c; c = c->next)
    if (c->socket == socket) return c;
  return nullptr;
}

void OrviNetwork::OnSocketMessage(HWND window, WPARAM socketParam, LPARAM event) {
  NetworkState& s = State();
  const SOCKET socket = static_cast<SOCKET>(socketParam);
  NetClient* c = FindClient(socket);
  const int error = WSAGETSELECTERROR(event);
  // Every event sets the error text from its error field, so an event without an error empties the
  // text.
  SetError(error);
  switch (WSAGETSELECTEVENT(event)) {
    case FD_READ:
      // Read, write and close events for sockets outside the list are ignored.
      if (!c) return;
      c->readable = true;
      if (s.onRead) s.onRead(window, socket);
      return;
    case FD_WRITE:
      if (!c) return;
      c->canWrite = true;
      // A write event first sends the rest of an earlier send; onWrite is called only when nothing
      // is left waiting.
      if (c->pending.total > c->pending.sent) {
        // The rest of a send that would have blocked goes first.
        const int n = Transmit(c, c->pending.buffer + c->pending.sent, c->pending.total - c->pending.sent);
        // Example: 100 bytes pending with 40 sent. If 60 go out, the count reaches 100 and the
        // buffer is freed; if 20 go out, 60 are sent and the rest waits for the next FD_WRITE. An
        // error drops the rest.
        if (n >= 0) c->pending.sent += n;
        if (n < 0 || c->pending.sent >= c->pending.total) ClearPending(c);
        return;
      }
      if (s.onWrite) s.onWrite(window, socket);
      return;
    case FD_ACCEPT:
      // onAccept gets the new client's socket, not the listener's.
      if (AcceptClient()) {
        if (s.onAccept) s.onAccept(window, s.lastAccepted);
      } else if (error != 0) {
        SetError(error);
      }
      return;
    case FD_CLOSE: {
      if (!c) return;
      // The copy outlives the record freed below; its pending buffer and link are cleared because
      // they belong to that record.
      s.lastClosed = *c;
      s.lastClosed.pending = {};
      s.lastClosed.next = nullptr;
      CloseGracefully(c->socket);
      // FindClient found c in the list, so this walk always reaches it.
      NetClient** link = &s.clients;
      while (*link != c) link = &(*link)->next;
      *link = c->next;
      --s.count;
      FreeClient(c);
      // By now the client is freed and its socket closed, so the handler gets only the socket's
      // value.
      if (s.onClose) s.onClose(window, socket);
      return;
    }
    default:
      return;
  }
}

bool OrviNetwork::AcceptClient() {
  NetworkState& s = State();
  s.lastAccepted = INVALID_SOCKET;
  if (!s.listeningOpen) return false;
  sockaddr_storage address{};
  int length = sizeof address;
  const SOCKET accepted = accept(s.listening, reinterpret_cast<sockaddr*>(&address), &length);
  if (accepted == INVALID_SOCKET) {
    // Would block: nobody was waiting after all, and nothing was accepted.
    const int error = WSAGetLastError();
    if (error != WSAEWOULDBLOCK) SetError(error);
    return false;
  }
  // The new socket reports read, write and close events to the window and message set by
  // AttachListener.
  if (WSAAsyncSelect(accepted, s.window, s.message, FD_READ | FD_WRITE | FD_CLOSE) == SOCKET_ERROR) {
    SetError(WSAGetLastError());
    closesocket(accepted);
    return false;
  }
  // Zero-filled record: canWrite and readable start false, and the pending counts start at 0.
  auto* c = static_cast<NetClient*>(OrviMemory::Alloc(sizeof(NetClient)));
  if (!c) {
    closesocket(accepted);
    return false;
  }
  c->socket = accepted;
  // Only IPv4 peers get an address, dotted text and host record; others keep them zeroed.
  if (address.ss_family == AF_INET && length >= static_cast<int>(sizeof(sockaddr_in))) {
    std::memcpy(&c->peer, &address, sizeof c->peer);
    c->peerLength = sizeof c->peer;
    CopyText(c->dotted, sizeof c->dotted, inet_ntoa(c->peer.sin_addr));
    // The peer's record from its address alone: a reverse name lookup
    // could stall the main thread for as long as the peer's name servers
    // take, so none is made.
    CopyText(c->host.name, sizeof c->host.name, c->dotted);
    CopyText(c->host.addresses[0], sizeof c->host.addresses[0], c->dotted);
    c->host.addressCount = 1;
    c->host.addressType = AF_INET;
    c->host.addressLength = 4;
  }
  // New clients are appended, so the list stays in accept order.
  NetClient** end = &s.clients;
  while (*end) end = &(*end)->next;
  *end = c;
  ++s.count;
  s.lastAccepted = accepted;
  return true;
}

int OrviNetwork::Send(const void* data, int length, SOCKET socket) {
  NetClient* c = FindClient(socket);
  // -1 for an unknown socket, a negative length, or null data with bytes to send; a length of 0
  // sends nothing.
  if (!c || length < 0 || (!data && length > 0)) return -1;
  // Until the rest of an earlier send is out, nothing new may overtake it.
  if (!c->canWrite || c->pending.total > c->pending.sent) return 0;
  const int sent = Transmit(c, static_cast<const char*>(data), length);
  if (sent < 0) return sent;
  // Any old pending state is dropped, since none was left waiting.
  ClearPending(c);
  // Example: of 1000 bytes, 600 go out before the socket would block; the other 400 are copied to
  // pending and 600 is returned.
  if (sent < length) {
    const int rest = length - sent;
    c->pending.buffer = static_cast<char*>(OrviMemory::Alloc(static_cast<std::size_t>(rest)));
    if (!c->pending.buffer) {
      // When the copy fails, -1 is returned although part of the data has gone out.
      SetError(WSAENOBUFS);
      return -1;
    }
    std::memcpy(c->pending.buffer, static_cast<const char*>(data) + sent, static_cast<std::size_t>(rest));
    c->pending.total = rest;
  }
  return sent;
}

// Returns 1 and writes the CP932 text with its terminator for a listed code, or 0 and leaves text
// unchanged.
int OrviNetwork::GetErrorText(int code, char* text) {
  if (!text) return 0;
  for (const ErrorText& e : kErrorTexts) {
    if (e.code == code) {
      const std::string sjis = platform::Utf8ToCp932(e.text);
      std::memcpy(text, sjis.c_str(), sjis.size() + 1);
      return 1;
    }
  }
  return 0;
}

void OrviNetwork::AttachListener(SOCKET listening, HWND window, UINT message) {
  NetworkState& s = State();
  s.listening = listening;
  // Passing INVALID_SOCKET detaches the listener, so FD_ACCEPT accepts nothing.
  s.listeningOpen = listening != INVALID_SOCKET;
  s.window = window;
  s.message = message;
}

// Null handlers are allowed; the matching events are then handled without a call.
void OrviNetwork::SetHandlers(Handler write, Handler read, Handler close, Handler accept) {
  NetworkState& s = State();
  s.onWrite = write;
  s.onRead = read;
  s.onClose = close;
  s.onAccept = accept;
}

const char* OrviNetwork::GetLastErrorText() { return State().errorText; }
NetClient* OrviNetwork::GetClients() { return State().clients; }
int OrviNetwork::GetClientCount() { return State().count; }
const NetClient& OrviNetwork::GetLastClosed() { return State().lastClosed; }
const HostRecord& OrviNetwork::GetLastHost() { return State().host; }
