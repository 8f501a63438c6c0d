// SDL's physical key codes mapped to the virtual-key and scan codes of a
// PC keyboard, as Windows programs see them in their key messages.
#pragma once

#include <SDL.h>

namespace platform::backend::sdl {

struct KeyCode {
  int vk = 0;
  int scan = 0;
  bool extended = false;
};

// vk 0 when the key has no Windows counterpart.
KeyCode MapScancode(SDL_Scancode sc);

}  // namespace platform::backend::sdl
