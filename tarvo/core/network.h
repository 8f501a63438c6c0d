// Network handles: TCP connections named by handles of kind 6, each with a
// receive and a send ring. In packet mode every message on the wire is a
// 4-byte little-endian length followed by that many payload bytes; only the
// payloads enter the receive ring. Socket events arrive as message 0x505 at
// the network window and reach DispatchSocketEvent.
#pragma once

#include <cstdint>

#include "platform/size_limits.h"
#include "platform/win32_types.h"
#include "tarvo/core/handles.h"
#include "tarvo/core/ring_buffer.h"

inline constexpr UINT kSocketEventMessage = 0x505;  // WM_USER + 0x105
inline constexpr int kNetworkConnectionSlots = 8192;
// The largest message length a peer may announce; a longer one (or a
// negative one) fails the connection. 64 KB in the fuzzing build.
inline constexpr int kMaxNetworkMessage = platform::SizeLimit(64 * 1024 * 1024, 64 * 1024);

struct NetworkRecord {
  HandleRecord header;  // handle and check id
  int datagram;
  int valid;
  int ipv6;
  int error;
  int connected;
  int closed;
  int reserved;
  int accepted;
  int packetMode;
  int autoClose;
  UINT_PTR socket;
  // Receive side.
  int recvMissing;
  RingBuffer recvRing;
  int recvMessageLength;
  int recvCompleted;  // bytes of completely received messages in the ring
  // Send side.
  RingBuffer sendRing;
  int sendRemaining;
  int sendHeaderRemaining;
  int sendMessageLength;
  // Peer.
  unsigned char peerAddress4[4];
  std::uint16_t peerAddress6[8];
  int peerPort;
  int datagramReceived;
  int datagramWritable;
  ListNode node;
  // FD_READ / FD_WRITE that came while a receive / send was running (from
  // the pumping inside it): served when that one ends, not lost.
  int readDeferred;
  int writeDeferred;
  // 1-3 bytes of a length word read together with the message before it
  // (a read into an empty receive ring takes all that waits): the rest of
  // the word completes them.
  unsigned char recvWord[4];
  int recvWordHeld;
  // The game took message bytes from this connection: a peer that has
  // stopped sending (FD_CLOSE) may still wait for the answer, so the record
  // stays until a send fails, a reset answers what was sent after FD_CLOSE,
  // or the game closes it.
  int requestTaken;
  // Bytes went out after the peer stopped sending. A peer that had left
  // answers them with a reset, and FD_CLOSE came already: PumpNetMessages
  // (1) asks the socket for it.
  int sentAfterClose;
};

struct NetworkState {
  HandleRecord* slots[kNetworkConnectionSlots + 1];
  HandleTable table;
  ListNode head;
  ListNode tail;
  int started;
  HWND window;
  int rawMode;      // no setter: new connections are in packet mode
  int noAutoClose;  // no setter: new connections close automatically
  int windowDestroyed;
  int receiving;  // RecvSocket is running
  int sending;    // SendSocket is running
  int accepting;  // AcceptNetWork is pumping before its own accept
  int readsDeferred;   // some record has readDeferred set
  int writesDeferred;  // some record has writeDeferred set
  // An FD_ACCEPT was taken without an accept (the table was full, or no
  // record could be made). The listener posts no other until it is selected
  // again, which the pump does once a slot is free.
  int acceptRefused;
  int ending;  // EndNetwork runs: the listener takes no one
  // The error of the accept that failed last (0: the last one succeeded):
  // a run of failures with one cause writes one log line.
  int acceptFailure;
};

extern NetworkState g_network;

int AcceptNetWork();
int RecvSocket(ObjectHandle handle);
int SendSocket(ObjectHandle handle);
int CloseNetHandle(ObjectHandle handle);
int CloseDatagramHandle(ObjectHandle handle);
int PumpNetMessages(int closeFinished);
LRESULT DispatchSocketEvent(LPARAM eventWord, WPARAM socket);
int EndNetwork();

// Start-up and the data calls around the rules above: WinSock through the
// bound entry points, the network window, the listening record in slot
// 8192, and moving bytes into a send ring and out of a receive ring.
int StartNetwork();
// Listens on the port (0: any free one) of the loopback address or of every
// address; the port listened on, or -1.
int ListenNetwork(int port, int ipv6, int loopbackOnly);
// Connects to a dotted IPv4 address and port; the new connection's handle
// (connected once FD_CONNECT reports success), or -1.
ObjectHandle ConnectNetwork(const char* dottedAddress, int port);
// Appends bytes to the send ring and sends what the socket takes; 0, or -1
// (with a log line when the record is not connected: peer gone or not yet
// there, or the send failed so that the bytes cannot reach it). Bytes waiting
// beyond the longest message a receiver takes leave as several messages.
int WriteNetData(ObjectHandle handle, const void* data, int size);
// Takes up to size bytes of completely received messages; the count, or -1.
// A record whose peer has stopped sending is freed by PumpNetMessages (1)
// once these are taken and nothing waits to go out, when no request was
// taken from it or the peer can take nothing more (a reset, also one that
// answers bytes sent after the peer stopped; a failed send). A peer that
// stopped sending after its request may still wait for the answer, and one
// that read its answer and left looks the same: the game closes every
// handle it has answered (CloseNetHandle), or the record stays.
int ReadNetData(ObjectHandle handle, void* buffer, int size);
// The record of a live handle, or null.
NetworkRecord* FindNetworkRecord(ObjectHandle handle);
