// OrviInput: the keyboard and up to 16 joysticks through DirectInput 8 and
// the mouse through the window layer, read once a frame and folded into up
// to 16 virtual pads. A pad has 52 buttons (four directions, then 48 more),
// kept as 64-bit words of down, just-pressed, just-released, held and
// auto-repeat bits; the game asks only the pads (CheckPadButton).
#pragma once

#include <cstdint>

#include "platform/dinput.h"

// Which word CheckPadButton tests.
enum PadCheck : int {
  kPadPush = 0,      // down now, up in the previous frame
  kPadRelease = 1,   // up now, down in the previous frame
  kPadHold = 2,      // down now and in the previous frame
  kPadRepeat = 3,    // auto-repeat while held
  kPadCurrent = 4,   // down now
  kPadPrevious = 5,  // down in the previous frame
};

// The direction bits of a pad word (pad buttons 0 to 3).
enum PadDirection : int {
  kPadUp = 1,
  kPadDown = 2,
  kPadLeft = 4,
  kPadRight = 8,
};

// A joystick's state in the pads' own data format (168 bytes). After a
// refresh the position axes hold scaled values, the hats degrees or -1 and
// the buttons 0 or 1.
struct PadJoyState {
  std::int32_t axes[6];  // X, Y, Z, Rx, Ry, Rz positions
  std::int32_t velocity[6];
  std::int32_t acceleration[6];
  std::int32_t force[6];
  std::int32_t sliders[2];  // every aspect of the two sliders
  std::int32_t hats[4];
  std::uint8_t buttons[48];
};
static_assert(sizeof(PadJoyState) == 168);

struct PadAxisRange {
  std::int32_t centre;
  std::int32_t half;  // 0 or less: the axis reads 0
};

struct VirtualPad {
  PadJoyState raw;
  PadAxisRange axes[6];  // X, Y, Z, then Rx, Ry, Rz
  IDirectInputDevice8A* device;
  bool polling;
  bool forceFeedback;
  std::uint64_t disableMask;
  std::uint64_t push;
  std::uint64_t release;
  std::uint64_t hold;
  std::uint64_t repeat;
  std::uint64_t current;
  std::uint64_t previous;
  std::int32_t repeatCount[52];
  std::int32_t joyButton[52];  // 0 to 47, or kPadUnassigned
  std::int32_t key[52];        // DIK_* key code
  bool hatSwitch;
};

// The mouse as the last refresh saw it. Button states: 0 up, 1 just
// released, 2 just pressed, 3 held.
struct MouseState {
  int left;
  int right;
  int middle;
  bool leftDoubleClick;
  bool rightDoubleClick;
  bool middleDoubleClick;
  POINT position;  // client coordinates of the main window
  POINT movement;  // since the previous refresh
  int wheel;       // accumulated WM_MOUSEWHEEL units
};

// What OrviInput holds between frames.
struct InputState {
  IDirectInput8A* directInput;
  IDirectInputDevice8A* keyboard;
  VirtualPad* pads;  // 16 records; null while input is not started
  int joystickLimit;     // joysticks asked for (joyGetNumDevs, at most 16)
  int joystickCount;     // devices made by the enumeration, in pad order
  std::uint8_t keys[256];  // 0 or 1 by DIK_* code
  DIDEVICEOBJECTDATA keyEvents[32];
  DWORD keyEventCount;
  MouseState mouse;
  bool doubleClickPending[3];  // left, right, middle, set by the window
  // Pad settings.
  int padCount;
  bool useKeyboard;
  int repeatDelay;
  int repeatInterval;
};

class OrviInput {
 public:
  static constexpr int kPadMax = 16;
  static constexpr int kPadButtons = 52;
  static constexpr int kJoyButtons = 48;
  static constexpr std::int32_t kPadUnassigned = -1;
  // Half deflection: an axis past it drives a direction.
  static constexpr std::int32_t kAxisDirection = 0x8000;
  // Values strictly inside +-kAxisDeadZone read 0.
  static constexpr std::int32_t kAxisDeadZone = 3276;

  static bool Initialize();
  static void Finalize();
  static void Refresh();
  static void UpdatePads();
  static void SetPadConfig(int padCount, bool useKeyboard, int repeatDelay, int repeatInterval);
  static void AssignPadKey(int pad, int padButton, int keyCode);
  static void AssignPadJoyButton(int pad, int padButton, int joyButton);
  static bool CheckPadButton(int pad, int kind, int padButton);
  static void SetLeftDoubleClick();
  static void SetRightDoubleClick();
  static void SetMiddleDoubleClick();
  static void AddWheelDelta(short delta);

  static void InitKeyboard();
  static void InitJoysticks();
  static BOOL WINAPI EnumJoystickCallback(LPCDIDEVICEINSTANCEA instance, LPVOID context);
  static BOOL WINAPI EnumAxisCallback(LPCDIDEVICEOBJECTINSTANCEA object, LPVOID context);
  static void RefreshJoysticks();
  static void RefreshMouse();

  // The data format every joystick is read with (84 optional objects).
  static const DIDATAFORMAT& PadDataFormat();
  // One raw axis value scaled by its calibration, before the dead zone.
  static std::int32_t ScaleAxis(std::int32_t raw, const PadAxisRange& range);

  // The record itself, for the engine's own parts and for tests; Reset
  // brings the settings back to their start values (input must be ended).
  static InputState& State();
  static void ResetState();
};
