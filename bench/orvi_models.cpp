// Orvi models: loading each sample model through OrviModelEx (counter:
// loads per second), the 10,000-triangle field as text X through the X file
// reader and the mesh loader beside a plain C++ scanner that only reads and
// tokenises the same text (counter: bytes per second; the goal is at least
// half the scanner's rate), and the skinned arm animated and drawn through
// its generated effect on the software device, 1,000 frames a run
// (counter: frames per second). And every hostile model (small files whose
// references ask for far more than they hold) in text, binary and
// compressed form: the time of one load and the peak of the heap during it
// (counters: made, 1 when a model was made; peak_heap_MB), each to stay
// under 2 s and 256 MB.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/heap_peak.h"
#include "platform/load_budget.h"
#include "orvi/core/animation.h"
#include "orvi/core/app.h"
#include "orvi/core/app_state.h"
#include "orvi/core/file_system.h"
#include "orvi/graphics/camera_light.h"
#include "orvi/graphics/kinds.h"
#include "orvi/graphics/model.h"
#include "orvi/graphics/orvi3d.h"
#include "platform/d3dx9mesh.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "orvi_bench_start.h"
#include "x_writer.h"

namespace {

constexpr int kWidth = 320, kHeight = 240;

struct Engine {
  HWND window = nullptr;
};

Engine& Boot() {
  static Engine engine = [] {
    Engine e;
    e.window = StartOrviHeadless(kWidth, kHeight, "OrviModelBench");
    OrviAnimation::Initialize();
    OrviCamera::Initialize();
    OrviLight::Initialize();
    OrviModelEx::Initialize();
    return e;
  }();
  return engine;
}

// 50 x 100 quads: 10,000 triangles.
const std::string& FieldText() {
  static const std::string text = [] {
    auto nodes = xmodel::FieldGrid(71);  // 71 x 71 x 2 = 10,082 triangles
    return xmodel::WriteText(nodes);
  }();
  return text;
}

// Loads bytes once an iteration; a load that fails, or makes other than
// `meshes` meshes (when given), skips the row.
void LoadModel(benchmark::State& state, const std::string& bytes, std::uint32_t meshes = 0) {
  Boot();
  for (auto _ : state) {
    CModelObject* m =
        OrviModelEx::CreateFromMemory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 2, 0, 12, 0);
    if (!m) {
      state.SkipWithError("load failed");
      return;
    }
    const std::uint32_t made = m->GetMeshCount();
    m->Release();
    if (meshes && made != meshes) {
      state.SkipWithError("meshes left out");
      return;
    }
  }
  state.counters["loads_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_LoadCubeText(benchmark::State& s) { LoadModel(s, xmodel::WriteText(xmodel::TexturedCube()), 1); }
void BM_LoadCubeBinary(benchmark::State& s) { LoadModel(s, xmodel::WriteBinary(xmodel::TexturedCube()), 1); }
void BM_LoadArmText(benchmark::State& s) { LoadModel(s, xmodel::WriteText(xmodel::SkinnedArm()), 1); }
void BM_LoadArmCompressed(benchmark::State& s) {
  LoadModel(s, xmodel::Compress(xmodel::WriteBinary(xmodel::SkinnedArm())), 1);
}
void BM_LoadFieldText(benchmark::State& s) { LoadModel(s, FieldText(), 1); }
BENCHMARK(BM_LoadCubeText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadCubeBinary)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadArmText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadArmCompressed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadFieldText)->Unit(benchmark::kMillisecond);
// Fields far past the largest the tools make: the largest one mesh the
// engine holds (65,025 vertices, 16-bit indices) and 3 x 3 meshes of
// 10,201 vertices each (8 MB of text; 0.9 MB compressed binary). The load's
// budget grows with the bytes read, so they load, every mesh made, in time
// linear in their bytes.
void LoadLarge(benchmark::State& s, const std::string& bytes, std::uint32_t meshes) {
  LoadModel(s, bytes, meshes);
  s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * bytes.size()));
}
void BM_LoadLargestMeshText(benchmark::State& s) { LoadLarge(s, xmodel::WriteText(xmodel::FieldGrid(254)), 1); }
void BM_LoadLargeFieldText(benchmark::State& s) { LoadLarge(s, xmodel::WriteText(xmodel::FieldTiles(3, 100)), 9); }
void BM_LoadLargeFieldCompressed(benchmark::State& s) {
  LoadLarge(s, xmodel::Compress(xmodel::WriteBinary(xmodel::FieldTiles(3, 100))), 9);
}
BENCHMARK(BM_LoadLargestMeshText)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadLargeFieldText)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadLargeFieldCompressed)->Unit(benchmark::kMillisecond)->Iterations(3);

