// Keyboard and joypads: DirectInput when it can be had, else the keyboard
// state table and the WinMM joysticks. The state lives in one record,
// `g_input`; the key-to-pad map in it survives restarts of input.
#pragma once

#include <cstdint>

#include "platform/dinput.h"
#include "platform/win32_types.h"

inline constexpr int kMaxPads = 16;
inline constexpr int kPadMapBits = 32;
inline constexpr int kPadMapCodes = 4;
// `ReadPadInput` type flag: merge the keyboard through the key-to-pad map.
inline constexpr int kPadKeyboard = 0x1000;

struct PadRecord {
  IDirectInputDevice7A* device;
  IDirectInputEffect* constantEffect;
  IDirectInputEffect* sineEffect;
  HANDLE event;
  DIJOYSTATE state;
  std::int32_t hasZAndR;  // WinMM: the joystick reports a Z and an R axis
  std::uint32_t lastPollMs;
  std::int32_t vibrationOn;
  std::int32_t vibrationPower;       // 0-10000
  std::int32_t vibrationDurationMs;  // negative: endless
  std::int32_t vibrationPlayedMs;
  std::int32_t vibrationLastServiceMs;
  std::int32_t constantPlaying;
  std::int32_t sinePlaying;
  char instanceName[260];
  char productName[260];
};

struct InputState {
  // Made before start-up; nothing in the engine's interface changes them.
  std::int32_t useWinmmPads;
  std::int32_t noEffects;
  std::int32_t keyboardThroughDirectInput;
  std::int32_t directInput8;
  // Null: not started; kInputWithoutDirectInput: started on the fall-backs;
  // else the IDirectInput7A or (directInput8) IDirectInput8A object.
  void* directInput;
  IDirectInputDevice7A* mouse;
  IDirectInputDevice7A* keyboard;
  HANDLE keyboardEvent;
  std::uint32_t lastKeyboardRefreshMs;
  std::uint8_t keyState[256];  // by DirectInput key code; bit 7 = down
  std::int32_t padMapDefaultsSet;
  std::int32_t keyToPadMap[kMaxPads][kPadMapBits][kPadMapCodes];  // negative: none
  std::int32_t padCount;
  PadRecord pads[kMaxPads];
  std::int32_t noticeFlag1;
  std::int32_t noticeFlag2;
  std::uint8_t refreshing;
  std::int32_t starting;
  // Presses the refreshes found (keys down that were up before), so that a
  // key tapped between two looks reads down to every reader of a frame, not
  // only to the refresh that took its messages. framePressed is what the
  // readers add to keyState; carriedPressed, the presses found after the
  // frame's own pump, are shown through the next frame as well, for the
  // readers that looked before them.
  std::uint8_t framePressed[256];
  std::uint8_t carriedPressed[256];
  // Keys a reader has looked at since the frame's pump: only a press found
  // after such a look is carried, so a tap every reader saw in its frame is
  // not seen again in the next (two taps a frame apart stay two presses).
  std::uint8_t frameLooked[256];
  // Presses found after the frame's pump, before any reader of the key had
  // looked, that no reader has looked at since: carried into the next frame
  // if the frame ends so, since no reader of this one saw them.
  std::uint8_t frameUnread[256];
  std::uint8_t frameStarting;  // set while the pump that starts a frame runs
};

extern InputState g_input;
inline void* const kInputWithoutDirectInput = reinterpret_cast<void*>(static_cast<std::intptr_t>(-1));

// Public calls.
int StartDirectInput();
int EndDirectInput();
int CheckKeyDown(int keyCode);
// The key as held now, without the frame's presses: for a modifier read
// along with other keys' messages (the key-input pass's Shift).
int CheckKeyHeld(int keyCode);
int ReadPadInput(int inputType);
int StopPadVibration(int inputType);

// Used by the pump, the window and the graphics restart.
int UpdateKeyboardState();
// The game's frame starts with its PumpMessages call: BeginKeyFrame before
// that call's pump, EndKeyFrameStart after it.
void BeginKeyFrame();
void EndKeyFrameStart();
int UpdatePadState(int padIndex);
int RefreshInputAcquire();
int ServicePadEffects();
int RefreshPadEffects();
int SetupJoypads();
BOOL WINAPI AddJoypad(const DIDEVICEINSTANCEA* instance, void* context);
int ReleaseJoypads();
void SetWindowNoticeFlag1();
void ClearWindowNoticeFlag1();
void SetWindowNoticeFlag2();
void ClearWindowNoticeFlag2();

// The Windows virtual key to DirectInput key code pairs used with the
// keyboard state table.
struct VkKeyCodePair {
  std::uint8_t virtualKey;
  std::uint8_t keyCode;
};
extern const VkKeyCodePair VkToKeyCodeTable[100];

// WinMM position 0-65535 to -1000 ... 1000 with the middle half dead.
int MapWinmmAxis(std::uint32_t position);
