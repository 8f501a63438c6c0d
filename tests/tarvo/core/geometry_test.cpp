/*
 * Checks the geometry helpers: clipping a rectangle to a screen rectangle, and building,
 * inverting, multiplying and transposing 4x4 matrices and transforming vectors by them.
 * Translations sit in row 3 of Mat4, m[3][0] to m[3][2], and the product, viewport and look-at
 * cases depend on that layout.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "tarvo/core/geometry.h"

namespace {

TEST(Geometry, ClipRect) {
  const IntRect screen = {0, 0, 640, 480};
  // Clipping clamps each edge into the screen and then pulls right and bottom back to left and top
  // when they fall short, so an inverted or outside rectangle ends with zero area and the call
  // still returns 0.
  const struct { IntRect in, out; } cases[] = {
      {{10, 10, 5, 20}, {10, 10, 10, 20}},    // inverted collapses, not swapped
      {{700, 10, 800, 20}, {640, 10, 640, 20}},
      {{-5, -5, 5, 5}, {0, 0, 5, 5}},
      {{10, 30, 20, 10}, {10, 30, 20, 30}},
      {{-50, 500, -10, 600}, {0, 480, 0, 480}},
      {{1, 2, 3, 4}, {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    IntRect r = c.in;
    EXPECT_EQ(ClipRect(&r, &screen), 0);
    EXPECT_EQ(std::memcmp(&r, &c.out, sizeof r), 0)
        << r.left << "," << r.top << "," << r.right << "," << r.bottom;
  }
}

// An eps of 0 demands exact equality, as used for the identity.
void ExpectNear(const Mat4& a, const Mat4& b, float eps) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(a.m[r][c], b.m[r][c], eps) << r << "," << c;
}

TEST(Geometry, Inversion) {
  Mat4 id, out;
  MakeIdentityMatrix(&id);
  ASSERT_EQ(InvertMatrix(&out, &id), 0);
  ExpectNear(out, id, 0.0f);
  Mat4 singular = id;
  // A zero row makes the determinant zero.
  singular.m[2][0] = singular.m[2][1] = singular.m[2][2] = singular.m[2][3] = 0.0f;
  Mat4 untouched;
  std::memset(&untouched, 0x5A, sizeof untouched);
  out = untouched;
  EXPECT_EQ(InvertMatrix(&out, &singular), -1);
  // A failed inversion must leave the output bytes as they were.
  EXPECT_EQ(std::memcmp(&out, &untouched, sizeof out), 0);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> dist(-2.0f, 2.0f);
  for (int n = 0; n < 20; ++n) {
    Mat4 m;
    for (auto& row : m.m)
      for (float& v : row) v = dist(rng);
    Mat4 inv, product;
    // Random matrices that prove singular are skipped rather than failing the test.
    if (InvertMatrix(&inv, &m) != 0) continue;
    MakeProductMatrix(&product, &m, &inv);
    ExpectNear(product, id, 1e-3f);
  }
}

TEST(Geometry, ProductAliasesAndTranslation) {
  Mat4 m, t;
  MakeIdentityMatrix(&m);
  m.m[3][0] = 1.0f;
  MakeIdentityMatrix(&t);
  t.m[3][0] = 5.0f;
  t.m[3][1] = 6.0f;
  t.m[3][2] = 7.0f;
  // Output may alias an input: translations of 1 and 5 on x add to 6.
  MakeProductMatrix(&m, &m, &t);
  EXPECT_FLOAT_EQ(m.m[3][0], 6.0f);
  EXPECT_FLOAT_EQ(m.m[3][1], 6.0f);
  EXPECT_FLOAT_EQ(m.m[3][2], 7.0f);
  EXPECT_EQ(MakeProductMatrix(nullptr, &m, &t), 0);
  Mat4 tr;
  MakeTransposedMatrix(&tr, &m);
  EXPECT_FLOAT_EQ(tr.m[0][3], 6.0f);
  // Transposing in place must match the separate copy byte for byte.
  MakeTransposedMatrix(&m, &m);
  EXPECT_EQ(std::memcmp(&m, &tr, sizeof m), 0);
}

TEST(Geometry, Projections) {
  Mat4 out;
  EXPECT_EQ(MakePerspectiveMatrix(&out, 1.0f, 5.0f, 5.0f, 1.0f), -1);
  EXPECT_EQ(MakePerspectiveMatrix(&out, 0.0f, 1.0f, 100.0f, 1.0f), -1);
  ASSERT_EQ(MakePerspectiveMatrix(&out, 3.14159265f / 2.0f, 1.0f, 101.0f, -1.0f), 0);
  EXPECT_NEAR(out.m[0][0], 0.75f, 1e-5f);  // 480 / 640
  EXPECT_NEAR(out.m[1][1], 1.0f, 1e-5f);
  // Depth terms are far / (far - near) = 101/100 and -near * far / (far - near) = -101/100;
  // m[2][3] = 1 copies z into w.
  EXPECT_FLOAT_EQ(out.m[2][2], 101.0f / 100.0f);
  EXPECT_FLOAT_EQ(out.m[2][3], 1.0f);
  EXPECT_FLOAT_EQ(out.m[3][2], -101.0f / 100.0f);
  EXPECT_FLOAT_EQ(out.m[3][3], 0.0f);
  EXPECT_EQ(MakeOrthoMatrix(&out, 2.0f, 1.0f, 1.0f, 1.0f), -1);
  ASSERT_EQ(MakeOrthoMatrix(&out, 4.0f, 0.0f, 10.0f, 0.5f), 0);
  EXPECT_FLOAT_EQ(out.m[0][0], 0.25f);
  EXPECT_FLOAT_EQ(out.m[1][1], 0.5f);
  // With near 0 and far 10 the depth scale is 1 / 10.
  EXPECT_FLOAT_EQ(out.m[2][2], 0.1f);
}

TEST(Geometry, ViewportAndLookAt) {
  Mat4 vp;
  MakeViewportMatrix(&vp, 320, 240, 640, 480);
  // Viewport maps x -1 to the left edge and y 1 to the top, flipping y, and leaves z unchanged.
  const struct { Vector3 in, out; } cases[] = {{{-1, 1, 0.5f}, {0, 0, 0.5f}}, {{1, -1, 0}, {640, 480, 0}}};
  for (const auto& c : cases) {
    Vector3 v;
    TransformVector(&v, &c.in, &vp);
    EXPECT_FLOAT_EQ(v.x, c.out.x);
    EXPECT_FLOAT_EQ(v.y, c.out.y);
    EXPECT_FLOAT_EQ(v.z, c.out.z);
  }
  const Vector3 eye = {0, 0, -10}, target = {0, 0, 0}, up = {0, 1, 0};
  Mat4 view;
  MakeLookAtMatrix(&view, &eye, &target, &up);
  Vector3 v = target;
  TransformVector(&v, &v, &view);  // in and out may be the same
  EXPECT_NEAR(v.x, 0.0f, 1e-6f);
  EXPECT_NEAR(v.y, 0.0f, 1e-6f);
  // The eye sits 10 units in front of the target along z, so the target lands at depth 10.
  EXPECT_NEAR(v.z, 10.0f, 1e-6f);
  // 3, 0, 4 has length 5, giving 0.6 and 0.8.
  const Vector3 u = MakeUnitVector(3, 0, 4);
  EXPECT_FLOAT_EQ(u.x, 0.6f);
  EXPECT_FLOAT_EQ(u.z, 0.8f);
  EXPECT_FLOAT_EQ(DotVector(&u, &u), 1.0f);
}

}  // namespace
