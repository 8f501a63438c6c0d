// Runs a program with io_uring refused to it, as a container's default
// security profile, kernel.io_uring_disabled or an older kernel refuse it:
// a seccomp filter makes io_uring_setup fail with EPERM, then the program
// is started in this process (the filter stays across the exec).
//   run_without_io_uring PROGRAM [ARGUMENT ...]
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture for this machine"
#endif

bool RefuseIoUring() {
  sock_filter program[] = {
      // Another architecture's calls (a 32-bit program) are left alone:
      // the exec'd program is of this one.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROGRAM [ARGUMENT ...]\n", argv[0]);
    return 2;
  }
  if (!RefuseIoUring()) {
    std::fprintf(stderr, "run_without_io_uring: the seccomp filter was refused: %s\n", std::strerror(errno));
    return 1;
  }
  // The filter holds: the program cannot make a ring.
  if (syscall(__NR_io_uring_setup, 4, nullptr) != -1 || errno != EPERM) {
    std::fprintf(stderr, "run_without_io_uring: io_uring_setup was not refused\n");
    return 1;
  }
  execv(argv[1], argv + 1);
  std::fprintf(stderr, "run_without_io_uring: %s: %s\n", argv[1], std::strerror(errno));
  return 1;
}
