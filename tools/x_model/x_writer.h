// Writes X model files: a tree of data objects (each a template name, an
// optional name, its values in member order, then child objects and
// references) in text or binary form, optionally compressed, and the
// sample models the tests and benchmarks load.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xmodel {

struct Value {
  enum Kind : std::uint8_t { Int, Float, Text } kind;
  std::uint32_t i = 0;
  float f = 0;
  std::string s;
};

struct Node {
  std::string type;  // template name; empty for a reference
  std::string name;  // the object's name, or the name a reference names
  std::vector<Value> values;
  std::vector<Node> children;

  static Node Object(std::string type, std::string name = {});
  static Node Reference(std::string name);
  Node& Int(std::uint32_t v);
  Node& Float(float v);
  Node& Text(std::string v);
  Node& Ints(const std::vector<std::uint32_t>& v);
  Node& Floats(const std::vector<float>& v);
  Node& Add(Node child);
};

// "xof 0303txt 0032" and the objects; prefix (templates, comments) goes
// right after the header; each level of nesting indented by `indent` spaces.
std::string WriteText(const std::vector<Node>& top, const std::string& prefix = {}, int indent = 1);
// "xof 0303bin 0032" (or 0064 with doubles): integers and floats as lists.
std::string WriteBinary(const std::vector<Node>& top, bool doubles = false);
// The compressed form of a text or binary file ("tzip"/"bzip"): the size of
// the whole file, then blocks of at most 32 KB, each "CK" and raw deflate
// data with the previous block's bytes as dictionary.
std::string Compress(const std::string& file);

// ---- sample models ------------------------------------------------------------
// A unit cube (corners at +-1) in frame "Cube", six quads with a normal each,
// texture coordinates, two materials: faces 0-2 textured "C:\\tex\\cube.png"
// in red, faces 3-5 plain blue.
std::vector<Node> TexturedCube();
// Frame "Root" holding frames "Bone1" (at the origin) and its child "Bone2"
// (one unit up), and mesh "Arm": a box two units tall split at y = 1, the
// lower half weighted to Bone1, the upper half to Bone2 and the middle ring
// half to each. Animation set "Swing": Bone2 turns about z by 0, 90 and 0
// degrees at times 0, 10 and 20; Bone1 moves by x 0 and 2 at times 0 and 20.
std::vector<Node> SkinnedArm();
// A flat grid of cells x cells quads (two triangles each) in frame "Field",
// spanning -cells..cells on x and z at y = 0.
std::vector<Node> FieldGrid(std::uint32_t cells);
// Honest models far past the fixtures, as exporters write them.
// Mesh "Quads" in frame "Root": `quads` separate unit quads in a row (four
// positions, normals and texture coordinates each), each quad drawn with a
// material of its own whose texture is "<prefix><i>.png".
std::vector<Node> QuadsWithOwnPictures(std::uint32_t quads, const std::string& prefix);
// `frames` frames "Box<i>" under "Scene", each moved along x and holding
// its own full copy of a 24-corner cube (six quads with their own corners,
// normals and texture coordinates) textured with "<texture>".
std::vector<Node> InstancedCubes(std::uint32_t frames, const std::string& texture);
// tiles x tiles meshes, each a field of cells x cells quads (as FieldGrid)
// in a frame of its own under "Fields".
std::vector<Node> FieldTiles(std::uint32_t tiles, std::uint32_t cells);

// An exporter's skeleton: frames "Bone0" .. "Bone<depth-1>" each nested in
// the one before and moved one unit up from it, the deepest holding mesh
// "Tip" (one triangle).
std::vector<Node> NestedBones(std::uint32_t depth);

// Frames that reference one another: frames "F0" .. "F<n-1>" at the top
// level, each holding a reference to the next one (a chain: a walk that
// follows references from F0 goes n levels deep), or two references to it (a
// fan: the walk from F0 meets 2^n - 1 frames).
std::vector<Node> FrameChain(std::uint32_t n);
std::vector<Node> FrameFan(std::uint32_t n);

