// x_model_maker FOLDER: writes the sample models into FOLDER in every form:
// cube.x, cube_bin.x, cube_zip.x, arm.x, arm_bin.x, arm_zip.x, field.x,
// field_bin.x, and frames that reference one another: chain.x (1,100
// frames, each referencing the next), fan.x and fan_bin.x (24 frames, each
// referencing the next twice), and every hostile model (see x_writer.h) in
// its compressed binary form, hostile_<name>.x.
#include <cstdio>
#include <fstream>
#include <string>

#include "tools/file_out/file_out.h"
#include "x_writer.h"

namespace {
bool Save(const std::string& path, const std::string& bytes) {
  std::string why;
  if (tool_files::WriteWhole(path, bytes.data(), bytes.size(), &why)) return true;
  std::fprintf(stderr, "x_model_maker: %s\n", why.c_str());
  return false;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: x_model_maker FOLDER\n");
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = true;
  auto cube = xmodel::TexturedCube();
  auto arm = xmodel::SkinnedArm();
  auto field = xmodel::FieldGrid(16);
  ok &= Save(dir + "/cube.x", xmodel::WriteText(cube));
  ok &= Save(dir + "/cube_bin.x", xmodel::WriteBinary(cube));
  ok &= Save(dir + "/cube_zip.x", xmodel::Compress(xmodel::WriteText(cube)));
  ok &= Save(dir + "/arm.x", xmodel::WriteText(arm));
  ok &= Save(dir + "/arm_bin.x", xmodel::WriteBinary(arm));
  ok &= Save(dir + "/arm_zip.x", xmodel::Compress(xmodel::WriteBinary(arm)));
  ok &= Save(dir + "/field.x", xmodel::WriteText(field));
  ok &= Save(dir + "/field_bin.x", xmodel::WriteBinary(field));
  ok &= Save(dir + "/chain.x", xmodel::WriteText(xmodel::FrameChain(1100)));
  ok &= Save(dir + "/fan.x", xmodel::WriteText(xmodel::FrameFan(24)));
  ok &= Save(dir + "/fan_bin.x", xmodel::WriteBinary(xmodel::FrameFan(24)));
  for (const auto& model : xmodel::HostileModels())
    ok &= Save(dir + "/hostile_" + model.name + ".x", xmodel::Compress(xmodel::WriteBinary(model.nodes)));
  if (!ok) std::fprintf(stderr, "x_model_maker: could not write into %s\n", dir.c_str());
  return ok ? 0 : 1;
}
