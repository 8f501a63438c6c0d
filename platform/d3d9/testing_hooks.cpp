// The test driver's handles on the Direct3D 9 device.
#include "d3d9/device.h"
#include "platform/testing.h"

namespace platform::d3d9 {
// Defined elsewhere in this namespace; declared here so the testing wrappers below can forward to
// them.
void SetDeviceLossHeld(bool held);
void SetFastPathsEnabled(bool enabled);
void SetGenericByChunks(bool enabled);
void SetGenericChunksWide(bool enabled);
void SetAvx2Enabled(bool enabled);
}  // namespace platform::d3d9

namespace platform::testing {

// Calls Lose on every device that ForEachDevice visits.
void LoseD3D9Devices() {
  d3d9::ForEachDevice([](d3d9::Device* d) { d->Lose(); });
}

// Each wrapper below forwards its flag unchanged to the matching d3d9 setter.
void HoldD3D9DeviceLoss(bool held) { d3d9::SetDeviceLossHeld(held); }

void SetD3D9FastPaths(bool enabled) { d3d9::SetFastPathsEnabled(enabled); }

void SetD3D9GenericByChunks(bool enabled) { d3d9::SetGenericByChunks(enabled); }

void SetD3D9GenericChunksWide(bool enabled) { d3d9::SetGenericChunksWide(enabled); }

void SetD3D9Avx2(bool enabled) { d3d9::SetAvx2Enabled(enabled); }

}  // namespace platform::testing
