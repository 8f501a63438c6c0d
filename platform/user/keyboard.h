// Keyboard data shared by the user layer and the test driver.
#pragma once

#include <cstdint>

namespace platform::user {

struct KeyScan {
  int scan = 0;
  bool extended = false;
};
// The PC set-1 scan code of a virtual key (0 when it has none).
KeyScan ScanOfVirtualKey(int vk);

// The keys as the hardware has them now, by virtual key, with the count of
// each key's presses so far (it only grows, wrapping): a reader that keeps
// the counts of its last look sees a key pressed since then even when it is
// up again, as a tap between two looks is.
struct AsyncKeys {
  bool down[256];
  std::uint32_t presses[256];
};
void ReadAsyncKeys(AsyncKeys* out);

}  // namespace platform::user
