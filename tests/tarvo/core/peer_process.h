// Loopback peers held by a child process: they take none of this process's
// descriptors (so a test can fill the network table, or run under a low
// descriptor limit), and they all leave at once when the child ends.
#pragma once

#include <sys/types.h>

class PeerProcess {
 public:
  PeerProcess() = default;
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  ~PeerProcess() { Leave(); }

  // Starts a child that connects `count` sockets to 127.0.0.1:port one after
  // another, each connect waiting for its handshake. False when no child
  // could be made.
  bool Start(int port, int count);
  // The connections the child has made; waits up to `ms` (0: only looks)
  // for `want` of them, fewer when a connect failed or the time ran out.
  int WaitConnected(int want, int ms);
  // Every connection closes (the child ends) and the child is reaped.
  void Leave();

 private:
  pid_t pid_ = -1;
  int report_ = -1;   // one byte per connection made, 'e' when the child stops
  int command_ = -1;  // its end closes with this process: the child ends too
  int connected_ = 0;
  bool stopped_ = false;
};
