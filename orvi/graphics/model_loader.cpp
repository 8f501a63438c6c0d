// Loading models from X files: the loader that walks the file's frames,
// meshes and animation sets into a CModelObject, the model manager that
// then loads the materials' textures, and the table-based model store with
// its frame-hierarchy allocator.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "orvi/core/animation.h"
#include "orvi/core/file_system.h"
#include "orvi/core/log.h"
#include "orvi/core/matrix.h"
#include "orvi/core/memory.h"
#include "orvi/core/pending_services.h"
#include "orvi/core/sjis.h"
#include "orvi/core/vector3.h"
#include "orvi/graphics/kinds.h"
#include "orvi/graphics/model.h"
#include "orvi/graphics/texture.h"
#include "platform/cp932.h"

namespace {

// kNameBuffer caps frame, mesh and set names. kTrackNameBuffer caps names read inside an
// animation, and it is also the size of ReadName's stack buffer, so any larger capacity is clamped
// to it.
constexpr std::size_t kNameBuffer = 64;
constexpr std::size_t kTrackNameBuffer = 260;
// A skinned mesh with more bones than this gets no mesh object. It is logged, its frame is left
// without a mesh, and the load goes on.
constexpr std::uint32_t kMaxBones = 48;

// The data object's name cut to fit capacity bytes; empty when it has none
// (a size of 1 or less, the terminator counted).
std::string ReadName(ID3DXFileData* data, std::size_t capacity) {
  // The first call passes no buffer and only asks for the size, which counts the terminator. A
  // size of 1 therefore means an empty name. The second call fills a buffer of exactly that size.
  SIZE_T size = 0;
  if (FAILED(data->GetName(nullptr, &size)) || size <= 1) return {};
  std::vector<char> text(size, '\0');
  if (FAILED(data->GetName(text.data(), &size))) return {};
  char cut[kTrackNameBuffer];
  // The copy is bounded by min(capacity, 260). A 100-byte name read with capacity 64 comes back
  // cut to fit 64 bytes.
  OrviCopyText(cut, std::min(capacity, sizeof cut), text.data());
  return cut;
}

// The part after the last '\' (the second byte of a double-byte character
// is never taken for one).
const char* AfterLastBackslash(const char* name) {
  // Returns a pointer into the same string; nothing is copied. For "C:\\tex\\wood.bmp" it points
  // at "wood.bmp". A name with no backslash comes back whole.
  const char* part = name;
  for (const char* p = name; *p; ++p) {
    // A lead byte is skipped together with its trail byte only when a trail byte follows. A lead
    // byte at the very end is read as an ordinary byte.
    if (OrviSjis::IsLeadByte(static_cast<unsigned char>(*p)) && p[1]) {
      ++p;
      continue;
    }
    if (*p == '\\') part = p + 1;
  }
  return part;
}

// Declared here so the loader can call it. It is defined in the second unnamed namespace further
// down this same file.
void LogRefusal(HRESULT why);

// When GetType fails, the GUID stays zeroed and ok is false. Every caller tests ok before
// comparing, so a child whose type can't be read matches no template.
GUID TypeOf(ID3DXFileData* data, bool* ok) {
  GUID g{};
  *ok = SUCCEEDED(data->GetType(&g));
  return g;
}

}  // namespace

