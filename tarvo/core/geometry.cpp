// Rectangle clipping and the matrix and vector helpers of the device layer.
#include "tarvo/core/geometry.h"

#include <cmath>

#include "tarvo/core/helpers.h"

namespace {
// The screen size used for a negative aspect, 640x480 until SetGeometryScreenSize is called.
int g_screenWidth = 640;
int g_screenHeight = 480;

// Height over width: 480 / 640 = 0.75.
float ScreenAspect() { return static_cast<float>(g_screenHeight) / static_cast<float>(g_screenWidth); }

// The upper bound is tested first. With low 0 and high 640, 700 becomes 640 and -5 becomes 0.
void Clamp(int* value, int low, int high) {
  if (*value > high) *value = high;
  else if (*value < low) *value = low;
}

Vector3 Cross(const Vector3& a, const Vector3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
}  // namespace

void SetGeometryScreenSize(int width, int height) {
  // A width or height of zero or less is ignored, and the previous size stays.
  if (width > 0 && height > 0) {
    g_screenWidth = width;
    g_screenHeight = height;
  }
}

int ClipRect(IntRect* rect, const IntRect* clip) {
  // An inverted rectangle first becomes an empty one at its left or top edge.
  if (rect->right < rect->left) rect->right = rect->left;
  if (rect->bottom < rect->top) rect->bottom = rect->top;
  // Every edge is clamped into the clip, so a rectangle outside it collapses onto the clip's edge.
  // For example, left 700 and right 800 against a clip of 0 to 640 both become 640, a width of 0.
  // The function always returns 0.
  Clamp(&rect->bottom, clip->top, clip->bottom);
  Clamp(&rect->top, clip->top, clip->bottom);
  Clamp(&rect->right, clip->left, clip->right);
  Clamp(&rect->left, clip->left, clip->right);
  return 0;
}

int MakeIdentityMatrix(Mat4* out) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out->m[r][c] = r == c ? 1.0f : 0.0f;
  return 0;
}

int MakeProductMatrix(Mat4* out, const Mat4* a, const Mat4* b) {
  if (out == nullptr) return 0;
  // The product is built in a temporary, so out may be the same matrix as a or b.
  Mat4 t;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      t.m[r][c] = a->m[r][0] * b->m[0][c] + a->m[r][1] * b->m[1][c] + a->m[r][2] * b->m[2][c] +
                  a->m[r][3] * b->m[3][c];
  *out = t;
  return 0;
}

int MakeTransposedMatrix(Mat4* out, const Mat4* in) {
  // The copy lets out and in be the same matrix.
  const Mat4 copy = *in;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out->m[r][c] = copy.m[c][r];
  return 0;
}

int InvertMatrix(Mat4* out, const Mat4* in) {
  double a[16];
  // Inverts by cofactors (the adjugate) in double precision. Each inv entry is a 3x3 cofactor, and
  // det is expanded along the first row.
  for (int i = 0; i < 16; ++i) a[i] = in->m[i / 4][i % 4];
  double inv[16];
  inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] + a[9] * a[7] * a[14] +
           a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
  inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] - a[8] * a[7] * a[14] -
           a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
  inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] + a[8] * a[7] * a[13] +
           a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
  inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] - a[8] * a[6] * a[13] -
            a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
  inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] - a[9] * a[3] * a[14] -
           a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
  inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] + a[8] * a[3] * a[14] +
           a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
  inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] - a[8] * a[3] * a[13] -
           a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
  inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] + a[8] * a[2] * a[13] +
            a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
  inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] +
           a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
  inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] - a[4] * a[3] * a[14] -
           a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
  inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] + a[4] * a[3] * a[13] +
            a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
  inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] - a[4] * a[2] * a[13] -
            a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
  inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] - a[5] * a[3] * a[10] -
           a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
  inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] +
           a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
  inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] -
            a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
  inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] +
            a[8] * a[1] * a[6] - a[8] * a[2] * a[5];
  const double det = a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
  const float detFloat = static_cast<float>(det);
  // A determinant within ±1e-7 after rounding to float counts as singular: the function returns -1
  // and leaves out unchanged.
  if (detFloat > -1e-7f && detFloat < 1e-7f) return -1;
  for (int i = 0; i < 16; ++i) out->m[i / 4][i % 4] = static_cast<float>(inv[i] / det);
  return 0;
}

