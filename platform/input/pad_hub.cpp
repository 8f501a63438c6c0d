// Pads and the mouse for the input families. Headless, the test driver's
// scripted devices are the only ones; with a display, SDL's game controllers
// (and joysticks SDL does not know as controllers) are opened on first use
// and read on every poll.
#include "input/pad_hub.h"

#include <SDL.h>

#include <mutex>
#include <vector>

#include "platform/testing.h"

namespace platform::input {
namespace {

// A test-driver pad: the snapshot ReadPad hands out as it stands, and a record of the effect and
// cooperation calls made on it.
struct ScriptedPad {
  PadSnapshot state;
  EffectSpy effects;
};

// One opened SDL device. For a game controller, joystick is the controller's own joystick handle
// and is not closed on its own. id is SDL's instance ID, which is how a refresh tells devices it
// already has open apart from new ones. effects holds the constant (0) and sine (1) states.
struct SdlPad {
  SDL_GameController* controller = nullptr;
  SDL_Joystick* joystick = nullptr;
  SDL_JoystickID id = -1;
  bool effects[2] = {};
};

// All pad and mouse state, shared by every function below and guarded by mutex; each public
// function holds the lock for its whole body.
struct Hub {
  std::mutex mutex;
  std::vector<ScriptedPad> scripted;
  MouseSnapshot mouse;
  // The headless cursor, moved only by scripted mouse motion.
  int cursorX = 0, cursorY = 0;
  // Set on the first refresh even when SDL init fails, so a failed init is not tried again on each
  // poll.
  bool sdlStarted = false;
  std::vector<SdlPad> sdl;
};

// A function-local static, so the hub is built on first use.
Hub& H() {
  static Hub hub;
  return hub;
}

bool UseSdl() { return !platform::testing::IsHeadless(); }

// A controller owns its joystick, so only one of the two handles is closed. Resetting the pad
// leaves both handles null and id at -1.
void CloseSdlPad(SdlPad& pad) {
  if (pad.controller) SDL_GameControllerClose(pad.controller);
  else if (pad.joystick) SDL_JoystickClose(pad.joystick);
  pad = {};
}

// Keeps the open list in step with what is plugged in.
void RefreshSdlPads(Hub& hub) {
  if (!hub.sdlStarted) {
    hub.sdlStarted = true;
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) != 0) return;
  }
  // Returns early both after a failed first init and on any later refresh that follows it.
  if (!SDL_WasInit(SDL_INIT_JOYSTICK)) return;
  SDL_JoystickUpdate();
  // Unplugged devices are removed first, so later indices shift down and the remaining pads keep
  // their order.
  for (auto it = hub.sdl.begin(); it != hub.sdl.end();) {
    if (!SDL_JoystickGetAttached(it->joystick)) {
      CloseSdlPad(*it);
      it = hub.sdl.erase(it);
    } else {
      ++it;
    }
  }
  int count = SDL_NumJoysticks();
  // New devices are appended, at most 16, the same cap as the scripted pads and the WinMM joystick
  // count.
  for (int i = 0; i < count && hub.sdl.size() < 16; ++i) {
    SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
    bool known = false;
    for (const auto& pad : hub.sdl) known = known || pad.id == id;
    if (known) continue;
    SdlPad pad;
    if (SDL_IsGameController(i)) {
      pad.controller = SDL_GameControllerOpen(i);
      if (pad.controller) pad.joystick = SDL_GameControllerGetJoystick(pad.controller);
    } else {
      pad.joystick = SDL_JoystickOpen(i);
    }
    // A device that fails to open is skipped here and tried again on the next refresh.
    if (!pad.joystick) continue;
    pad.id = id;
    hub.sdl.push_back(pad);
  }
}

