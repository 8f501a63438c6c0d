/*
 * Does CVector3 arithmetic in place. The setters and Assign overwrite all three components, and
 * Normalize divides each one by Length. The transform pair multiplies by the CMatrix's upper 3×3,
 * read down its columns with row i weighted by component i; the coordinate form then also adds row
 * 3. The to-self forms pass *this as the source. That works because SetTransformNormal reads all
 * three results into locals before Set writes any of them.
 */
#include "orvi/core/vector3.h"

#include <cmath>

#include "orvi/core/matrix.h"

void CVector3::Set(float x_, float y_, float z_) {
  x = x_;
  y = y_;
  z = z_;
}

CVector3& CVector3::Assign(const CVector3& v) {
  x = v.x;
  y = v.y;
  z = v.z;
  return *this;
}

float CVector3::Length() const { return std::sqrt(x * x + y * y + z * z); }

float CVector3::Dot(const CVector3& v) const { return x * v.x + y * v.y + z * v.z; }

// Divides by the length as it stands, so a unit vector comes out unchanged and (3,0,4) becomes
// (0.6,0,0.8).
void CVector3::Normalize() {
  float length = Length();
  x /= length;
  y /= length;
  z /= length;
}

void CVector3::SetNormalized(const CVector3& v) {
  Assign(v);
  Normalize();
}

// The results go into locals first, so a or b may be this vector itself; (1,0,0)×(0,1,0) gives
// (0,0,1).
void CVector3::SetCross(const CVector3& a, const CVector3& b) {
  float cx = a.y * b.z - a.z * b.y;
  float cy = a.z * b.x - a.x * b.z;
  float cz = a.x * b.y - a.y * b.x;
  Set(cx, cy, cz);
}

void CVector3::SetTransformNormal(const CVector3& v, const CMatrix& m) {
  float nx = v.x * m.At(0, 0) + v.y * m.At(1, 0) + v.z * m.At(2, 0);
  float ny = v.x * m.At(0, 1) + v.y * m.At(1, 1) + v.z * m.At(2, 1);
  float nz = v.x * m.At(0, 2) + v.y * m.At(1, 2) + v.z * m.At(2, 2);
  Set(nx, ny, nz);
}

void CVector3::TransformNormal(const CMatrix& m) { SetTransformNormal(*this, m); }

void CVector3::SetTransformCoord(const CVector3& v, const CMatrix& m) {
  SetTransformNormal(v, m);
  x += m.At(3, 0);
  y += m.At(3, 1);
  z += m.At(3, 2);
}

void CVector3::TransformCoord(const CMatrix& m) { SetTransformCoord(*this, m); }

void CVector3::Scale(float sx, float sy, float sz) {
  x *= sx;
  y *= sy;
  z *= sz;
}

CVector3& CVector3::Add(const CVector3& v) {
  x += v.x;
  y += v.y;
  z += v.z;
  return *this;
}

// Writes only into out and leaves this vector unchanged, so out may also be an argument.
CVector3& CVector3::Subtract(const CVector3& v, CVector3& out) const {
  out.Set(x - v.x, y - v.y, z - v.z);
  return out;
}
