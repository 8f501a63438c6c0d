// The emulation of WSAAsyncSelect: sockets registered with a window are
// polled by the message pump, which posts their events as the registered
// message.
#pragma once

namespace platform::net {

// Called by PeekMessageA before it takes a message: posts the events of
// every registered socket that became ready. Costs one atomic load while no
// socket is registered.
//
// Sockets that have no standing watch are polled. One poll of them all
// serves a pump pass: the messages of the pass and the pumps run inside
// their dispatch (`inner`) take what it posted, and look only at the sockets
// that calls or watches touched since, so that a pass costs its sockets and
// its events once each. A new pass polls them all again once the last pass
// ended and the pump calls since the last full poll pay for it, or a few
// milliseconds after it, so that pump loops run back to back (a close that
// pumps, for every one of many handles) spend on polls a bounded part of
// their calls and time, and a pump that never ends its loop still polls.
void PollSocketEvents(bool inner);

// Called by PeekMessageA when it finds no message to take: the pump loop
// that called it ends, and the next PollSocketEvents starts a new pass.
void EndPumpPass();

}  // namespace platform::net
