// The Win32-shaped API of the platform layer: everything engine code includes
// in place of the system's own header.
#pragma once

#include "platform/win32_types.h"
#include "platform/win32_kernel.h"
#include "platform/win32_user.h"
#include "platform/win32_gdi.h"
#include "platform/win32_display.h"
