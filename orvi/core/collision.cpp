// The ray, plane, box and edge tests of OrviCollision.
#include "orvi/core/collision.h"

#include <cmath>
#include <cstring>

#include "orvi/core/matrix.h"
#include "orvi/core/vector3.h"
#include "platform/d3dx9.h"

namespace {

CVector3 At(const float* p) { return CVector3(p[0], p[1], p[2]); }

CVector3 Minus(const CVector3& a, const CVector3& b) { return CVector3(a.x - b.x, a.y - b.y, a.z - b.z); }

CVector3 Cross(const CVector3& a, const CVector3& b) {
  CVector3 c;
  c.SetCross(a, b);
  return c;
}

float PlaneValue(const float plane[4], const float* p) {
  return plane[0] * p[0] + plane[1] * p[1] + plane[2] * p[2] + plane[3];
}

// The four corners of each face in order around it, starting with the three
// corners its plane goes through where they are neighbours.
constexpr int kFaceCorners[6][4] = {
    {0, 1, 3, 2}, {6, 7, 5, 4}, {2, 6, 4, 0}, {7, 3, 1, 5}, {2, 3, 7, 6}, {1, 0, 4, 5},
};
// The three corners each plane goes through, in order.
constexpr int kPlaneCorners[6][3] = {
    {0, 1, 2}, {6, 7, 5}, {2, 6, 4}, {7, 3, 5}, {2, 3, 6}, {1, 0, 4},
};
constexpr int kEdges[12][2] = {
    {0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3}, {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7},
};

// Bit j set when the point lies on the outer side of plane j of the box.
unsigned Outcode(const CollisionBox& box, const float* p) {
  unsigned code = 0;
  for (int j = 0; j < 6; ++j) {
    if (PlaneValue(box.planes[j], p) < 0.0f) code |= 1u << j;
  }
  return code;
}

// Tests b's corners against a: true when one lies inside; *all receives the
// AND of the eight outcodes. A box with a face of no area (a point, a line,
// a sheet) has planes that bound nothing: it cannot hold a corner, and is
// found by its other planes and its edges.
bool CornerInside(const CollisionBox& a, const CollisionBox& b, unsigned* all) {
  bool solid = true;
  for (const auto& plane : a.planes) solid = solid && (plane[0] != 0.0f || plane[1] != 0.0f || plane[2] != 0.0f);
  unsigned codes = 0x3F;
  for (const auto& corner : b.corners) {
    unsigned code = Outcode(a, corner);
    if (code == 0 && solid) return true;
    codes &= code;
  }
  *all = codes;
  return false;
}

// Whether an edge of `edges` crosses a face of `faces`.
bool EdgeCrossesFace(const CollisionBox& edges, const CollisionBox& faces) {
  for (const auto& edge : kEdges) {
    float segment[6];
    std::memcpy(segment, edges.corners[edge[0]], 3 * sizeof(float));
    std::memcpy(segment + 3, edges.corners[edge[1]], 3 * sizeof(float));
    for (int f = 0; f < 6; ++f) {
      float face[12];
      for (int i = 0; i < 4; ++i) std::memcpy(face + 3 * i, faces.corners[kFaceCorners[f][i]], 3 * sizeof(float));
      if (OrviCollision::EdgeBox(segment, face, faces.planes[f], nullptr)) return true;
    }
  }
  return false;
}

void FillPlanes(CollisionBox* out) {
  for (int j = 0; j < 6; ++j) {
    OrviCollision::PlaneFromPoints(out->planes[j], At(out->corners[kPlaneCorners[j][0]]),
                                   At(out->corners[kPlaneCorners[j][1]]),
                                   At(out->corners[kPlaneCorners[j][2]]));
  }
}

CVector3 Corner(int k, const CVector3& min, const CVector3& max) {
  return CVector3((k & 1) ? max.x : min.x, (k & 2) ? max.y : min.y, (k & 4) ? max.z : min.z);
}

}  // namespace

bool OrviCollision::RayTriangle(const float ray[6], const float triangle[9], float* distance, float* u,
                                float* v) {
  const CVector3 start = At(ray);
  CVector3 dir = Minus(At(ray + 3), start);
  dir.Normalize();
  const CVector3 t0 = At(triangle);
  const CVector3 e1 = Minus(At(triangle + 3), t0);
  const CVector3 e2 = Minus(At(triangle + 6), t0);
  const CVector3 p = Cross(dir, e2);
  float det = e1.Dot(p);
  CVector3 t;
  if (det > 0.0f) {
    t = Minus(start, t0);
  } else {
    t = Minus(t0, start);
    det = -det;
  }
  // Written so that a direction of zero length (not a number) misses too.
  if (!(det >= 0.0001f)) return false;
  const float uu = t.Dot(p);
  if (!(uu >= 0.0f && uu <= det)) return false;
  const CVector3 q = Cross(t, e1);
  const float vv = dir.Dot(q);
  if (!(vv >= 0.0f && uu + vv <= det)) return false;
  const float d = e2.Dot(q) / det;
  // A ray runs forwards only: what lies behind its start is not picked.
  if (!(d >= 0.0f)) return false;
  if (distance) *distance = d;
  if (u) *u = uu / det;
  if (v) *v = vv / det;
  return true;
}

