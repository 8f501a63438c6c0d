// Keyboard state and key messages. The backend reports physical keys as
// virtual-key and scan codes; here they become the key state tables and
// WM_KEYDOWN/WM_KEYUP (WM_SYSKEY* while Alt is held), and TranslateMessage
// turns key presses into WM_CHAR with a US layout.
#include "user/keyboard.h"

#include <cstdint>
#include <cstring>

#include "input/pad_hub.h"
#include "platform/cp932.h"
#include "user/user_state.h"

namespace platform::user {
namespace {

// Two tables, 0x80 down and 0x01 toggled: the state as the hardware has it
// now (GetAsyncKeyState) and the state as of the key messages the program
// has taken from its queue (GetKeyState, GetKeyboardState, TranslateMessage).
BYTE g_async[256];
BYTE g_keys[256];
// Presses of each key as the hardware has them, counted (wrapping): a
// reader that keeps the count of its last look knows that a key was pressed
// since, even when it is up again by now. GetAsyncKeyState's low bit is one
// such reader, the DirectInput keyboards are others.
std::uint32_t g_presses[256];
std::uint32_t g_asyncLook[256];  // the counts GetAsyncKeyState last saw
// Keys whose down message the program took since its last look at them
// (GetKeyboardState, or GetKeyState for the one key). Key messages reach the
// queue only when the program pumps, so after a slow frame a short press can
// be taken whole, down and up, in one pump: the next look still sees it
// down once, as the state between the two messages was.
bool g_takenDownSinceLook[256];

struct VkScan {
  int vk;
  int scan;
  bool extended;
};

constexpr VkScan kScans[] = {
    {VK_ESCAPE, 0x01, false}, {'1', 0x02, false}, {'2', 0x03, false}, {'3', 0x04, false},
    {'4', 0x05, false}, {'5', 0x06, false}, {'6', 0x07, false}, {'7', 0x08, false},
    {'8', 0x09, false}, {'9', 0x0A, false}, {'0', 0x0B, false}, {VK_OEM_MINUS, 0x0C, false},
    {VK_OEM_PLUS, 0x0D, false}, {VK_BACK, 0x0E, false}, {VK_TAB, 0x0F, false},
    {'Q', 0x10, false}, {'W', 0x11, false}, {'E', 0x12, false}, {'R', 0x13, false},
    {'T', 0x14, false}, {'Y', 0x15, false}, {'U', 0x16, false}, {'I', 0x17, false},
    {'O', 0x18, false}, {'P', 0x19, false}, {VK_OEM_4, 0x1A, false}, {VK_OEM_6, 0x1B, false},
    {VK_RETURN, 0x1C, false}, {VK_CONTROL, 0x1D, false}, {VK_LCONTROL, 0x1D, false},
    {'A', 0x1E, false}, {'S', 0x1F, false}, {'D', 0x20, false}, {'F', 0x21, false},
    {'G', 0x22, false}, {'H', 0x23, false}, {'J', 0x24, false}, {'K', 0x25, false},
    {'L', 0x26, false}, {VK_OEM_1, 0x27, false}, {VK_OEM_7, 0x28, false},
    {VK_OEM_3, 0x29, false}, {VK_SHIFT, 0x2A, false}, {VK_LSHIFT, 0x2A, false},
    {VK_OEM_5, 0x2B, false}, {'Z', 0x2C, false}, {'X', 0x2D, false}, {'C', 0x2E, false},
    {'V', 0x2F, false}, {'B', 0x30, false}, {'N', 0x31, false}, {'M', 0x32, false},
    {VK_OEM_COMMA, 0x33, false}, {VK_OEM_PERIOD, 0x34, false}, {VK_OEM_2, 0x35, false},
    {VK_RSHIFT, 0x36, false}, {VK_MULTIPLY, 0x37, false}, {VK_MENU, 0x38, false},
    {VK_LMENU, 0x38, false}, {VK_SPACE, 0x39, false}, {VK_CAPITAL, 0x3A, false},
    {VK_F1, 0x3B, false}, {VK_F2, 0x3C, false}, {VK_F3, 0x3D, false}, {VK_F4, 0x3E, false},
    {VK_F5, 0x3F, false}, {VK_F6, 0x40, false}, {VK_F7, 0x41, false}, {VK_F8, 0x42, false},
    {VK_F9, 0x43, false}, {VK_F10, 0x44, false}, {VK_NUMLOCK, 0x45, true},
    {VK_SCROLL, 0x46, false}, {VK_NUMPAD7, 0x47, false}, {VK_NUMPAD8, 0x48, false},
    {VK_NUMPAD9, 0x49, false}, {VK_SUBTRACT, 0x4A, false}, {VK_NUMPAD4, 0x4B, false},
    {VK_NUMPAD5, 0x4C, false}, {VK_NUMPAD6, 0x4D, false}, {VK_ADD, 0x4E, false},
    {VK_NUMPAD1, 0x4F, false}, {VK_NUMPAD2, 0x50, false}, {VK_NUMPAD3, 0x51, false},
    {VK_NUMPAD0, 0x52, false}, {VK_DECIMAL, 0x53, false}, {VK_OEM_102, 0x56, false},
    {VK_F11, 0x57, false}, {VK_F12, 0x58, false}, {VK_KANA, 0x70, false},
    {VK_CONVERT, 0x79, false}, {VK_NONCONVERT, 0x7B, false}, {VK_RCONTROL, 0x1D, true},
    {VK_DIVIDE, 0x35, true}, {VK_SNAPSHOT, 0x37, true}, {VK_RMENU, 0x38, true},
    {VK_PAUSE, 0x45, false}, {VK_HOME, 0x47, true}, {VK_UP, 0x48, true},
    {VK_PRIOR, 0x49, true}, {VK_LEFT, 0x4B, true}, {VK_RIGHT, 0x4D, true},
    {VK_END, 0x4F, true}, {VK_DOWN, 0x50, true}, {VK_NEXT, 0x51, true},
    {VK_INSERT, 0x52, true}, {VK_DELETE, 0x53, true}, {VK_LWIN, 0x5B, true},
    {VK_RWIN, 0x5C, true}, {VK_APPS, 0x5D, true},
};

bool Down(const BYTE* table, int vk) { return (table[vk & 0xFF] & 0x80) != 0; }
bool Down(int vk) { return Down(g_keys, vk); }

void SetKey(BYTE* table, int vk, bool down) {
  BYTE& k = table[vk & 0xFF];
  if (down) {
    if (!(k & 0x80)) {
      k ^= 0x01;
      if (table == g_async) ++g_presses[vk & 0xFF];
    }
    k |= 0x80;
  } else {
    k &= static_cast<BYTE>(~0x80);
  }
}

// Left and right keys are told apart by their scan codes: the sided key of
// a generic Shift, Ctrl or Alt, else 0.
int SideOf(int vk, int scan, bool extended) {
  if (vk == VK_SHIFT) return scan == 0x36 ? VK_RSHIFT : VK_LSHIFT;
  if (vk == VK_CONTROL) return extended ? VK_RCONTROL : VK_LCONTROL;
  if (vk == VK_MENU) return extended ? VK_RMENU : VK_LMENU;
  return 0;
}

// The generic key is down while either side is. Returns whether the key
// was down before.
bool ApplyKey(BYTE* table, int vk, int scan, bool extended, bool down) {
  const int side = SideOf(vk, scan, extended);
  if (!side) {
    bool was = Down(table, vk);
    SetKey(table, vk, down);
    return was;
  }
  bool was = Down(table, side);
  SetKey(table, side, down);
  int other = side + ((side - VK_LSHIFT) % 2 == 0 ? 1 : -1);
  SetKey(table, vk, down || Down(table, other));
  return was;
}

// The character a key gives with the current modifiers (0 for none).
unsigned CharOf(int vk) {
  bool shift = Down(VK_SHIFT);
  bool ctrl = Down(VK_CONTROL);
  bool caps = (g_keys[VK_CAPITAL] & 0x01) != 0;
  if (vk >= 'A' && vk <= 'Z') {
    if (ctrl) return static_cast<unsigned>(vk - 'A' + 1);
    return static_cast<unsigned>((shift != caps) ? vk : vk - 'A' + 'a');
  }
  if (ctrl) {
    if (vk == VK_RETURN) return 0x0A;
    if (vk == VK_BACK) return 0x7F;
    if (vk == VK_ESCAPE) return 0x1B;
    return 0;
  }
  if (vk >= '0' && vk <= '9') return shift ? static_cast<unsigned char>(")!@#$%^&*("[vk - '0']) : vk;
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return static_cast<unsigned>('0' + vk - VK_NUMPAD0);
  struct Pair {
    int vk;
    char plain, shifted;
  };
  static constexpr Pair kPairs[] = {
      {VK_SPACE, ' ', ' '},     {VK_RETURN, '\r', '\r'},  {VK_BACK, '\b', '\b'},
      {VK_TAB, '\t', '\t'},     {VK_ESCAPE, 0x1B, 0x1B},  {VK_OEM_1, ';', ':'},
      {VK_OEM_PLUS, '=', '+'},  {VK_OEM_COMMA, ',', '<'}, {VK_OEM_MINUS, '-', '_'},
      {VK_OEM_PERIOD, '.', '>'}, {VK_OEM_2, '/', '?'},    {VK_OEM_3, '`', '~'},
      {VK_OEM_4, '[', '{'},     {VK_OEM_5, '\\', '|'},    {VK_OEM_6, ']', '}'},
      {VK_OEM_7, '\'', '"'},    {VK_MULTIPLY, '*', '*'},  {VK_ADD, '+', '+'},
      {VK_SUBTRACT, '-', '-'},  {VK_DECIMAL, '.', '.'},   {VK_DIVIDE, '/', '/'},
  };
  for (const Pair& p : kPairs)
    if (p.vk == vk) return static_cast<unsigned char>(shift ? p.shifted : p.plain);
  return 0;
}

HWND InputTargetLocked(HWND fallback) {
  if (S().focus && FindWindowLocked(S().focus)) return S().focus;
  return fallback;
}

}  // namespace

KeyScan ScanOfVirtualKey(int vk) {
  for (const VkScan& k : kScans)
    if (k.vk == vk) return KeyScan{k.scan, k.extended};
  return KeyScan{};
}

void KeyEvent(HWND target, int vk, int scan, bool extended, bool down, bool) {
  std::lock_guard lock(S().mutex);
  vk &= 0xFF;
  bool altBefore = Down(g_async, VK_MENU);
  bool wasDown = ApplyKey(g_async, vk, scan, extended, down);
  bool alt = down ? Down(g_async, VK_MENU) : altBefore;
  bool sys = (alt && !Down(g_async, VK_CONTROL)) || vk == VK_F10;
  UINT msg = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
  DWORD lp = 1u | (static_cast<DWORD>(scan & 0xFF) << 16) | (extended ? 1u << 24 : 0u) |
             (alt ? 1u << 29 : 0u) | ((down ? wasDown : true) ? 1u << 30 : 0u) |
             (down ? 0u : 1u << 31);
  HWND to = InputTargetLocked(target);
  Window* w = FindWindowLocked(to);
  if (!w) return;
  QueueLocked(w->thread).input.push_back(
      MSG{to, msg, static_cast<WPARAM>(vk), static_cast<LPARAM>(lp),
          static_cast<DWORD>(0), POINT{0, 0}});
  S().changed.notify_all();
}

void CharEvent(HWND target, unsigned ch) {
  std::lock_guard lock(S().mutex);
  HWND to = InputTargetLocked(target);
  Window* w = FindWindowLocked(to);
  if (!w) return;
  QueueLocked(w->thread).input.push_back(
      MSG{to, WM_CHAR, static_cast<WPARAM>(ch & 0xFF), 1, 0, POINT{0, 0}});
  S().changed.notify_all();
}

void TextEvent(HWND target, const std::string& utf8) {
  for (unsigned char c : platform::Utf8ToCp932(utf8)) CharEvent(target, c);
}

void ReadAsyncKeys(AsyncKeys* out) {
  std::lock_guard lock(S().mutex);
  for (int vk = 0; vk < 256; ++vk) {
    out->down[vk] = Down(g_async, vk);
    out->presses[vk] = g_presses[vk];
  }
}

void SyncKeyStateLocked(const MSG& m) {
  if (m.message != WM_KEYDOWN && m.message != WM_KEYUP && m.message != WM_SYSKEYDOWN &&
      m.message != WM_SYSKEYUP)
    return;
  bool down = m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN;
  const int vk = static_cast<int>(m.wParam & 0xFF);
  const int scan = static_cast<int>((m.lParam >> 16) & 0xFF);
  const bool extended = (m.lParam & (1 << 24)) != 0;
  if (down) {
    g_takenDownSinceLook[vk] = true;
    // The sided key too: readers of one side (the keyboard tables of the
    // engines) must see its tap as well.
    if (const int side = SideOf(vk, scan, extended)) g_takenDownSinceLook[side] = true;
  }
  ApplyKey(g_keys, vk, scan, extended, down);
}

}  // namespace platform::user

