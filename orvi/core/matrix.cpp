// CMatrix. Inverse and product go through the platform's matrix helpers: the
// product is formed in a temporary, and a singular (or not finite) matrix
// has no inverse (the destination is left as it was).
#include "orvi/core/matrix.h"

#include <cstdint>
#include <cstring>

#include "orvi/core/angle_math.h"
#include "orvi/core/vector3.h"
#include "platform/d3dx9.h"

namespace {

// The product and the inverse are the platform's own, so a matrix that is
// singular or not finite has no inverse here either.
static_assert(sizeof(D3DXMATRIX) == 16 * sizeof(float), "a matrix is sixteen floats");

// Works through local copies, so the inputs need no particular alignment and out may be a or b.
void MultiplyRaw(float* out, const float* a, const float* b) {
  D3DXMATRIX ma, mb, t;
  std::memcpy(static_cast<void*>(&ma), a, sizeof ma);
  std::memcpy(static_cast<void*>(&mb), b, sizeof mb);
  D3DXMatrixMultiply(&t, &ma, &mb);
  std::memcpy(out, &t, sizeof t);
}

bool InverseRaw(float* out, const float* in) {
  D3DXMATRIX m, t;
  std::memcpy(static_cast<void*>(&m), in, sizeof m);
  // The determinant is not asked for. On failure out keeps its old contents and false is returned.
  if (!D3DXMatrixInverse(&t, nullptr, &m)) return false;
  std::memcpy(out, &t, sizeof t);
  return true;
}

}  // namespace

// m_ points at the first 16-byte aligned address inside storage_: an address of 0x1004 gives
// 0x1010. Because m_ points into the object itself, every constructor rebinds it rather than
// copying another matrix's pointer.
void CMatrix::Bind() {
  auto address = reinterpret_cast<std::uintptr_t>(storage_);
  m_ = reinterpret_cast<float*>((address + 15) & ~static_cast<std::uintptr_t>(15));
}

CMatrix::CMatrix() { Bind(); }

CMatrix::CMatrix(const float m[16]) {
  Bind();
  std::memcpy(m_, m, 16 * sizeof(float));
}

CMatrix::CMatrix(const CMatrix& other) {
  Bind();
  std::memcpy(m_, other.m_, 16 * sizeof(float));
}

CMatrix& CMatrix::operator=(const CMatrix& other) { return Assign(other); }

// Rebinds before writing, so it is usable on a matrix whose m_ has not been set yet.
void CMatrix::SetIdentity() {
  Bind();
  static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::memcpy(m_, kIdentity, sizeof kIdentity);
}

// memmove, so the source may overlap this matrix's own floats.
void CMatrix::SetFromArray(const float m[16]) { std::memmove(m_, m, 16 * sizeof(float)); }

CMatrix& CMatrix::Assign(const CMatrix& other) {
  if (&other != this) std::memcpy(m_, other.m_, 16 * sizeof(float));
  return *this;
}

bool CMatrix::SetInverse(const CMatrix& other) { return InverseRaw(m_, other.m_); }

// In-place inversion works because InverseRaw copies the input before writing out. A singular
// matrix stays as it was.
bool CMatrix::Invert() { return InverseRaw(m_, m_); }

CMatrix& CMatrix::Multiply(const CMatrix& other, CMatrix& out) const {
  // The product goes into a temporary first, so other or out may be this matrix. out is rebound
  // before the copy.
  float t[16];
  MultiplyRaw(t, m_, other.m_);
  out.Bind();
  std::memcpy(out.m_, t, sizeof t);
  return out;
}

void CMatrix::MultiplyBy(const CMatrix& other) { Multiply(other, *this); }

void CMatrix::SetScaling(float sx, float sy, float sz) {
  std::memset(m_, 0, 16 * sizeof(float));
  m_[0] = sx;
  m_[5] = sy;
  m_[10] = sz;
  m_[15] = 1.0f;
}

// Each angle is halved by an arithmetic shift and its sine and cosine are taken. X, Y, Z and W
// combine them as the vector and scalar parts of a quaternion, which is expanded to a rotation
// matrix with no translation.
void CMatrix::SetRotationAngles(int a, int b, int c) {
  unsigned ha = static_cast<unsigned>(a >> 1);
  unsigned hb = static_cast<unsigned>(b >> 1);
  unsigned hc = static_cast<unsigned>(c >> 1);
  float sa = OrviMath::Sin(ha), ca = OrviMath::Cos(ha);
  float sb = OrviMath::Sin(hb), cb = OrviMath::Cos(hb);
  float sc = OrviMath::Sin(hc), cc = OrviMath::Cos(hc);

  float X = sa * cb * cc - sb * sc * ca;
  float Y = sb * cc * ca + sa * sc * cb;
  float Z = sc * cb * ca - sa * cc * sb;
  float W = sa * sc * sb + ca * cc * cb;

  float* m = m_;
  m[0] = 1.0f - 2.0f * (Z * Z + Y * Y);
  m[1] = 2.0f * (Y * X - Z * W);
  m[2] = 2.0f * (Y * W + Z * X);
  m[3] = 0.0f;
  m[4] = 2.0f * (Y * X + Z * W);
  m[5] = 1.0f - 2.0f * (Z * Z + X * X);
  m[6] = 2.0f * (Z * Y - X * W);
  m[7] = 0.0f;
  m[8] = 2.0f * (Z * X - Y * W);
  m[9] = 2.0f * (Z * Y + X * W);
  m[10] = 1.0f - 2.0f * (Y * Y + X * X);
  m[11] = 0.0f;
  m[12] = 0.0f;
  m[13] = 0.0f;
  m[14] = 0.0f;
  m[15] = 1.0f;
}

// Works on a copy. The translation is read from row 3 and cleared. Each basis axis is passed
// through the rest, and its length gives that axis's scale, stored inverted: a uniform scale of 2
// gives 0.5 for each axis. For the rotation, the scaling matrix premultiplies r, so each row k of
// r is multiplied by inv[k].
void CMatrix::Decompose(CVector3* translation, float inverseScale[3], CMatrix* rotation) const {
  CMatrix r(*this);
  if (translation) translation->Set(r.At(3, 0), r.At(3, 1), r.At(3, 2));
  r.At(3, 0) = 0.0f;
  r.At(3, 1) = 0.0f;
  r.At(3, 2) = 0.0f;
  float inv[3];
  for (int k = 0; k < 3; ++k) {
    CVector3 axis(k == 0 ? 1.0f : 0.0f, k == 1 ? 1.0f : 0.0f, k == 2 ? 1.0f : 0.0f);
    axis.TransformNormal(r);
    inv[k] = 1.0f / axis.Length();
  }
  if (inverseScale) {
    for (int k = 0; k < 3; ++k) inverseScale[k] = inv[k];
  }
  if (rotation) {
    CMatrix scaling;
    scaling.SetScaling(inv[0], inv[1], inv[2]);
    scaling.Multiply(r, *rotation);
  }
}
