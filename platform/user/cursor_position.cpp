// Where the cursor is: the mouse's position on the screen.
#include "input/pad_hub.h"
#include "platform/win32_user.h"

BOOL WINAPI GetCursorPos(LPPOINT point) {
  if (!point) return FALSE;
  platform::input::CursorSnapshot c = platform::input::ReadCursor();
  point->x = c.x;
  point->y = c.y;
  return TRUE;
}