namespace LibModel {

// Gives back only what the loader itself still holds. GetModel hands out its own extra reference,
// so a model taken from the loader outlives it.
CXFileLoader::~CXFileLoader() {
  // Sets the model never took (no frame was found, or the load was refused)
  // are given back here; those it took left the list when it took them.
  while (CRefObject* s = sets_.GetTop()) {
    sets_.Remove(s);
    s->Release();
  }
  if (model_) model_->Release();
}

// The frame is charged to the budget before it is made. A refused charge returns null without
// logging, because the refusal is reported once for the whole load. frameCount_ counts only frames
// actually made.
CFrame* CXFileLoader::NewFrame(const char* name) {
  if (!Charge(1, sizeof(CFrame), 1)) return nullptr;
  auto* f = new (std::nothrow) CFrame();
  if (!f) {
    OrviLog::PrintRed("%s", SJIS("メモリの確保に失敗"));
    OrviLog::PrintLineBreak();
    return nullptr;
  }
  if (name) f->SetName(name);
  ++frameCount_;
  return f;
}

// Once refused_ is set it stays set until Load resets it. After that, every later Admit, Charge
// and Going returns false, and each walk unwinds at its next check.
bool CXFileLoader::Admit(std::uint32_t level) {
  if (level >= kMaxDepth) refused_ = true;
  return !refused_;
}

// With no budget set, every charge is refused. budget_ is set only for the span of LoadFromMemory,
// so objects are charged only inside a load.
bool CXFileLoader::Charge(std::uint64_t count, std::size_t size, std::size_t objects) {
  if (!budget_ || !budget_->ChargeArray(count, size, objects)) refused_ = true;
  return !refused_;
}

// Polled in every child loop's condition. A budget spent by any step, including the reader or the
// D3DX mesh loader, stops the walk at the next sibling.
bool CXFileLoader::Going() {
  if (budget_ && budget_->Spent()) refused_ = true;
  return !refused_;
}

// Stops at kMaxCurves or when OrviAnimation::Create fails. Either case also sets outOfRoom_, which
// makes Load report the refusal as out of memory rather than as a parse error.
int CXFileLoader::NewCurve(int keys) {
  const int curve = curves_ < kMaxCurves ? OrviAnimation::Create(keys) : -1;
  if (curve < 0) {
    refused_ = outOfRoom_ = true;
    return -1;
  }
  ++curves_;
  return curve;
}

// Walks the file's top-level objects: frames, meshes and animation sets. It always returns true;
// any failure is recorded in refused_ for Load to act on.
bool CXFileLoader::LoadObjects(ID3DXFileEnumObject* enumeration) {
  SIZE_T count = 0;
  if (FAILED(enumeration->GetChildren(&count))) return true;
  for (SIZE_T i = 0; i < count && Going(); ++i) {
    ID3DXFileData* data = nullptr;
    if (FAILED(enumeration->GetChild(i, &data)) || !data) continue;
    bool ok = false;
    GUID type = TypeOf(data, &ok);
    // Every top-level object starts at level 0, whatever depth the previous object's walk reached.
    depth_ = 0;
    if (ok && type == TID_D3DRMFrame) {
      if (CFrame* f = Admit(0) ? NewFrame(nullptr) : nullptr) {
        LoadFrame(data, f);
        model_->AddFrame(f);
      }
    } else if (ok && type == TID_D3DRMMesh) {
      // A mesh at top level needs a frame to hang on. A "FRAME_ROOT" frame is made only when the
      // model has no root yet, so later top-level meshes join whatever frame the model reports as
      // root.
      if (!model_->GetRootFrame() && Admit(0))
        if (CFrame* f = NewFrame("FRAME_ROOT")) model_->AddFrame(f);
      CFrame* root = model_->GetRootFrame();
      if (root && Admit(0)) {
        ++meshCount_;
        LoadMesh(data, root);
      }
    } else if (ok && type == TID_D3DRMAnimationSet) {
      // The set goes into sets_ before its tracks load. A set that fails partway therefore stays
      // listed, and the destructor gives it back if Load never hands the list on.
      auto* set = Charge(1, sizeof(AnimasionSet), 1) ? new (std::nothrow) AnimasionSet() : nullptr;
      if (!set && !refused_) {
        OrviLog::PrintRed("%s", SJIS("メモリの確保に失敗"));
        OrviLog::PrintLineBreak();
      } else if (set) {
        sets_.Append(set);
        LoadAnimationSet(data, set);
      }
    }
    // Each child the reader hands out is released, whether or not it was used.
    data->Release();
  }
  return true;
}

// Names the frame, then walks its children. Each nested frame is admitted one level deeper: root
// 0, child 1, grandchild 2. A frame at kMaxDepth refuses the whole load.
bool CXFileLoader::LoadFrame(ID3DXFileData* data, CFrame* frame) {
  std::string name = ReadName(data, kNameBuffer);
  frame->SetName(name.empty() ? "NO_NAME" : name.c_str());
  SIZE_T count = 0;
  // If GetChildren fails, count stays 0 and the frame keeps only its name.
  data->GetChildren(&count);
  const std::uint32_t level = depth_;
  for (SIZE_T i = 0; i < count && Going(); ++i) {
    ID3DXFileData* child = nullptr;
    if (FAILED(data->GetChild(i, &child)) || !child) continue;
    bool ok = false;
    GUID type = TypeOf(child, &ok);
    if (ok && type == TID_D3DRMFrameTransformMatrix) {
      LoadFrameTransform(child, frame);
    } else if (ok && type == TID_D3DRMFrame) {
      if (CFrame* f = Admit(level + 1) ? NewFrame(nullptr) : nullptr) {
        // depth_ is raised for the subtree and restored afterwards, so siblings are all admitted
        // at the same level. The child is attached to its parent only after its own subtree has
        // been walked.
        depth_ = level + 1;
        LoadFrame(child, f);
        depth_ = level;
        frame->AddChild(f);
      }
    } else if (ok && type == TID_D3DRMMesh) {
      // A mesh counts one level deeper than the frame that holds it, just as a child frame does.
      if (Admit(level + 1)) {
        ++meshCount_;
        LoadMesh(child, frame);
      }
    }
    child->Release();
  }
  return true;
}

// Only a 64-byte block, 16 floats forming a 4x4 matrix, is taken. Any other size leaves the
// frame's matrix as it was. The bytes are copied into a local array rather than read in place from
// the reader's buffer.
bool CXFileLoader::LoadFrameTransform(ID3DXFileData* data, CFrame* frame) {
  SIZE_T size = 0;
  const void* bytes = nullptr;
  if (SUCCEEDED(data->Lock(&size, &bytes))) {
    if (size == 64) {
      float m[16];
      std::memcpy(m, bytes, 64);
      frame->SetMatrix(m);
    }
    data->Unlock();
  }
  return true;
}

// Returns false only when the load is refused. A mesh that D3DX merely fails to read is logged and
// skipped, and the walk continues with true.
bool CXFileLoader::LoadMesh(ID3DXFileData* data, CFrame* frame) {
  std::string name = ReadName(data, kNameBuffer);
  if (name.empty()) name = "NO_NAME";
  OrviLog::PrintBlue(SJIS("<--- メッシュのロード [ %s ]"), name.c_str());
  OrviLog::PrintLineBreak();
  ID3DXBuffer *adjacency = nullptr, *materials = nullptr, *effects = nullptr;
  DWORD materialCount = 0;
  ID3DXSkinInfo* skin = nullptr;
  ID3DXMesh* mesh = nullptr;
  HRESULT hr = D3DXLoadSkinMeshFromXof(data, D3DXMESH_SYSTEMMEM, Orvi3D::GetDevice(), &adjacency, &materials,
                                       &effects, &materialCount, &skin, &mesh);
  if (FAILED(hr)) {
    // A mesh past the load's budget refuses the whole load.
    if (budget_ && budget_->Spent()) {
      refused_ = true;
      return false;
    }
    OrviLog::PrintRed(SJIS("メッシュのロードに失敗 [ %s ]"), Orvi3D::GetErrorText(hr));
    OrviLog::PrintLineBreak();
    return true;
  }
  // The mesh object, and its own vertices and indices (as many again for
  // the buffers drawn from, and the skin's blended copy).
  const std::uint64_t meshBytes = std::uint64_t{mesh->GetNumVertices()} * mesh->GetNumBytesPerVertex() +
                                  std::uint64_t{mesh->GetNumFaces()} * 3 * sizeof(DWORD);
  // Which mesh class will be made is known only later, so the larger of the two is charged.
  if (!Charge(1, std::max(sizeof(CSkinMesh), sizeof(CStaticMesh)), 1) || !Charge(3, meshBytes)) {
    for (IUnknown* u : {static_cast<IUnknown*>(adjacency), static_cast<IUnknown*>(materials),
                        static_cast<IUnknown*>(effects), static_cast<IUnknown*>(skin), static_cast<IUnknown*>(mesh)})
      if (u) u->Release();
    return false;
  }
  // Stays null for a mesh with too many bones or a failed allocation. The frame then gets no mesh,
  // but the D3DX outputs are still released below.
  CBaseMesh* made = nullptr;
  const std::uint32_t bones = skin ? skin->GetNumBones() : 0;
  if (bones > kMaxBones) {
    OrviLog::PrintRed(SJIS("１つのメッシュに使えるボーン数は %d までです"), static_cast<int>(kMaxBones));
    OrviLog::PrintLineBreak();
  } else if (bones > 0) {
    made = new (std::nothrow) CSkinMesh(shaderMajor_, shaderMinor_);
  } else {
    made = new (std::nothrow) CStaticMesh(shaderMajor_, shaderMinor_);
  }
  if (made) {
    made->SetName(name.c_str());
    const auto* list = materials ? static_cast<const D3DXMATERIAL*>(materials->GetBufferPointer()) : nullptr;
    const auto* adj = adjacency ? static_cast<const DWORD*>(adjacency->GetBufferPointer()) : nullptr;
    // The mesh goes onto the frame only when its materials and its own build both succeed.
    // Otherwise the Release below drops the only reference and the object goes away.
    if (CreateMaterials(made, list ? materialCount : 0, list) && made->Create(mesh, skin, adj)) {
      frame->SetMesh(made);
      OrviLog::PrintGreen("Complete --->");
      OrviLog::PrintLineBreak();
    }
    made->Release();  // the frame keeps its own reference
  }
  // (a mesh's own building past the budget refuses the whole load too)
  if (budget_ && budget_->Spent()) refused_ = true;
  // Each path out of this method drops the loader's references to what D3DX returned.
  for (IUnknown* u : {static_cast<IUnknown*>(adjacency), static_cast<IUnknown*>(materials),
                      static_cast<IUnknown*>(effects), static_cast<IUnknown*>(skin), static_cast<IUnknown*>(mesh)})
    if (u) u->Release();
  return true;
}

// Makes one CMaterial per D3DX material, each charged first. It returns false at the first refusal
// or allocation failure, and materials already added stay on the mesh. A count of 0 adds nothing
// and returns true.
bool CXFileLoader::CreateMaterials(CBaseMesh* mesh, std::uint32_t count, const D3DXMATERIAL* materials) {
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!Charge(1, sizeof(CMaterial), 1)) return false;
    auto* m = new (std::nothrow) CMaterial();
    if (!m) {
      OrviLog::PrintRed("%s", SJIS("メモリの確保に失敗"));
      OrviLog::PrintLineBreak();
      return false;
    }
    D3DMATERIAL9 d = materials[i].MatD3D;
    if (materials[i].pTextureFilename) {
      // Only the part after the last backslash is stored, so "C:\\x\\wood.bmp" is stored as
      // "wood.bmp". A textured material gets a white diffuse, so the texture shows its own
      // colours.
      m->SetTextureName(0, AfterLastBackslash(materials[i].pTextureFilename));
      d.Diffuse.r = d.Diffuse.g = d.Diffuse.b = 1.0f;
    }
    // Ambient is 0.3 of the final diffuse. An untextured (0.5, 0.2, 0.1) gives (0.15, 0.06, 0.03);
    // a textured material always gives 0.3 on each channel.
    d.Ambient.r = d.Diffuse.r * 0.3f;
    d.Ambient.g = d.Diffuse.g * 0.3f;
    d.Ambient.b = d.Diffuse.b * 0.3f;
    m->SetMaterial(d);
    mesh->CRefObject::AddChild(m);
  }
  return true;
}

