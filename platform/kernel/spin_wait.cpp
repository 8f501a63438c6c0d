// YieldProcessor: the pause inside a busy-wait loop. On the virtual clock a
// spinning thread would wait forever for time that only moves when someone
// sleeps, so each pause there counts as one microsecond of spinning.
#include "kernel/clock.h"
#include "platform/win32_kernel.h"

void WINAPI YieldProcessor() {
  if (platform::clock::IsVirtual()) {
    platform::clock::AdvanceVirtualUs(1);
    return;
  }
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}
