// CPosture: the position and orientation of a 3D object. Three axis
// vectors, a position and a scale; UpdateMatrices builds from them the
// rotation, its inverse, the world matrix and its inverse (row-vector
// convention, translation in the fourth row).
#pragma once

#include "orvi/core/matrix.h"
#include "orvi/core/vector3.h"

class CPosture {
 public:
  CPosture();
  CPosture(const CPosture& other);
  CPosture& operator=(const CPosture& other) { return Assign(other); }

  // Identity matrices, default vectors.
  void Reset();
  CPosture& Assign(const CPosture& other);
  void CopyTo(CPosture* other) const;
  void SetPosition(float x, float y, float z);
  // Turns right and front about the up axis (65536 units a turn); the
  // matrices are not rebuilt.
  void RotateYaw(int angle);
  void UpdateMatrices();

  CMatrix rotation;
  CMatrix inverseRotation;
  CMatrix world;
  CMatrix inverseWorld;
  CVector3 up{0.0f, 1.0f, 0.0f};
  CVector3 right{1.0f, 0.0f, 0.0f};
  CVector3 front{0.0f, 0.0f, 1.0f};
  CVector3 position{0.0f, 0.0f, 0.0f};
  CVector3 scale{1.0f, 1.0f, 1.0f};
};
