// Keyboard data shared by the user layer and the test driver.
#pragma once

namespace platform::user {

struct KeyScan {
  int scan = 0;
  bool extended = false;
};
// The PC set-1 scan code of a virtual key (0 when it has none).
KeyScan ScanOfVirtualKey(int vk);

}  // namespace platform::user