// Honest compressed scenes: 3,000 frames each with its own full copy of a
// textured cube (an exporter's instances, compressing 80 times and more),
// and 1,000 quads each with a picture of its own (missing here).
void BM_LoadInstancedCubesCompressed(benchmark::State& s) {
  LoadLarge(s, xmodel::Compress(xmodel::WriteBinary(xmodel::InstancedCubes(3000, "cube.png"))), 3000);
}
void BM_LoadQuadsWithPicturesCompressed(benchmark::State& s) {
  LoadLarge(s, xmodel::Compress(xmodel::WriteText(xmodel::QuadsWithOwnPictures(1000, "missing/p"))), 1);
}
BENCHMARK(BM_LoadInstancedCubesCompressed)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadQuadsWithPicturesCompressed)->Unit(benchmark::kMillisecond)->Iterations(3);

// n quads each naming a picture of its own in a folder that does not exist
// (text and compressed; the compressed files are well under 1 MB): 16,000
// quads are 64,000 vertices, about the most one mesh of 16-bit indices
// holds, so every picture is looked up; at 20,000 the mesh is refused and
// no picture is (the 16,000 rows checked for their one mesh).
std::string ManyMissingPicturesText(std::uint32_t quads) {
  return xmodel::WriteText(xmodel::QuadsWithOwnPictures(quads, "missing/p"));
}
std::uint32_t MeshesOfQuads(std::int64_t quads) { return quads * 4 <= 65025 ? 1 : 0; }
void BM_LoadQuadsWithManyMissingPicturesText(benchmark::State& s) {
  LoadLarge(s, ManyMissingPicturesText(static_cast<std::uint32_t>(s.range(0))), MeshesOfQuads(s.range(0)));
}
void BM_LoadQuadsWithManyMissingPicturesCompressed(benchmark::State& s) {
  LoadLarge(s, xmodel::Compress(ManyMissingPicturesText(static_cast<std::uint32_t>(s.range(0)))),
            MeshesOfQuads(s.range(0)));
}
BENCHMARK(BM_LoadQuadsWithManyMissingPicturesText)->Arg(16000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadQuadsWithManyMissingPicturesCompressed)
    ->Arg(16000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// 1,000 quads each with a picture of its own, all present in one folder
// and each named in another case than its file's (text and compressed):
// the folder is read once a load and each name found among its entries.
std::string CasedPicturesFolder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/orvi-bench-cased-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) return std::string();
    // A 1 x 1 picture of 24-bit BMP.
    const unsigned char bmp[58] = {'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0,
                                   1, 0, 24, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                   0x40, 0x80, 0xC0, 0};
    for (int i = 0; i < 1000; ++i) {
      const std::string path = std::string(made) + "/Pic" + std::to_string(i) + ".BMP";
      FILE* f = std::fopen(path.c_str(), "wb");
      if (!f) return std::string();
      const bool ok = std::fwrite(bmp, 1, sizeof bmp, f) == sizeof bmp;
      if ((std::fclose(f) != 0) || !ok) return std::string();
    }
    return std::string(made);
  }();
  return folder;
}
void LoadCasedPictures(benchmark::State& s, bool compressed) {
  const std::string folder = CasedPicturesFolder();
  char previous[4096];
  if (folder.empty() || !::getcwd(previous, sizeof previous) || ::chdir(folder.c_str()) != 0) {
    s.SkipWithError("no picture folder");
    return;
  }
  std::string text = xmodel::WriteText(xmodel::QuadsWithOwnPictures(1000, "pic"));
  for (std::size_t at = 0; (at = text.find(".png", at)) != std::string::npos;) text.replace(at, 4, ".bmp");
  LoadLarge(s, compressed ? xmodel::Compress(text) : text, 1);
  if (::chdir(previous) != 0) s.SkipWithError("cannot go back");
}
void BM_LoadQuadsWithCaseDifferingPicturesText(benchmark::State& s) { LoadCasedPictures(s, false); }
void BM_LoadQuadsWithCaseDifferingPicturesCompressed(benchmark::State& s) { LoadCasedPictures(s, true); }
BENCHMARK(BM_LoadQuadsWithCaseDifferingPicturesText)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadQuadsWithCaseDifferingPicturesCompressed)->Unit(benchmark::kMillisecond)->Iterations(3);

