// The legacy X window name (WM_NAME) of an SDL window, written as an X
// client should; SDL leaves it as UTF-8 bytes typed as Latin-1.
#pragma once

#include <SDL.h>

namespace platform::backend::sdl {

// WM_NAME as STRING when the title is Latin-1, else as compound text. Does
// nothing off X11.
void SetLegacyWindowName(SDL_Window* window, const char* titleUtf8);

}  // namespace platform::backend::sdl