using namespace platform::user;

BOOL WINAPI TranslateMessage(const MSG* msg) {
  if (!msg) return FALSE;
  UINT m = msg->message;
  if (m != WM_KEYDOWN && m != WM_SYSKEYDOWN) return m == WM_KEYUP || m == WM_SYSKEYUP;
  unsigned ch;
  {
    std::lock_guard lock(S().mutex);
    ch = CharOf(static_cast<int>(msg->wParam & 0xFF));
  }
  if (ch) PostMessageA(msg->hwnd, m == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR, ch, msg->lParam);
  return TRUE;
}

BOOL WINAPI GetKeyboardState(PBYTE keyState) {
  if (!keyState) return FALSE;
  std::lock_guard lock(S().mutex);
  std::memcpy(keyState, g_keys, sizeof g_keys);
  for (int vk = 0; vk < 256; ++vk) {
    if (g_takenDownSinceLook[vk]) keyState[vk] |= 0x80;
    g_takenDownSinceLook[vk] = false;
  }
  return TRUE;
}

BOOL WINAPI SetKeyboardState(PBYTE keyState) {
  if (!keyState) return FALSE;
  std::lock_guard lock(S().mutex);
  std::memcpy(g_keys, keyState, sizeof g_keys);
  return TRUE;
}