int MakePerspectiveMatrix(Mat4* out, float fov, float zNear, float zFar, float aspect) {
  // A negative aspect means the screen's aspect, height over width.
  if (aspect < 0.0f) aspect = ScreenAspect();
  float s, c;
  ComputeSinCos(fov / 2.0f, &s, &c);
  const float d = zFar - zNear;
  // Rejects a near-zero depth range or field of view before anything is written to out, which
  // avoids dividing by zero.
  if (std::fabs(d) < 0.0001f || std::fabs(s) < 0.0001f) return -1;
  *out = {};
  // The cotangent of half the field of view, scaled by aspect on X. With fov pi/2 and aspect 0.75,
  // m00 = 0.75 and m11 = 1.
  out->m[0][0] = aspect * c / s;
  out->m[1][1] = c / s;
  // Row-vector form with w = z (m23 = 1). Depth zFar*(z - zNear)/d divided by w gives 0 at zNear
  // and 1 at zFar.
  out->m[2][2] = zFar / d;
  out->m[2][3] = 1.0f;
  out->m[3][2] = -zNear * zFar / d;
  out->m[3][3] = 0.0f;
  return 0;
}

int MakeOrthoMatrix(Mat4* out, float size, float zNear, float zFar, float aspect) {
  if (aspect < 0.0f) aspect = ScreenAspect();
  if (std::fabs(zNear - zFar) < 0.0001f) return -1;
  *out = {};
  // size is the view height, so the width is size / aspect and m00 = 2 * aspect / size.
  out->m[0][0] = 2.0f / (size / aspect);
  out->m[1][1] = 2.0f / size;
  // Depth maps linearly: z = zNear gives 0 and z = zFar gives 1.
  out->m[2][2] = 1.0f / (zFar - zNear);
  out->m[3][2] = zNear / (zNear - zFar);
  out->m[3][3] = 1.0f;
  return 0;
}

int MakeViewportMatrix(Mat4* out, float x, float y, float width, float height) {
  *out = {};
  out->m[0][0] = width * 0.5f;
  // Y is negated, so +1 in normalised Y maps to y - height/2, upward on a screen whose Y grows
  // downward. (x, y) is where the normalised origin lands.
  out->m[1][1] = -height * 0.5f;
  out->m[2][2] = 1.0f;
  out->m[3][3] = 1.0f;
  out->m[3][0] = x;
  out->m[3][1] = y;
  out->m[3][2] = 0.0f;
  return 0;
}

int MakeLookAtMatrix(Mat4* out, const Vector3* eye, const Vector3* target, const Vector3* up) {
  Vector3 z = {target->x - eye->x, target->y - eye->y, target->z - eye->z};
  // z points from eye to target, and x = up × z and y = z × x form the camera's basis for the
  // row-vector convention used by TransformVector.
  Vector3 x = Cross(*up, z);
  Vector3 y = Cross(z, x);
  NormalizeVector(&x, &x);
  NormalizeVector(&y, &y);
  NormalizeVector(&z, &z);
  out->m[0][0] = x.x; out->m[0][1] = y.x; out->m[0][2] = z.x; out->m[0][3] = 0.0f;
  out->m[1][0] = x.y; out->m[1][1] = y.y; out->m[1][2] = z.y; out->m[1][3] = 0.0f;
  out->m[2][0] = x.z; out->m[2][1] = y.z; out->m[2][2] = z.z; out->m[2][3] = 0.0f;
  // The translation row holds the negated dot products, so the eye maps to the origin.
  out->m[3][0] = -DotVector(&x, eye);
  out->m[3][1] = -DotVector(&y, eye);
  out->m[3][2] = -DotVector(&z, eye);
  out->m[3][3] = 1.0f;
  return 0;
}

float DotVector(const Vector3* a, const Vector3* b) { return a->x * b->x + a->y * b->y + a->z * b->z; }

int TransformVector(Vector3* out, const Vector3* in, const Mat4* m) {
  // The copy lets out and in be the same vector. The point is a row vector with w = 1 and is not
  // divided by any w.
  const Vector3 v = *in;
  out->x = v.x * m->m[0][0] + v.y * m->m[1][0] + v.z * m->m[2][0] + m->m[3][0];
  out->y = v.x * m->m[0][1] + v.y * m->m[1][1] + v.z * m->m[2][1] + m->m[3][1];
  out->z = v.x * m->m[0][2] + v.y * m->m[1][2] + v.z * m->m[2][2] + m->m[3][2];
  return 0;
}

int NormalizeVector(Vector3* out, const Vector3* in) {
  const float length = SqrtFloat(DotVector(in, in));
  out->x = in->x / length;
  out->y = in->y / length;
  out->z = in->z / length;
  return 0;
}

Vector3 MakeUnitVector(float x, float y, float z) {
  const Vector3 v = {x, y, z};
  Vector3 out;
  NormalizeVector(&out, &v);
  return out;
}
