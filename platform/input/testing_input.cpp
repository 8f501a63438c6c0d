// The test driver's pads and mouse.
#include "input/pad_hub.h"
#include "platform/testing.h"

namespace platform::testing {

// Forwards to the hub's scripted side and returns the new pad's index, or -1 once 16 pads are
// attached.
int AttachPad(const char* name, bool rumble, bool hasZAndR) {
  return input::ScriptAttachPad(name, rumble, hasZAndR);
}
void DetachAllPads() { input::ScriptDetachAllPads(); }
void SetPadAxis(int pad, int axis, int value) { input::ScriptPadAxis(pad, axis, value); }
void SetPadButton(int pad, int button, bool down) { input::ScriptPadButton(pad, button, down); }
void SetPadPov(int pad, int pov) { input::ScriptPadPov(pad, pov); }
// Motion and wheel add up until the next mouse take, and the buttons replace those held before.
void MoveMouse(int dx, int dy, int wheel, unsigned buttons) {
  input::ScriptMouse(dx, dy, wheel, buttons);
}
// Copies the hub's record field by field into the testing layer's own type; an unknown pad gives
// false flags and zero counts.
PadEffects PadEffectsOf(int pad) {
  input::EffectSpy spy = input::ScriptEffects(pad);
  PadEffects out;
  out.constantPlaying = spy.constantPlaying;
  out.sinePlaying = spy.sinePlaying;
  out.starts = spy.starts;
  out.stops = spy.stops;
  out.cooperation = spy.cooperation;
  return out;
}

}  // namespace platform::testing
