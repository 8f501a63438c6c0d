// Vertex and index buffer handles: both kinds share one implementation that
// differs in the kind, the table, the device calls and the log lines.
#include "tarvo/graphics/buffer_handles.h"

#include <cstring>

#include "platform/cp932.h"
#include "tarvo/core/log.h"
#include "tarvo/core/memory.h"
#include "tarvo/graphics/graphics_device.h"
#include "tarvo/graphics/graphics_hooks.h"
#include "tarvo/graphics/shader_pack.h"

namespace {

// Each kind owns its slot array and handle table, set up on first use, plus its two failure texts.
struct BufferKind {
  int kind;
  HandleRecord* slots[kBufferTableSize];
  HandleTable table;
  bool ready;
  const char* lockFailed;
  const char* createFailed;
};

BufferKind g_vertexBuffers{HANDLE_VERTEX_BUFFER, {}, {}, false,
                           "頂点バッファのロックに失敗しました\n", "頂点バッファの作成に失敗しました\n"};
BufferKind g_indexBuffers{HANDLE_INDEX_BUFFER, {}, {}, false,
                          "インデックスバッファのロックに失敗しました\n",
                          "インデックスバッファの作成に失敗しました\n"};

// Every entry point reaches the table through here, so it is set up before its first use,
// whichever call comes first.
HandleTable* Table(BufferKind& k) {
  if (!k.ready) {
    InitHandleTable(&k.table, k.kind, k.slots, kBufferTableSize, HANDLE_SLOT_HIGH_WATER, 0);
    k.ready = true;
  }
  return &k.table;
}

BufferRecord* Find(BufferKind& k, ObjectHandle handle) {
  return reinterpret_cast<BufferRecord*>(FindHandleRecord(Table(k), handle));
}

// The kind decides which interface the buffer is cast to. The lock covers only the bytes being
// written, with flags 0.
HRESULT LockDevice(BufferKind& k, IUnknown* buffer, UINT offset, UINT size, void** data) {
  if (k.kind == HANDLE_VERTEX_BUFFER)
    return static_cast<IDirect3DVertexBuffer9*>(buffer)->Lock(offset, size, data, 0);
  return static_cast<IDirect3DIndexBuffer9*>(buffer)->Lock(offset, size, data, 0);
}

void UnlockDevice(BufferKind& k, IUnknown* buffer) {
  if (k.kind == HANDLE_VERTEX_BUFFER) {
    static_cast<IDirect3DVertexBuffer9*>(buffer)->Unlock();
  } else {
    static_cast<IDirect3DIndexBuffer9*>(buffer)->Unlock();
  }
}

int Write(BufferKind& k, int first, const void* data, int count, ObjectHandle handle) {
  BufferRecord* r = Find(k, handle);
  if (r == nullptr) return -1;
  // In 64 bits, so that no count can wrap the range check.
  if (first < 0 || count < 0 ||
      static_cast<std::int64_t>(first) + count > static_cast<std::int64_t>(r->elementCount))
    return -1;
  if (count > 0 && data == nullptr) return -1;
  // With 32-byte elements, first 2 and count 3 would give offset 64 and 96 bytes.
  const std::size_t offset = static_cast<std::size_t>(first) * static_cast<std::size_t>(r->elementSize);
  const std::size_t bytes = static_cast<std::size_t>(count) * static_cast<std::size_t>(r->elementSize);
  if (r->deviceBuffer != nullptr) {
    void* p = nullptr;
    if (FAILED(LockDevice(k, r->deviceBuffer, static_cast<UINT>(offset), static_cast<UINT>(bytes),
                          &p)) ||
        p == nullptr) {
      // When the lock fails, the result is WriteLog's, and the system copy is left unchanged.
      return WriteLog(SJIS(k.lockFailed));
    }
    if (bytes > 0) std::memcpy(p, data, bytes);
    UnlockDevice(k, r->deviceBuffer);
  }
  // The system copy is written even without a device buffer, so it always holds the full contents
  // that Recreate uploads again.
  if (bytes > 0) std::memcpy(r->systemCopy + offset, data, bytes);
  return 0;
}

int Delete(BufferKind& k, ObjectHandle handle) {
  BufferRecord* r = Find(k, handle);
  if (r == nullptr) return -1;
  // The device buffer is released and the slot detached before the memory is freed. The record
  // itself is freed last because its fields are still read.
  if (r->deviceBuffer != nullptr) r->deviceBuffer->Release();
  r->deviceBuffer = nullptr;
  DetachHandleSlot(Table(k), HandleIndex(handle));
  if (r->systemCopy != nullptr) FreeMemory(r->systemCopy);
  FreeMemory(r);
  return 0;
}

int DeleteAll(BufferKind& k, int (*deleter)(ObjectHandle)) {
  // Before graphics start-up there is nothing to delete.
  if (g_graphics.started == 0) return 0;
  HandleTable* t = Table(k);
  for (int i = 0; i < t->highWater; ++i) {
    HandleRecord* h = t->slots[i];
    // The deleter, one of the public Delete functions, detaches the slot itself; the loop only
    // collects handles below highWater.
    if (h != nullptr) deleter(h->handle);
  }
  return 0;
}

int Recreate(BufferKind& k, BufferRecord* r) {
  if (r == nullptr) return -1;
  // Without a shader-capable adapter the record stays without a device buffer and counts as
  // success. Writes then reach only the system copy.
  if (g_graphics.shaderCapableAdapter == 0) return 0;
  if (r->deviceBuffer != nullptr) {
    r->deviceBuffer->Release();
    r->deviceBuffer = nullptr;
  }
  // Default-pool buffers are write-only. Their contents are refilled from the system copy by the
  // Write below, which covers every element.
  const UINT length = static_cast<UINT>(static_cast<std::size_t>(r->elementCount) *
                                        static_cast<std::size_t>(r->elementSize));
  IUnknown* made = nullptr;
  if (k.kind == HANDLE_VERTEX_BUFFER) {
    made = CreateDeviceVertexBuffer(length, D3DUSAGE_WRITEONLY, kStandardVertexFvf, D3DPOOL_DEFAULT);
  } else {
    made = CreateDeviceIndexBuffer(length, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_DEFAULT);
  }
  if (made == nullptr) return WriteLog(SJIS(k.createFailed));
  r->deviceBuffer = made;
  return Write(k, 0, r->systemCopy, r->elementCount, r->header.handle);
}

ObjectHandle Make(BufferKind& k, int count, int elementSize) {
  // The byte size must fit an int. The 64-bit product lets a large count fail here instead of
  // wrapping.
  if (count < 0 || static_cast<std::int64_t>(count) * elementSize > 0x7FFFFFFF) return -1;
  // A count of 0 still allocates one byte, so a valid record always has a system copy.
  auto* copy = static_cast<unsigned char*>(TV_ALLOC_CLEARED(count * elementSize > 0 ? count * elementSize : 1));
  if (copy == nullptr) return -1;
  HandleRecord* h = nullptr;
  const ObjectHandle handle =
      CreateHandleRecord(Table(k), static_cast<int>(sizeof(BufferRecord)), &h, nullptr);
  if (handle < 0) {
    FreeMemory(copy);
    return -1;
  }
  auto* r = reinterpret_cast<BufferRecord*>(h);
  r->formatKind = 0;
  r->elementSize = elementSize;
  r->elementCount = count;
  r->systemCopy = copy;
  // If the device buffer cannot be made, Delete frees both the record and the system copy.
  if (Recreate(k, r) != 0) {
    Delete(k, handle);
    return -1;
  }
  return handle;
}

// Only the device buffers go; records and system copies stay, so RecreateDeviceBuffers can rebuild
// them.
void ReleaseDeviceBuffers(BufferKind& k) {
  HandleTable* t = Table(k);
  for (int i = 0; i < t->highWater; ++i) {
    auto* r = reinterpret_cast<BufferRecord*>(t->slots[i]);
    if (r != nullptr && r->deviceBuffer != nullptr) {
      r->deviceBuffer->Release();
      r->deviceBuffer = nullptr;
    }
  }
}

void RecreateDeviceBuffers(BufferKind& k) {
  HandleTable* t = Table(k);
  for (int i = 0; i < t->highWater; ++i) {
    auto* r = reinterpret_cast<BufferRecord*>(t->slots[i]);
    // A record whose re-creation fails keeps a null device buffer, and later writes reach only its
    // system copy.
    if (r != nullptr) Recreate(k, r);
  }
}

}  // namespace

