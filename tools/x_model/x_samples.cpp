// The sample models (see x_writer.h).
#include <cmath>
#include <cstdio>
#include <string>

#include "x_writer.h"

namespace xmodel {
namespace {

// Wraps the given floats, in order, as the values of a FrameTransformMatrix object; every caller
// here passes 16.
Node Matrix(const std::vector<float>& m) {
  Node n = Node::Object("FrameTransformMatrix");
  n.Floats(m);
  return n;
}

// The 4x4 identity in row order, so indices 12, 13 and 14 hold the x, y and z translation.
// InstancedCubes and FieldTiles copy it and set those slots, and the Bone2 offset in SkinnedArm
// uses slot 13.
const std::vector<float> kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Values follow the Material template order: face colour r, g, b with alpha 1, power 10, grey
// specular 0.5 and black emissive. The TextureFilename child is added only for a non-empty name,
// so NamedMaterial with 0 name bytes yields a material with no texture.
Node Material(float r, float g, float b, const std::string& texture) {
  Node m = Node::Object("Material");
  m.Floats({r, g, b, 1.0f, 10.0f, 0.5f, 0.5f, 0.5f, 0.0f, 0.0f, 0.0f});
  if (!texture.empty()) m.Add(Node::Object("TextureFilename").Text(texture));
  return m;
}

}  // namespace

// Vertex i takes x from bit 0, y from bit 1 and z from bit 2. For example, i = 5 (binary 101)
// gives (1, -1, 1).
std::vector<Node> TexturedCube() {
  Node mesh = Node::Object("Mesh", "CubeMesh");
  mesh.Int(8);
  for (int i = 0; i < 8; ++i)
    mesh.Floats({(i & 1) ? 1.0f : -1.0f, (i & 2) ? 1.0f : -1.0f, (i & 4) ? 1.0f : -1.0f});
  // Faces wound clockwise seen from outside (the left-handed front side).
  const std::uint32_t quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                     {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  // Row f matches row f of quads. Quad 0 uses vertices 0, 2, 3 and 1, all with z = -1, so its
  // normal is (0, 0, -1).
  const float faceNormals[6][3] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
  mesh.Int(6);
  // Each face is written as its corner count, 4, followed by the four vertex indices.
  for (auto& q : quads) mesh.Int(4).Ints({q[0], q[1], q[2], q[3]});
  Node normals = Node::Object("MeshNormals");
  normals.Int(6);
  for (auto& n : faceNormals) normals.Floats({n[0], n[1], n[2]});
  normals.Int(6);
  // Six normals and six faces: face f uses normal f at all four corners.
  for (std::uint32_t f = 0; f < 6; ++f) normals.Int(4).Ints({f, f, f, f});
  mesh.Add(normals);
  Node uv = Node::Object("MeshTextureCoords");
  uv.Int(8);
  // u follows the x bit and v is 0 where the y bit is set, so the top of the picture lands at y =
  // 1. For example, i = 2 gives (0, 0).
  for (int i = 0; i < 8; ++i) uv.Floats({(i & 1) ? 1.0f : 0.0f, (i & 2) ? 0.0f : 1.0f});
  mesh.Add(uv);
  Node list = Node::Object("MeshMaterialList");
  // Two materials and six face entries: faces 0 to 2 get the red textured material 0, and faces 3
  // to 5 get the blue untextured material 1.
  list.Int(2).Int(6).Ints({0, 0, 0, 1, 1, 1});
  // The C++ literal holds one backslash at each escaped pair, so the stored name is a Windows
  // path.
  list.Add(Material(1, 0, 0, "C:\\tex\\cube.png"));
  list.Add(Material(0, 0, 1, ""));
  mesh.Add(list);
  // Every frame here adds its matrix before anything else, and FieldTiles relies on the matrix
  // being children[0].
  Node frame = Node::Object("Frame", "Cube");
  frame.Add(Matrix(kIdentity));
  frame.Add(mesh);
  return {frame};
}

std::vector<Node> SkinnedArm() {
  // Three rings of four corners at y = 0, 1, 2 (x, z = +-0.25).
  Node mesh = Node::Object("Mesh", "Arm");
  // Vertex index is ring * 4 + corner, so ring 0 is 0 to 3, ring 1 is 4 to 7 and ring 2 is 8 to
  // 11.
  mesh.Int(12);
  const float c[4][2] = {{-0.25f, -0.25f}, {0.25f, -0.25f}, {0.25f, 0.25f}, {-0.25f, 0.25f}};
  for (int ring = 0; ring < 3; ++ring)
    for (auto& k : c) mesh.Floats({k[0], static_cast<float>(ring), k[1]});
  mesh.Int(8);  // four sides for each of the two segments
  for (std::uint32_t ring = 0; ring < 2; ++ring)
    for (std::uint32_t s = 0; s < 4; ++s) {
      // a and b are neighbouring corners of the lower ring and a + 4, b + 4 sit above them. For
      // example, ring 0 with s = 3 gives a = 3, b = 0 and the face {3, 7, 4, 0}, closing the loop.
      std::uint32_t a = ring * 4 + s, b = ring * 4 + (s + 1) % 4;
      mesh.Int(4).Ints({a, a + 4, b + 4, b});
    }
  // One material and a face-index list of a single entry naming material 0.
  mesh.Add(Node::Object("MeshMaterialList").Int(1).Int(1).Int(0).Add(Material(1, 1, 1, "")));
  // Header values in template order: 2 weights per vertex at most (the middle ring), then 4, then
  // 2 bones.
  mesh.Add(Node::Object("XSkinMeshHeader").Int(2).Int(4).Int(2));
  // Bone1: the lower ring fully, the middle ring half. Offsets: the inverse
  // of each bone's rest combined matrix (Bone1 at 0, Bone2 at y = 1).
  Node w1 = Node::Object("SkinWeights");
  // Middle-ring vertices 4 to 7 take 0.5 here and 0.5 from Bone2, so every vertex's weights sum to
  // 1.
  w1.Text("Bone1").Int(8).Ints({0, 1, 2, 3, 4, 5, 6, 7}).Floats({1, 1, 1, 1, 0.5f, 0.5f, 0.5f, 0.5f});
  w1.Floats(kIdentity);
  Node w2 = Node::Object("SkinWeights");
  w2.Text("Bone2").Int(8).Ints({4, 5, 6, 7, 8, 9, 10, 11}).Floats({0.5f, 0.5f, 0.5f, 0.5f, 1, 1, 1, 1});
  // The -1 in the y-translation slot undoes Bone2's rest offset of y = 1 set on the next Bone2
  // matrix.
  w2.Floats({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -1, 0, 1});
  mesh.Add(w1).Add(w2);

  Node bone2 = Node::Object("Frame", "Bone2");
  bone2.Add(Matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1}));
  Node bone1 = Node::Object("Frame", "Bone1");
  bone1.Add(Matrix(kIdentity)).Add(bone2);
  Node root = Node::Object("Frame", "Root");
  // The mesh is a sibling of Bone1 under Root; the SkinWeights reach the bones only by the names
  // Bone1 and Bone2.
  root.Add(Matrix(kIdentity)).Add(bone1).Add(mesh);

