// The X file reader of D3DX: a file object that knows templates, an
// enumeration of the top-level data objects of one X file held in memory,
// and the data objects with their names, types, children and packed data.
// Text, binary and the two compressed forms are read; every count, size and
// reference is checked against the data before use.
#pragma once

#include <cstddef>

#include "platform/d3d9.h"

using D3DXF_FILELOADOPTIONS = DWORD;
#define D3DXF_FILELOAD_FROMFILE 0x00L
#define D3DXF_FILELOAD_FROMRESOURCE 0x01L
#define D3DXF_FILELOAD_FROMMEMORY 0x02L

struct D3DXF_FILELOADMEMORY {
  LPCVOID lpMemory;
  SIZE_T dSize;
};

#define D3DXFERR_BADOBJECT MAKE_D3DHRESULT(900)
#define D3DXFERR_BADVALUE MAKE_D3DHRESULT(901)
#define D3DXFERR_BADTYPE MAKE_D3DHRESULT(902)
#define D3DXFERR_NOTFOUND MAKE_D3DHRESULT(903)
#define D3DXFERR_NOTDONEYET MAKE_D3DHRESULT(904)
#define D3DXFERR_FILENOTFOUND MAKE_D3DHRESULT(905)
#define D3DXFERR_RESOURCENOTFOUND MAKE_D3DHRESULT(906)
#define D3DXFERR_BADRESOURCE MAKE_D3DHRESULT(907)
#define D3DXFERR_BADFILETYPE MAKE_D3DHRESULT(908)
#define D3DXFERR_BADFILEVERSION MAKE_D3DHRESULT(909)
#define D3DXFERR_BADFILEFLOATSIZE MAKE_D3DHRESULT(910)
#define D3DXFERR_BADFILE MAKE_D3DHRESULT(911)
#define D3DXFERR_PARSEERROR MAKE_D3DHRESULT(912)
#define D3DXFERR_BADARRAYSIZE MAKE_D3DHRESULT(913)
#define D3DXFERR_BADDATAREFERENCE MAKE_D3DHRESULT(914)
#define D3DXFERR_NOMOREOBJECTS MAKE_D3DHRESULT(915)
#define D3DXFERR_NOMOREDATA MAKE_D3DHRESULT(916)
#define D3DXFERR_BADCACHEFILE MAKE_D3DHRESULT(917)

// The template identifiers of the X file format.
inline constexpr GUID TID_D3DRMHeader = {0x3d82ab43, 0x62da, 0x11cf, {0xab, 0x39, 0x00, 0x20, 0xaf, 0x71, 0xe4, 0x33}};
inline constexpr GUID TID_D3DRMMesh = {0x3d82ab44, 0x62da, 0x11cf, {0xab, 0x39, 0x00, 0x20, 0xaf, 0x71, 0xe4, 0x33}};
inline constexpr GUID TID_D3DRMFrame = {0x3d82ab46, 0x62da, 0x11cf, {0xab, 0x39, 0x00, 0x20, 0xaf, 0x71, 0xe4, 0x33}};
inline constexpr GUID TID_D3DRMMaterial = {0x3d82ab4d, 0x62da, 0x11cf, {0xab, 0x39, 0x00, 0x20, 0xaf, 0x71, 0xe4, 0x33}};
inline constexpr GUID TID_D3DRMAnimation = {0x3d82ab4f, 0x62da, 0x11cf, {0xab, 0x39, 0x00, 0x20, 0xaf, 0x71, 0xe4, 0x33}};
inline constexpr GUID TID_D3DRMAnimationSet = {0x3d82ab50, 0x62da, 0x11cf, {0xab, 0x39, 0x00, 0x20, 0xaf, 0x71, 0xe4, 0x33}};
inline constexpr GUID TID_D3DRMFrameTransformMatrix = {
    0xf6f23f41, 0x7686, 0x11cf, {0x8f, 0x52, 0x00, 0x40, 0x33, 0x35, 0x94, 0xa3}};
inline constexpr GUID TID_D3DRMMeshMaterialList = {
    0xf6f23f42, 0x7686, 0x11cf, {0x8f, 0x52, 0x00, 0x40, 0x33, 0x35, 0x94, 0xa3}};
inline constexpr GUID TID_D3DRMMeshNormals = {0xf6f23f43, 0x7686, 0x11cf, {0x8f, 0x52, 0x00, 0x40, 0x33, 0x35, 0x94, 0xa3}};
inline constexpr GUID TID_D3DRMMeshTextureCoords = {
    0xf6f23f40, 0x7686, 0x11cf, {0x8f, 0x52, 0x00, 0x40, 0x33, 0x35, 0x94, 0xa3}};