int WriteVertexBuffer(int first, const void* data, int count, ObjectHandle handle) {
  return Write(g_vertexBuffers, first, data, count, handle);
}
int WriteIndexBuffer(int first, const void* data, int count, ObjectHandle handle) {
  return Write(g_indexBuffers, first, data, count, handle);
}
int DeleteVertexBuffer(ObjectHandle handle) { return Delete(g_vertexBuffers, handle); }
int DeleteIndexBuffer(ObjectHandle handle) { return Delete(g_indexBuffers, handle); }
// The public deleter is passed, so each handle goes through the same checks as a single deletion.
int DeleteAllVertexBuffers() { return DeleteAll(g_vertexBuffers, DeleteVertexBuffer); }
int DeleteAllIndexBuffers() { return DeleteAll(g_indexBuffers, DeleteIndexBuffer); }
int RecreateVertexBufferObject(BufferRecord* record) { return Recreate(g_vertexBuffers, record); }
int RecreateIndexBufferObject(BufferRecord* record) { return Recreate(g_indexBuffers, record); }

IDirect3DVertexBuffer9* CreateDeviceVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool) {
  // Both creators return null when there is no device or the device call fails. Callers treat null
  // as failure.
  if (g_graphics.device == nullptr) return nullptr;
  IDirect3DVertexBuffer9* buffer = nullptr;
  if (FAILED(g_graphics.device->CreateVertexBuffer(length, usage, fvf, pool, &buffer, nullptr)))
    return nullptr;
  return buffer;
}

