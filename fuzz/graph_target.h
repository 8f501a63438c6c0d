// Shared by the graph targets: Tarvo's graphics started once on one path
// (Direct3D or software), then a colour picture and its "_a" alpha picture
// from memory loaded into a graph, reloaded into it, and the graph freed.
//   byte 0: bit 0 flips, bit 1 keeps the picture's alpha, bit 2 the
//   transparent colour flag;
//   bytes 1-4: colour picture size; the colour picture; the rest: alpha.
#pragma once

#include "fuzz/fuzz_target.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "tarvo/core/system_state.h"
#include "tarvo/graphics/graph_handles.h"
#include "tarvo/graphics/graph_loading.h"
#include "tarvo/graphics/graphics_device.h"

namespace fuzz {

inline void StartGraphics(int hardware) {
  platform::testing::UseHeadless();
  CoInitialize(nullptr);
  g_graphics = GraphicsDeviceState{};
  g_system.windowed = 1;
  g_system.mainWindow = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x5151));
  g_system.active = 1;
  g_system.minimized = 0;
  g_system.started = 0;
  g_system.initialising = 0;
  SetHardwareRenderFlag(hardware);
  if (StartGraphicsSystem() != 0) Fail("graphics did not start");
}

inline int RunGraphLoad(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::uint8_t options = in.Byte();
  std::size_t colourSize = 0;
  const std::uint8_t* colour = in.Take(in.U32(), &colourSize);
  const int alphaSize = static_cast<int>(in.Remaining());
  const std::uint8_t* alpha = alphaSize > 0 ? in.Rest() : nullptr;
  const int blocks = TarvoBlocks();
  SetGraphCreateAlphaFlag((options >> 1) & 1);
  SetGraphCreateTransColorFlag((options >> 2) & 1);
  const int flip = options & 1;
  const ObjectHandle graph =
      LoadMemPictureToGraph(colour, static_cast<int>(colourSize), alpha, alphaSize, 0, flip);
  if (graph != -1) {
    // The alpha picture as colour and the colour picture as alpha.
    ReloadMemPictureToGraph(alpha, alphaSize, graph, colour, static_cast<int>(colourSize), 0, flip);
    if (FreeGraphHandle(graph) != 0) Fail("a loaded graph could not be freed");
  }
  SetGraphCreateAlphaFlag(0);
  SetGraphCreateTransColorFlag(0);
  CheckTarvoHeap(blocks);
  return 0;
}

}  // namespace fuzz