// ---- hostile models -------------------------------------------------------------
// Small files whose references make far more than the files hold. Each is a
// frame "Root" (and what the shape adds) around mesh "Tri", one triangle,
// unless said otherwise.
// Tri's material list names material "M" (at the top level) `references`
// times; M has a texture name of nameBytes bytes ('a' ..), none when 0.
std::vector<Node> MaterialReferences(std::uint32_t references, std::uint32_t nameBytes);
// Tri holds SkinWeights "W" (at the top level: `weights` entries, all on
// vertex 0) through `references` references.
std::vector<Node> SkinWeightReferences(std::uint32_t weights, std::uint32_t references);
// Tri holds MeshNormals "N" (at the top level: `normals` normals, its one
// face on normals 0, 1 and 2) through `references` references.
std::vector<Node> NormalReferences(std::uint32_t normals, std::uint32_t references);
// `frames` frames under Root each referencing Tri, whose material list names
// material "M" `references` times.
std::vector<Node> FramesSharingMaterials(std::uint32_t frames, std::uint32_t references);
// Tri in Root with a material list holding (inline, a grandchild of Tri) a
// material with a texture name of nameBytes bytes; `frames` more frames
// each reference Tri.
std::vector<Node> MeshReferencedWithLongMaterial(std::uint32_t frames, std::uint32_t nameBytes);
// `frames` empty frames under Root, and `sets` empty animation sets.
std::vector<Node> TracksNamingSharedFrames(std::uint32_t frames, std::uint32_t tracks);
std::vector<Node> EmptyAnimationSets(std::uint32_t sets, std::uint32_t frames);
// Mesh "Fan" of `faces` triangles all on positions 0, 1 and 2, each corner
// with a normal of its own (so 3 x faces vertices are made, `faces` of them
// from position 0), skinned by SkinWeights "W" with `weights` entries all on
// position 0.
std::vector<Node> SkinWeightFan(std::uint32_t faces, std::uint32_t weights);
// Mesh "Skin" (one triangle) weighted to 48 bones "B0" .. "B47" that no
// frame is named after, in Root and referenced from `frames` more frames.
std::vector<Node> SkinnedMeshReferenced(std::uint32_t frames);

// Walks that make nothing, done again at every reference. Each passed-over
// child is a reference to "B", a top-level Boolean no loader looks at.
// Frame "P" in Root (beside Tri) with `children` passed-over children, and
// Root referencing P `references` times.
std::vector<Node> FramePassedOverChildren(std::uint32_t children, std::uint32_t references);
// Animation "T" with `children` passed-over children, named `references`
// more times in its set.
std::vector<Node> AnimationPassedOverChildren(std::uint32_t children, std::uint32_t references);
// Material "M" with `children` passed-over children before its texture
// name, named `references` times in Tri's material list.
std::vector<Node> MaterialPassedOverChildren(std::uint32_t children, std::uint32_t references);
// Tri with `children` passed-over children, referenced by `frames` frames.
std::vector<Node> MeshPassedOverChildren(std::uint32_t children, std::uint32_t frames);
// Frame "P" in Root holding a frame with a name of nameBytes bytes, Root
// referencing P `references` times.
std::vector<Node> FrameLongChildName(std::uint32_t nameBytes, std::uint32_t references);
// Tri holding `references` references to MeshVertexColors "C" of `colors`
// entries (on positions 0, 1, 2 in turn).
std::vector<Node> VertexColorReferences(std::uint32_t colors, std::uint32_t references);
// Mesh "Tri" of `faces` triangles (all on positions 0, 1, 2) holding
// `references` references to material list "L" (one face index, material
// "M").
std::vector<Node> MaterialListReferences(std::uint32_t faces, std::uint32_t references);
// Animation "T" of one position key block of `keys` keys whose last key
// holds 4 values instead of 3, named `references` more times in its set.
std::vector<Node> AnimationKeyLastKeyLong(std::uint32_t keys, std::uint32_t references);
// Tri's material list of `materials` materials, each a reference to
// material "M", whose texture name "missing.png" names no file.
std::vector<Node> MaterialsNamingOneTexture(std::uint32_t materials);
// Tri's material list of `materials` materials, each naming a texture of
// its own ("missing0.png" ...) that names no file.
std::vector<Node> MaterialsNamingManyTextures(std::uint32_t materials);

// Text (after the header): `templates` templates whose names are
// `nameBytes` long and alike but for their last characters, then `objects`
// objects of one DWORD each of the first template.
std::string LongTemplateObjects(std::uint32_t templates, std::uint32_t nameBytes, std::uint32_t objects);
// Text: `objects` top-level objects of one DWORD each (the Boolean template,
// each a few bytes), unnamed.
std::string TinyObjects(std::uint32_t objects);

// Every hostile shape above at the size that once cost seconds to minutes
// and gigabytes (and the frame chain and fan), each in one form or
// another; Forms() writes each in text, binary and compressed form.
struct HostileModel {
  std::string name;
  std::vector<Node> nodes;
};
std::vector<HostileModel> HostileModels();
// The shapes at places part, part + parts, part + 2 parts, ... of the list.
std::vector<HostileModel> HostileModels(std::size_t part, std::size_t parts);
struct FormedModel {
  std::string name;  // the model's name and "text", "binary" or "compressed"
  std::string bytes;
};
std::vector<FormedModel> Forms(const HostileModel& model);

}  // namespace xmodel
