// OrviCollision: the geometric tests of the 3D part: a ray against a
// triangle (picking on meshes) and the overlap of two boxes given by their
// corners and inward face planes (an object's bounding box against the view
// frustum).
#pragma once

class CMatrix;
class CVector3;

// Corners c0-c7 (corner k takes x from max when bit 0 of k is set, y when
// bit 1 is, z when bit 2 is), then planes 0-5 as (a, b, c, d); a point lies
// on a plane's inner side when a·x + b·y + c·z + d >= 0.
struct CollisionBox {
  float corners[8][3];
  float planes[6][4];
};
static_assert(sizeof(CollisionBox) == 48 * sizeof(float), "a box is 48 floats");

class OrviCollision {
 public:
  // ray: a start point and a second point on the ray; triangle: three
  // vertices. Both faces hit. The distance runs along the normalised
  // direction from the start; u and v are the barycentric weights of the
  // second and third vertex. A triangle behind the start is not hit.
  static bool RayTriangle(const float ray[6], const float triangle[9], float* distance, float* u,
                          float* v);
  // The plane through three points, normal (p1 - p0) × (p2 - p0) normalised.
  // Points on one line have no normal: they give (0, 0, 0, 0), a plane that
  // bounds nothing (every point lies on it).
  static float* PlaneFromPoints(float plane[4], const CVector3& p0, const CVector3& p1,
                                const CVector3& p2);
  // The box from min to max with every corner transformed by m as a point
  // (no division by w), and its six planes.
  static void BuildBox(CollisionBox* out, const CVector3& min, const CVector3& max,
                       const CMatrix& m);
  // The same with division by w: with the corners of the projection volume
  // and the inverse of view × projection, the view frustum.
  static void BuildFrustum(CollisionBox* out, const CVector3& min, const CVector3& max,
                           const CMatrix& m);
  // Whether the boxes overlap (touching counts), whichever comes first. A
  // box without volume holds no corner; it meets the other box by a corner
  // inside that box or an edge through a face.
  static bool BoxBox(const CollisionBox& a, const CollisionBox& b);
  // Whether the segment (two points) crosses the quad face (four corners in
  // order around it) lying in `plane`; the crossing point goes to hit.
  static bool EdgeBox(const float segment[6], const float face[12], const float plane[4],
                      CVector3* hit);
};
