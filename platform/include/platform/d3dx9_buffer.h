// ID3DXBuffer: a block of bytes D3DX hands out (adjacency, materials, bone
// combinations, remaps).
#pragma once

#include "platform/d3d9.h"

struct ID3DXBuffer : IUnknown {
  virtual void* GetBufferPointer() = 0;
  virtual DWORD GetBufferSize() = 0;
};
using LPD3DXBUFFER = ID3DXBuffer*;
