// The emulation of WSAAsyncSelect: sockets registered with a window are
// polled by the message pump, which posts their events as the registered
// message.
#pragma once

namespace platform::net {

// Called by PeekMessageA before it takes a message: posts the events of
// every registered socket that became ready. Costs one atomic load while no
// socket is registered.
void PollSocketEvents();

// Called by PeekMessageA when it finds no message to take: the pump loop
// that called it ends, and the next PollSocketEvents starts a new pass.
void EndPumpPass();

}  // namespace platform::net
