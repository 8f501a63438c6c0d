// Rectangles, vectors and 4x4 matrices. Matrices are row-major with row
// vectors (p' = p x M), so the translation is row 3 and A x B applies A
// first; projections are left-handed (view direction +z).
#pragma once

struct IntRect {
  int left;
  int top;
  int right;   // exclusive in drawing
  int bottom;  // exclusive in drawing
};

struct Vector3 {
  float x, y, z;
};

struct Mat4 {
  float m[4][4];
};

// Collapses an inverted rectangle, then clamps it into clip.
int ClipRect(IntRect* rect, const IntRect* clip);

int MakeIdentityMatrix(Mat4* out);
int MakeProductMatrix(Mat4* out, const Mat4* a, const Mat4* b);
int MakeTransposedMatrix(Mat4* out, const Mat4* in);
// -1 (out unchanged) when |determinant| < 1e-7.
int InvertMatrix(Mat4* out, const Mat4* in);
// A negative aspect takes height / width of the draw screen.
int MakePerspectiveMatrix(Mat4* out, float fov, float zNear, float zFar, float aspect);
int MakeOrthoMatrix(Mat4* out, float size, float zNear, float zFar, float aspect);
int MakeViewportMatrix(Mat4* out, float x, float y, float width, float height);
int MakeLookAtMatrix(Mat4* out, const Vector3* eye, const Vector3* target, const Vector3* up);

float DotVector(const Vector3* a, const Vector3* b);
int TransformVector(Vector3* out, const Vector3* in, const Mat4* m);
int NormalizeVector(Vector3* out, const Vector3* in);
Vector3 MakeUnitVector(float x, float y, float z);

// The draw screen's size for a negative aspect; 640x480 until the screen
// layer sets it.
void SetGeometryScreenSize(int width, int height);
