// CMatrix: a 4×4 float matrix (row-major m[row][column], row-vector
// convention, translation in row 3) kept 16-byte aligned inside its own
// storage. All access goes through the aligned pointer, which every
// constructor and every initialising operation sets first, so a CMatrix may
// also live in raw records set up with SetIdentity. Copies copy the floats,
// never the pointer.
#pragma once

class CVector3;

class CMatrix {
 public:
  CMatrix();  // contents undefined
  explicit CMatrix(const float m[16]);
  CMatrix(const CMatrix& other);
  CMatrix& operator=(const CMatrix& other);
  ~CMatrix() = default;

  float* Data() { return m_; }
  const float* Data() const { return m_; }
  float& At(int row, int column) { return m_[row * 4 + column]; }
  float At(int row, int column) const { return m_[row * 4 + column]; }

  void SetIdentity();
  void SetFromArray(const float m[16]);
  CMatrix& Assign(const CMatrix& other);
  // this := inverse of other. A singular matrix leaves this unchanged and
  // returns false.
  bool SetInverse(const CMatrix& other);
  bool Invert();
  // out := this × other (out may be raw storage, or this or other).
  CMatrix& Multiply(const CMatrix& other, CMatrix& out) const;
  void MultiplyBy(const CMatrix& other);
  void SetScaling(float sx, float sy, float sz);
  // Rotation from three angles (65536 units) through a quaternion of their
  // half-angle sines and cosines: a alone turns about x, b about y, c about z.
  void SetRotationAngles(int a, int b, int c);
  // translation := row 3; inverseScale := reciprocals of the row lengths;
  // rotation := this without translation, rows scaled to unit length.
  void Decompose(CVector3* translation, float inverseScale[3], CMatrix* rotation) const;

 private:
  void Bind();

  alignas(4) unsigned char storage_[80];
  float* m_;
};