inline constexpr GUID TID_D3DRMMeshVertexColors = {
    0x1630b821, 0x7842, 0x11cf, {0x8f, 0x52, 0x00, 0x40, 0x33, 0x35, 0x94, 0xa3}};
inline constexpr GUID TID_D3DRMTextureFilename = {
    0xa42790e1, 0x7810, 0x11cf, {0x8f, 0x52, 0x00, 0x40, 0x33, 0x35, 0x94, 0xa3}};
inline constexpr GUID TID_D3DRMAnimationKey = {0x10dd46a8, 0x775b, 0x11cf, {0x8f, 0x52, 0x00, 0x40, 0x33, 0x35, 0x94, 0xa3}};
inline constexpr GUID TID_D3DRMAnimationOptions = {
    0xe2bf56c0, 0x840f, 0x11cf, {0x8f, 0x52, 0x00, 0x40, 0x33, 0x35, 0x94, 0xa3}};
inline constexpr GUID DXFILEOBJ_XSkinMeshHeader = {
    0x3cf169ce, 0xff7c, 0x44ab, {0x93, 0xc0, 0xf7, 0x8f, 0x62, 0xd1, 0x72, 0xe2}};
inline constexpr GUID DXFILEOBJ_VertexDuplicationIndices = {
    0xb8d65549, 0xd7c9, 0x4995, {0x89, 0xcf, 0x53, 0xa9, 0xa8, 0xb0, 0x31, 0xe3}};
inline constexpr GUID DXFILEOBJ_SkinWeights = {
    0x6f0d123b, 0xbad2, 0x4167, {0xa0, 0xd0, 0x80, 0x22, 0x4f, 0x25, 0xfa, 0xbb}};

struct ID3DXFile;
struct ID3DXFileEnumObject;
struct ID3DXFileData;

struct ID3DXFile : IUnknown {
  // src: a D3DXF_FILELOADMEMORY with D3DXF_FILELOAD_FROMMEMORY (the only
  // source this reader takes).
  virtual HRESULT CreateEnumObject(LPCVOID src, D3DXF_FILELOADOPTIONS options, ID3DXFileEnumObject** out) = 0;
  // A whole X file (any form) whose top level holds templates only.
  virtual HRESULT RegisterTemplates(LPCVOID data, SIZE_T size) = 0;
  virtual HRESULT RegisterEnumTemplates(ID3DXFileEnumObject* enumObject) = 0;
};

struct ID3DXFileEnumObject : IUnknown {
  virtual HRESULT GetFile(ID3DXFile** out) = 0;
  virtual HRESULT GetChildren(SIZE_T* count) = 0;
  virtual HRESULT GetChild(SIZE_T index, ID3DXFileData** out) = 0;
  virtual HRESULT GetDataObjectByName(LPCSTR name, ID3DXFileData** out) = 0;
};

struct ID3DXFileData : IUnknown {
  virtual HRESULT GetEnum(ID3DXFileEnumObject** out) = 0;
  // size in: the buffer's bytes; out: the name's bytes with the terminator.
  // A null buffer asks for the size only; a buffer too small is refused.
  virtual HRESULT GetName(LPSTR name, SIZE_T* size) = 0;
  virtual HRESULT GetId(GUID* id) = 0;
  // The packed data: DWORDs, WORDs, bytes and 32-bit floats in member
  // order, arrays inline, strings as pointers to text the object keeps.
  virtual HRESULT Lock(SIZE_T* size, LPCVOID* data) = 0;
  virtual HRESULT Unlock() = 0;
  virtual HRESULT GetType(GUID* type) = 0;
  virtual BOOL IsReference() = 0;
  virtual HRESULT GetChildren(SIZE_T* count) = 0;
  virtual HRESULT GetChild(SIZE_T index, ID3DXFileData** out) = 0;
};

using LPD3DXFILE = ID3DXFile*;
using LPD3DXFILEENUMOBJECT = ID3DXFileEnumObject*;
using LPD3DXFILEDATA = ID3DXFileData*;

HRESULT WINAPI D3DXFileCreate(ID3DXFile** out);

// The standard templates (frames, meshes, materials, animation) and the
// skinning templates, in text form, for RegisterTemplates. A new file
// object knows both already.
extern const char D3DRM_XTEMPLATES[];
extern const unsigned D3DRM_XTEMPLATE_BYTES;
extern const char XSKINEXP_TEMPLATES[];
