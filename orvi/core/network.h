// OrviNetwork: the engine's TCP server over WinSock with asynchronous
// selection on the main window: a list of accepted clients, sending to them,
// the game's handlers for reads, writes, accepts and closes, and Japanese
// texts for WinSock error codes. The engine itself opens no socket and
// registers no handler; AttachListener and SetHandlers are where a program
// (or a test) does.
#pragma once

#include "platform/win32.h"
#include "platform/winsock.h"

struct HostRecord {
  char name[256];
  char aliases[16][256];
  char addresses[16][64];  // dotted text
  int addressType;
  int addressLength;
  int aliasCount;
  int addressCount;
};

struct NetClient {
  SOCKET socket;
  sockaddr_in peer;
  int peerLength;
  HostRecord host;  // numeric: no name lookup is made for a peer
  char dotted[64];
  bool canWrite;
  bool readable;
  struct {
    char* buffer;  // what a send that would have blocked left unsent
    int sent;
    int total;
  } pending;
  NetClient* next;
};

class OrviNetwork {
 public:
  using Handler = void (*)(HWND window, SOCKET socket);
  static constexpr UINT kSocketMessage = WM_USER + 1;

  static bool Initialize();
  static void Finalize();
  static void CloseAll();
  static bool LookupHost(const char* name, HostRecord* out);
  // Fills a record from a lookup's entry: up to 16 aliases of up to 255
  // characters and up to 16 IPv4 addresses as dotted text.
  static void FillHostRecord(const hostent* entry, HostRecord* out);
  static void OnSocketMessage(HWND window, WPARAM socket, LPARAM event);
  static bool AcceptClient();
  // Bytes sent now (the rest, if the socket would block, goes out at the
  // next write event); 0 when the client cannot write now; -1 on an error;
  // -2 when the peer closed the connection.
  static int Send(const void* data, int length, SOCKET socket);
  // The text of a WinSock error code; other codes leave text as it is.
  static int GetErrorText(int code, char* text);

  // The listening socket (already bound, listening and selected for
  // FD_ACCEPT on the window), and the window and message its clients use.
  static void AttachListener(SOCKET listening, HWND window, UINT message);
  static void SetHandlers(Handler write, Handler read, Handler close, Handler accept);
  static const char* GetLastErrorText();
  static NetClient* FindClient(SOCKET socket);
  static NetClient* GetClients();
  static int GetClientCount();
  // A copy of the client last closed (no buffer, no next).
  static const NetClient& GetLastClosed();
  static const HostRecord& GetLastHost();
};