// Frames that reference one another (a chain of n, a fan of n that doubles at
// each frame): whether the model loads or is refused, the time the loader
// takes over it (counter: 1 when a model was made).
void LoadReferencingFrames(benchmark::State& state, const std::string& bytes) {
  Boot();
  bool made = false;
  for (auto _ : state) {
    CModelObject* m =
        OrviModelEx::CreateFromMemory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 2, 0, 12, 0);
    made = m != nullptr;
    if (m) m->Release();
  }
  state.counters["made"] = made ? 1 : 0;
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
void BM_LoadFrameChain(benchmark::State& s) {
  LoadReferencingFrames(s, xmodel::WriteText(xmodel::FrameChain(static_cast<std::uint32_t>(s.range(0)))));
}
void BM_LoadFrameFan(benchmark::State& s) {
  LoadReferencingFrames(s, xmodel::WriteText(xmodel::FrameFan(static_cast<std::uint32_t>(s.range(0)))));
}
BENCHMARK(BM_LoadFrameChain)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LoadFrameFan)->Arg(18)->Arg(24)->Unit(benchmark::kMillisecond)->Iterations(1);

// Hostile models, each load once: whether a model was made and the heap's
// peak above where the load began.
void LoadHostile(benchmark::State& state, std::size_t model, std::size_t form) {
  Boot();
  const std::string bytes = xmodel::Forms(xmodel::HostileModels()[model])[form].bytes;
  bool made = false;
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t before = heap::StartPeak();
    CModelObject* m =
        OrviModelEx::CreateFromMemory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 2, 0, 12, 0);
    peak = std::max(peak, heap::Peak() - before);
    made = m != nullptr;
    if (m) m->Release();
  }
  state.counters["made"] = made ? 1 : 0;
  state.counters["file_KB"] = static_cast<double>(bytes.size()) / 1024.0;
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
}

const bool kHostileRegistered = [] {
  const auto models = xmodel::HostileModels();
  for (std::size_t m = 0; m < models.size(); ++m) {
    const char* forms[] = {"text", "binary", "compressed"};
    for (std::size_t f = 0; f < 3; ++f)
      benchmark::RegisterBenchmark(("BM_LoadHostile/" + models[m].name + "/" + forms[f]).c_str(), LoadHostile, m, f)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1);
  }
  return true;
}();

// Small compressed files that inflate far, one load each: whether a model
// was made, the file's and its inflated size and the heap's peak (the row's
// CPU time is the load's). The shapes: 16,384 templates of long
// names, then one-value objects of the first, at 548 KB and 1.03 MB
// compressed (200 times and more: refused from the stated size); and the
// same shapes and tiny objects held just under the ratio a compressed file
// may inflate by, at 0.5 and 1 MB.
std::string HeadOfLongTemplates() { return xmodel::LongTemplateObjects(16384, 200, 0); }
std::string LongTemplateObject() { return std::string(198, 'n') + "T0{1;}\n"; }

// head, then piece again and again with a comment of random letters after
// every k-th, k the largest whose text compresses at most `ratio` to 1,
// until the compressed file is about `compressed` bytes.
std::string NearRatio(const std::string& head, const std::string& piece, double ratio, std::size_t compressed) {
  auto text = [&](std::size_t k, std::size_t bytes, const std::string& start) {
    std::string out = start;
    out.reserve(bytes + 64);
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; out.size() < bytes; ++i) {
      out += piece;
      if (i % k == k - 1) {
        out += '#';
        for (int c = 0; c < 16; ++c) out += static_cast<char>('a' + ((seed = seed * 1103515245u + 12345u) >> 16) % 26);
        out += '\n';
      }
    }
    return out;
  };
  auto ratioOf = [](const std::string& t) {
    return static_cast<double>(t.size()) / static_cast<double>(xmodel::Compress(t).size());
  };
  // (k found on the repeated part alone, which the head then only lowers)
  const std::string bare = "xof 0303txt 0032\n";
  std::size_t k = 1;
  while (k < (1u << 20) && ratioOf(text(k * 2, 4u << 20, bare)) <= ratio) k *= 2;
  for (std::size_t step = k / 2; step > 0; step /= 2)
    if (ratioOf(text(k + step, 4u << 20, bare)) <= ratio) k += step;
  const double sample = ratioOf(text(k, 4u << 20, bare));
  return xmodel::Compress(text(k, static_cast<std::size_t>(static_cast<double>(compressed) * sample), head));
}