// A mesh that already carries normals is left alone. Otherwise a clone with normals added replaces
// the caller's pointer, the old mesh is released, and normals are computed without adjacency. If
// the clone fails, the caller's mesh is untouched.
bool CXFileLoader::AddNormals(ID3DXMesh** mesh) {
  if (!mesh || !*mesh) return false;
  if ((*mesh)->GetFVF() & D3DFVF_NORMAL) return true;
  ID3DXMesh* clone = nullptr;
  HRESULT hr = (*mesh)->CloneMeshFVF((*mesh)->GetOptions(), (*mesh)->GetFVF() | D3DFVF_NORMAL, nullptr, &clone);
  if (FAILED(hr)) {
    OrviLog::PrintRed(SJIS("メッシュのコンバートに失敗 [ %s ]"), Orvi3D::GetErrorText(hr));
    OrviLog::PrintLineBreak();
    return false;
  }
  (*mesh)->Release();
  *mesh = clone;
  D3DXComputeNormals(clone, nullptr);
  return true;
}

// Reads the set's tracks at level 1 and ignores children of other types. It stops at the first
// track that fails and leaves the rest unread. Tracks added before that point stay in the set.
bool CXFileLoader::LoadAnimationSet(ID3DXFileData* data, AnimasionSet* set) {
  set->SetName(ReadName(data, kNameBuffer).c_str());
  SIZE_T count = 0;
  data->GetChildren(&count);
  for (SIZE_T i = 0; i < count && Going(); ++i) {
    ID3DXFileData* child = nullptr;
    if (FAILED(data->GetChild(i, &child)) || !child) continue;
    bool ok = false;
    GUID type = TypeOf(child, &ok);
    bool result = true;
    if (ok && type == TID_D3DRMAnimation) {
      // The track is allocated only when both the depth rule and the budget admit it.
      auto* track = Admit(1) && Charge(1, sizeof(CAnimationTrack), 1) ? new (std::nothrow) CAnimationTrack() : nullptr;
      // refused_ is tested first, so a refusal is never logged as an allocation failure.
      if (refused_) {
        result = false;
      } else if (!track) {
        OrviLog::PrintRed("%s", SJIS("メモリの確保に失敗"));
        OrviLog::PrintLineBreak();
        result = false;
      } else if (!LoadAnimation(child, track, set)) {
        track->Release();
        result = false;
      } else {
        set->AddChild(track);
      }
    }
    child->Release();
    if (!result) return false;
  }
  return true;
}

