/*
 * Checks the collision routines against geometry worked by hand. Rays are cast at a triangle and
 * the hit distance and barycentric u and v are compared. Planes are built from three points, and
 * boxes are built from min/max corners through a matrix, with each box's eight corners and six
 * inward planes checked. The frustum builder is the same as the box builder except that it divides
 * by w. The overlap test is run with both argument orders, and segments are crossed with faces
 * wound both ways. The Box helper gives axis-aligned boxes through an identity matrix, and the
 * overlap cases are built from it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "orvi/core/collision.h"
#include "orvi/core/matrix.h"
#include "orvi/core/vector3.h"

namespace {

// The triangle (-1,-1,0), (1,-1,0), (0,1,0) lies in the plane z = 0. A point is v0 + u(v1 - v0) +
// v(v2 - v0) = (-1 + 2u + v, -1 + 2v). For the origin that gives v = 0.5 and u = 0.25, and for x =
// -0.4 it gives u = 0.05.
const float kTriangle[9] = {-1, -1, 0, 1, -1, 0, 0, 1, 0};

TEST(OrviCollisionTest, RayTriangleHitsBothFacesAndMissesOutsideItsEdges) {
  struct Case {
    const char* name;
    // A start point followed by a second point. Each hit case here has the two points one unit
    // apart.
    float ray[6];
    bool hit;
    float distance = 0, u = 0, v = 0;
  } cases[] = {
      {"front", {0, 0, -1, 0, 0, 0}, true, 1, 0.25f, 0.5f},
      {"back", {0, 0, 1, 0, 0, 0}, true, 1, 0.25f, 0.5f},
      // The second point only gives the direction: the distance is along it.
      {"far start", {0, 0, -3, 0, 0, -2}, true, 3, 0.25f, 0.5f},
      {"parallel", {-5, 0, 1, 5, 0, 1}, false},
      {"u below 0", {-0.8f, 0, -1, -0.8f, 0, 0}, false},
      {"v below 0", {0, -1.2f, -1, 0, -1.2f, 0}, false},
      {"u + v above 1", {0.6f, 0.5f, -1, 0.6f, 0.5f, 0}, false},
      {"inside near an edge", {-0.4f, 0, -1, -0.4f, 0, 0}, true, 1, 0.05f, 0.5f},
      // The triangle lies behind the start.
      {"behind", {0, 0, 1, 0, 0, 2}, false},
      {"no direction", {0, 0, -1, 0, 0, -1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sentinels: they show that a miss leaves every output untouched.
    float distance = -7, u = -7, v = -7;
    EXPECT_EQ(OrviCollision::RayTriangle(c.ray, kTriangle, &distance, &u, &v), c.hit);
    if (!c.hit) {
      EXPECT_EQ(distance, -7.0f);  // nothing written on a miss
      continue;
    }
    EXPECT_NEAR(distance, c.distance, 1e-5f);
    EXPECT_NEAR(u, c.u, 1e-5f);
    EXPECT_NEAR(v, c.v, 1e-5f);
  }
  // Three collinear points enclose no area, so even a ray through the line reports no hit.
  const float flat[9] = {0, 0, 0, 1, 1, 0, 2, 2, 0};  // on one line
  float d, u, v;
  const float ray[6] = {0.5f, 0.5f, -1, 0.5f, 0.5f, 0};
  EXPECT_FALSE(OrviCollision::RayTriangle(ray, flat, &d, &u, &v));
}

// For the points at z = 2 the normal is (0,0,1) and d = -2, so n.p + d = 0 on the plane. Collinear
// points have no normal, and all four values come out zero.
TEST(OrviCollisionTest, PlaneFromPointsIsNormalisedAndCollinearPointsBoundNothing) {
  float plane[4];
  OrviCollision::PlaneFromPoints(plane, CVector3(0, 0, 2), CVector3(3, 0, 2), CVector3(0, 5, 2));
  const float expected[4] = {0, 0, 1, -2};
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(plane[i], expected[i]) << i;
  OrviCollision::PlaneFromPoints(plane, CVector3(1, 1, 1), CVector3(2, 2, 2), CVector3(3, 3, 3));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(plane[i], 0.0f) << i;
}

// An axis-aligned box, built with an identity matrix.
CollisionBox Box(CVector3 min, CVector3 max) {
  CMatrix identity;
  identity.SetIdentity();
  CollisionBox box;
  OrviCollision::BuildBox(&box, min, max, identity);
  return box;
}

// Bit 0 of a corner index picks max x, bit 1 max y and bit 2 max z. Row 3 of the matrix moves the
// points, so corner 1 has x = 1 + 10 = 11.
TEST(OrviCollisionTest, BoxCornersFollowTheirBitsAndPlanesPointInwards) {
  CMatrix m;
  m.SetIdentity();
  m.At(3, 0) = 10;  // moved by 10 along x
  CollisionBox box;
  OrviCollision::BuildBox(&box, CVector3(0, 0, 0), CVector3(1, 2, 3), m);
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(box.corners[k][0], (k & 1) ? 11.0f : 10.0f) << k;
    EXPECT_EQ(box.corners[k][1], (k & 2) ? 2.0f : 0.0f) << k;
    EXPECT_EQ(box.corners[k][2], (k & 4) ? 3.0f : 0.0f) << k;
  }
  // Faces z = min, z = max, x = min, x = max, y = max, y = min.
  const float planes[6][4] = {{0, 0, 1, 0}, {0, 0, -1, 3}, {1, 0, 0, -10},
                              {-1, 0, 0, 11}, {0, -1, 0, 2}, {0, 1, 0, 0}};
  // Inward means a point inside gives a positive value. For the x = max face (-1,0,0,11), x = 10.5
  // gives -10.5 + 11 = 0.5.
  for (int j = 0; j < 6; ++j)
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(box.planes[j][i], planes[j][i], 1e-6f) << j << " " << i;
}

// Corner 7 is the max corner (1,1,1) with w = 2. The frustum gives 0.5 after the divide, while the
// box keeps 1.
TEST(OrviCollisionTest, FrustumCornersAreDividedByW) {
  CMatrix m;
  m.SetIdentity();
  m.At(3, 3) = 2;  // every point comes out with w = 2
  CollisionBox frustum, box;
  OrviCollision::BuildFrustum(&frustum, CVector3(-1, -1, 0), CVector3(1, 1, 1), m);
  OrviCollision::BuildBox(&box, CVector3(-1, -1, 0), CVector3(1, 1, 1), m);
  EXPECT_EQ(frustum.corners[7][0], 0.5f);
  EXPECT_EQ(frustum.corners[7][2], 0.5f);
  EXPECT_EQ(box.corners[7][0], 1.0f);
  EXPECT_EQ(box.corners[7][2], 1.0f);
}

// Every case is asked both ways round, so the answer can't depend on which box is tested against
// the other. Touching faces count as overlap. The crossing bars and crossing sheets show that
// overlap is found even when no corner of either box lies inside the other. The flat sheets and
// the point boxes check that boxes with no thickness still work.
TEST(OrviCollisionTest, BoxBoxTableAnswersTheSameInBothOrders) {
  struct Case {
    const char* name;
    CollisionBox a, b;
    bool overlap;
  } cases[] = {
      {"identical", Box({0, 0, 0}, {1, 1, 1}), Box({0, 0, 0}, {1, 1, 1}), true},
      {"one unit of gap along x", Box({0, 0, 0}, {1, 1, 1}), Box({2, 0, 0}, {3, 1, 1}), false},
      {"touching faces", Box({0, 0, 0}, {1, 1, 1}), Box({1, 0, 0}, {2, 1, 1}), true},
      {"small inside large", Box({4, 4, 4}, {5, 5, 5}), Box({0, 0, 0}, {10, 10, 10}), true},
      {"partly inside", Box({0, 0, 0}, {2, 2, 2}), Box({1, 1, 1}, {3, 3, 3}), true},
      // A plus sign of two long thin boxes: no corner of either lies inside
      // the other, only their edges cross.
      {"crossing bars", Box({-5, -0.5f, -0.5f}, {5, 0.5f, 0.5f}),
       Box({-0.5f, -5, -0.25f}, {0.5f, 5, 0.25f}), true},
      {"bars apart", Box({-5, -0.5f, -0.5f}, {5, 0.5f, 0.5f}), Box({-0.5f, -5, 1}, {0.5f, 5, 2}), false},
      // Degenerate boxes: a point and a sheet without thickness.
      {"point inside", Box({0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}), Box({0, 0, 0}, {1, 1, 1}), true},
      {"point outside", Box({3, 0.5f, 0.5f}, {3, 0.5f, 0.5f}), Box({0, 0, 0}, {1, 1, 1}), false},
      {"sheet through a cube", Box({-1, 0.5f, -1}, {2, 0.5f, 2}), Box({0, 0, 0}, {1, 1, 1}), true},
      {"sheet beside a cube", Box({10, 0.5f, 0}, {11, 0.5f, 1}), Box({0, 0, 0}, {1, 1, 1}), false},
      {"sheet level with a cube's base, apart", Box({10, 0, 0}, {11, 0, 1}), Box({0, 0, 0}, {1, 1, 1}), false},
      {"sheet on a cube's base", Box({0.25f, 0, 0.25f}, {0.75f, 0, 0.75f}), Box({0, 0, 0}, {1, 1, 1}), true},
      {"crossing sheets", Box({-1, 0, -1}, {1, 0, 1}), Box({-0.5f, -1, 0}, {0.5f, 1, 0}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OrviCollision::BoxBox(c.a, c.b), c.overlap);
    EXPECT_EQ(OrviCollision::BoxBox(c.b, c.a), c.overlap);
  }
}

TEST(OrviCollisionTest, BoxInsideATurnedFrustumIsFoundInEitherOrder) {
  // A turned box (45 degrees about y) wholly containing a small one.
  CMatrix turn;
  turn.SetRotationAngles(0, 8192, 0);
  CollisionBox large;
  OrviCollision::BuildBox(&large, CVector3(-10, -10, -10), CVector3(10, 10, 10), turn);
  CollisionBox small = Box({-1, -1, -1}, {1, 1, 1});
  // The small box lies wholly inside the turned one, so no faces cross, and containment has to be
  // found in both orders.
  EXPECT_TRUE(OrviCollision::BoxBox(small, large));
  EXPECT_TRUE(OrviCollision::BoxBox(large, small));
}

// Each face is four corners with its plane. The crossing point is tested against the face in the
// plane of the two axes left after dropping the normal's largest axis, so z faces use x and y, and
// x faces use y and z. The turned faces reverse the winding and the normal, and must still give
// the same crossing.
TEST(OrviCollisionTest, EdgeBoxProjectsAlongTheLargestNormalAxisForEitherWinding) {
  struct Case {
    const char* name;
    float face[12];
    float plane[4];
    float segment[6];
    bool crosses;
  } cases[] = {
      // Faces in z = 0, x = 0 and y = 0, each wound both ways.
      {"z face", {0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 2, 0}, {0, 0, 1, 0}, {1, 1, -1, 1, 1, 1}, true},
      {"z face turned", {0, 2, 0, 2, 2, 0, 2, 0, 0, 0, 0, 0}, {0, 0, -1, 0}, {1, 1, -1, 1, 1, 1}, true},
      {"z face missed", {0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 2, 0}, {0, 0, 1, 0}, {3, 1, -1, 3, 1, 1}, false},
      {"x face", {0, 0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 2}, {1, 0, 0, 0}, {-1, 1, 1, 1, 1, 1}, true},
      {"x face turned", {0, 0, 2, 0, 2, 2, 0, 2, 0, 0, 0, 0}, {-1, 0, 0, 0}, {-1, 1, 1, 1, 1, 1}, true},
      {"x face missed", {0, 0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 2}, {1, 0, 0, 0}, {-1, 1, 3, 1, 1, 3}, false},
      {"y face", {0, 0, 0, 2, 0, 0, 2, 0, 2, 0, 0, 2}, {0, 1, 0, 0}, {1, -1, 1, 1, 1, 1}, true},
      {"y face turned", {0, 0, 2, 2, 0, 2, 2, 0, 0, 0, 0, 0}, {0, -1, 0, 0}, {1, -1, 1, 1, 1, 1}, true},
      {"y face missed", {0, 0, 0, 2, 0, 0, 2, 0, 2, 0, 0, 2}, {0, 1, 0, 0}, {-1, -1, 1, -1, 1, 1}, false},
      // Both ends on one side of the plane.
      {"short of the plane", {0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 2, 0}, {0, 0, 1, 0}, {1, 1, 1, 1, 1, 2}, false},
      // A segment lying in the plane has no single crossing point.
      {"in the plane", {0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 2, 0}, {0, 0, 1, 0}, {0.5f, 1, 0, 1.5f, 1, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CVector3 hit(-9, -9, -9);
    // The crossing is checked only when one is expected. The "in the plane" segment has both ends
    // at distance 0, so it gives no crossing.
    EXPECT_EQ(OrviCollision::EdgeBox(c.segment, c.face, c.plane, &hit), c.crosses);
    if (c.crosses) {
      // The crossing is the middle of each segment above.
      EXPECT_FLOAT_EQ(hit.x, (c.segment[0] + c.segment[3]) / 2);
      EXPECT_FLOAT_EQ(hit.y, (c.segment[1] + c.segment[4]) / 2);
      EXPECT_FLOAT_EQ(hit.z, (c.segment[2] + c.segment[5]) / 2);
    }
  }
}

}  // namespace