  // Rotation keys are (w, x, y, z); 90 degrees about z.
  const float h = std::sqrt(0.5f);
  Node rot = Node::Object("AnimationKey");
  // Key type 0 (rotation) with 3 keys; each key is its time, a value count of 4 and a quaternion.
  rot.Int(0).Int(3);
  rot.Int(0).Int(4).Floats({1, 0, 0, 0});
  // h is sqrt(0.5), about 0.7071, the cosine and sine of 45 degrees, so this key is the 90-degree
  // turn at time 10, returning to identity at time 20.
  rot.Int(10).Int(4).Floats({h, 0, 0, h});
  rot.Int(20).Int(4).Floats({1, 0, 0, 0});
  Node pos = Node::Object("AnimationKey");
  // Key type 2 (position) with 2 keys: Bone1 moves from the origin to x = 2 over 20 ticks.
  pos.Int(2).Int(2);
  pos.Int(0).Int(3).Floats({0, 0, 0});
  pos.Int(20).Int(3).Floats({2, 0, 0});
  Node a2 = Node::Object("Animation");
  // Each Animation names its frame by a reference before its key.
  a2.Add(Node::Reference("Bone2")).Add(rot);
  Node a1 = Node::Object("Animation");
  a1.Add(Node::Reference("Bone1")).Add(pos);
  Node set = Node::Object("AnimationSet", "Swing");
  set.Add(a2).Add(a1);
  return {root, set};
}