// Each child is either a name or a key block. longest collects the largest key time over this
// animation's blocks and is passed to the set's SetLength at the end.
bool CXFileLoader::LoadAnimation(ID3DXFileData* data, CAnimationTrack* track, AnimasionSet* set) {
  std::uint32_t longest = 0;
  SIZE_T count = 0;
  data->GetChildren(&count);
  for (SIZE_T c = 0; c < count && Going(); ++c) {
    ID3DXFileData* child = nullptr;
    if (FAILED(data->GetChild(c, &child)) || !child) continue;
    std::string name = ReadName(child, kTrackNameBuffer);
    bool ok = false;
    GUID type = TypeOf(child, &ok);
    SIZE_T size = 0;
    const void* bytes = nullptr;
    // A child with a name is used only as the track's name, even when it is a key block. With
    // several named children, the last one wins.
    if (!name.empty()) {
      track->SetName(name.c_str());
    } else if (ok && type == TID_D3DRMAnimationKey && SUCCEEDED(child->Lock(&size, &bytes))) {
      // key type, key count, then per key: time, value count, values. A
      // block whose count, stride or value counts do not match its size is
      // passed over whole.
      const auto* w = static_cast<const std::uint32_t*>(bytes);
      // Trailing bytes past a whole word are ignored. With fewer than 2 words, keyType is
      // 0xFFFFFFFF, which matches no case, so the block is unsound.
      const std::size_t words = size / 4;
      const std::uint32_t keyType = words >= 2 ? w[0] : 0xFFFFFFFF, keys = words >= 2 ? w[1] : 0;
      std::uint32_t values = 0;
      // These are the X file key types: 0 is a rotation with w, x, y, z; 1 is scale; 2 is
      // position; 4 is a 4x4 matrix. Any other type gives 0 values and the block is skipped.
      switch (keyType) {
        case 0: values = 4; break;
        case 1:
        case 2: values = 3; break;
        case 4: values = 16; break;
        default: break;
      }
      const std::size_t stride = 2 + values;
      // values > 0 short-circuits first, so words - 2 is evaluated only when there are at least 2
      // words. Example: 48 bytes is 12 words; type 1 has a stride of 5, and (12 - 2) / 5 allows at
      // most 2 keys. Each key's own count word must also equal values.
      bool sound = values > 0 && keys > 0 && keys <= (words - 2) / stride;
      for (std::uint32_t k = 0; sound && k < keys; ++k) sound = w[2 + k * stride + 1] == values;
      // Each curve's keys (and their two working values), and rotation keys
      // as quaternions: the block is made again for every animation that
      // names it, so what it makes is charged each time.
      const std::uint32_t curves = keyType == 0 ? 1 : keyType == 4 ? 7 : 3;
      const bool rotations = keyType == 0 || keyType == 4;
      if (sound && (!Charge(std::uint64_t{keys} * curves, sizeof(::AnimationKey) + 2 * sizeof(float)) ||
                    (rotations && !Charge(std::uint64_t{keys} + 1, sizeof(D3DXQUATERNION))))) {
        // A refused charge unlocks and releases the block before failing the track, so the lock is
        // never left held.
        child->Unlock();
        child->Release();
        return false;
      }
      if (sound) {
        // key(k) points at key k's time word, and key(k)[1] is its count. The values start two
        // words later and are read bit for bit as floats.
        auto key = [&](std::uint32_t k) { return w + 2 + static_cast<std::size_t>(k) * stride; };
        auto value = [&](std::uint32_t k, std::uint32_t v) {
          float f;
          std::memcpy(&f, key(k) + 2 + v, 4);
          return f;
        };
        // Releases whatever curve the track already had in that slot, for example from an earlier
        // block of the same type, then makes one with keys keys.
        auto curve = [&](int which) {
          OrviAnimation::Release(track->curves[which]);
          track->curves[which] = NewCurve(static_cast<int>(keys));
          return track->curves[which];
        };
        // Allocates one entry more than there are keys. A throwing new here is caught by
        // LoadFromMemory's bad_alloc handler.
        auto quaternions = [&]() {
          delete[] track->quaternions;
          track->quaternions = new D3DXQUATERNION[keys + 1];
          track->keyCount = keys;
          return track->quaternions;
        };
        for (std::uint32_t k = 0; k < keys; ++k) longest = std::max(longest, key(k)[0]);
        if (keyType == 0) {
          int rc = curve(CAnimationTrack::kRotation);
          D3DXQUATERNION* q = quaternions();
          for (std::uint32_t k = 0; k < keys; ++k) {
            // The rotation curve maps a key's time to its index k. A time between keys reads as a
            // fractional position in the quaternion array.
            OrviAnimation::SetKey(rc, k, static_cast<float>(key(k)[0]), static_cast<float>(k), false, false, 0, 0);
            // The file stores w first. The quaternion is built with x, y and z negated, which is
            // the conjugate of the stored rotation.
            q[k] = D3DXQUATERNION(-value(k, 1), -value(k, 2), -value(k, 3), value(k, 0));
          }
          // The extra last entry repeats the final quaternion, so reading index keys (one past the
          // last key) still finds a valid rotation.
          q[keys] = q[keys - 1];
        } else if (keyType == 1 || keyType == 2) {
          // The three curve slots for an axis group are taken to be consecutive from kSX or from
          // kTX. Value 0 is x, 1 is y and 2 is z.
          const int first = keyType == 1 ? CAnimationTrack::kSX : CAnimationTrack::kTX;
          for (int axis = 0; axis < 3; ++axis) {
            int h = curve(first + axis);
            for (std::uint32_t k = 0; k < keys; ++k)
              OrviAnimation::SetKey(h, k, static_cast<float>(key(k)[0]), value(k, axis), false, false, 0, 0);
          }
        } else {
          int t[3], s[3];
          for (int axis = 0; axis < 3; ++axis) t[axis] = curve(CAnimationTrack::kTX + axis);
          for (int axis = 0; axis < 3; ++axis) s[axis] = curve(CAnimationTrack::kSX + axis);
          int rc = curve(CAnimationTrack::kRotation);
          D3DXQUATERNION* q = quaternions();
          for (std::uint32_t k = 0; k < keys; ++k) {
            float m[16];
            for (int i = 0; i < 16; ++i) m[i] = value(k, static_cast<std::uint32_t>(i));
            CVector3 translation;
            float inverseScale[3];
            CMatrix rotation;
            // Each key's matrix is split into translation, a per-axis value held in inverseScale,
            // and a rotation matrix.
            CMatrix(m).Decompose(&translation, inverseScale, &rotation);
            const float time = static_cast<float>(key(k)[0]);
            const float tv[3] = {translation.x, translation.y, translation.z};
            for (int axis = 0; axis < 3; ++axis) {
              OrviAnimation::SetKey(t[axis], k, time, tv[axis], false, false, 0, 0);
              // The scale curve stores the reciprocal of what Decompose returns, so an
              // inverseScale of 0.5 is stored as a scale of 2.
              OrviAnimation::SetKey(s[axis], k, time, 1.0f / inverseScale[axis], false, false, 0, 0);
            }
            OrviAnimation::SetKey(rc, k, time, static_cast<float>(k), false, false, 0, 0);
            D3DXMATRIX r;
            // The 16 floats are copied into a D3DXMATRIX so D3DX can turn them into a quaternion.
            std::memcpy(&r.m[0][0], rotation.Data(), 64);
            D3DXQuaternionRotationMatrix(&q[k], &r);
          }
          q[keys] = q[keys - 1];
        }
      }
      child->Unlock();
    }
    child->Release();
  }
  set->SetLength(longest);
  // False whenever the load was refused anywhere, including by running out of curves.
  return !refused_;
}

void CXFileLoader::BindSkins() {
  if (!model_) return;
  // Each bone takes the first frame of its name. The frames are indexed by
  // name once, and each skin is handed only the frames its bones name (the
  // first of each name, so what it finds first is what it would find in
  // the whole array): binding is linear in frames and bones, however many
  // skins there are.
  std::map<std::string, CFrame*> first;  // ordered: a file cannot choose colliding names
  for (std::uint32_t i = 0; i < model_->GetFrameCount(); ++i)
    first.emplace(OrviNoCaseKey(model_->FrameAt(i)->GetName()), model_->FrameAt(i));
  std::vector<CFrame*> named;
  for (std::uint32_t i = 0; i < model_->GetMeshCount(); ++i) {
    CBaseMesh* mesh = model_->GetMeshArray()[i];
    // Cleared for every mesh, so a non-skinned mesh is bound with an empty list. Bones whose names
    // match no frame are left out, so a skin's list can be shorter than its bone count.
    named.clear();
    if (mesh->IsSkin()) {
      auto* skin = static_cast<CSkinMesh*>(mesh);
      for (std::uint32_t b = 0; b < skin->GetBoneCount(); ++b) {
        const char* name = skin->GetBoneName(b);
        auto it = name ? first.find(OrviNoCaseKey(name)) : first.end();
        if (it != first.end()) named.push_back(it->second);
      }
    }
    mesh->BindBones(named.data(), static_cast<std::uint32_t>(named.size()));
  }
}

// Reads the whole file into one block, closes the file, then parses the block. The model takes the
// resolved path as its name only when the load succeeded.
bool CXFileLoader::LoadFromFile(const char* name, std::uint16_t shaderMajor, std::uint16_t shaderMinor,
                                CResourceManager* manager) {
  FileHandle* file = name ? OrviFileSystem::Open(name, true) : nullptr;
  if (!file) {
    OrviLog::Print("} : ");
    OrviLog::PrintRed("%s", SJIS("ファイルが読み込めませんでした"));
    OrviLog::PrintLineBreak();
    return false;
  }
  const std::uint32_t size = OrviFileSystem::GetSize(file);
  // A zero-size file still allocates one byte. Reading zero bytes then matches size, and the empty
  // block goes to the parser.
  void* block = OrviMemory::Alloc(size ? size : 1);
  bool ok = false;
  if (block && OrviFileSystem::Read(file, size, block) == size) {
    OrviFileSystem::Close(file);
    file = nullptr;
    ok = LoadFromMemory(block, size, shaderMajor, shaderMinor, manager);
  }
  if (file) OrviFileSystem::Close(file);
  OrviMemory::Free(block);
  if (ok && model_) {
    char path[260] = {};
    if (OrviFileSystem::ResolvePath(path, name)) model_->SetName(path);
  }
  return ok;
}