void ReadSdlPad(const SdlPad& pad, PadSnapshot* out) {
  *out = {};
  // The snapshot was cleared first, so unset axes, buttons and the pov keep their defaults. Both
  // names come from SDL's device name, or are empty if SDL gives none.
  const char* name = pad.controller ? SDL_GameControllerName(pad.controller)
                                    : SDL_JoystickName(pad.joystick);
  out->instanceName = name ? name : "";
  out->productName = out->instanceName;
  out->rumble = SDL_JoystickHasRumble(pad.joystick) == SDL_TRUE;
  if (pad.controller) {
    static const SDL_GameControllerAxis kAxes[6] = {
        SDL_CONTROLLER_AXIS_LEFTX,       SDL_CONTROLLER_AXIS_LEFTY,
        SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_CONTROLLER_AXIS_RIGHTX,
        SDL_CONTROLLER_AXIS_RIGHTY,      SDL_CONTROLLER_AXIS_TRIGGERRIGHT};
    // The axes follow the header's X, Y, Z, rotation X, Y, Z order, with the left trigger as Z and
    // the right trigger as rotation Z.
    for (int a = 0; a < 6; ++a) out->axes[a] = SDL_GameControllerGetAxis(pad.controller, kAxes[a]);
    // The d-pad moves the stick axes too, as the old pad drivers did.
    if (SDL_GameControllerGetButton(pad.controller, SDL_CONTROLLER_BUTTON_DPAD_LEFT)) out->axes[0] = -32768;
    // A d-pad press replaces the stick reading entirely; with left and right both held, this later
    // check wins and X reads 32767.
    if (SDL_GameControllerGetButton(pad.controller, SDL_CONTROLLER_BUTTON_DPAD_RIGHT)) out->axes[0] = 32767;
    if (SDL_GameControllerGetButton(pad.controller, SDL_CONTROLLER_BUTTON_DPAD_UP)) out->axes[1] = -32768;
    if (SDL_GameControllerGetButton(pad.controller, SDL_CONTROLLER_BUTTON_DPAD_DOWN)) out->axes[1] = 32767;
    // Snapshot button n is the nth entry here, so A is 0 and Guide is 10, giving 11 buttons.
    static const SDL_GameControllerButton kButtons[] = {
        SDL_CONTROLLER_BUTTON_A,         SDL_CONTROLLER_BUTTON_B,
        SDL_CONTROLLER_BUTTON_X,         SDL_CONTROLLER_BUTTON_Y,
        SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
        SDL_CONTROLLER_BUTTON_BACK,      SDL_CONTROLLER_BUTTON_START,
        SDL_CONTROLLER_BUTTON_LEFTSTICK, SDL_CONTROLLER_BUTTON_RIGHTSTICK,
        SDL_CONTROLLER_BUTTON_GUIDE};
    int n = 0;
    for (auto b : kButtons) out->buttons[n++] = SDL_GameControllerGetButton(pad.controller, b) != 0;
    out->buttonCount = n;
    // No hat is reported, since the d-pad has already gone into the axes.
    out->povCount = 0;
    out->hasZ = out->hasR = true;
    return;
  }
  // For a plain joystick, axes beyond those the device has stay 0, and Z and R count as present
  // from the third and fourth axis on.
  int axes = SDL_JoystickNumAxes(pad.joystick);
  for (int a = 0; a < 6 && a < axes; ++a) out->axes[a] = SDL_JoystickGetAxis(pad.joystick, a);
  out->hasZ = axes > 2;
  out->hasR = axes > 3;
  int buttons = SDL_JoystickNumButtons(pad.joystick);
  // Clamped to the 48 slots in buttons; a negative count reads as no buttons.
  out->buttonCount = buttons < 0 ? 0 : buttons > 48 ? 48 : buttons;
  for (int b = 0; b < out->buttonCount; ++b) out->buttons[b] = SDL_JoystickGetButton(pad.joystick, b) != 0;
  out->povCount = SDL_JoystickNumHats(pad.joystick) > 0 ? 1 : 0;
  if (out->povCount) {
    // Only the first hat is read. Its value is masked to four bits so the lookup stays within the
    // 16 entries, which hold hundredths of a degree or -1 for centred.
    static const int kHat[16] = {-1, 0, 9000, 4500, 27000, -1, 31500, -1, 18000, -1, 13500, -1, 22500, -1, -1, -1};
    out->pov = kHat[SDL_JoystickGetHat(pad.joystick, 0) & 15];
  }
}