void LoadSmallCompressed(benchmark::State& state, const std::string& bytes) {
  Boot();
  bool made = false;
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t before = heap::StartPeak();
    CModelObject* m =
        OrviModelEx::CreateFromMemory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 2, 0, 12, 0);
    peak = std::max(peak, heap::Peak() - before);
    made = m != nullptr;
    if (m) m->Release();
  }
  std::uint32_t inflated = 0;
  if (bytes.size() >= 20) std::memcpy(&inflated, bytes.data() + 16, 4);
  state.counters["made"] = made ? 1 : 0;
  state.counters["file_KB"] = static_cast<double>(bytes.size()) / 1024.0;
  state.counters["inflated_MB"] = static_cast<double>(inflated) / (1024.0 * 1024.0);
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
}

const bool kSmallCompressedRegistered = [] {
  const struct {
    const char* name;
    std::string (*make)();
  } rows[] = {
      {"long_templates_450000_objects", [] {
         return xmodel::Compress(xmodel::LongTemplateObjects(16384, 200, 450000));
       }},
      {"long_templates_900000_objects", [] {
         return xmodel::Compress(xmodel::LongTemplateObjects(16384, 200, 900000));
       }},
      {"long_templates_near_ratio_512KB",
       [] { return NearRatio(HeadOfLongTemplates(), LongTemplateObject(), 120, 512u << 10); }},
      {"long_templates_near_ratio_1MB",
       [] { return NearRatio(HeadOfLongTemplates(), LongTemplateObject(), 120, 1u << 20); }},
      {"tiny_objects_near_ratio_512KB",
       [] { return NearRatio("xof 0303txt 0032\n", "Boolean{1;}\n", 120, 512u << 10); }},
      {"tiny_objects_near_ratio_1MB",
       [] { return NearRatio("xof 0303txt 0032\n", "Boolean{1;}\n", 120, 1u << 20); }},
  };
  for (const auto& row : rows)
    benchmark::RegisterBenchmark((std::string("BM_LoadSmallCompressed/") + row.name).c_str(),
                                 [make = row.make](benchmark::State& s) { LoadSmallCompressed(s, make()); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  return true;
}();

// Compressed files of about a megabyte, each loaded once: honest scenes
// (their rate in inflated bytes a second, end to end) and hostile ones that
// inflate about 119 times into what no load may make (a mesh of millions of
// faces, millions of sibling frames), refused by what they make. Counters:
// made, the file's and inflated sizes, the heap's peak.
// (charged_MB, worked_M: what the load's budget was charged, in bytes and
// steps)
void LoadMegabyte(benchmark::State& state, const std::string& bytes) {
  platform::LoadScope scope;
  LoadSmallCompressed(state, bytes);
  state.counters["charged_MB"] = static_cast<double>(scope.Budget().BytesGiven() - scope.Budget().BytesLeft()) / 1048576.0;
  state.counters["worked_M"] = static_cast<double>(scope.Budget().Worked()) / 1e6;
  std::uint32_t inflated = 0;
  if (bytes.size() >= 20) std::memcpy(&inflated, bytes.data() + 16, 4);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * inflated);
}
// A skinned strip of n faces (neighbours sharing two vertices), each face
// naming a material of its own (references to one): a bone combination a
// face in the indexed blended conversion.
std::vector<xmodel::Node> SkinnedStripOfMaterials(std::uint32_t n) {
  using xmodel::Node;
  Node mesh = Node::Object("Mesh", "Strip");
  mesh.Int(n + 2);
  for (std::uint32_t v = 0; v < n + 2; ++v) mesh.Floats({static_cast<float>(v), static_cast<float>(v % 2), 0});
  mesh.Int(n);
  for (std::uint32_t f = 0; f < n; ++f) mesh.Int(3).Ints({f, f + 1, f + 2});
  Node list = Node::Object("MeshMaterialList");
  list.Int(n).Int(n);
  for (std::uint32_t f = 0; f < n; ++f) list.Int(f);
  for (std::uint32_t f = 0; f < n; ++f) list.Add(Node::Reference("M"));
  mesh.Add(list);
  Node w = Node::Object("SkinWeights");
  w.Text("Root").Int(n + 2);
  for (std::uint32_t v = 0; v < n + 2; ++v) w.Int(v);
  for (std::uint32_t v = 0; v < n + 2; ++v) w.Float(1.0f);
  w.Floats({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  mesh.Add(w);
  Node material = Node::Object("Material", "M");
  material.Floats({1, 1, 1, 1}).Float(1).Floats({0, 0, 0}).Floats({0, 0, 0});
  Node root = Node::Object("Frame", "Root");
  root.Add(mesh);
  return {material, root};
}
const bool kMegabyteRegistered = [] {
  const struct {
    const char* name;
    std::string (*make)();
  } rows[] = {
      {"honest_40000_cubes_text", [] { return xmodel::Compress(xmodel::WriteText(xmodel::InstancedCubes(40000, "c.png"))); }},
      {"honest_60000_cubes_text",
       [] { return xmodel::Compress(xmodel::WriteText(xmodel::InstancedCubes(60000, "c.png"))); }},
      {"honest_40000_cubes_binary",
       [] { return xmodel::Compress(xmodel::WriteBinary(xmodel::InstancedCubes(40000, "c.png"))); }},
      {"honest_field_text", [] { return xmodel::Compress(xmodel::WriteText(xmodel::FieldTiles(3, 100))); }},
      {"hostile_faces_text_1MB",
       [] {
         return NearRatio("xof 0303txt 0032\nMesh{3;0;0;0;,1;0;0;,0;1;0;;20000000;", "3;0,1,2;,", 119, 1u << 20);
       }},
      {"hostile_faces_on_one_triangle_two_materials_60KB",
       [] {
         // 2 million faces on one triangle, their materials alternating.
         const std::uint32_t n = 2000000;
         std::string out = "xof 0303txt 0032\nFrame R{Mesh{3;0;0;0;,1;0;0;,0;1;0;;" + std::to_string(n) + ";";
         for (std::uint32_t i = 0; i < n; ++i) out += i + 1 < n ? "3;0,1,2;,\n" : "3;0,1,2;;\n";
         out += "MeshMaterialList{2;" + std::to_string(n) + ";";
         for (std::uint32_t i = 0; i < n; ++i) out += (i % 2 ? "1" : "0") + std::string(i + 1 < n ? "," : ";");
         out += "Material{1;1;1;1;;1;0;0;0;;0;0;0;;}Material{1;0;1;1;;1;0;0;0;;0;0;0;;}}}}\n";
         return xmodel::Compress(out);
       }},
      {"hostile_skinned_strip_a_material_a_face_110000",
       [] {
         // A skinned strip whose faces each name a material of their own (all
         // references to one): a bone combination a face.
         const std::uint32_t n = 110000;
         std::string out = "xof 0303txt 0032\nMaterial M{1;1;1;1;;1;0;0;0;;0;0;0;;}\nFrame Root{Mesh{" +
                           std::to_string(n + 2) + ";";
         for (std::uint32_t v = 0; v < n + 2; ++v)
           out += std::to_string(v) + ";" + std::to_string(v % 2) + ";0;" + (v + 1 < n + 2 ? "," : ";");
         out += std::to_string(n) + ";";
         for (std::uint32_t f = 0; f < n; ++f)
           out += "3;" + std::to_string(f) + "," + std::to_string(f + 1) + "," + std::to_string(f + 2) +
                  (f + 1 < n ? ";," : ";;");
         out += "MeshMaterialList{" + std::to_string(n) + ";" + std::to_string(n) + ";";
         for (std::uint32_t f = 0; f < n; ++f) out += std::to_string(f) + (f + 1 < n ? "," : ";");
         for (std::uint32_t f = 0; f < n; ++f) out += "{M}";
         out += "}SkinWeights{\"Root\";" + std::to_string(n + 2) + ";";
         for (std::uint32_t v = 0; v < n + 2; ++v) out += std::to_string(v) + (v + 1 < n + 2 ? "," : ";");
         for (std::uint32_t v = 0; v < n + 2; ++v) out += v + 1 < n + 2 ? "1," : "1;";
         out += "1;0;0;0;0;1;0;0;0;0;1;0;0;0;0;1;;}}}\n";
         return xmodel::Compress(out);
       }},
      {"hostile_skinned_strip_a_material_a_face_binary_140000",
       [] { return xmodel::Compress(xmodel::WriteBinary(SkinnedStripOfMaterials(140000))); }},
      {"hostile_sibling_frames_text_1MB",
       [] {
         return NearRatio("xof 0303txt 0032\nFrame Root{",
                          "Frame{FrameTransformMatrix{1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1;;}}\n", 119, 1u << 20);
       }},
  };
  for (const auto& row : rows)
    benchmark::RegisterBenchmark((std::string("BM_LoadMegabyteCompressed/") + row.name).c_str(),
                                 [make = row.make](benchmark::State& s) { LoadMegabyte(s, make()); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  return true;
}();

// The X file reader and the mesh loader on the field text.
void BM_FieldReaderAndMesh(benchmark::State& state) {
  const std::string& text = FieldText();
  ID3DXFile* file = nullptr;
  D3DXFileCreate(&file);
  for (auto _ : state) {
    D3DXF_FILELOADMEMORY memory{text.data(), text.size()};
    ID3DXFileEnumObject* e = nullptr;
    file->CreateEnumObject(&memory, D3DXF_FILELOAD_FROMMEMORY, &e);
    ID3DXFileData* frame = nullptr;
    e->GetChild(0, &frame);
    ID3DXFileData* mesh = nullptr;
    frame->GetChild(1, &mesh);
    ID3DXMesh* m = nullptr;
    ID3DXBuffer* adjacency = nullptr;
    D3DXLoadSkinMeshFromXof(mesh, D3DXMESH_SYSTEMMEM, nullptr, &adjacency, nullptr, nullptr, nullptr, nullptr, &m);
    benchmark::DoNotOptimize(m);
    m->Release();
    adjacency->Release();
    mesh->Release();
    frame->Release();
    e->Release();
  }
  file->Release();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FieldReaderAndMesh)->Unit(benchmark::kMillisecond);

// The X file reader alone on the same text.
void BM_FieldReaderOnly(benchmark::State& state) {
  const std::string& text = FieldText();
  ID3DXFile* file = nullptr;
  D3DXFileCreate(&file);
  for (auto _ : state) {
    D3DXF_FILELOADMEMORY memory{text.data(), text.size()};
    ID3DXFileEnumObject* e = nullptr;
    file->CreateEnumObject(&memory, D3DXF_FILELOAD_FROMMEMORY, &e);
    benchmark::DoNotOptimize(e);
    e->Release();
  }
  file->Release();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FieldReaderOnly)->Unit(benchmark::kMillisecond);

// The X file reader alone, as the mesh road uses it, on large texts: a
// honest field of nine meshes (8 MB), 3,000 cubes (each its own copy), and
// the hostile text of 16,384 long template names and 450,000
// objects of the first (109 MB, as its compressed form of 548 KB inflates):
// bytes per second of CPU, and the heap's peak over the text's size
// (counter: peak_per_text).
void ReadText(benchmark::State& state, const std::string& text) {
  std::size_t peak = 0;
  ID3DXFile* file = nullptr;
  D3DXFileCreate(&file);
  for (auto _ : state) {
    const std::size_t before = heap::StartPeak();
    D3DXF_FILELOADMEMORY memory{text.data(), text.size()};
    ID3DXFileEnumObject* e = nullptr;
    if (FAILED(file->CreateEnumObject(&memory, D3DXF_FILELOAD_FROMMEMORY, &e))) {
      state.SkipWithError("refused");
      break;
    }
    e->Release();
    peak = std::max(peak, heap::Peak() - before);
  }
  file->Release();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["peak_per_text"] = static_cast<double>(peak) / static_cast<double>(text.size());
}
void BM_XTextReaderFields(benchmark::State& s) { ReadText(s, xmodel::WriteText(xmodel::FieldTiles(3, 100))); }
void BM_XTextReaderCubes(benchmark::State& s) { ReadText(s, xmodel::WriteText(xmodel::InstancedCubes(3000, "c.png"))); }
void BM_XTextReaderLongTemplates(benchmark::State& s) {
  ReadText(s, xmodel::LongTemplateObjects(16384, 200, 450000));
}
BENCHMARK(BM_XTextReaderFields)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_XTextReaderCubes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_XTextReaderLongTemplates)->Unit(benchmark::kMillisecond)->Iterations(1);

// Compressed files of a megabyte whose one object holds millions of empty
// texts, or whose one frame holds millions of references (each inflating to
// near 128 MB of text): the reader refuses them as the object grows. The
// time to the refusal, and the heap's peak (counter: peak_mb).
std::string OneLargeObject(bool texts) {
  std::string out = texts ? "xof 0303txt 0032\ntemplate Names { <5A0B52C1-0000-4000-8000-000000000001> DWORD n; "
                            "array STRING v[n]; }\nNames{24000000;"
                          : "xof 0303txt 0032\nFrame f{}\nFrame Root{\n";
  std::uint32_t seed = 11;
  const std::uint32_t n = texts ? 24000000 : 13000000;
  for (std::uint32_t i = 0; i < n; ++i) {
    out += texts ? (i + 1 < n ? "\"\"," : "\"\";") : "{f}";
    if (i % (texts ? 256 : 128) == (texts ? 255 : 127)) {
      out += "//";
      for (int c = 0; c < 8; ++c) out += static_cast<char>('a' + ((seed = seed * 1103515245u + 12345u) >> 16) % 26);
      out += '\n';
    }
  }
  out += "}\n";
  return xmodel::Compress(out);
}
void ReadRefused(benchmark::State& state, const std::string& bytes) {
  std::size_t peak = 0;
  ID3DXFile* file = nullptr;
  D3DXFileCreate(&file);
  for (auto _ : state) {
    const std::size_t before = heap::StartPeak();
    D3DXF_FILELOADMEMORY memory{bytes.data(), bytes.size()};
    ID3DXFileEnumObject* e = nullptr;
    if (SUCCEEDED(file->CreateEnumObject(&memory, D3DXF_FILELOAD_FROMMEMORY, &e))) {
      e->Release();
      state.SkipWithError("loaded");
      break;
    }
    peak = std::max(peak, heap::Peak() - before);
  }
  file->Release();
  state.counters["file_kb"] = static_cast<double>(bytes.size()) / 1024.0;
  state.counters["peak_mb"] = static_cast<double>(peak) / (1 << 20);
}
void BM_XReaderOneObjectOfEmptyTextsCompressed(benchmark::State& s) { ReadRefused(s, OneLargeObject(true)); }
void BM_XReaderOneFrameOfReferencesCompressed(benchmark::State& s) { ReadRefused(s, OneLargeObject(false)); }
BENCHMARK(BM_XReaderOneObjectOfEmptyTextsCompressed)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_XReaderOneFrameOfReferencesCompressed)->Unit(benchmark::kMillisecond)->Iterations(1);

// The comparison: read every token of the same text (numbers converted,
// names and punctuation stepped over), nothing kept.
void BM_FieldPlainScanner(benchmark::State& state) {
  const std::string& text = FieldText();
  for (auto _ : state) {
    double sum = 0;
    std::size_t tokens = 0;
    const char* p = text.c_str() + 16;
    while (*p) {
      if (std::isspace(static_cast<unsigned char>(*p)) || *p == ';' || *p == ',' || *p == '{' || *p == '}') {
        ++p;
        continue;
      }
      if (std::isdigit(static_cast<unsigned char>(*p)) || *p == '-' || *p == '.') {
        char* end = nullptr;
        sum += std::strtof(p, &end);
        p = end > p ? end : p + 1;
      } else {
        while (*p && (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_')) ++p;
      }
      ++tokens;
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FieldPlainScanner)->Unit(benchmark::kMillisecond);

// The skinned arm swinging: animate, update, draw 1,000 frames a run.
void BM_SkinnedArmFrames(benchmark::State& state) {
  Boot();
  const std::string bytes = xmodel::WriteBinary(xmodel::SkinnedArm());
  CModelObject* m = OrviModelEx::CreateFromMemory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 2, 0, 12, 0);
  if (!m) {
    state.SkipWithError("load failed");
    return;
  }
  m->CreateShader(2, -1);
  IDirect3DDevice9* device = Orvi3D::GetDevice();
  D3DXMATRIX world;
  D3DXMatrixScaling(&world, 0.3f, 0.3f, 0.3f);
  std::int64_t frames = 0, polygons = 0;
  for (auto _ : state) {
    for (int f = 0; f < 1000; ++f) {
      m->Animate(static_cast<std::uint32_t>(f % 21), static_cast<std::uint32_t>(f % 21), 1);
      m->UpdateMatrices(world);
      device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
      device->BeginScene();
      polygons += m->Draw();
      device->EndScene();
    }
    frames += 1000;
  }
  m->Release();
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["polygons_per_frame"] = frames ? static_cast<double>(polygons) / static_cast<double>(frames) : 0;
}
BENCHMARK(BM_SkinnedArmFrames)->Unit(benchmark::kMillisecond)->Iterations(3);

// The indexed blended conversion of a skinned strip whose faces each have a
// material of their own (a bone combination a face, every vertex shared by
// three faces): the time of one conversion (counter: faces_per_s), to grow
// with the faces and not with faces times vertices.
void BM_BlendedConversionACombinationAFace(benchmark::State& state) {
  const DWORD faces = static_cast<DWORD>(state.range(0));
  ID3DXMesh* mesh = nullptr;
  D3DXCreateMeshFVF(faces, faces + 2, D3DXMESH_SYSTEMMEM | D3DXMESH_32BIT, D3DFVF_XYZ, nullptr, &mesh);
  float* v = nullptr;
  mesh->LockVertexBuffer(0, reinterpret_cast<void**>(&v));
  for (DWORD i = 0; i < faces + 2; ++i) v[i * 3] = static_cast<float>(i), v[i * 3 + 1] = static_cast<float>(i % 2), v[i * 3 + 2] = 0;
  DWORD* ix = nullptr;
  mesh->LockIndexBuffer(0, reinterpret_cast<void**>(&ix));
  DWORD* attributes = nullptr;
  mesh->LockAttributeBuffer(0, &attributes);
  for (DWORD f = 0; f < faces; ++f) ix[f * 3] = f, ix[f * 3 + 1] = f + 1, ix[f * 3 + 2] = f + 2, attributes[f] = f;
  ID3DXSkinInfo* skin = nullptr;
  D3DXCreateSkinInfoFVF(faces + 2, D3DFVF_XYZ, 1, &skin);
  std::vector<DWORD> all(faces + 2);
  for (DWORD i = 0; i < all.size(); ++i) all[i] = i;
  const std::vector<float> ones(all.size(), 1.0f);
  skin->SetBoneInfluence(0, static_cast<DWORD>(all.size()), all.data(), ones.data());
  for (auto _ : state) {
    DWORD maxInfl = 0, count = 0;
    ID3DXBuffer* table = nullptr;
    ID3DXMesh* blended = nullptr;
    skin->ConvertToIndexedBlendedMesh(mesh, D3DXMESH_SYSTEMMEM, 1, nullptr, nullptr, nullptr, nullptr, &maxInfl,
                                      &count, &table, &blended);
    if (table) table->Release();
    if (blended) blended->Release();
  }
  skin->Release();
  mesh->Release();
  state.counters["faces_per_s"] =
      benchmark::Counter(static_cast<double>(faces) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BlendedConversionACombinationAFace)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The indexed blended conversion of skins built to cost it most: one
// vertex named by a bone range(0) times (its strongest four found among
// them all), and faces of their own vertices each needing twelve of 64
// bones, palette 32 (a combination every two or three faces). Counter:
// time_per_step, the time of a conversion over the steps it charges (the
// budget reckons 60 ns at most).
void BM_BlendedConversionOfCostlySkins(benchmark::State& state) {
  const bool manyInfluences = state.range(1) == 0;
  const DWORD n = static_cast<DWORD>(state.range(0));
  const DWORD faces = manyInfluences ? 1 : n, vertices = faces * 3, bones = manyInfluences ? 1 : 64;
  ID3DXMesh* mesh = nullptr;
  D3DXCreateMeshFVF(faces, vertices, D3DXMESH_SYSTEMMEM | D3DXMESH_32BIT, D3DFVF_XYZ, nullptr, &mesh);
  DWORD* ix = nullptr;
  mesh->LockIndexBuffer(0, reinterpret_cast<void**>(&ix));
  for (DWORD i = 0; i < vertices; ++i) ix[i] = i;
  ID3DXSkinInfo* skin = nullptr;
  D3DXCreateSkinInfoFVF(vertices, D3DFVF_XYZ, bones, &skin);
  std::vector<std::vector<DWORD>> bv(bones);
  std::vector<std::vector<float>> bw(bones);
  if (manyInfluences) {
    bv[0].assign(n, 0);
    for (DWORD i = 0; i < n; ++i) bw[0].push_back(1.0f + static_cast<float>((i * 2654435761u) % 1000003));
  } else {
    for (DWORD v = 0; v < vertices; ++v)
      for (DWORD i = 0; i < 4; ++i) {
        const DWORD b = (v * 4 + i + (v / 3) * 7) % bones;
        bv[b].push_back(v), bw[b].push_back(0.1f + 0.2f * static_cast<float>(i));
      }
  }
  for (DWORD b = 0; b < bones; ++b)
    skin->SetBoneInfluence(b, static_cast<DWORD>(bv[b].size()), bv[b].data(), bw[b].data());
  std::uint64_t steps = 0;
  for (auto _ : state) {
    platform::LoadScope scope(std::size_t{1} << 40, std::size_t{1} << 40, std::uint64_t{1} << 40);
    DWORD maxInfl = 0, count = 0;
    ID3DXBuffer* table = nullptr;
    ID3DXMesh* blended = nullptr;
    skin->ConvertToIndexedBlendedMesh(mesh, D3DXMESH_SYSTEMMEM, 32, nullptr, nullptr, nullptr, nullptr, &maxInfl, &count,
                                      &table, &blended);
    if (table) table->Release();
    if (blended) blended->Release();
    steps += scope.Budget().Worked();
  }
  skin->Release();
  mesh->Release();
  state.counters["time_per_step"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate |
                                                                                   benchmark::Counter::kInvert);
}
BENCHMARK(BM_BlendedConversionOfCostlySkins)
    ->Args({4000000, 0})
    ->Args({300000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

// The engine's program callbacks: the benchmark starts the pieces it needs
// itself and never runs the application frame.
bool UserInit() { return true; }
void UserMain(int, char**) {}
bool UserMessageProc(unsigned, WPARAM, LPARAM) { return false; }

BENCHMARK_MAIN();