bool CXFileLoader::LoadFromMemory(const void* data, std::uint32_t size, std::uint16_t shaderMajor,
                                  std::uint16_t shaderMinor, CResourceManager* manager) {
  // Everything this load makes, in the reader, the mesh loader and here,
  // is charged to this one budget.
  platform::LoadScope scope;
  // budget_ points into scope and is cleared before scope ends. A throwing new anywhere in Load,
  // such as the model or the quaternions, lands in the catch below.
  budget_ = &scope.Budget();
  bool ok = false;
  try {
    ok = Load(data, size, shaderMajor, shaderMinor, manager);
  } catch (const std::bad_alloc&) {
    // The machine itself short of memory (the budget keeps a load well
    // below it): refused as a load past its budget is.
    RefuseWhole(E_OUTOFMEMORY);
  }
  budget_ = nullptr;
  return ok;
}

// Logs the reason and drops the model, so a following GetModel returns false.
void CXFileLoader::RefuseWhole(HRESULT why) {
  LogRefusal(why);
  if (model_) model_->Release();
  model_ = nullptr;
}

// Resets the per-load state and sets up the reader with two template sets, then an enumeration
// over the memory block. Only after all that is any earlier model dropped, so a setup failure
// leaves the earlier model in place. Then it walks the objects and checks for refusal. A model
// with frames is finished; one without frames returns true with its sets left in sets_.
bool CXFileLoader::Load(const void* data, std::uint32_t size, std::uint16_t shaderMajor, std::uint16_t shaderMinor,
                        CResourceManager* manager) {
  shaderMajor_ = shaderMajor, shaderMinor_ = shaderMinor;
  refused_ = outOfRoom_ = false;
  curves_ = 0;
  ID3DXFile* file = nullptr;
  if (FAILED(D3DXFileCreate(&file))) {
    OrviLog::PrintRed("%s", SJIS("Xファイルインスタンスの作成に失敗"));
    OrviLog::PrintLineBreak();
    return false;
  }
  HRESULT hr = file->RegisterTemplates(D3DRM_XTEMPLATES, D3DRM_XTEMPLATE_BYTES);
  if (FAILED(hr)) {
    OrviLog::PrintRed(SJIS("D3DRMテンプレートの登録に失敗 [ %s ]"), Orvi3D::GetErrorText(hr));
    OrviLog::PrintLineBreak();
    file->Release();
    return false;
  }
  // XSKINEXP_TEMPLATES is passed with a length taken by strlen.
  hr = file->RegisterTemplates(XSKINEXP_TEMPLATES, std::strlen(XSKINEXP_TEMPLATES));
  if (FAILED(hr)) {
    OrviLog::PrintRed(SJIS("D3D8テンプレートの登録に失敗 [ %s ]"), Orvi3D::GetErrorText(hr));
    OrviLog::PrintLineBreak();
    file->Release();
    return false;
  }
  D3DXF_FILELOADMEMORY memory{data, size};
  ID3DXFileEnumObject* enumeration = nullptr;
  hr = file->CreateEnumObject(&memory, D3DXF_FILELOAD_FROMMEMORY, &enumeration);
  if (FAILED(hr)) {
    OrviLog::PrintRed(SJIS("列挙オブジェクトの作成に失敗 / ファイルがないか無効な可能性があります [ %s ]"),
                      Orvi3D::GetErrorText(hr));
    OrviLog::PrintLineBreak();
    file->Release();
    return false;
  }
  if (model_) model_->Release();
  model_ = nullptr;
  // A refused charge leaves model_ null but sets refused_. The root lookup below then takes the
  // refused branch without touching the model.
  if (Charge(1, sizeof(CModelObject), 1)) model_ = new CModelObject(manager);
  frameCount_ = meshCount_ = 0;
  depth_ = 0;
  if (model_) LoadObjects(enumeration);
  // (a step refused anywhere, a child the reader would not hand out
  // included, refuses the whole load: never a model missing what it held)
  if (budget_ && budget_->Spent()) refused_ = true;
  CFrame* root = refused_ ? nullptr : model_->GetRootFrame();
  if (root) {
    // Every frame gets a track slot for every set.
    model_->BuildFrameArray();
    // The return value is not checked here. A refused charge sets refused_, which the next test
    // acts on.
    Charge(std::uint64_t{model_->GetFrameCount()} * static_cast<std::uint32_t>(sets_.GetCount()),
           sizeof(CAnimationTrack*));
  }
  if (refused_) {
    // Past the deepest level or the load's budget: refused as the reader
    // refuses a file nested too deeply, nothing of it kept.
    RefuseWhole(budget_->Spent() || outOfRoom_ ? E_OUTOFMEMORY : D3DXFERR_PARSEERROR);
    enumeration->Release();
    file->Release();
    return false;
  }
  if (root) {
    root->LogTree();
    if (budget_->Spent()) {
      // The log of the tree took what the load had left.
      RefuseWhole(E_OUTOFMEMORY);
      enumeration->Release();
      file->Release();
      return false;
    }
    // The order matters. Meshes are gathered, then the set list is handed to the model and cleared
    // so the destructor won't release it. Animations and bones are bound, then one animate and a
    // matrix update from identity give the frames their matrices before the model is handed out.
    model_->BuildMeshArray();
    model_->SetAnimationSets(&sets_);
    sets_.Clear();  // the list's references passed to the model
    model_->BindAnimations();
    BindSkins();
    model_->Animate(0, 0, 1);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    model_->UpdateMatrices(identity);
  }
  enumeration->Release();
  file->Release();
  return true;
}

// On success the caller owns one more reference; the loader keeps its own.
bool CXFileLoader::GetModel(CModelObject** out) {
  if (!out || !model_) return false;
  model_->AddRef();
  *out = model_;
  return true;
}

}  // namespace LibModel

// ---- OrviModelEx --------------------------------------------------------------

namespace {
// A single process-wide pointer. It is created by OrviModelEx::Initialize and deleted by Finalize,
// and while it is null, every model load returns null.
CDeviceResourceManager*& ModelManager() {
  static CDeviceResourceManager* manager = nullptr;
  return manager;
}

// Only the low 32 bits of the pointer, for the %08X log line. On a 64-bit build the upper bits are
// dropped.
std::uint32_t Low32(const void* p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); }

// The load-failure line of a model refused whole.
void LogRefusal(HRESULT why) {
  // A refused load logs the same line as an enumeration failure.
  OrviLog::PrintRed(SJIS("列挙オブジェクトの作成に失敗 / ファイルがないか無効な可能性があります [ %s ]"),
                    Orvi3D::GetErrorText(why));
  OrviLog::PrintLineBreak();
}

