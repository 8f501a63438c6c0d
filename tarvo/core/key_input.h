// Key inputs and the IME: the window procedure turns typed characters and
// editing keys into bytes of a character ring, and the IME messages into a
// composition, a candidate list and committed text. Once a pump pass the
// bytes go into the active key input (handle kind 7) under its editing rules.
#pragma once

#include <cstdint>

#include "platform/win32_types.h"
#include "tarvo/core/handles.h"

inline constexpr int kCharRingSize = 1025;  // holds 1024 bytes at most
inline constexpr int kKeyInputCount = 256;
inline constexpr int kCaretBlinkMs = 500;

struct KeyInputRecord {
  int inUse;
  int checkId;
  int end;
  int cancelled;
  int length;
  int maxLength;
  int selectionStart;  // -1: no selection (either order)
  int selectionEnd;
  int displayStart;
  int cursor;
  char* text;
  int cancelAllowed;
  int singleByteOnly;
  int numericOnly;
};

struct KeyInputState {
  unsigned char ring[kCharRingSize];
  int readIndex;
  int writeIndex;
  // IME.
  int composing;
  int compositionCursor;  // in characters
  char composition[1025];
  char savedComposition[1024];
  int imeUse;
  int imeOpen;
  int resetStep;  // 0 idle, 1-4
  int limitToFreeSpace;       // no setter
  int maxCompositionLength;   // no setter; 0 = none
  void* candidateList;
  int candidateListSize;
  std::uint32_t clauses[1024];
  int clauseCount;
  unsigned char attributes[1024];
  int attributeCount;
  int inOpenStatusStep;
  KeyInputRecord records[kKeyInputCount];
  ObjectHandle active;
  int nextCheckId;
  int blinkStartMs;
  int blinkIntervalMs;
  int caretShown;
};

extern KeyInputState g_keyInput;

int InitKeyInput();
int PutInputByte(unsigned char byte);
int TakeInputChar(unsigned char* out, int consume);
int ProcessActiveKeyInput();
int DeleteKeyInputSelection(KeyInputRecord* record);
int DeleteKeyInput(ObjectHandle handle);
int DeleteAllKeyInputs();
int SetImeUse(int flag);
LRESULT CaptureImeCandidates(UINT message, WPARAM wParam, HWND window, LPARAM lParam);
int CountCharsInBytes(const char* text, int bytes);
void RestartCaretBlink();

// Making a key input and choosing the active one.
ObjectHandle MakeKeyInput(int maxLength, int cancelAllowed, int singleByteOnly, int numericOnly);
int SetActiveKeyInput(ObjectHandle handle);
// The record of a live key input, or null.
KeyInputRecord* FindKeyInput(ObjectHandle handle);