// Vertices sit 2 apart, centred on the origin. With cells = 16, side is 17, giving 289 vertices
// from -16 to 16 in x and z.
std::vector<Node> FieldGrid(std::uint32_t cells) {
  Node mesh = Node::Object("Mesh", "FieldMesh");
  const std::uint32_t side = cells + 1;
  mesh.Int(side * side);
  for (std::uint32_t z = 0; z < side; ++z)
    for (std::uint32_t x = 0; x < side; ++x)
      mesh.Floats({2.0f * x - static_cast<float>(cells), 0.0f, 2.0f * z - static_cast<float>(cells)});
  // Two triangles per cell, so 16 cells a side gives 512 faces.
  mesh.Int(cells * cells * 2);
  for (std::uint32_t z = 0; z < cells; ++z)
    for (std::uint32_t x = 0; x < cells; ++x) {
      std::uint32_t a = z * side + x;
      // a is the cell's near corner, a + side the corner one row up and a + 1 the next along. With
      // side 17, cell (0, 0) gives {0, 17, 18} and {0, 18, 1}.
      mesh.Int(3).Ints({a, a + side, a + side + 1});
      mesh.Int(3).Ints({a, a + side + 1, a + 1});
    }
  Node normals = Node::Object("MeshNormals");
  // A single up normal, indexed three times by every face.
  normals.Int(1).Floats({0, 1, 0}).Int(cells * cells * 2);
  for (std::uint32_t f = 0; f < cells * cells * 2; ++f) normals.Int(3).Ints({0, 0, 0});
  mesh.Add(normals);
  Node frame = Node::Object("Frame", "Field");
  frame.Add(Matrix(kIdentity)).Add(mesh);
  return {frame};
}

// Each quad has its own four vertices and its own material, with texture prefix + index + ".png".
// For example, prefix "p" and quad 3 give "p3.png".
std::vector<Node> QuadsWithOwnPictures(std::uint32_t quads, const std::string& prefix) {
  Node mesh = Node::Object("Mesh", "Quads");
  mesh.Int(quads * 4);
  for (std::uint32_t q = 0; q < quads; ++q) {
    const float x = static_cast<float>(q) * 2.0f;
    // Unit squares 2 apart along x, with corners in the order bottom-left, top-left, top-right,
    // bottom-right.
    mesh.Floats({x, 0, 0, x, 1, 0, x + 1, 1, 0, x + 1, 0, 0});
  }
  mesh.Int(quads);
  for (std::uint32_t q = 0; q < quads; ++q) mesh.Int(4).Ints({q * 4, q * 4 + 1, q * 4 + 2, q * 4 + 3});
  Node normals = Node::Object("MeshNormals");
  normals.Int(1).Floats({0, 0, -1}).Int(quads);
  for (std::uint32_t q = 0; q < quads; ++q) normals.Int(4).Ints({0, 0, 0, 0});
  mesh.Add(normals);
  Node uv = Node::Object("MeshTextureCoords");
  uv.Int(quads * 4);
  // Texture coordinates follow the corner order of the positions: (0,1), (0,0), (1,0), (1,1).
  for (std::uint32_t q = 0; q < quads; ++q) uv.Floats({0, 1, 0, 0, 1, 0, 1, 1});
  mesh.Add(uv);
  Node list = Node::Object("MeshMaterialList");
  // quads materials and quads face entries, with face q using material q.
  list.Int(quads).Int(quads);
  for (std::uint32_t q = 0; q < quads; ++q) list.Int(q);
  for (std::uint32_t q = 0; q < quads; ++q) list.Add(Material(1, 1, 1, prefix + std::to_string(q) + ".png"));
  mesh.Add(list);
  Node frame = Node::Object("Frame", "Root");
  frame.Add(Matrix(kIdentity)).Add(mesh);
  return {frame};
}

// Builds frames boxes under one Scene frame, each box with its own mesh named BoxMesh plus its
// index and all sharing the one texture name.
std::vector<Node> InstancedCubes(std::uint32_t frames, const std::string& texture) {
  // Each face its own four corners: 24 positions, normals and texture
  // coordinates, as exporters write a cube with hard edges.
  const float faces[6][4][3] = {{{-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {1, -1, -1}},
                                {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}},
                                {{-1, -1, -1}, {1, -1, -1}, {1, -1, 1}, {-1, -1, 1}},
                                {{-1, 1, -1}, {-1, 1, 1}, {1, 1, 1}, {1, 1, -1}},
                                {{-1, -1, -1}, {-1, -1, 1}, {-1, 1, 1}, {-1, 1, -1}},
                                {{1, -1, -1}, {1, 1, -1}, {1, 1, 1}, {1, -1, 1}}};
  // Row f matches face f of faces and is repeated for that face's four corners, giving 24 normals.
  const float normalsOf[6][3] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
  Node scene = Node::Object("Frame", "Scene");
  scene.Add(Matrix(kIdentity));
  for (std::uint32_t i = 0; i < frames; ++i) {
    Node mesh = Node::Object("Mesh", "BoxMesh" + std::to_string(i));
    mesh.Int(24);
    for (const auto& f : faces)
      for (const auto& c : f) mesh.Floats({c[0], c[1], c[2]});
    mesh.Int(6);
    // Face f uses corners 4f to 4f + 3. For example, f = 2 uses 8 to 11.
    for (std::uint32_t f = 0; f < 6; ++f) mesh.Int(4).Ints({f * 4, f * 4 + 1, f * 4 + 2, f * 4 + 3});
    Node normals = Node::Object("MeshNormals");
    normals.Int(24);
    for (const auto& n : normalsOf)
      for (int k = 0; k < 4; ++k) normals.Floats({n[0], n[1], n[2]});
    normals.Int(6);
    for (std::uint32_t f = 0; f < 6; ++f) normals.Int(4).Ints({f * 4, f * 4 + 1, f * 4 + 2, f * 4 + 3});
    mesh.Add(normals);
    Node uv = Node::Object("MeshTextureCoords");
    uv.Int(24);
    for (int f = 0; f < 6; ++f) uv.Floats({0, 1, 0, 0, 1, 0, 1, 1});
    mesh.Add(uv);
    Node list = Node::Object("MeshMaterialList");
    list.Int(1).Int(6).Ints({0, 0, 0, 0, 0, 0});
    list.Add(Material(1, 1, 1, texture));
    mesh.Add(list);
    std::vector<float> move = kIdentity;
    // Boxes are 2 wide, so placing box i at x = 3i leaves a gap of 1 between neighbours.
    move[12] = static_cast<float>(i) * 3.0f;
    Node frame = Node::Object("Frame", "Box" + std::to_string(i));
    frame.Add(Matrix(move)).Add(mesh);
    scene.Add(frame);
  }
  return {scene};
}