// A texture a model names is part of its load. Each name is looked up once
// a load, however many materials spell it, and a lookup is charged by what
// it reads: its name here, and each folder entry and path the file system
// looks at where it looks (the name tried in every pack slot's folder and
// as it stands, folders searched without regard to case when the name's
// case is not found); each texture it takes is charged once as what it
// holds (its texels, to the budget's bytes and texel allowance, whether this
// load made it or found it in the texture store). A model whose textures
// pass the budget is refused whole.
std::uint64_t TextureLookupSteps(const char* name) { return 1 + std::strlen(name) / 64; }
bool ChargeTexture(CTexture* texture, platform::LoadBudget& budget, std::unordered_set<CTexture*>& charged) {
  // A missing texture costs nothing, and a texture already charged in this load returns true
  // without charging again.
  if (!texture || !charged.insert(texture).second) return true;
  return budget.Charge(0, 1) && budget.ChargeTexels(std::uint64_t{texture->GetWidth()} * texture->GetHeight());
}

// Visits each mesh's materials and, in each, stages 0 to 3 that carry a texture name. Names are
// resolved through looked, so each name is created and charged once. On refusal it releases the
// model and returns null, leaving the caller nothing.
CModelObject* LoadTextures(CModelObject* model, FormatKind kind, std::uint32_t colorKey, bool fromMemory,
                           platform::LoadBudget& budget) {
  OrviLog::Print("} : Load Textures : {");
  OrviLog::PrintLineBreak();
  std::unordered_set<CTexture*> charged;
  std::map<std::string, CTexture*> looked;  // each holding one reference (or none found); ordered
  bool refused = false;
  auto lookUp = [&](const char* name) -> CTexture* {
    // A cached result, including a null one for a name that failed, is returned without another
    // lookup or charge.
    if (auto it = looked.find(name); it != looked.end()) return it->second;
    if (!budget.Work(TextureLookupSteps(name))) {
      refused = true;
      return nullptr;
    }
    CTexture* texture = OrviTexture::CreateFromFile(name, kind, colorKey);
    looked.emplace(name, texture);
    // (a picture the budget cannot hold is refused from its header, the
    // budget spent: the model is refused, not left without it)
    refused = budget.Spent() || !ChargeTexture(texture, budget, charged);
    return texture;
  };
  for (std::uint32_t i = 0; i < model->GetMeshCount() && !refused; ++i) {
    CRefObject* child = nullptr;
    if (!model->GetChild(i, &LibModel::kBaseMeshClass, &child)) continue;
    auto* mesh = static_cast<LibModel::CBaseMesh*>(child);
    for (std::uint32_t j = 0; j < mesh->GetMaterialCount(); ++j) {
      LibModel::CMaterial* material = nullptr;
      if (!mesh->GetMaterial(j, &LibModel::kMaterialClass, &material)) continue;
      for (std::uint32_t stage = 0; stage < 4; ++stage) {
        char name[LibModel::CMaterial::kNameSize];
        material->GetTextureName(stage, name);
        if (!name[0]) continue;
        if (fromMemory) {
          OrviLog::Print("%s", SJIS("　　"));
          // From memory, a drive-letter name such as "C:\\a\\b.png" is reduced to "b.png"; other
          // names are used as they stand.
          const char* use = name[0] && name[1] == ':' ? AfterLastBackslash(name) : name;
          CTexture* texture = lookUp(use);
          if (refused) break;
          material->SetTexture(stage, texture);  // a texture that failed clears the stage
        } else if (CTexture* texture = lookUp(name)) {
          if (refused) break;
          OrviLog::Print(SJIS("　MATERIAL [%d] [0x%08X] -> [0x%08X]"), static_cast<int>(stage), Low32(material),
                         Low32(texture));
          OrviLog::PrintLineBreak();
          material->SetTexture(stage, texture);
        }
        if (refused) break;
      }
      material->Release();
      if (refused) break;
    }
    mesh->Release();
  }
  // Each cached reference is dropped here, after a refusal as well.
  for (const auto& [name, texture] : looked) OrviTexture::Release(texture);
  if (refused) {
    OrviLog::PrintLineBreak();
    LogRefusal(E_OUTOFMEMORY);
    model->Release();
    return nullptr;
  }
  OrviLog::Print("} : ");
  OrviLog::PrintGreen("Success!");
  OrviLog::PrintLineBreak();
  return model;
}

// A model and the textures it names, as one load under one budget; nothing
// thrown inside leaves it (the machine itself short of memory refuses the
// load as its budget would).
template <typename Load>
CModelObject* LoadWhole(Load load, FormatKind kind, std::uint32_t colorKey, bool fromMemory) {
  // Nothing is loaded before OrviModelEx::Initialize has made the manager.
  if (!ModelManager()) return nullptr;
  platform::LoadScope scope;
  CModelObject* model = nullptr;
  try {
    LibModel::CXFileLoader loader;
    // When the load fails or holds no model, the loader's destructor drops what it made. A model
    // taken here survives the loader, which is destroyed on leaving the try block.
    if (!load(loader) || !loader.GetModel(&model)) return nullptr;
    return LoadTextures(model, kind, colorKey, fromMemory, scope.Budget());
  } catch (const std::bad_alloc&) {
    LogRefusal(E_OUTOFMEMORY);
    // If the throw came before GetModel, model is still null and there is nothing to release.
    if (model) model->Release();
    return nullptr;
  }
}
}  // namespace

bool OrviModelEx::Initialize() {
  // Both Initialize and Finalize go through orvi::pending::Step first and do nothing when it
  // declines.
  if (!orvi::pending::Step("OrviModelEx::Initialize")) return false;
  // Repeated calls keep the existing manager. False means allocation of a new one failed.
  if (!ModelManager()) ModelManager() = new (std::nothrow) CDeviceResourceManager(Orvi3D::GetDevice());
  return ModelManager() != nullptr;
}

void OrviModelEx::Finalize() {
  if (!orvi::pending::Step("OrviModelEx::Finalize")) return;
  delete ModelManager();
  // Loads return null from here until Initialize runs again.
  ModelManager() = nullptr;
}

// Both device events go to the manager only while it exists.
void OrviModelEx::OnLostDevice() {
  if (ModelManager()) ModelManager()->OnLostDevice();
}

void OrviModelEx::OnResetDevice() {
  if (ModelManager()) ModelManager()->OnResetDevice();
}

CDeviceResourceManager* OrviModelEx::GetManager() { return ModelManager(); }

CModelObject* OrviModelEx::CreateFromFile(const char* name, std::uint16_t shaderMajor, std::uint16_t shaderMinor,
                                          FormatKind kind, std::uint32_t colorKey) {
  OrviLog::PrintBlue("OrviModelEx::CreateFromFile");
  // A null name is logged as empty. Loading it fails in LoadFromFile.
  OrviLog::Print(" : [ %s ] : {", name ? name : "");
  OrviLog::PrintLineBreak();
  return LoadWhole([&](LibModel::CXFileLoader& loader) {
    return loader.LoadFromFile(name, shaderMajor, shaderMinor, ModelManager());
  }, kind, colorKey, false);
}

CModelObject* OrviModelEx::CreateFromMemory(const void* data, std::uint32_t size, std::uint16_t shaderMajor,
                                            std::uint16_t shaderMinor, FormatKind kind, std::uint32_t colorKey) {
  OrviLog::PrintBlue("OrviModelEx::CreateFromMemory");
  OrviLog::Print(" : {");
  OrviLog::PrintLineBreak();
  return LoadWhole([&](LibModel::CXFileLoader& loader) {
    return loader.LoadFromMemory(data, size, shaderMajor, shaderMinor, ModelManager());
  }, kind, colorKey, true);
}