float* OrviCollision::PlaneFromPoints(float plane[4], const CVector3& p0, const CVector3& p1,
                                      const CVector3& p2) {
  CVector3 n = Cross(Minus(p1, p0), Minus(p2, p0));
  const float length = n.Length();
  if (!(length > 0.0f) || !std::isfinite(length)) {
    plane[0] = plane[1] = plane[2] = plane[3] = 0.0f;
    return plane;
  }
  n.Normalize();
  plane[0] = n.x;
  plane[1] = n.y;
  plane[2] = n.z;
  plane[3] = -n.Dot(p0);
  return plane;
}

void OrviCollision::BuildBox(CollisionBox* out, const CVector3& min, const CVector3& max, const CMatrix& m) {
  for (int k = 0; k < 8; ++k) {
    CVector3 c;
    c.SetTransformCoord(Corner(k, min, max), m);
    out->corners[k][0] = c.x;
    out->corners[k][1] = c.y;
    out->corners[k][2] = c.z;
  }
  FillPlanes(out);
}

void OrviCollision::BuildFrustum(CollisionBox* out, const CVector3& min, const CVector3& max,
                                 const CMatrix& m) {
  D3DXMATRIX dm;
  std::memcpy(static_cast<void*>(&dm), m.Data(), sizeof dm);
  for (int k = 0; k < 8; ++k) {
    const CVector3 c = Corner(k, min, max);
    D3DXVECTOR3 in(c.x, c.y, c.z), r;
    D3DXVec3TransformCoord(&r, &in, &dm);
    out->corners[k][0] = r.x;
    out->corners[k][1] = r.y;
    out->corners[k][2] = r.z;
  }
  FillPlanes(out);
}

bool OrviCollision::BoxBox(const CollisionBox& a, const CollisionBox& b) {
  // A corner of either box inside the other overlaps; all corners of one box
  // outside one plane of the other separates them. Both boxes are tested
  // both ways, so a box wholly inside the other is found in either order.
  unsigned allB = 0, allA = 0;
  if (CornerInside(a, b, &allB)) return true;
  if (CornerInside(b, a, &allA)) return true;
  if (allB != 0 || allA != 0) return false;
  return EdgeCrossesFace(b, a) || EdgeCrossesFace(a, b);
}

bool OrviCollision::EdgeBox(const float segment[6], const float face[12], const float plane[4], CVector3* hit) {
  const float s0 = PlaneValue(plane, segment);
  const float s1 = PlaneValue(plane, segment + 3);
  if (s0 * s1 > 0.0f) return false;
  const D3DXPLANE p(plane[0], plane[1], plane[2], plane[3]);
  const D3DXVECTOR3 a(segment[0], segment[1], segment[2]);
  const D3DXVECTOR3 b(segment[3], segment[4], segment[5]);
  D3DXVECTOR3 point;
  if (!D3DXPlaneIntersectLine(&point, &p, &a, &b)) return false;
  if (hit) hit->Set(point.x, point.y, point.z);

  // The face and the point seen along the normal's largest axis.
  const float nx = std::fabs(plane[0]), ny = std::fabs(plane[1]), nz = std::fabs(plane[2]);
  int i0 = 0, i1 = 1;  // (x, y)
  if (nx > ny && nx > nz) {
    i0 = 1;
    i1 = 2;  // (y, z)
  } else if (ny > nx && ny > nz) {
    i0 = 0;
    i1 = 2;  // (x, z)
  }
  const float px[3] = {point.x, point.y, point.z};
  float cx[4], cy[4];
  for (int i = 0; i < 4; ++i) {
    cx[i] = face[3 * i + i0];
    cy[i] = face[3 * i + i1];
  }
  const float winding = (cx[1] - cx[0]) * (cy[2] - cy[1]) - (cy[1] - cy[0]) * (cx[2] - cx[1]);
  for (int i = 0; i < 4; ++i) {
    const int j = (i + 1) & 3;
    const float s = (cx[j] - cx[i]) * (px[i1] - cy[i]) - (cy[j] - cy[i]) * (px[i0] - cx[i]);
    if (winding >= 0.0f ? !(s > 0.0f) : !(s <= 0.0f)) return false;
  }
  return true;
}