// Builds tiles by tiles copies of FieldGrid. It renames each copy and replaces children[0], the
// matrix, and renames children[1], the mesh, relying on FieldGrid adding them in that order.
std::vector<Node> FieldTiles(std::uint32_t tiles, std::uint32_t cells) {
  Node fields = Node::Object("Frame", "Fields");
  for (std::uint32_t t = 0; t < tiles * tiles; ++t) {
    Node tile = FieldGrid(cells).front();
    tile.name = "Tile" + std::to_string(t);
    tile.children[1].name = "TileMesh" + std::to_string(t);
    std::vector<float> move = kIdentity;
    // A tile spans 2 * cells. Tile t sits at column t % tiles and row t / tiles, so tiles = 3,
    // cells = 16 and t = 5 give x = 64, z = 32.
    move[12] = static_cast<float>((t % tiles) * cells * 2);
    move[14] = static_cast<float>((t / tiles) * cells * 2);
    tile.children[0] = Matrix(move);
    fields.Add(tile);
  }
  return {fields};
}

// Builds the chain from the inside out: the Tip mesh first, then each bone wraps the last, so
// Bone0 ends up outermost. Each bone is raised 1 in y from its parent. Depth 0 returns the bare
// mesh.
std::vector<Node> NestedBones(std::uint32_t depth) {
  Node tip = Node::Object("Mesh", "Tip");
  tip.Int(3).Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}).Int(1).Int(3).Ints({0, 1, 2});
  Node inner = tip;
  // Counts i from depth - 1 down to 0 without wrapping the unsigned value.
  for (std::uint32_t i = depth; i-- > 0;) {
    Node bone = Node::Object("Frame", "Bone" + std::to_string(i));
    bone.Add(Matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1})).Add(std::move(inner));
    inner = std::move(bone);
  }
  return {inner};
}

namespace {
// Writes n top-level frames F0 to F(n-1), with no matrices; each frame except the last holds
// references copies of a reference to the next. With 2 references, following every reference from
// F0 reaches the last frame 2^(n-1) times, so fan.x's 24 frames give 2^23.
std::vector<Node> ReferencingFrames(std::uint32_t n, int references) {
  std::vector<Node> frames;
  for (std::uint32_t i = 0; i < n; ++i) {
    Node frame = Node::Object("Frame", "F" + std::to_string(i));
    if (i + 1 < n)
      for (int r = 0; r < references; ++r) frame.Add(Node::Reference("F" + std::to_string(i + 1)));
    frames.push_back(std::move(frame));
  }
  return frames;
}
}  // namespace

std::vector<Node> FrameChain(std::uint32_t n) { return ReferencingFrames(n, 1); }
std::vector<Node> FrameFan(std::uint32_t n) { return ReferencingFrames(n, 2); }

