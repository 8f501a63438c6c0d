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
// right after the header.
std::string WriteText(const std::vector<Node>& top, const std::string& prefix = {});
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
// Frames that reference one another: frames "F0" .. "F<n-1>" at the top
// level, each holding a reference to the next one (a chain: a walk that
// follows references from F0 goes n levels deep), or two references to it (a
// fan: the walk from F0 meets 2^n - 1 frames).
std::vector<Node> FrameChain(std::uint32_t n);
std::vector<Node> FrameFan(std::uint32_t n);

}  // namespace xmodel
