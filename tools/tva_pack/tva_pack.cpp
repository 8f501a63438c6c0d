// tva_pack: packs a folder into a TVA archive the engine can read.
//
//   tva_pack [-v version] [-p codepage] [-s] [-a] [-k key] <folder> <archive>
//     -v  format version 0-4 (default 3); members are packed from version 2
//     -p  code page written by version 4 (default 932)
//     -s  store every member unpacked
//     -a  scramble with the alternative key
//     -k  key string (default: none, the engine's default key)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/file_out/file_out.h"
#include "tools/tva_pack/tva_writer.h"

namespace {
int Usage() {
  std::fprintf(stderr, "usage: tva_pack [-v version] [-p codepage] [-s] [-a] [-k key] <folder> <archive>\n");
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  tva::Options options;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const std::string flag = argv[i];
    if ((flag == "-v" || flag == "-p" || flag == "-k") && i + 1 >= argc) return Usage();
    if (flag == "-v") options.version = std::atoi(argv[++i]);
    else if (flag == "-p") options.codePage = std::atoi(argv[++i]);
    else if (flag == "-k") options.keyString = argv[++i];
    else if (flag == "-s") options.compress = false;
    else if (flag == "-a") options.alternativeKey = true;
    else return Usage();
  }
  if (argc - i != 2 || options.version < 0 || options.version > 4) return Usage();
  tva::Node root;
  std::string error;
  if (!tva::ReadFolder(argv[i], &root, &error)) {
    std::fprintf(stderr, "tva_pack: %s\n", error.c_str());
    return 1;
  }
  const std::vector<unsigned char> archive = tva::BuildArchive(root, options);
  if (archive.empty()) {
    std::fprintf(stderr, "tva_pack: a name is too long or the archive passes 4 GB\n");
    return 1;
  }
  if (!tool_files::WriteWhole(argv[i + 1], archive.data(), archive.size(), &error)) {
    std::fprintf(stderr, "tva_pack: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