namespace {
// One triangle with no normals, texture coordinates or materials, named Tri so other frames can
// reference it.
Node Tri() {
  Node mesh = Node::Object("Mesh", "Tri");
  mesh.Int(3).Floats({0, 0, 0, 0, 1, 0, 1, 0, 0});
  mesh.Int(1).Int(3).Ints({0, 1, 2});
  return mesh;
}
// Declares one material and one face entry, then adds references references to M, whatever that
// count is.
Node MaterialList(std::uint32_t references) {
  Node list = Node::Object("MeshMaterialList");
  list.Int(1).Int(1).Int(0);
  for (std::uint32_t i = 0; i < references; ++i) list.Add(Node::Reference("M"));
  return list;
}
// The texture name is nameBytes copies of 'a'; 0 gives an empty name and so no TextureFilename
// child.
Node NamedMaterial(const std::string& name, std::uint32_t nameBytes) {
  Node m = Material(1, 1, 1, std::string(nameBytes, 'a'));
  m.name = name;
  return m;
}
// Takes the weights by value and appends the identity as the offset matrix, which goes after the
// indices and weights.
Node Offset(Node w) { return w.Floats(kIdentity); }
}  // namespace

// M is top-level and comes before the frame that references it. For example, (100000, 400000)
// gives 100000 references to one material whose texture name is 400000 bytes.
std::vector<Node> MaterialReferences(std::uint32_t references, std::uint32_t nameBytes) {
  Node mesh = Tri();
  mesh.Add(MaterialList(references));
  Node root = Node::Object("Frame", "Root");
  root.Add(mesh);
  return {NamedMaterial("M", nameBytes), root};
}

std::vector<Node> SkinWeightReferences(std::uint32_t weights, std::uint32_t references) {
  Node w = Node::Object("SkinWeights", "W");
  w.Text("Root").Int(weights);
  // All vertex indices come first, then all weights; every entry points at vertex 0 with weight 1.
  for (std::uint32_t i = 0; i < weights; ++i) w.Int(0);
  for (std::uint32_t i = 0; i < weights; ++i) w.Float(1.0f);
  Node mesh = Tri();
  for (std::uint32_t i = 0; i < references; ++i) mesh.Add(Node::Reference("W"));
  Node root = Node::Object("Frame", "Root");
  root.Add(mesh);
  return {Offset(std::move(w)), root};
}

std::vector<Node> NormalReferences(std::uint32_t normals, std::uint32_t references) {
  Node n = Node::Object("MeshNormals", "N");
  // normals normals, but only one face entry, naming normals 0 to 2.
  n.Int(normals);
  for (std::uint32_t i = 0; i < normals; ++i) n.Floats({0, 0, 1});
  n.Int(1).Int(3).Ints({0, 1, 2});
  Node mesh = Tri();
  for (std::uint32_t i = 0; i < references; ++i) mesh.Add(Node::Reference("N"));
  Node root = Node::Object("Frame", "Root");
  root.Add(mesh);
  return {n, root};
}

std::vector<Node> FramesSharingMaterials(std::uint32_t frames, std::uint32_t references) {
  Node mesh = Tri();
  mesh.Add(MaterialList(references));
  Node root = Node::Object("Frame", "Root");
  root.Add(mesh);
  // Each extra frame is unnamed and reaches the one mesh only by the reference to Tri.
  for (std::uint32_t i = 0; i < frames; ++i) root.Add(Node::Object("Frame").Add(Node::Reference("Tri")));
  return {NamedMaterial("M", 0), root};
}

// The material is unnamed and written inline in the list, so each of the frames references to Tri
// leads back to one texture name nameBytes long.
std::vector<Node> MeshReferencedWithLongMaterial(std::uint32_t frames, std::uint32_t nameBytes) {
  Node list = Node::Object("MeshMaterialList");
  list.Int(1).Int(1).Int(0);
  list.Add(NamedMaterial("", nameBytes));
  Node mesh = Tri();
  mesh.Add(list);
  Node root = Node::Object("Frame", "Root");
  root.Add(mesh);
  for (std::uint32_t i = 0; i < frames; ++i) root.Add(Node::Object("Frame").Add(Node::Reference("Tri")));
  return {root};
}

// frames empty unnamed child frames under Root, plus sets empty top-level AnimationSet objects.
std::vector<Node> EmptyAnimationSets(std::uint32_t sets, std::uint32_t frames) {
  Node root = Node::Object("Frame", "Root");
  for (std::uint32_t i = 0; i < frames; ++i) root.Add(Node::Object("Frame"));
  std::vector<Node> file = {root};
  for (std::uint32_t i = 0; i < sets; ++i) file.push_back(Node::Object("AnimationSet"));
  return file;
}

