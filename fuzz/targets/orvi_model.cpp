// X model files through Orvi's own model loader (OrviModelEx, as the game
// loads them): the reader, the mesh loader, the walk of frames, meshes,
// materials and animation sets with their references, all on one load's
// budget; a model that loads is animated, posed and released.
#include "fuzz/fuzz_target.h"
#include "orvi/core/animation.h"
#include "orvi/core/app.h"
#include "orvi/core/app_state.h"
#include "orvi/core/file_system.h"
#include "orvi/graphics/model.h"
#include "orvi/graphics/orvi3d.h"
#include "orvi/graphics/kinds.h"
#include "platform/testing.h"
#include "platform/win32.h"

namespace {

bool Start() {
  platform::testing::UseHeadless();
  OrviApp::ResetState();
  OrviApp::SetScreenSize(64, 64, true);
  OrviFileSystem::Initialize();
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "OrviModelFuzz";
  RegisterClassA(&wc);
  HWND window = CreateWindowExA(0, wc.lpszClassName, "fuzz", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
  OrviApp::State().mainWindow = window;
  Orvi3D::Initialize();
  Orvi3D::CreateDevice(window, true);
  OrviTexture::Initialize();
  OrviAnimation::Initialize();
  return OrviModelEx::Initialize();
}

}  // namespace

FUZZ_TARGET(orvi_model) {
  static const bool ready = Start();
  if (!ready) fuzz::Fail("Orvi's model store did not start");
  if (size > 0xFFFFFFFFu) return 0;
  CModelObject* model =
      OrviModelEx::CreateFromMemory(data, static_cast<std::uint32_t>(size), 2, 0, 0, 0);
  if (model == nullptr) return 0;
  if (LibModel::CFrame* root = model->GetRootFrame()) root->SetBlend(0, 1, 0.5f);
  model->Animate(1, 2, 1);
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  model->UpdateMatrices(identity);
  model->Release();
  return 0;
}
