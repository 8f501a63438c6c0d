// CVector3: three floats, row-vector convention (v × M, translation in the
// matrix's fourth row).
#pragma once

class CMatrix;

class CVector3 {
 public:
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;

  CVector3() = default;
  CVector3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

  void Set(float x_, float y_, float z_);
  CVector3& Assign(const CVector3& v);
  float Length() const;
  float Dot(const CVector3& v) const;
  // A zero vector gives non-finite components.
  void Normalize();
  void SetNormalized(const CVector3& v);
  void SetCross(const CVector3& a, const CVector3& b);
  void SetTransformNormal(const CVector3& v, const CMatrix& m);
  void TransformNormal(const CMatrix& m);
  // Adds the fourth row; never divides by w.
  void SetTransformCoord(const CVector3& v, const CMatrix& m);
  void TransformCoord(const CMatrix& m);
  void Scale(float sx, float sy, float sz);
  CVector3& Add(const CVector3& v);
  CVector3& Subtract(const CVector3& v, CVector3& out) const;
};
