// Immediate textured quads.
#include "orvi/graphics/simple.h"

#include <cstring>

#include "orvi/core/angle_math.h"
#include "orvi/core/app.h"
#include "orvi/core/log.h"
#include "orvi/core/pending_services.h"
#include "orvi/graphics/kinds.h"
#include "orvi/graphics/orvi3d.h"
#include "platform/cp932.h"

namespace {

// Holds one buffer shared by every OrviSimple call. MakeBuffer stores into it only when creation
// succeeds, so a failure leaves it null.
IDirect3DVertexBuffer9*& Buffer() {
  static IDirect3DVertexBuffer9* buffer = nullptr;
  return buffer;
}

HRESULT MakeBuffer() {
  IDirect3DDevice9* device = Orvi3D::GetDevice();
  if (!device) return D3DERR_INVALIDCALL;
  IDirect3DVertexBuffer9* vb = nullptr;
  // The buffer is dynamic and lives in the default pool, so it must be released before a device
  // reset and made again afterwards. ReleaseVertexBuffer and OnResetDevice do these two steps.
  HRESULT hr = device->CreateVertexBuffer(OrviSimple::kBufferBytes, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                          OrviSimple::kFvf, D3DPOOL_DEFAULT, &vb, nullptr);
  if (SUCCEEDED(hr)) Buffer() = vb;
  return hr;
}

}  // namespace

IDirect3DVertexBuffer9* OrviSimple::GetVertexBuffer() { return Buffer(); }

bool OrviSimple::Initialize() {
  // A refused pending step fails initialisation. A buffer that already exists makes a repeated
  // call succeed without creating another.
  if (!orvi::pending::Step("OrviSimple::Initialize")) return false;
  if (Buffer()) return true;
  HRESULT hr = MakeBuffer();
  if (FAILED(hr)) {
    OrviLog::PrintTitle("%s", SJIS("OrviSimpleクラスの初期化"));
    OrviLog::PrintLineBreak();
    OrviLog::PrintRed(SJIS("頂点バッファの生成に失敗 [ %s ]"), Orvi3D::GetErrorText(hr));
    OrviLog::PrintLineBreak();
    return false;
  }
  return true;
}

void OrviSimple::ReleaseVertexBuffer() {
  if (!orvi::pending::Step("OrviSimple::ReleaseVertexBuffer")) return;
  if (Buffer()) {
    Buffer()->Release();
    Buffer() = nullptr;
  }
}

void OrviSimple::OnResetDevice() {
  // Recreates the buffer only if it was released. A failure is logged, and later draws then return
  // early on the null buffer.
  if (Buffer()) return;
  HRESULT hr = MakeBuffer();
  if (FAILED(hr)) {
    OrviLog::PrintRed(SJIS("頂点バッファの生成に失敗 [ %s ]"), Orvi3D::GetErrorText(hr));
    OrviLog::PrintLineBreak();
  }
}

void OrviSimple::DrawTexture(CTexture* texture, const RectF* destination, const RectF* source,
                             std::uint32_t color) {
  CTexture* textures[1] = {texture};
  DrawQuad(destination, 0, source, color, textures, 1, 0, 0);
}