void ApplySdlRumble(SdlPad& pad) {
  // Constant force drives the low-frequency motor, the sine the high one.
  Uint16 low = pad.effects[0] ? 0xFFFF : 0;
  Uint16 high = pad.effects[1] ? 0xFFFF : 0;
  // Whichever motors are wanted run at full strength for the longest duration, so rumble lasts
  // until the next call; with both off, a zero duration stops it.
  SDL_JoystickRumble(pad.joystick, low, high, (low || high) ? 0xFFFFFFFFu : 0);
}

}  // namespace

int PadCount() {
  Hub& hub = H();
  std::lock_guard lock(hub.mutex);
  // Headless, the count is just the scripted list; with SDL, this is the call that picks up
  // plugged and unplugged devices.
  if (!UseSdl()) return static_cast<int>(hub.scripted.size());
  RefreshSdlPads(hub);
  return static_cast<int>(hub.sdl.size());
}

bool ReadPad(int index, PadSnapshot* out) {
  Hub& hub = H();
  std::lock_guard lock(hub.mutex);
  if (!UseSdl()) {
    if (index < 0 || index >= static_cast<int>(hub.scripted.size())) return false;
    *out = hub.scripted[index].state;
    return true;
  }
  // ReadPad does not refresh, so the index refers to the list as of the last PadCount; a device
  // unplugged since then reads as false.
  if (index < 0 || index >= static_cast<int>(hub.sdl.size())) return false;
  SDL_JoystickUpdate();
  if (!SDL_JoystickGetAttached(hub.sdl[index].joystick)) return false;
  ReadSdlPad(hub.sdl[index], out);
  return true;
}

void SetPadEffect(int index, EffectKind kind, bool playing) {
  Hub& hub = H();
  std::lock_guard lock(hub.mutex);
  // Any kind other than kConstant is treated as the sine.
  int k = kind == EffectKind::kConstant ? 0 : 1;
  if (!UseSdl()) {
    if (index < 0 || index >= static_cast<int>(hub.scripted.size())) return;
    EffectSpy& spy = hub.scripted[index].effects;
    bool& flag = k == 0 ? spy.constantPlaying : spy.sinePlaying;
    // Every call counts as a start or a stop, even when the effect was already in that state.
    if (playing) ++spy.starts;
    else ++spy.stops;
    flag = playing;
    return;
  }
  if (index < 0 || index >= static_cast<int>(hub.sdl.size())) return;
  // Each change sends both motor strengths again.
  hub.sdl[index].effects[k] = playing;
  ApplySdlRumble(hub.sdl[index]);
}

MouseSnapshot TakeMouse() {
  Hub& hub = H();
  std::lock_guard lock(hub.mutex);
  // Headless, this is the scripted motion and buttons as they stand.
  MouseSnapshot taken = hub.mouse;
  if (UseSdl() && SDL_WasInit(SDL_INIT_VIDEO)) {
    int x = 0, y = 0;
    // SDL's relative motion is added to anything scripted, while SDL's buttons replace the
    // scripted ones; the wheel comes only from the hub.
    Uint32 buttons = SDL_GetRelativeMouseState(&x, &y);
    taken.dx += x;
    taken.dy += y;
    taken.buttons = 0;
    if (buttons & SDL_BUTTON_LMASK) taken.buttons |= 1;
    if (buttons & SDL_BUTTON_RMASK) taken.buttons |= 2;
    if (buttons & SDL_BUTTON_MMASK) taken.buttons |= 4;
  }
  // Motion and wheel reset after each take, but buttons stay as they are until scripted otherwise.
  hub.mouse.dx = hub.mouse.dy = hub.mouse.wheel = 0;
  return taken;
}