// A key that is down reads 0xFF80 (negative, with bit 7 set as well), as
// callers test either bit. Mouse buttons are read from the mouse itself.
SHORT WINAPI GetKeyState(int virtualKey) {
  int vk = virtualKey & 0xFF;
  if (vk == VK_LBUTTON || vk == VK_RBUTTON || vk == VK_MBUTTON) {
    unsigned bit = vk == VK_LBUTTON ? 1u : vk == VK_RBUTTON ? 2u : 4u;
    return static_cast<SHORT>((platform::input::ReadCursor().buttons & bit) ? 0xFF80 : 0);
  }
  std::lock_guard lock(S().mutex);
  BYTE k = g_keys[vk];
  if (g_takenDownSinceLook[vk]) k |= 0x80;
  g_takenDownSinceLook[vk] = false;
  return static_cast<SHORT>(((k & 0x80) ? 0xFF80 : 0) | (k & 0x01));
}

SHORT WINAPI GetAsyncKeyState(int virtualKey) {
  std::lock_guard lock(S().mutex);
  int i = virtualKey & 0xFF;
  SHORT r = static_cast<SHORT>(((g_async[i] & 0x80) ? 0x8000 : 0) | (g_presses[i] != g_asyncLook[i] ? 1 : 0));
  g_asyncLook[i] = g_presses[i];
  return r;
}

UINT WINAPI MapVirtualKeyA(UINT code, UINT mapType) {
  switch (mapType) {
    case MAPVK_VK_TO_VSC:
      return static_cast<UINT>(ScanOfVirtualKey(static_cast<int>(code)).scan);
    case MAPVK_VSC_TO_VK:
      for (const VkScan& k : kScans)
        if (static_cast<UINT>(k.scan) == code && !k.extended) return static_cast<UINT>(k.vk);
      return 0;
    case MAPVK_VK_TO_CHAR: {
      if (code >= 'A' && code <= 'Z') return code;
      if (code >= '0' && code <= '9') return code;
      std::lock_guard lock(S().mutex);
      BYTE saved[256];
      std::memcpy(saved, g_keys, sizeof saved);
      std::memset(g_keys, 0, sizeof g_keys);
      unsigned ch = CharOf(static_cast<int>(code));
      std::memcpy(g_keys, saved, sizeof saved);
      return ch;
    }
    default:
      return 0;
  }
}
