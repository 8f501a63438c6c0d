// The test driver: what tests use to run the layer headless and to script
// what a user, a machine or a device would do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32_types.h"

namespace platform::testing {

// Chooses the headless backend and the virtual clock. Call before the first
// window is made; every later window, frame, key and sound stays in-process.
void UseHeadless();
bool IsHeadless();

// Virtual clock (headless only).
void AdvanceClockMs(std::uint32_t ms);
void AdvanceClockUs(std::uint64_t us);
// Called on the sleeping thread with the milliseconds of every Sleep and
// SleepEx before it sleeps (null: none), for waits whose parts the clock
// alone does not show, such as a sleep followed by a spin.
using SleepObserver = void (*)(std::uint32_t milliseconds);
void SetSleepObserver(SleepObserver observer);

// Scripted keyboard: virtual-key codes as the window messages carry them.
void PressKey(int virtualKey);
void ReleaseKey(int virtualKey);
void TypeChar(char ch);
// Text typed through an input method (UTF-8), as the backend delivers it:
// one WM_CHAR for each byte of its CP932 form, to the focus. Nothing arrives
// while the window's text input is off (its IME window was closed).
void TypeText(const char* utf8);

// What the user does to a window (null: the first top-level window).
void ActivateWindow(HWND hwnd = nullptr);
void DeactivateWindow(HWND hwnd = nullptr);
void MinimizeWindow(HWND hwnd = nullptr);
void RestoreWindow(HWND hwnd = nullptr);
// The desktop lost the window's pixels, as when another window moved away
// from over it.
void ExposeWindow(HWND hwnd = nullptr);
void CloseWindow(HWND hwnd = nullptr);  // the close box: WM_CLOSE
// How long a termination signal's close request may wait for the pump
// before a further signal ends the process at once (five seconds).
void SetCloseSignalGraceMs(long long ms);

// The kernel's completion ring refuses from now on (true), as where the
// kernel offers none or forbids it: sockets selected later are polled in
// the message pumps, and the standing polls of sockets selected before are
// ended, as the kernel may end them, and cannot be renewed (those sockets are
// polled from then on). False: the ring is used again where it exists.
void RefuseCompletionRing(bool refuse);
// What the message pumps have spent on socket events since the process
// began: their looks at the selection (PeekMessageA calls while a socket is
// selected) and the sockets they asked poll() about.
struct SocketPollCounts {
  std::uint64_t pumpLooks;
  std::uint64_t socketsPolled;
};
SocketPollCounts CountSocketPolls();

// The next `count` flushes (FlushFileBuffers) or closes (CloseHandle) of
// files fail with ERROR_WRITE_FAULT, as where a disk reports a write error
// only when the bytes reach it; a refused close still ends the handle. 0
// ends the refusals.
void RefuseFileFlushes(int count);
void RefuseFileCloses(int count);

// Stand-in modules ("d3d9.dll", ...) and single exports made absent or back.
void SetModuleAbsent(const char* moduleName, bool absent);
void SetExportAbsent(const char* moduleName, const char* exportName, bool absent);
void ResetAbsences();

// Direct3D 9: every live device becomes lost, as when another program takes
// the display. TestCooperativeLevel then answers D3DERR_DEVICENOTRESET, or
// D3DERR_DEVICELOST while the loss is held.
void LoseD3D9Devices();
void HoldD3D9DeviceLoss(bool held);
// Turns the rasteriser's specialised spans off (true again: back on), so
// tests can compare them with the generic one.
void SetD3D9FastPaths(bool enabled);
// Turns the generic span's work by chunks of pixels off (true again: back
// on), so tests can compare it with the pixel-by-pixel pipeline.
void SetD3D9GenericByChunks(bool enabled);
// Turns the AVX2 and SSE4.1 copies of the chunks' loops off (true again:
// back on, where the processor has them), so tests can compare them with
// the baseline copy. With AVX2 turned off (SetD3D9Avx2) the SSE4.1 copy runs.
void SetD3D9GenericChunksWide(bool enabled);
// Turns every AVX2 form of the rasteriser's kernels off (true again: back
// on, where the processor has AVX2), so tests can compare the baseline ones.
void SetD3D9Avx2(bool enabled);
// Makes the Direct3D device's caps report pixel shader 2.0 (which it runs
// whatever the caps say); false: version 0 again.
void SetD3D9PixelShaderCaps(bool reported);
// Checks a pixel shader token stream as CreatePixelShader does, reading at
// most maxTokens; when it is accepted, its length in tokens (end token
// included) goes to *length.
bool CheckD3D9PixelShader(const DWORD* tokens, std::size_t maxTokens, std::size_t* length);
// Runs the device's current vertex shader with its current constants over
// one vertex: 16 input registers in, the 13 output registers out (position,
// fog, point size, colours 0 and 1, texture coordinates 0 to 7). False when
// no shader is set.
bool RunD3D9VertexShader(struct IDirect3DDevice9* device, const float inputs[16][4], float outputs[13][4]);
// Checks a vertex shader token stream as CreateVertexShader does (reading at
// most maxTokens) and, when it is accepted, runs it over `count` vertices
// (1 to 32) with the given constants (256 float, 16 int and 16 bool
// registers) twice: side by side, as the device draws, and one vertex at a
// time. Each vertex has 16 input and 13 output registers. Side by side runs
// the form the device makes for these flow constants; `general`, when
// given, receives the outputs of the form for any constants. False when the
// stream is refused or the count is out of range.
bool RunD3D9VertexShaderTwoWays(const DWORD* tokens, std::size_t maxTokens, int count, const float (*inputs)[16][4],
                                const float* constF, const int* constI, const BOOL* constB,
                                float (*sideBySide)[13][4], float (*oneByOne)[13][4],
                                float (*general)[13][4] = nullptr);
// Pixels decoded from picture files by D3DX since the start, over all threads
// (a picture's size each time its pixels are decoded).
std::uint64_t D3DXPixelsDecoded();
// What the last effect compiled on this thread spent: its deepest nesting of
// statements and expressions, its steps (tokens read, again for each unrolled
// iteration and expanded call, and table entries walked), the shader tokens it
// emitted and the values its parameters declared.
struct EffectCompileWork {
  int deepest = 0;
  std::uint64_t steps = 0;
  std::uint64_t stepBudget = 0;  // a constant and a constant per byte of the text
  std::uint64_t tokensLexed = 0;
  std::uint64_t shaderTokenBudget = 0;  // likewise
  std::uint64_t shaderTokens = 0;
  std::uint64_t parameterValues = 0;
  std::uint64_t tokensHeld = 0;  // the most tokens held at once
};
EffectCompileWork LastEffectCompileWork();
// The vector width (floats) the device's vertex shaders are built for from
// now on: 4, or 8 where the processor has AVX2 (the default there). Returns
// the width in force afterwards, so asking for 8 without AVX2 gives 4.
int UseD3D9VertexShaderVectorWidth(int floats);

// The last frame presented to a window, as 0x00RRGGBB pixels, top-down.
struct Frame {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint64_t serial = 0;  // counts presents; 0 = nothing presented yet
};
Frame LastFrame(HWND hwnd = nullptr);
// Writes the last frame as a PNG file; false when there is none.
bool SaveLastFrame(const char* path, HWND hwnd = nullptr);

// What a headless window was last told by the layer, besides its frames.
struct WindowState {
  std::string titleUtf8;
  int clientWidth = 0;
  int clientHeight = 0;
  bool shown = false;
  bool minimized = false;
  // The title-bar icon (0xAARRGGBB, top-down; empty: none).
  std::vector<std::uint32_t> icon;
  int iconWidth = 0;
  int iconHeight = 0;
  // Where the mouse is kept (ClipCursor), in client coordinates.
  bool mouseConfined = false;
  RECT confine{};
  // Text input through an input method (off once the IME window closed).
  bool textInput = false;
};
// False when the window is not a headless top-level window.
bool WindowStateOf(HWND hwnd, WindowState* out);

// An icon among the program's resources (0xAARRGGBB pixels, top-down), for
// LoadImageA and LoadIconA with the program's module. Names match without
// regard to case; MAKEINTRESOURCEA(n) is "#n".
void AddIconResource(const char* name, int width, int height,
                     const std::vector<std::uint32_t>& argb);

// Message boxes shown headless: recorded, answered with the default button.
struct RecordedMessageBox {
  std::string text;     // CP932 bytes as passed
  std::string caption;  // CP932 bytes as passed
  unsigned type = 0;
};
std::vector<RecordedMessageBox> MessageBoxes();
void ClearMessageBoxes();

// Scripted joypads and mouse (headless), read by DirectInput and the WinMM
// joystick calls. Pads are numbered from 0 in the order attached (16 at
// most; -1 when full). Axes 0-5 are X, Y, Z, rotation X, Y, Z from -32768
// to 32767; the point of view is in hundredths of a degree, -1 centred.
int AttachPad(const char* name, bool rumble = true, bool hasZAndR = false);
void DetachAllPads();  // also clears the scripted mouse
void SetPadAxis(int pad, int axis, int value);
void SetPadButton(int pad, int button, bool down);
void SetPadPov(int pad, int pov);
void MoveMouse(int dx, int dy, int wheel = 0, unsigned buttons = 0);
// What force feedback a pad was told to play.
struct PadEffects {
  bool constantPlaying = false;
  bool sinePlaying = false;
  int starts = 0;
  int stops = 0;
  unsigned long cooperation = 0;  // the DISCL_ flags the pad was last given
};
PadEffects PadEffectsOf(int pad);

// Display-mode changes to width x height fail (DISP_CHANGE_FAILED) from now
// on; 0 x 0 makes every change fail. ClearDisplayRefusals ends that and
// gives the display its desktop mode back.
void RefuseDisplayMode(int width, int height);
// While held, OpenClipboard fails as when another program has the
// clipboard open.
void HoldClipboardElsewhere(bool held);
// GlobalAlloc blocks not yet freed (by GlobalFree or by their owner).
long LiveGlobalBlocks();
// An input method's composition for the window (UTF-8, cursor in
// characters), as SDL's text editing reports it; empty text ends it.
void ComposeText(HWND hwnd, const char* utf8, int cursorChars);
void ClearDisplayRefusals();
// The headless desktop's colour depth in bits per pixel, as GetDeviceCaps
// and the display modes report it (0: the usual 32).
void SetDesktopDepth(int bits);

// Sound (headless): the mixer runs on the virtual clock at 44100 Hz, 16-bit
// stereo. A capture keeps every mixed frame from its start; taking the
// samples first mixes up to the clock's present.
void StartAudioCapture();
std::vector<std::int16_t> TakeCapturedAudio();  // interleaved left, right
void StopAudioCapture();
// MIDI players wait silent for the General MIDI SoundFont, which a thread
// loads once: this waits for that load to end (starting it if nothing has)
// so a song is heard from its first frame. False without a SoundFont.
bool WaitForMidiSoundFont();
// What DirectSound's GetCaps reports (flags DSCAPS_..., secondary rates).
void SetSoundDeviceCaps(DWORD flags, DWORD minRate, DWORD maxRate);
// The usual caps again, and no more refused buffers.
void ResetSoundDevice();
// The next `count` secondary buffers whose flags include all of `withFlags`
// cannot be made, as on a device out of buffers.
void RefuseSoundBuffers(int count, DWORD withFlags = 0);
// Which sounds were started: once the log is started, every Play of a
// secondary buffer is kept with its size and an FNV-1a hash of its sample
// bytes (duplicates share their original's samples, so a sound is known by
// its hash). Taking the log empties it; stopping it ends the logging.
struct SoundStart {
  std::uint32_t bytes = 0;
  std::uint64_t hash = 0;
  bool looping = false;
};
void StartSoundStartLog();
std::vector<SoundStart> TakeSoundStarts();
void StopSoundStartLog();
// The hash a SoundStart gives for these sample bytes.
std::uint64_t SoundSampleHash(const void* bytes, std::size_t count);

}  // namespace platform::testing