CursorSnapshot ReadCursor() {
  Hub& hub = H();
  std::lock_guard lock(hub.mutex);
  CursorSnapshot c;
  if (!UseSdl()) {
    c.x = hub.cursorX;
    c.y = hub.cursorY;
    c.buttons = hub.mouse.buttons;
    return c;
  }
  // Without the video subsystem, the cursor reads as the origin with no buttons.
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return c;
  // SDL's global state gives the position on the desktop, not relative to a window.
  Uint32 buttons = SDL_GetGlobalMouseState(&c.x, &c.y);
  if (buttons & SDL_BUTTON_LMASK) c.buttons |= 1;
  if (buttons & SDL_BUTTON_RMASK) c.buttons |= 2;
  if (buttons & SDL_BUTTON_MMASK) c.buttons |= 4;
  return c;
}

int ScriptAttachPad(const char* name, bool rumble, bool hasZAndR) {
  Hub& hub = H();
  std::lock_guard lock(hub.mutex);
  // With 16 pads attached this fails with -1; otherwise it returns the new pad's index, its
  // position in the list.
  if (hub.scripted.size() >= 16) return -1;
  ScriptedPad pad;
  pad.state.instanceName = name ? name : "";
  pad.state.productName = pad.state.instanceName;
  pad.state.rumble = rumble;
  pad.state.hasZ = pad.state.hasR = hasZAndR;
  hub.scripted.push_back(pad);
  return static_cast<int>(hub.scripted.size()) - 1;
}

void ScriptDetachAllPads() {
  Hub& hub = H();
  std::lock_guard lock(hub.mutex);
  // The scripted mouse and cursor are reset to the origin as well, so each test starts from
  // nothing.
  hub.scripted.clear();
  hub.mouse = {};
  hub.cursorX = hub.cursorY = 0;
}

void ScriptPadAxis(int pad, int axis, int value) {
  Hub& hub = H();
  std::lock_guard lock(hub.mutex);
  if (pad < 0 || pad >= static_cast<int>(hub.scripted.size()) || axis < 0 || axis >= 6) return;
  // Clamped into the snapshot's range, so 40000 is stored as 32767.
  hub.scripted[pad].state.axes[axis] = value < -32768 ? -32768 : value > 32767 ? 32767 : value;
}

void ScriptPadButton(int pad, int button, bool down) {
  Hub& hub = H();
  std::lock_guard lock(hub.mutex);
  // Only buttons 0 to 31 can be scripted.
  if (pad < 0 || pad >= static_cast<int>(hub.scripted.size()) || button < 0 || button >= 32) return;
  hub.scripted[pad].state.buttons[button] = down;
}

void ScriptPadPov(int pad, int pov) {
  Hub& hub = H();
  std::lock_guard lock(hub.mutex);
  if (pad < 0 || pad >= static_cast<int>(hub.scripted.size())) return;
  // Stored as given, with no range check.
  hub.scripted[pad].state.pov = pov;
}

void ScriptMouse(int dx, int dy, int wheel, unsigned buttons) {
  Hub& hub = H();
  std::lock_guard lock(hub.mutex);
  hub.mouse.dx += dx;
  hub.mouse.dy += dy;
  hub.cursorX += dx;
  hub.cursorY += dy;
  hub.mouse.wheel += wheel;
  // Motion and wheel add up until the next TakeMouse, while buttons replace the previous set.
  hub.mouse.buttons = buttons;
}

void SetPadCooperation(int index, unsigned long flags) {
  Hub& hub = H();
  std::lock_guard lock(hub.mutex);
  // Recorded only when headless; with SDL the flags are dropped.
  if (UseSdl() || index < 0 || index >= static_cast<int>(hub.scripted.size())) return;
  hub.scripted[index].effects.cooperation = flags;
}

EffectSpy ScriptEffects(int pad) {
  Hub& hub = H();
  std::lock_guard lock(hub.mutex);
  // An unknown pad reads as an empty record.
  if (pad < 0 || pad >= static_cast<int>(hub.scripted.size())) return {};
  return hub.scripted[pad].effects;
}

}  // namespace platform::input
