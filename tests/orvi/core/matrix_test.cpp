/*
 * Checks CMatrix and CVector3 as row vectors multiplied by matrices. Translation sits in row 3,
 * At(3, 0) to At(3, 2); SetTransformCoord adds it without dividing by w, and SetTransformNormal
 * leaves it out. Rotation angles count 16384 as a quarter turn and 32768 as a half turn. The tests
 * cover rotation about each axis, and Decompose into translation, inverse scales and an unscaled
 * rotation. They also cover Multiply and the inverse calls, which leave the destination alone when
 * they fail, and matrices cast onto raw bytes whose Data() is still 16-byte aligned.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "orvi/core/matrix.h"
#include "orvi/core/vector3.h"

namespace {

void ExpectNear(const CMatrix& a, const float* b, float tolerance = 1e-5f) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.Data()[i], b[i], tolerance) << "element " << i;
}

// Uses the normal transform, so only the rotation part of the matrix moves the vector.
CVector3 Transform(const CVector3& v, const CMatrix& m) {
  CVector3 out;
  out.SetTransformNormal(v, m);
  return out;
}

TEST(CMatrixTest, RotationAnglesTurnAboutEachAxis) {
  struct Case {
    int a, b, c;
    CVector3 in, out;
  } cases[] = {
      {0, 0, 16384, {1, 0, 0}, {0, -1, 0}},
      {0, 0, 16384, {0, 1, 0}, {1, 0, 0}},
      {16384, 0, 0, {0, 1, 0}, {0, 0, -1}},
      {0, 16384, 0, {0, 0, 1}, {-1, 0, 0}},
      {0, 0, 32768, {1, 0, 0}, {-1, 0, 0}},
      {0, 0, 0, {1, 2, 3}, {1, 2, 3}},
  };
  // Angle c turns about z, sending x to -y and y to x. Angle a turns about x, sending y to -z.
  // Angle b turns about y, sending z to -x. At(3, 3) stays 1 for every angle.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.a << " " << c.b << " " << c.c);
    CMatrix m;
    m.SetRotationAngles(c.a, c.b, c.c);
    CVector3 v = Transform(c.in, m);
    EXPECT_NEAR(v.x, c.out.x, 1e-6f);
    EXPECT_NEAR(v.y, c.out.y, 1e-6f);
    EXPECT_NEAR(v.z, c.out.z, 1e-6f);
    EXPECT_EQ(m.At(3, 3), 1.0f);
  }
}

TEST(CMatrixTest, DecomposeGivesInverseScales) {
  CMatrix m;
  m.SetScaling(2, 4, 8);
  CVector3 t(9, 9, 9);
  float inv[3];
  CMatrix rotation;
  // Scales 2, 4 and 8 have exact reciprocals, so plain equality holds, and the 9s in t are
  // overwritten with the zero translation.
  m.Decompose(&t, inv, &rotation);
  EXPECT_EQ(inv[0], 0.5f);
  EXPECT_EQ(inv[1], 0.25f);
  EXPECT_EQ(inv[2], 0.125f);
  EXPECT_EQ(t.x, 0.0f);
  EXPECT_EQ(t.y, 0.0f);
  EXPECT_EQ(t.z, 0.0f);
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  ExpectNear(rotation, identity, 0.0f);

  // A scaled rotation with a translation: the rotation comes back unscaled.
  CMatrix r;
  // 8192 is half of the quarter turn, an eighth of a turn about z.
  r.SetRotationAngles(0, 0, 8192);
  CMatrix s;
  s.SetScaling(3, 3, 3);
  CMatrix composed;
  s.Multiply(r, composed);
  composed.At(3, 0) = 5;
  composed.At(3, 1) = 6;
  composed.At(3, 2) = 7;
  // Decompose returns row 3 as the translation, 1/3 as the inverse scale, and a rotation equal to
  // r within the default 1e-5.
  composed.Decompose(&t, inv, &rotation);
  EXPECT_EQ(t.x, 5.0f);
  EXPECT_EQ(t.z, 7.0f);
  EXPECT_NEAR(inv[0], 1.0f / 3.0f, 1e-6f);
  ExpectNear(rotation, r.Data());
}

TEST(CMatrixTest, MultiplyAndInvert) {
  const float general[16] = {2, 1, 0, 0, -1, 3, 1, 0, 0.5f, 0, 4, 0, 7, -2, 3, 1};
  CMatrix m(general);
  CMatrix identity;
  identity.SetIdentity();
  CMatrix product;
  // Identity times a general matrix must give that matrix back bit for bit.
  identity.Multiply(m, product);
  ExpectNear(product, general, 0.0f);

  CMatrix translation;
  translation.SetIdentity();
  translation.At(3, 0) = 1;
  translation.At(3, 1) = 2;
  translation.At(3, 2) = 3;
  // Inverting a pure translation negates row 3, so (1, 2, 3) becomes (-1, -2, -3).
  EXPECT_TRUE(translation.Invert());
  const float back[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, -2, -3, 1};
  ExpectNear(translation, back, 0.0f);

  CMatrix inverse;
  EXPECT_TRUE(inverse.SetInverse(m));
  // The inverse of m, multiplied by m, gives identity within 1e-5.
  inverse.MultiplyBy(m);
  ExpectNear(inverse, identity.Data());

  // A singular matrix has no inverse: the destination keeps its floats.
  CMatrix singular;
  singular.SetScaling(1, 0, 1);
  CMatrix kept(general);
  // A zero y scale makes the matrix singular, so SetInverse answers false and leaves every float
  // of kept as it was.
  EXPECT_FALSE(kept.SetInverse(singular));
  ExpectNear(kept, general, 0.0f);
  // Nor has a matrix that is not finite.
  const float nan = std::nanf("");
  for (float bad : {nan, HUGE_VALF}) {
    CMatrix notFinite(general);
    notFinite.At(1, 2) = bad;
    EXPECT_FALSE(kept.SetInverse(notFinite)) << bad;
    ExpectNear(kept, general, 0.0f);
    EXPECT_FALSE(notFinite.Invert()) << bad;
  }
}

TEST(CMatrixTest, TransformCoordAddsTheLastRowWithoutDividing) {
  float values[16] = {1, 0, 0, 5, 0, 1, 0, 5, 0, 0, 1, 5, 10, 20, 30, 9};
  CMatrix m(values);
  CVector3 v;
  // Row 3 adds 10, 20 and 30 to (1, 2, 3), giving 11, 22 and 33. Dividing by w, here 5 + 10 + 15 +
  // 9 = 39, would change them.
  v.SetTransformCoord(CVector3(1, 2, 3), m);
  EXPECT_EQ(v.x, 11.0f);
  EXPECT_EQ(v.y, 22.0f);
  EXPECT_EQ(v.z, 33.0f);
  // TransformNormal applies only the upper 3 by 3, which is identity here, so x stays 11.
  v.TransformNormal(m);
  EXPECT_EQ(v.x, 11.0f);
}

TEST(CMatrixTest, LivesInRawStorageAtAnyAlignment) {
  alignas(16) unsigned char raw[2 * sizeof(CMatrix) + 16];
  std::memset(raw, 0xCD, sizeof raw);
  // Two matrices inside one raw record, one 16-byte aligned and one not.
  auto* a = reinterpret_cast<CMatrix*>(raw + 8);
  auto* b = reinterpret_cast<CMatrix*>(raw + 96);
  static_assert(8 + sizeof(CMatrix) <= 96 && 96 + sizeof(CMatrix) <= sizeof raw);
  a->SetIdentity();
  b->SetIdentity();
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a->Data()) % 16, 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b->Data()) % 16, 0u);
  a->At(3, 0) = 4;
  b->Assign(*a);
  EXPECT_EQ(b->At(3, 0), 4.0f);
  EXPECT_NE(a->Data(), b->Data());

  CMatrix c(*b);  // copies the floats, keeps its own pointer
  EXPECT_EQ(c.At(3, 0), 4.0f);
  EXPECT_NE(c.Data(), b->Data());
  // rawOut is b's storage, so the product overwrites b; the two translations of 4 in row 3 add up
  // to 8.
  auto* rawOut = reinterpret_cast<CMatrix*>(raw + 96);
  c.Multiply(*a, *rawOut);
  EXPECT_EQ(rawOut->At(3, 0), 8.0f);
}

// (3, 4, 0) has length 5, and its dot with (1, 2, 3) is 3 + 8 + 0 = 11. Normalised, it is (0.6,
// 0.8, 0), and x crossed with y gives z. Add returns the vector so that Scale chains: (2, 3, -1)
// plus 1 gives (3, 4, 0), and scaling by (2, 3, 4) gives (6, 12, 0).
TEST(CVector3Test, BasicOperations) {
  CVector3 a(3, 4, 0);
  EXPECT_EQ(a.Length(), 5.0f);
  EXPECT_EQ(a.Dot(CVector3(1, 2, 3)), 11.0f);
  CVector3 n;
  n.SetNormalized(a);
  EXPECT_FLOAT_EQ(n.x, 0.6f);
  EXPECT_FLOAT_EQ(n.y, 0.8f);
  CVector3 c;
  c.SetCross(CVector3(1, 0, 0), CVector3(0, 1, 0));
  EXPECT_EQ(c.z, 1.0f);
  CVector3 d;
  a.Subtract(CVector3(1, 1, 1), d);
  EXPECT_EQ(d.x, 2.0f);
  EXPECT_EQ(d.z, -1.0f);
  d.Add(CVector3(1, 1, 1)).Scale(2, 3, 4);
  EXPECT_EQ(d.x, 6.0f);
  EXPECT_EQ(d.y, 12.0f);
  EXPECT_EQ(d.z, 0.0f);
}

}  // namespace