// ---- OrviModel and the hierarchy allocator -----------------------------------

namespace {
// The model store: count records, and a matrix reset to identity by each Initialize.
struct ModelTable {
  OrviModelRecord* records = nullptr;
  std::uint32_t count = 0;
  D3DXMATRIX matrix;
};
ModelTable& Models() {
  static ModelTable table;
  return table;
}

// A copy allocated with OrviMemory, terminator included. The result is null both for a null name
// and for a failed allocation, so callers test the input name to tell the two apart.
char* CopyName(const char* name) {
  if (!name) return nullptr;
  const std::size_t n = std::strlen(name) + 1;
  auto* out = static_cast<char*>(OrviMemory::Alloc(n));
  if (out) std::memcpy(out, name, n);
  return out;
}
}  // namespace

bool OrviModel::Initialize() {
  if (!orvi::pending::Step("OrviModel::Initialize")) return false;
  ModelTable& t = Models();
  D3DXMatrixIdentity(&t.matrix);
  // The records are allocated, value-initialized, only the first time. Later calls keep them and
  // only reset the matrix.
  if (!t.records) {
    t.count = kDefaultCount;
    t.records = new (std::nothrow) OrviModelRecord[t.count]();
    if (!t.records) return false;
  }
  OrviLog::PrintLineBreak();
  return true;
}

void OrviModel::Finalize() {
  if (!orvi::pending::Step("OrviModel::Finalize")) return;
  ModelTable& t = Models();
  for (std::uint32_t i = 0; i < t.count; ++i) {
    // Setting refCount to 1 makes the following Release free every record in use, whatever it
    // held. Records not in use are skipped by Release.
    t.records[i].refCount = 1;
    Release(static_cast<std::int32_t>(i));
  }
  delete[] t.records;
  t.records = nullptr;
  t.count = 0;
}

// Out-of-range or unused indexes return false. Each call drops one count, and only the last one
// frees the block, the D3DX frame tree and the object. The record is then reset so its slot can be
// reused.
bool OrviModel::Release(std::int32_t index) {
  ModelTable& t = Models();
  if (index < 0 || static_cast<std::uint32_t>(index) >= t.count || !t.records[index].inUse) return false;
  OrviModelRecord& r = t.records[index];
  if (--r.refCount > 0) return true;
  OrviMemory::Free(r.block);
  if (r.root) {
    CHierarchyAllocator allocator(0, 0);
    D3DXFrameDestroy(r.root, &allocator);
  }
  if (r.object) r.object->Release();
  r = OrviModelRecord{};
  return true;
}

OrviModelRecord* OrviModel::GetRecord(std::int32_t index) {
  ModelTable& t = Models();
  // Bounds-checked only; a record not in use is still returned.
  return index >= 0 && static_cast<std::uint32_t>(index) < t.count ? &t.records[index] : nullptr;
}

std::uint32_t OrviModel::GetCount() { return Models().count; }

// The frame lives in OrviMemory and is zeroed before placement new, matching DestroyFrame's frees.
// A failed name copy frees the block. The transform starts as identity.
HRESULT CHierarchyAllocator::CreateFrame(LPCSTR name, D3DXFRAME** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  void* block = OrviMemory::Alloc(sizeof(HierarchyFrame));
  if (!block) return E_OUTOFMEMORY;
  std::memset(block, 0, sizeof(HierarchyFrame));
  auto* f = new (block) HierarchyFrame{};
  if (name && !(f->Name = CopyName(name))) {
    OrviMemory::Free(block);
    return E_OUTOFMEMORY;
  }
  D3DXMatrixIdentity(&f->TransformationMatrix);
  ++frames_;
  *out = f;
  return S_OK;
}

