// Writes TVA archives in the format the engine reads: the same key, scramble,
// name records and packed-data codes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tva {

// A file or a directory to pack. Names are the bytes stored in the archive
// (CP932 for the engine's games).
struct Node {
  std::string name;
  bool directory = false;
  std::vector<unsigned char> data;
  std::vector<Node> children;
  std::uint64_t creationTime = 0;  // FILETIME
  std::uint64_t writeTime = 0;
};

struct Options {
  int version = 3;          // 0-4; packing needs 2 or later
  int codePage = 932;       // written in version 4
  bool compress = true;     // pack members that get smaller
  bool alternativeKey = false;
  std::string keyString;    // empty: the default key
};

// The packed-member stream (9-byte header, then codes).
std::vector<unsigned char> Compress(const unsigned char* data, std::size_t size);
// The whole archive file, scrambled.
std::vector<unsigned char> BuildArchive(const Node& root, const Options& options);
// Reads a folder of the disk (names converted from UTF-8 to CP932).
bool ReadFolder(const std::string& path, Node* root, std::string* error);

}  // namespace tva
