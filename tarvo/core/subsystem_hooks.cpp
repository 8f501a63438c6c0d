// Stand-ins for the subsystems not built yet (see subsystem_hooks.h). Each
// answers as an engine without that subsystem would: nothing started,
// nothing to serve, the default screen settings.
#include "tarvo/core/subsystem_hooks.h"

#include "tarvo/core/system_state.h"

int ShowInactiveWindowPicture(HDC) { return 0; }
int RefreshFrontScreenMask() { return 0; }