std::vector<Node> SkinWeightFan(std::uint32_t faces, std::uint32_t weights) {
  Node mesh = Node::Object("Mesh", "Fan");
  mesh.Int(3).Floats({0, 0, 0, 0, 1, 0, 1, 0, 0});
  mesh.Int(faces);
  for (std::uint32_t f = 0; f < faces; ++f) mesh.Int(3).Ints({0, 1, 2});
  Node normals = Node::Object("MeshNormals");
  // Every face corner has its own normal, so faces faces need faces * 3 normals. For example,
  // 30000 faces need 90000.
  normals.Int(faces * 3);
  for (std::uint32_t i = 0; i < faces * 3; ++i) normals.Floats({0, 0, 1});
  normals.Int(faces);
  for (std::uint32_t f = 0; f < faces; ++f) normals.Int(3).Ints({f * 3, f * 3 + 1, f * 3 + 2});
  mesh.Add(normals);
  Node w = Node::Object("SkinWeights", "W");
  w.Text("Root").Int(weights);
  for (std::uint32_t i = 0; i < weights; ++i) w.Int(0);
  for (std::uint32_t i = 0; i < weights; ++i) w.Float(1.0f);
  mesh.Add(Offset(std::move(w)));
  Node root = Node::Object("Frame", "Root");
  root.Add(mesh);
  return {root};
}

std::vector<Node> SkinnedMeshReferenced(std::uint32_t frames) {
  Node mesh = Node::Object("Mesh", "Skin");
  mesh.Int(3).Floats({0, 0, 0, 0, 1, 0, 1, 0, 0});
  mesh.Int(1).Int(3).Ints({0, 1, 2});
  // 48 SkinWeights, one per bone name B0 to B47. No frame here carries those names.
  for (int b = 0; b < 48; ++b) {
    Node w = Node::Object("SkinWeights");
    w.Text("B" + std::to_string(b)).Int(1).Int(0).Float(1.0f);
    mesh.Add(Offset(std::move(w)));
  }
  Node root = Node::Object("Frame", "Root");
  root.Add(mesh);
  for (std::uint32_t i = 0; i < frames; ++i) root.Add(Node::Object("Frame").Add(Node::Reference("Skin")));
  return {root};
}

// One frame referenced frames times (as many frames of one name) and one
// animation naming it referenced tracks times in one set.
std::vector<Node> TracksNamingSharedFrames(std::uint32_t frames, std::uint32_t tracks) {
  Node root = Node::Object("Frame", "Root");
  root.Add(Node::Object("Frame", "A"));
  // Frame A appears once, then frames - 1 references to it. For example, frames = 40000 gives one
  // object and 39999 references.
  for (std::uint32_t i = 1; i < frames; ++i) root.Add(Node::Reference("A"));
  Node track = Node::Object("Animation", "T");
  track.Add(Node::Reference("A"));
  Node set = Node::Object("AnimationSet");
  set.Add(track);
  // Likewise, track T appears once in the set, followed by tracks - 1 references to it.
  for (std::uint32_t i = 1; i < tracks; ++i) set.Add(Node::Reference("T"));
  return {root, set};
}

namespace {
// "B", a value no loader looks at, for objects to hold references to that
// are passed over.
Node Ignored() { return Node::Object("Boolean", "B").Int(0); }
// Appends children references to the Boolean named B to the holder and returns the changed copy.
Node PassedOver(Node holder, std::uint32_t children) {
  for (std::uint32_t i = 0; i < children; ++i) holder.Add(Node::Reference("B"));
  return holder;
}
// Appends count references to name and returns the changed copy.
Node References(Node holder, const std::string& name, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) holder.Add(Node::Reference(name));
  return holder;
}
}  // namespace

std::vector<Node> FramePassedOverChildren(std::uint32_t children, std::uint32_t references) {
  Node root = Node::Object("Frame", "Root");
  root.Add(Tri()).Add(PassedOver(Node::Object("Frame", "P"), children));
  // B comes first at the top level so every reference to it follows its definition; root then
  // references frame P, which holds children B references, references times.
  return {Ignored(), References(std::move(root), "P", references)};
}

std::vector<Node> AnimationPassedOverChildren(std::uint32_t children, std::uint32_t references) {
  Node root = Node::Object("Frame", "Root");
  root.Add(Tri());
  Node set = Node::Object("AnimationSet");
  set.Add(PassedOver(Node::Object("Animation", "T"), children));
  // The set holds animation T, with its B references, and then references more references to T.
  return {Ignored(), root, References(std::move(set), "T", references)};
}

std::vector<Node> MaterialPassedOverChildren(std::uint32_t children, std::uint32_t references) {
  Node m = PassedOver(Material(1, 1, 1, ""), children);
  m.name = "M";
  // The B references come before TextureFilename, so the texture child sits after all of them.
  m.Add(Node::Object("TextureFilename").Text("t.png"));
  Node mesh = Tri();
  mesh.Add(MaterialList(references));
  Node root = Node::Object("Frame", "Root");
  root.Add(mesh);
  return {Ignored(), m, root};
}

