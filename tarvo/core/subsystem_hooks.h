// The calls that start-up, shut-down, the pump and the main window make into
// the engine's later subsystems (graphics, screen modes, fonts, models,
// sound, movies, input, key input, network, menus). Each does nothing here
// until its subsystem is built; that subsystem then removes its entry from
// subsystem_hooks.cpp and defines the function itself, so the order in which
// the core calls them never has to be rewired.
#pragma once

#include <cstdint>

#include "platform/win32_types.h"
#include "tarvo/core/input.h"
// The graphics subsystem's own calls that the core makes.
#include "tarvo/graphics/draw_settings.h"
#include "tarvo/graphics/draw_target.h"
#include "tarvo/graphics/graph_handles.h"
#include "tarvo/graphics/graph_loading.h"
#include "tarvo/graphics/graphics_device.h"
#include "tarvo/graphics/screen_mode.h"

// Graphics device, graphs, drawing.
int RepaintScreen();
int EnableVSyncWait(int on);
int SetDrawClipRect(int left, int top, int right, int bottom);
int ReapplyDrawClipRect();
int ShowInactiveWindowPicture(HDC dc);
int StartModelSystem();
int EndModelSystem();
int RefreshFrontScreenMask();

// Fonts and text, for the on-screen log.
int CreateFontToHandle(const char* face, int size, int thickness, int fontType, int charSet,
                       int edgeSize, int italic, int handle, int checkId);
int AttachFontDeleteNotice(int font, int* deletedFlag);
int DestroyFontHandle(int font);
int DrawTextWithHandle(int x, int y, const char* text, unsigned color, int font,
                       unsigned edgeColor, int vertical);

// Sound, music and movies.
int StartSoundSystem();
int EndSoundSystem();
int EndBackgroundMusic();
int ServiceStreamSounds();
int ServiceSoftSoundPlayers();
int PollMidiPlayback();
LRESULT OnMidiMciNotify(WPARAM wParam, LPARAM lParam);
int BuildYuvToRgbTables();
int PaintAllWindowMovies();
int ResumeMoviesAfterActivation();
int HaltAllMovies();

// DirectInput, key input and the IME.
int UpdateKeyboardState();
void BeginKeyFrame();
void EndKeyFrameStart();
int ServicePadEffects();
int RefreshInputAcquire();
int RefreshPadEffects();
void SetWindowNoticeFlag1();
void ClearWindowNoticeFlag1();
void SetWindowNoticeFlag2();
void ClearWindowNoticeFlag2();
int InitKeyInput();
int ProcessActiveKeyInput();
int DeleteAllKeyInputs();
int IsKeyInputBufferFull();
int PutInputByte(unsigned char byte);
LRESULT CaptureImeCandidates(UINT message, WPARAM wParam, HWND hwnd, LPARAM lParam);
int IsImeUseOn();
// Starts the IME reset when the IME is used and was open.
void StartImeResetIfOpen();

// Network.
int EndNetwork();
int PumpNetMessages(int flag);
LRESULT DispatchSocketEvent(LPARAM lParam, WPARAM wParam);

// Menus, cursor and dropped files.
int UpdateFullScreenMenu();
int SetCursorVisible(int visible);
int ClearDroppedFiles();
