// Vertex buffers (handles of kind 14) and index buffers (kind 15): the
// contents always live in a system-memory copy owned by the record; a
// Direct3D buffer is made for it only on a shader-capable adapter, and is
// refilled from the copy whenever it is made again after a device restart.
#pragma once

#include <cstdint>

#include "platform/d3d9.h"
#include "tarvo/core/handles.h"

inline constexpr int kBufferTableSize = 16384;
// Format kind 0: the engine's standard vertex and index formats.
inline constexpr DWORD kStandardVertexFvf =
    D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2;  // 0x2D2
inline constexpr int kStandardVertexSize = 48;
inline constexpr int kStandardIndexSize = 2;

struct BufferRecord {
  HandleRecord header;  // handle and check id
  int formatKind;
  int elementSize;
  int elementCount;
  unsigned char* systemCopy;
  IUnknown* deviceBuffer;  // IDirect3DVertexBuffer9 or IDirect3DIndexBuffer9
};

int WriteVertexBuffer(int first, const void* data, int count, ObjectHandle handle);
int WriteIndexBuffer(int first, const void* data, int count, ObjectHandle handle);
int DeleteVertexBuffer(ObjectHandle handle);
int DeleteIndexBuffer(ObjectHandle handle);
int DeleteAllVertexBuffers();
int DeleteAllIndexBuffers();
int RecreateVertexBufferObject(BufferRecord* record);
int RecreateIndexBufferObject(BufferRecord* record);
IDirect3DVertexBuffer9* CreateDeviceVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool);
IDirect3DIndexBuffer9* CreateDeviceIndexBuffer(UINT length, DWORD usage, D3DFORMAT format,
                                               D3DPOOL pool);

// Makes a buffer of `count` standard elements, zero-filled; its handle or -1.
ObjectHandle MakeVertexBuffer(int count);
ObjectHandle MakeIndexBuffer(int count);
// The record of a live handle, or null.
BufferRecord* FindVertexBuffer(ObjectHandle handle);
BufferRecord* FindIndexBuffer(ObjectHandle handle);