std::vector<Node> MeshPassedOverChildren(std::uint32_t children, std::uint32_t frames) {
  Node root = Node::Object("Frame", "Root");
  root.Add(PassedOver(Tri(), children));
  // The mesh carries the B references and is then reached frames more times through references to
  // Tri.
  for (std::uint32_t i = 0; i < frames; ++i) root.Add(Node::Object("Frame").Add(Node::Reference("Tri")));
  return {Ignored(), root};
}

std::vector<Node> FrameLongChildName(std::uint32_t nameBytes, std::uint32_t references) {
  Node root = Node::Object("Frame", "Root");
  // Frame P holds one child frame whose name is nameBytes bytes long. For example, 1u << 20 gives
  // a 1,048,576-byte name, reached again by each reference to P.
  root.Add(Tri()).Add(Node::Object("Frame", "P").Add(Node::Object("Frame", std::string(nameBytes, 'a'))));
  return {References(std::move(root), "P", references)};
}

std::vector<Node> VertexColorReferences(std::uint32_t colors, std::uint32_t references) {
  Node c = Node::Object("MeshVertexColors", "C");
  c.Int(colors);
  // Each entry is a vertex index then RGBA; i % 3 cycles 0, 1, 2 over the triangle's three
  // vertices.
  for (std::uint32_t i = 0; i < colors; ++i) c.Int(i % 3).Floats({1, 0.5f, 0.25f, 1});
  Node root = Node::Object("Frame", "Root");
  root.Add(References(Tri(), "C", references));
  return {c, root};
}

std::vector<Node> MaterialListReferences(std::uint32_t faces, std::uint32_t references) {
  Node mesh = Node::Object("Mesh", "Tri");
  mesh.Int(3).Floats({0, 0, 0, 0, 1, 0, 1, 0, 0});
  mesh.Int(faces);
  // The mesh declares faces copies of one triangle, while list L, built from MaterialList(1),
  // gives a single face entry.
  for (std::uint32_t f = 0; f < faces; ++f) mesh.Int(3).Ints({0, 1, 2});
  Node list = MaterialList(1);
  list.name = "L";
  Node root = Node::Object("Frame", "Root");
  root.Add(References(std::move(mesh), "L", references));
  // Order matters for references: M, which L references, comes first, then L, then the root that
  // references L.
  return {NamedMaterial("M", 0), list, root};
}

std::vector<Node> AnimationKeyLastKeyLong(std::uint32_t keys, std::uint32_t references) {
  Node key = Node::Object("AnimationKey");
  key.Int(2).Int(keys);
  for (std::uint32_t k = 0; k < keys; ++k) {
    const bool last = k + 1 == keys;
    // Key type 2 (position): every key holds 3 values except the last, which holds 4.
    key.Int(k).Int(last ? 4 : 3).Floats(last ? std::vector<float>{0, 0, 0, 0} : std::vector<float>{0, 0, 0});
  }
  Node root = Node::Object("Frame", "Root");
  root.Add(Tri());
  Node animation = Node::Object("Animation", "T");
  animation.Add(key);
  Node set = Node::Object("AnimationSet");
  set.Add(animation);
  return {root, References(std::move(set), "T", references)};
}

std::vector<Node> MaterialsNamingOneTexture(std::uint32_t materials) {
  Node list = Node::Object("MeshMaterialList");
  // Declares materials materials and one face entry, then fills the list with materials references
  // to the same M, whose texture is missing.png.
  list.Int(materials).Int(1).Int(0);
  Node mesh = Tri();
  mesh.Add(References(std::move(list), "M", materials));
  Node root = Node::Object("Frame", "Root");
  root.Add(mesh);
  Node m = Material(1, 1, 1, "missing.png");
  m.name = "M";
  return {m, root};
}

std::vector<Node> MaterialsNamingManyTextures(std::uint32_t materials) {
  Node list = Node::Object("MeshMaterialList");
  list.Int(materials).Int(1).Int(0);
  // Each material is inline with its own texture name, missing0.png, missing1.png and so on.
  for (std::uint32_t i = 0; i < materials; ++i) list.Add(Material(1, 1, 1, "missing" + std::to_string(i) + ".png"));
  Node mesh = Tri();
  mesh.Add(list);
  Node root = Node::Object("Frame", "Root");
  root.Add(mesh);
  return {root};
}

