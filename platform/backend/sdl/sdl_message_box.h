// The message box dialog of the SDL backend, drawn by the platform itself
// with FreeType in the Japanese gothic font the platform's GDI fonts stand
// in with, so any text shows as written whatever core X fonts a desktop has.
#pragma once

#include <SDL.h>

#include <atomic>
#include <string>
#include <vector>

namespace platform::backend::sdl {

struct DialogButton {
  int id;
  const char* label;
  bool isDefault;  // chosen by Enter until another button takes the focus
  bool isEscape;   // chosen by Escape and by the close box
};

// Shows a modal dialog (over `parent` when given) until a button is chosen.
// Without a parent it still stays above `above` (the program's first
// window, or null): the window manager keeps it over that window when the
// window is clicked, and minimises and restores it with that window.
// It ends on a click, Enter or Space on the focused button, Escape or the
// close box.
// Returns the chosen button's id, or 0 when no dialog could be shown, the
// display went away (`displayLost` set) while it was up, or a termination
// signal asked the program to close (backend::ClosingOnSignal).
int ShowDialog(SDL_Window* parent, SDL_Window* above, const std::string& captionUtf8,
               const std::string& textUtf8, const std::vector<DialogButton>& buttons, const std::atomic<bool>& displayLost);

// Another window of the program was exposed while a dialog holds the
// events: its owner shows its last picture again (sdl_backend.cpp).
void ExposeWindow(Uint32 windowId);

}  // namespace platform::backend::sdl
