// The programmable path: on a device with vertex and pixel shader 2.0 the
// engine unpacks its pack of precompiled shaders, makes the vertex
// declarations and a volume texture that maps a colour to its brightest
// version, and mirrors transforms, lights and fog into shader constants.
// Shader handles (kind 12) keep compiled code and its shader object.
#pragma once

#include <cstdint>

#include "platform/d3d9.h"
#include "tarvo/core/archive.h"
#include "tarvo/core/geometry.h"
#include "tarvo/core/handles.h"

inline constexpr int kVertexShaderEntries = 16384 * 6;  // 98304
inline constexpr int kPixelShaderEntries = 6912 * 6;    // 41472
inline constexpr int kShaderPackCodeStart = 279552;     // 0x44400
inline constexpr int kShaderHandleCount = 4096;
inline constexpr int kVertexConstantCount = 256;
inline constexpr int kPixelConstantCount = 32;

struct ShaderHandleRecord {
  HandleRecord header;  // handle and check id
  int vertex;           // 1 vertex shader, 0 pixel shader
  const DWORD* code;
  IUnknown* object;     // IDirect3DVertexShader9 or IDirect3DPixelShader9
};

// A pending range of user constants.
struct ShaderConstantRange {
  int start;
  int count;
};

// Entries [begin, end) of one of the pack's tables.
struct ShaderPackSpan {
  int begin;
  int end;
};

struct ShaderPackState {
  // The archive image the program carries (none in this build) and what
  // was unpacked from it.
  const unsigned char* storedImage;
  int storedImageSize;
  unsigned char* image;
  ArchiveRecord archive;
  unsigned char* member;
  int memberSize;
  // The code and shader tables have the pack's fixed layout. Each span
  // holds every entry of its table that may be set (begin == end: none),
  // so loads, releases and frees touch only those.
  const DWORD* vertexCode[kVertexShaderEntries];
  const DWORD* pixelCode[kPixelShaderEntries];
  IDirect3DVertexShader9* vertexShaders[kVertexShaderEntries];
  IDirect3DPixelShader9* pixelShaders[kPixelShaderEntries];
  ShaderPackSpan vertexCodeSpan, pixelCodeSpan, vertexShaderSpan, pixelShaderSpan;
  IDirect3DVertexDeclaration9* declarations[2][3][9];
  IDirect3DVertexDeclaration9* extraDeclaration;
  IDirect3DVolumeTexture9* maxBrightness;
  // The constant mirror.
  float vertexConstants[kVertexConstantCount][4];
  float pixelConstants[kPixelConstantCount][4];
  BOOL vertexBools[16];  // fog mode b0-b3, light kinds b5-b16
  Mat4 view;             // the last view matrix, for the lights' view-space constants
  int viewSet;
  int userConstants;
  ShaderConstantRange userVertexF, userVertexI, userVertexB, userPixelF, userPixelI, userPixelB;
  float userVertexFStore[kVertexConstantCount][4];
  int userVertexIStore[16][4];
  BOOL userVertexBStore[16];
  float userPixelFStore[kPixelConstantCount][4];
  int userPixelIStore[16][4];
  BOOL userPixelBStore[16];
  // Shader handles.
  HandleRecord* slots[kShaderHandleCount];
  HandleTable table;
  int tableReady;
};

extern ShaderPackState g_shaderPack;

int LoadShaderPack();
int SetupProgrammableShaders();
int CreateShaderVertexDeclarations();
int CreateMaxBrightnessVolumeTexture();
void ToMaxBrightnessColor(int r, int g, int b, std::uint8_t* outR, std::uint8_t* outG,
                          std::uint8_t* outB);
int ReleaseShaderDeclarations();
int ReleasePackShaders();
int FlushShaderConstants(int user);
void SetVertexShaderConstants(int count, int start, const float (*values)[4]);
void SetPixelShaderConstants(int count, int start, const float (*values)[4]);
int DeleteShaderHandle(ObjectHandle handle);
int DeleteAllShaderHandles();

// The mirror's writers, called by the device state setters whenever their
// state changes: projection c2-c5 and view c6-c9 (transposed; the view also
// moves the four shader lights into view space), fog c10 and b0-b3,
// material c11-c13 / pixel c2-c4, lights 0-3 at c14 + 7i and pixel c9 + 3i.
void MirrorProjectionMatrix(const Mat4* matrix);
void MirrorViewMatrix(const Mat4* matrix);
void MirrorFogConstant();
void MirrorFogMode(int mode);
void MirrorMaterial(const D3DMATERIAL9* material);
void MirrorLight(int index, const D3DLIGHT9* light);
// Material x light colours of the enabled shader lights and the ambient
// term (vertex and pixel c1) from the device state cache.
void UpdateLightShaderConstants();

// The pack image to unpack (the program's data); a null image: none.
void SetShaderPackImage(const unsigned char* image, int size);
// Makes a shader handle from compiled code; its object is made at once
// when a device exists. The handle, or -1.
ObjectHandle CreateShaderHandle(const DWORD* code, int vertex);
ShaderHandleRecord* FindShaderHandle(ObjectHandle handle);
// Shader objects of the handles around a device restart.
int ReleaseShaderHandleObjects();
int RecreateShaderHandleObjects();
// Frees the unpacked pack (graphics shut-down).
int FreeShaderPack();