// Writes text directly rather than Nodes: templates template declarations, then objects objects of
// the first template. Each name is padded in front with 'n' up to nameBytes. For example,
// nameBytes = 8 and i = 12 give "nnnnnT12". A name longer than nameBytes is left whole.
std::string LongTemplateObjects(std::uint32_t templates, std::uint32_t nameBytes, std::uint32_t objects) {
  std::string out = "xof 0303txt 0032\n";
  auto name = [&](std::uint32_t i) {
    std::string n = "T" + std::to_string(i);
    return std::string(nameBytes > n.size() ? nameBytes - n.size() : 0, 'n') + n;
  };
  char guid[64];
  for (std::uint32_t i = 0; i < templates; ++i) {
    // Only the first field of the GUID varies, holding i in hex, so each template gets a distinct
    // GUID.
    std::snprintf(guid, sizeof guid, "<%08X-0000-4000-8000-000000000000>", i);
    out += "template " + name(i) + " { " + guid + " DWORD v; }\n";
  }
  const std::string first = name(0);
  out.reserve(out.size() + std::size_t{objects} * (first.size() + 8));
  // Each object holds a single digit, i % 10.
  for (std::uint32_t i = 0; i < objects; ++i) out += first + "{" + std::to_string(i % 10) + ";}\n";
  return out;
}

std::string TinyObjects(std::uint32_t objects) {
  std::string out = "xof 0303txt 0032\n";
  // Each "Boolean{1;}\n" is 12 bytes, so 14 per object is enough.
  out.reserve(out.size() + std::size_t{objects} * 14);
  for (std::uint32_t i = 0; i < objects; ++i) out += "Boolean{1;}\n";
  return out;
}

std::vector<HostileModel> HostileModels(std::size_t part, std::size_t parts) {
  // (each shape made only when its part is asked for)
  using Make = std::vector<Node> (*)();
  // The lambdas capture nothing and so convert to plain function pointers; the table is built
  // once, and a shape's nodes are made only when its index is picked.
  static const std::pair<const char*, Make> kShapes[] = {
      {"material_references_long_name", [] { return MaterialReferences(100000, 400000); }},
      {"material_references_mid_name", [] { return MaterialReferences(16000, 4000); }},
      {"material_references_small", [] { return MaterialReferences(100000, 0); }},
      {"skin_weight_references", [] { return SkinWeightReferences(60000, 10000); }},
      {"normal_references", [] { return NormalReferences(60000, 10000); }},
      {"frames_sharing_materials", [] { return FramesSharingMaterials(2000, 1000); }},
      {"mesh_referenced_long_material", [] { return MeshReferencedWithLongMaterial(1000, 700000); }},
      {"empty_animation_sets", [] { return EmptyAnimationSets(66000, 0); }},
      {"empty_animation_sets_4000_frames", [] { return EmptyAnimationSets(60000, 4000); }},
      {"empty_animation_sets_16000_frames", [] { return EmptyAnimationSets(60000, 16000); }},
      {"skin_weight_fan", [] { return SkinWeightFan(30000, 30000); }},
      {"skinned_mesh_referenced", [] { return SkinnedMeshReferenced(2000); }},
      {"frame_chain", [] { return FrameChain(20000); }},
      {"frame_fan", [] { return FrameFan(40); }},
      {"tracks_naming_shared_frames", [] { return TracksNamingSharedFrames(40000, 40000); }},
      {"frame_passed_over_children", [] { return FramePassedOverChildren(200000, 10000); }},
      {"animation_passed_over_children", [] { return AnimationPassedOverChildren(200000, 10000); }},
      {"material_passed_over_children", [] { return MaterialPassedOverChildren(200000, 10000); }},
      {"mesh_passed_over_children", [] { return MeshPassedOverChildren(200000, 10000); }},
      {"frame_long_child_name", [] { return FrameLongChildName(1u << 20, 40000); }},
      {"vertex_color_references", [] { return VertexColorReferences(100000, 10000); }},
      {"material_list_references", [] { return MaterialListReferences(100000, 10000); }},
      {"animation_key_last_key_long", [] { return AnimationKeyLastKeyLong(100000, 10000); }},
      {"materials_naming_one_texture", [] { return MaterialsNamingOneTexture(20000); }},
      {"materials_naming_many_textures", [] { return MaterialsNamingManyTextures(20000); }},
  };
  std::vector<HostileModel> models;
  constexpr std::size_t kCount = std::size(kShapes);
  // Takes every parts-th shape starting at part. With 25 shapes, part 1 and parts 4 give indices
  // 1, 5, 9, 13, 17 and 21. parts = 0 or part >= 25 gives nothing.
  for (std::size_t i = part; parts && i < kCount; i += parts) models.push_back({kShapes[i].first, kShapes[i].second()});
  return models;
}

// Returns all the shapes in table order.
std::vector<HostileModel> HostileModels() { return HostileModels(0, 1); }

std::vector<FormedModel> Forms(const HostileModel& model) {
  // The compressed form is built from the binary output, not the text.
  return {{model.name + " text", WriteText(model.nodes)},
          {model.name + " binary", WriteBinary(model.nodes)},
          {model.name + " compressed", Compress(WriteBinary(model.nodes))}};
}

}  // namespace xmodel