void OrviSimple::DrawQuad(const RectF* destination, std::int32_t angle, const RectF* sources, std::uint32_t color,
                          CTexture** textures, std::uint32_t textureCount, std::int32_t offsetX,
                          std::int32_t offsetY) {
  // More than four textures cannot fit the four coordinate pairs of a vertex. With no textures,
  // sources and textures may be null.
  if (!destination || textureCount > 4) return;
  if (textureCount > 0 && (!sources || !textures)) return;
  float hw = destination->w * 0.5f, hh = destination->h * 0.5f;
  float ox = static_cast<float>(offsetX), oy = static_cast<float>(offsetY);
  // Corners are taken relative to the pivot, the quad's centre plus the offset, then turned and
  // moved back. For dest (100, 50, 40, 20) with no offset or angle, corner 0 is (-20, -10) and
  // lands at (100, 50).
  const float corners[4][2] = {{-hw - ox, -hh - oy}, {hw - ox, -hh - oy}, {hw - ox, hh - oy}, {-hw - ox, hh - oy}};
  Vertex2D v[4];
  std::memset(v, 0, sizeof v);
  for (int i = 0; i < 4; ++i) {
    float p[2] = {corners[i][0], corners[i][1]};
    OrviMath::Rotate2D(p, static_cast<unsigned>(angle));
    v[i].x = p[0] + destination->x + hw + ox;
    v[i].y = p[1] + destination->y + hh + oy;
    v[i].z = 0.0f;
    v[i].rhw = 1.0f;
    v[i].color = color;
  }
  float t = OrviTexture::GetTexelOffset();
  for (std::uint32_t i = 0; i < textureCount; ++i) {
    const RectF& s = sources[i];
    v[0].uv[i][0] = s.x + t;
    v[0].uv[i][1] = s.y + t;
    v[1].uv[i][0] = s.x + s.w - t;
    v[1].uv[i][1] = s.y + t;
    v[2].uv[i][0] = s.x + s.w - t;
    v[2].uv[i][1] = s.y + s.h - t;
    v[3].uv[i][0] = s.x + t;
    v[3].uv[i][1] = s.y + s.h - t;
  }
  DrawVertices(v, 4, textures, textureCount);
}

void OrviSimple::DrawVertices(Vertex2D* vertices, std::uint32_t count, CTexture** textures,
                              std::uint32_t textureCount) {
  IDirect3DVertexBuffer9* vb = Buffer();
  if (!vb || !vertices || count < 3 || count > kVertexCount || textureCount > 4) return;
  if (textureCount > 0 && !textures) return;
  void* p = nullptr;
  // Discard locking replaces the whole buffer each call, so every draw overwrites the previous
  // vertices. The count limit keeps the copy within kBufferBytes.
  if (FAILED(vb->Lock(0, kBufferBytes, &p, D3DLOCK_DISCARD)) || !p) return;
  for (std::uint32_t k = 0; k < count; ++k) {
    Vertex2D& v = vertices[k];
    for (std::uint32_t i = 0; i < textureCount; ++i) {
      v.uv[i][0] = OrviTexture::PixelToTexelU(textures[i], v.uv[i][0]);
      v.uv[i][1] = OrviTexture::PixelToTexelV(textures[i], v.uv[i][1]);
    }
    // After the virtual-to-screen mapping, positions are shifted by half a pixel so that texels
    // line up with pixels.
    v.x = OrviApp::VirtualToScreenX(v.x) - 0.5f;
    v.y = OrviApp::VirtualToScreenY(v.y) - 0.5f;
    std::memcpy(static_cast<unsigned char*>(p) + k * sizeof(Vertex2D), &v, sizeof(Vertex2D));
  }
  vb->Unlock();
  DrawFan(count, textures, textureCount);
}

void OrviSimple::DrawFan(std::uint32_t count, CTexture** textures, std::uint32_t textureCount) {
  IDirect3DDevice9* device = Orvi3D::GetDevice();
  IDirect3DVertexBuffer9* vb = Buffer();
  if (!device || !vb || count < 3 || count > kVertexCount) return;
  // All four stages are set, and stages beyond textureCount are cleared so an earlier draw's
  // textures do not linger.
  for (std::uint32_t stage = 0; stage < 4; ++stage)
    Orvi3D::SetTextureStage(stage, (textures && stage < textureCount) ? textures[stage] : nullptr);
  Orvi3D::SetRenderStateCached(D3DRS_ZENABLE, FALSE);
  // Culling is off, so the fan shows whichever way its vertices wind.
  Orvi3D::SetRenderStateCached(D3DRS_CULLMODE, D3DCULL_NONE);
  Orvi3D::UpdateVertexProcessing(0, 0);
  device->SetStreamSource(0, vb, 0, sizeof(Vertex2D));
  device->SetFVF(kFvf);
  // DrawFan draws whatever the buffer holds, so DrawVertices must fill it first. A fan of count
  // vertices has count - 2 triangles: a quad gives 2.
  device->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, count - 2);
  OrviApp::AddPolygons(static_cast<int>(count - 2));
}