// Accepts only plain meshes and makes sure the drawn mesh has normals. It copies materials with
// ambient set to 0.25 of diffuse and loads textures right away. For a skinned mesh it also sets up
// bone arrays, then computes bounds.
HRESULT CHierarchyAllocator::CreateMeshContainer(LPCSTR name, const D3DXMESHDATA* meshData,
                                                 const D3DXMATERIAL* materials, const D3DXEFFECTINSTANCE*,
                                                 DWORD numMaterials, const DWORD* adjacency, ID3DXSkinInfo* skinInfo,
                                                 D3DXMESHCONTAINER** out) {
  if (!out || !meshData) return E_INVALIDARG;
  *out = nullptr;
  OrviLog::Print("%s", SJIS("　　LOAD MESH : "));
  if (meshData->Type != D3DXMESHTYPE_MESH || !meshData->pMesh) {
    OrviLog::Print("TYPE NOT MESH");
    OrviLog::PrintLineBreak();
    return E_FAIL;
  }
  ID3DXMesh* source = meshData->pMesh;
  if (source->GetFVF() == 0) {
    OrviLog::PrintRed("FVF is 0");
    return E_FAIL;
  }
  // Logs, destroys whatever part of the container exists, and returns E_OUTOFMEMORY.
  auto outOfMemory = [](HierarchyMeshContainer* c, CHierarchyAllocator* self) {
    OrviLog::PrintRed("MEMORY INSUFFICIENT");
    if (c) self->DestroyMeshContainer(c);
    return E_OUTOFMEMORY;
  };
  void* block = OrviMemory::Alloc(sizeof(HierarchyMeshContainer));
  if (!block) return outOfMemory(nullptr, this);
  // Zeroed first, so every pointer DestroyMeshContainer frees starts null and any early exit can
  // call it.
  std::memset(block, 0, sizeof(HierarchyMeshContainer));
  auto* c = new (block) HierarchyMeshContainer{};
  if (name && !(c->Name = CopyName(name))) return outOfMemory(c, this);
  c->MeshData.Type = D3DXMESHTYPE_MESH;
  // A mesh with normals is shared with an extra reference. One without normals is cloned with
  // normals added and gets computed normals.
  if (source->GetFVF() & D3DFVF_NORMAL) {
    source->AddRef();
    c->MeshData.pMesh = source;
  } else {
    HRESULT hr = source->CloneMeshFVF(source->GetOptions(), source->GetFVF() | D3DFVF_NORMAL, nullptr,
                                      &c->MeshData.pMesh);
    if (FAILED(hr)) {
      DestroyMeshContainer(c);
      return hr;
    }
    D3DXComputeNormals(c->MeshData.pMesh, nullptr);
  }
  ID3DXMesh* mesh = c->MeshData.pMesh;
  c->vertexCount = mesh->GetNumVertices();
  c->faceCount = mesh->GetNumFaces();
  OrviLog::Print("POLYGON [ %u ] : VERTEX [ %u ] : ", c->faceCount, c->vertexCount);
  // At least one material, so a mesh with none gets the grey default at index 0.
  c->NumMaterials = std::max<DWORD>(numMaterials, 1);
  c->textures = static_cast<CTexture**>(OrviMemory::Alloc(c->NumMaterials * sizeof(CTexture*)));
  c->pMaterials = static_cast<D3DXMATERIAL*>(OrviMemory::Alloc(c->NumMaterials * sizeof(D3DXMATERIAL)));
  // At least 3 DWORDs even with no faces; the copy below moves exactly faceCount × 3 of them.
  c->pAdjacency = static_cast<DWORD*>(OrviMemory::Alloc(std::max<std::size_t>(c->faceCount, 1) * 3 * sizeof(DWORD)));
  if (!c->textures || !c->pMaterials || !c->pAdjacency) return outOfMemory(c, this);
  std::memset(c->textures, 0, c->NumMaterials * sizeof(CTexture*));
  if (adjacency) std::memcpy(c->pAdjacency, adjacency, c->faceCount * 3 * sizeof(DWORD));
  if (numMaterials && materials) {
    for (DWORD i = 0; i < numMaterials; ++i) {
      c->pMaterials[i] = materials[i];
      D3DMATERIAL9& m = c->pMaterials[i].MatD3D;
      // Diffuse (0.8, 0.4, 0.2) gives ambient (0.2, 0.1, 0.05).
      m.Ambient.r = m.Diffuse.r * 0.25f, m.Ambient.g = m.Diffuse.g * 0.25f, m.Ambient.b = m.Diffuse.b * 0.25f;
      if (const char* file = materials[i].pTextureFilename) {
        OrviLog::Print(" {");
        OrviLog::PrintLineBreak();
        OrviLog::Print("%s", SJIS("　　"));
        const char* use = file[0] && file[1] == ':' ? AfterLastBackslash(file) : file;
        c->textures[i] = OrviTexture::CreateFromFile(use, kind_, colorKey_);
        // The copied struct would otherwise keep pointing into the caller's material buffer. The
        // name is used only for the load above.
        c->pMaterials[i].pTextureFilename = nullptr;
        OrviLog::Print("} : ");
      }
    }
  } else {
    std::memset(&c->pMaterials[0], 0, sizeof(D3DXMATERIAL));
    D3DMATERIAL9& m = c->pMaterials[0].MatD3D;
    // The default material is mid-grey diffuse with the same specular, and its ambient stays zero
    // from the memset.
    m.Diffuse.r = m.Diffuse.g = m.Diffuse.b = 0.5f;
    m.Specular = m.Diffuse;
  }
  // Keeps the source mesh and the skin info with their own references. The drawn mesh is replaced
  // by a managed clone of the source in the source's own format, and the mesh set above is
  // released.
  if (skinInfo) {
    c->sourceMesh = source;
    source->AddRef();
    c->pSkinInfo = skinInfo;
    skinInfo->AddRef();
    ID3DXMesh* managed = nullptr;
    HRESULT hr = source->CloneMeshFVF(D3DXMESH_MANAGED, source->GetFVF(), nullptr, &managed);
    if (FAILED(hr)) {
      DestroyMeshContainer(c);
      return hr;
    }
    c->MeshData.pMesh->Release();
    c->MeshData.pMesh = managed;
    mesh = managed;
    DWORD n = 0;
    mesh->GetAttributeTable(nullptr, &n);
    // Queried twice: first for the count, then filled, with at least one entry allocated. This
    // uses new[], matched by delete[] in DestroyMeshContainer.
    c->attributeTable = new D3DXATTRIBUTERANGE[n ? n : 1];
    mesh->GetAttributeTable(c->attributeTable, &n);
    c->attributeCount = n;
    c->boneCount = skinInfo->GetNumBones();
    OrviLog::Print("BONE [ %u ] : ", c->boneCount);
    // The bone arrays hold at least one entry. Each bone's offset matrix is copied from the skin
    // info.
    const std::size_t bones = std::max<DWORD>(c->boneCount, 1);
    c->boneMatrixPointers = static_cast<D3DXMATRIX**>(OrviMemory::Alloc(bones * sizeof(D3DXMATRIX*)));
    c->boneMatrices = static_cast<D3DXMATRIX*>(OrviMemory::Alloc(bones * sizeof(D3DXMATRIX)));
    c->boneOffsets = static_cast<D3DXMATRIX*>(OrviMemory::Alloc(bones * sizeof(D3DXMATRIX)));
    if (!c->boneMatrixPointers || !c->boneMatrices || !c->boneOffsets) return outOfMemory(c, this);
    std::memset(c->boneMatrixPointers, 0, bones * sizeof(D3DXMATRIX*));
    for (DWORD b = 0; b < c->boneCount; ++b) c->boneOffsets[b] = *skinInfo->GetBoneOffsetMatrix(b);
  }
  void* vertices = nullptr;
  if (SUCCEEDED(mesh->LockVertexBuffer(0, &vertices))) {
    const auto* first = static_cast<const D3DXVECTOR3*>(vertices);
    // Each vertex's first 12 bytes are read as its position, with a stride of the mesh's bytes per
    // vertex. If the lock fails, the bounds stay zero.
    D3DXComputeBoundingBox(first, c->vertexCount, mesh->GetNumBytesPerVertex(), &c->boxMin, &c->boxMax);
    D3DXComputeBoundingSphere(first, c->vertexCount, mesh->GetNumBytesPerVertex(), &c->sphereCenter,
                              &c->sphereRadius);
    OrviLog::Print("BOX [ (%.3lf,%.3lf,%.3lf)-(%.3lf,%.3lf,%.3lf) ] : ", c->boxMin.x, c->boxMin.y, c->boxMin.z,
                   c->boxMax.x, c->boxMax.y, c->boxMax.z);
    OrviLog::Print("SPHERE [ %.3lf (%.3lf,%.3lf.%.3lf) ] : ", c->sphereRadius, c->sphereCenter.x, c->sphereCenter.y,
                   c->sphereCenter.z);
    mesh->UnlockVertexBuffer();
  }
  ++containers_;
  OrviLog::PrintLineBreak();
  *out = c;
  return S_OK;
}

// Frees only the name and the frame. D3DXFrameDestroy walks the children and mesh containers
// itself.
HRESULT CHierarchyAllocator::DestroyFrame(D3DXFRAME* frame) {
  if (!frame) return S_OK;
  OrviMemory::Free(frame->Name);
  OrviMemory::Free(frame);
  return S_OK;
}

// Takes a container made by CreateMeshContainer. Each field it frees is either set or still zero
// from the memset, so it also handles containers built only partway.
HRESULT CHierarchyAllocator::DestroyMeshContainer(D3DXMESHCONTAINER* base) {
  if (!base) return S_OK;
  auto* c = static_cast<HierarchyMeshContainer*>(base);
  for (DWORD i = 0; c->textures && i < c->NumMaterials; ++i) OrviTexture::Release(c->textures[i]);
  if (c->MeshData.pMesh) c->MeshData.pMesh->Release();
  if (c->pSkinInfo) c->pSkinInfo->Release();
  if (c->sourceMesh) c->sourceMesh->Release();
  OrviMemory::Free(c->Name);
  OrviMemory::Free(c->textures);
  OrviMemory::Free(c->pAdjacency);
  OrviMemory::Free(c->pMaterials);
  delete[] c->attributeTable;
  OrviMemory::Free(c->boneMatrixPointers);
  OrviMemory::Free(c->boneMatrices);
  OrviMemory::Free(c->boneOffsets);
  OrviMemory::Free(c);
  return S_OK;
}