IDirect3DIndexBuffer9* CreateDeviceIndexBuffer(UINT length, DWORD usage, D3DFORMAT format,
                                               D3DPOOL pool) {
  if (g_graphics.device == nullptr) return nullptr;
  IDirect3DIndexBuffer9* buffer = nullptr;
  if (FAILED(g_graphics.device->CreateIndexBuffer(length, usage, format, pool, &buffer, nullptr)))
    return nullptr;
  return buffer;
}

// Each kind has a fixed element size, so a count alone sizes the buffer.
ObjectHandle MakeVertexBuffer(int count) { return Make(g_vertexBuffers, count, kStandardVertexSize); }
ObjectHandle MakeIndexBuffer(int count) { return Make(g_indexBuffers, count, kStandardIndexSize); }
BufferRecord* FindVertexBuffer(ObjectHandle handle) { return Find(g_vertexBuffers, handle); }
BufferRecord* FindIndexBuffer(ObjectHandle handle) { return Find(g_indexBuffers, handle); }

// Device release and re-creation, and the graphics shut-down.
int ReleaseBufferDeviceObjects() {
  ReleaseDeviceBuffers(g_vertexBuffers);
  ReleaseDeviceBuffers(g_indexBuffers);
  return 0;
}

int RecreateBufferDeviceObjects() {
  // Vertex buffers are rebuilt before index buffers, the same order in which they were released.
  RecreateDeviceBuffers(g_vertexBuffers);
  RecreateDeviceBuffers(g_indexBuffers);
  return 0;
}

int DeleteAllBuffersAndShaders() {
  DeleteAllVertexBuffers();
  DeleteAllIndexBuffers();
  // Shader handles are deleted after both buffer kinds.
  DeleteAllShaderHandles();
  return 0;
}
