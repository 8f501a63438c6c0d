// CPosture.
#include "orvi/core/posture.h"

#include "orvi/core/angle_math.h"

// Reset runs before anything else, so a new posture starts with identity matrices and the default
// axes, unit scale and origin position.
CPosture::CPosture() { Reset(); }

CPosture::CPosture(const CPosture& other) {
  // Reset first, then every matrix and vector is overwritten from other, so the copy matches other
  // field for field.
  Reset();
  rotation.Assign(other.rotation);
  inverseRotation.Assign(other.inverseRotation);
  world.Assign(other.world);
  inverseWorld.Assign(other.inverseWorld);
  up = other.up;
  right = other.right;
  front = other.front;
  position = other.position;
  scale = other.scale;
}

void CPosture::Reset() {
  rotation.SetIdentity();
  inverseRotation.SetIdentity();
  world.SetIdentity();
  inverseWorld.SetIdentity();
  up.Set(0.0f, 1.0f, 0.0f);
  right.Set(1.0f, 0.0f, 0.0f);
  front.Set(0.0f, 0.0f, 1.0f);
  position.Set(0.0f, 0.0f, 0.0f);
  scale.Set(1.0f, 1.0f, 1.0f);
}

CPosture& CPosture::Assign(const CPosture& other) {
  // Self-assignment returns at once, because the Reset below would otherwise wipe the very fields
  // about to be copied.
  if (&other == this) return *this;
  Reset();
  rotation.Assign(other.rotation);
  inverseRotation.Assign(other.inverseRotation);
  world.Assign(other.world);
  inverseWorld.Assign(other.inverseWorld);
  up = other.up;
  right = other.right;
  front = other.front;
  position = other.position;
  scale = other.scale;
  return *this;
}

void CPosture::CopyTo(CPosture* other) const {
  if (other) other->Assign(*this);
}

void CPosture::SetPosition(float x, float y, float z) { position.Set(x, y, z); }

void CPosture::RotateYaw(int angle) {
  // With 65536 units a turn, 16384 is a quarter turn: c is about 0 and s about 1, so right (1,0,0)
  // becomes (0,0,-1) and front (0,0,1) becomes (1,0,0).
  float c = OrviMath::Cos(static_cast<unsigned>(angle));
  float s = OrviMath::Sin(static_cast<unsigned>(angle));
  // Both old axes are copied first, because the new front is built from the old right after right
  // has been overwritten.
  CVector3 r = right, f = front;
  right.Set(c * r.x - s * f.x, c * r.y - s * f.y, c * r.z - s * f.z);
  front.Set(s * r.x + c * f.x, s * r.y + c * f.y, s * r.z + c * f.z);
}

// Call after changing the axes, position or scale; until then the four matrices keep their
// previous values.
void CPosture::UpdateMatrices() {
  const CVector3* rows[3] = {&right, &up, &front};
  rotation.SetIdentity();
  inverseRotation.SetIdentity();
  for (int r = 0; r < 3; ++r) {
    const float v[3] = {rows[r]->x, rows[r]->y, rows[r]->z};
    for (int c = 0; c < 3; ++c) {
      rotation.At(r, c) = v[c];
      // The same axis is written as a column here, so inverseRotation is the transpose of
      // rotation, which is its inverse only while the three axes stay orthonormal.
      inverseRotation.At(c, r) = v[c];
    }
    rotation.At(r, 3) = 0.0f;
  }
  // The frame is the rotation with the position in the fourth row, matching the row-vector
  // convention.
  CMatrix frame(rotation);
  frame.At(3, 0) = position.x;
  frame.At(3, 1) = position.y;
  frame.At(3, 2) = position.z;
  frame.At(3, 3) = 1.0f;
  CMatrix scaling;
  scaling.SetIdentity();
  scaling.SetScaling(scale.x, scale.y, scale.z);
  scaling.Multiply(frame, world);
  inverseWorld.Assign(inverseRotation);
  // Each translation term is minus the position along one axis; with position (0,0,5) and front
  // (0,0,1) the z term is -5, taking that point back to the origin.
  inverseWorld.At(3, 0) = -position.Dot(right);
  inverseWorld.At(3, 1) = -position.Dot(up);
  inverseWorld.At(3, 2) = -position.Dot(front);
  inverseWorld.At(3, 3) = 1.0f;
}
