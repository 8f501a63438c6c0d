// x_model_maker FOLDER: writes the sample models into FOLDER in every form:
// cube.x, cube_bin.x, cube_zip.x, arm.x, arm_bin.x, arm_zip.x, field.x,
// field_bin.x, and frames that reference one another: chain.x (1,100
// frames, each referencing the next), fan.x and fan_bin.x (24 frames, each
// referencing the next twice), and every hostile model (see x_writer.h) in
// its compressed binary form, hostile_<name>.x.
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tools/file_out/file_out.h"
#include "x_writer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: x_model_maker FOLDER\n");
    return 2;
  }
  const std::string dir = argv[1];
  const auto cube = xmodel::TexturedCube();
  const auto arm = xmodel::SkinnedArm();
  const auto field = xmodel::FieldGrid(16);
  // Each file's bytes are made only when its turn comes: the first write
  // that fails ends the run, with nothing more built or written.
  std::vector<std::pair<std::string, std::function<std::string()>>> files = {
      {"cube.x", [&] { return xmodel::WriteText(cube); }},
      {"cube_bin.x", [&] { return xmodel::WriteBinary(cube); }},
      {"cube_zip.x", [&] { return xmodel::Compress(xmodel::WriteText(cube)); }},
      {"arm.x", [&] { return xmodel::WriteText(arm); }},
      {"arm_bin.x", [&] { return xmodel::WriteBinary(arm); }},
      {"arm_zip.x", [&] { return xmodel::Compress(xmodel::WriteBinary(arm)); }},
      {"field.x", [&] { return xmodel::WriteText(field); }},
      {"field_bin.x", [&] { return xmodel::WriteBinary(field); }},
      {"chain.x", [] { return xmodel::WriteText(xmodel::FrameChain(1100)); }},
      {"fan.x", [] { return xmodel::WriteText(xmodel::FrameFan(24)); }},
      {"fan_bin.x", [] { return xmodel::WriteBinary(xmodel::FrameFan(24)); }},
  };
  const auto hostile = xmodel::HostileModels();
  for (const auto& model : hostile)
    files.emplace_back("hostile_" + model.name + ".x",
                       [&model] { return xmodel::Compress(xmodel::WriteBinary(model.nodes)); });
  for (const auto& [name, make] : files) {
    const std::string bytes = make();
    std::string why;
    if (!tool_files::WriteWhole(dir + "/" + name, bytes.data(), bytes.size(), &why)) {
      std::fprintf(stderr, "x_model_maker: %s\n", why.c_str());
      return 1;
    }
  }
  return 0;
}
