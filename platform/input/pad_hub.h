// Where DirectInput and the WinMM joystick calls read pads and the mouse:
// SDL's joysticks and game controllers with a display, scripted pads and
// mouse moves from the test driver headless. Rumble goes back the same way.
#pragma once

#include <cstdint>
#include <string>

namespace platform::input {

struct PadSnapshot {
  std::string instanceName;
  std::string productName;
  // X, Y, Z, rotation X, Y, Z as the device reports them, -32768 ... 32767.
  int axes[6] = {};
  bool buttons[48] = {};
  int buttonCount = 32;  // the buttons the pad has, at most 48
  int povCount = 1;      // 0 or 1: the hat below exists
  int pov = -1;  // hundredths of a degree, -1 centred
  bool hasZ = false;
  bool hasR = false;
  bool rumble = false;
};

// Attached pads, in a stable order while none is added or removed.
int PadCount();
bool ReadPad(int index, PadSnapshot* out);

// Force feedback: the two effect kinds the engines make.
enum class EffectKind { kConstant, kSine };
void SetPadEffect(int index, EffectKind kind, bool playing);
// The cooperation flags (DISCL_...) a pad device was last given; kept for tests.
void SetPadCooperation(int index, unsigned long flags);

struct MouseSnapshot {
  int dx = 0, dy = 0, wheel = 0;
  unsigned buttons = 0;  // bit n: button n held
};
// The motion since the last take, and the buttons now.
MouseSnapshot TakeMouse();

// Where the cursor is on the screen and which buttons are held now (bit
// 0 left, 1 right, 2 middle), for the window layer's cursor and key calls.
struct CursorSnapshot {
  int x = 0, y = 0;
  unsigned buttons = 0;
};
CursorSnapshot ReadCursor();

// The scripted side (headless), used by the test driver. Scripted mouse
// moves also move the cursor, which starts at the screen's origin.
int ScriptAttachPad(const char* name, bool rumble, bool hasZAndR);
void ScriptDetachAllPads();
void ScriptPadAxis(int pad, int axis, int value);
void ScriptPadButton(int pad, int button, bool down);
void ScriptPadPov(int pad, int pov);
void ScriptMouse(int dx, int dy, int wheel, unsigned buttons);
struct EffectSpy {
  bool constantPlaying = false;
  bool sinePlaying = false;
  int starts = 0;
  int stops = 0;
  unsigned long cooperation = 0;
};
EffectSpy ScriptEffects(int pad);

}  // namespace platform::input
