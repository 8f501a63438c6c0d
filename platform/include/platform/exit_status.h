// The status a program ends with.
#pragma once

namespace platform {

// `status`, or a failure (1) where it says success but the program lost the
// connection to its display on the way: the player's session did not end
// the program, its display did.
int ProgramExitStatus(int status);

}  // namespace platform
