// The child of PeerProcess uses plain system calls only: it is forked from a
// process with threads.
#include "peer_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

[[noreturn]] void RunPeers(int port, int count, int report, int command) {
  // Its own descriptors only: duplicates of the parent's sockets would keep
  // them open after the parent closes them.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  for (int fd = 3; fd < static_cast<int>(files.rlim_cur); ++fd)
    if (fd != report && fd != command) close(fd);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<unsigned short>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < count; ++i) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0 || connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) break;
    if (write(report, "c", 1) != 1) _exit(1);
  }
  if (write(report, "e", 1) != 1) _exit(1);
  char byte;
  while (read(command, &byte, 1) > 0) {
  }
  _exit(0);  // the system closes every connection
}

}  // namespace

bool PeerProcess::Start(int port, int count) {
  int report[2];
  int command[2];
  if (pipe2(report, O_CLOEXEC) != 0) return false;
  if (pipe2(command, O_CLOEXEC) != 0) {
    close(report[0]);
    close(report[1]);
    return false;
  }
  const pid_t pid = fork();
  if (pid == 0) RunPeers(port, count, report[1], command[0]);
  close(report[1]);
  close(command[0]);
  if (pid < 0) {
    close(report[0]);
    close(command[1]);
    return false;
  }
  pid_ = pid;
  report_ = report[0];
  command_ = command[1];
  return true;
}

int PeerProcess::WaitConnected(int want, int ms) {
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (report_ >= 0 && !stopped_ && connected_ < want) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long spent = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
    pollfd p{report_, POLLIN, 0};
    if (poll(&p, 1, spent >= ms ? 0 : static_cast<int>(ms - spent)) != 1) break;
    char bytes[256];
    const ssize_t n = read(report_, bytes, sizeof bytes);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (bytes[i] == 'c') ++connected_;
      if (bytes[i] == 'e') stopped_ = true;
    }
  }
  return connected_;
}

void PeerProcess::Leave() {
  if (pid_ < 0) return;
  // Killed, also where a connect still waits: the system closes every
  // connection as at a normal end (the closed command pipe ends a child
  // whose parent went first).
  kill(pid_, SIGKILL);
  close(command_);
  int status = 0;
  waitpid(pid_, &status, 0);
  close(report_);
  pid_ = -1;
  report_ = command_ = -1;
}
