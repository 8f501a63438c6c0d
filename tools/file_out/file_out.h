// Writing a tool's output file whole or not at all: the bytes go to a new
// file beside the target, which takes the target's name only once every
// byte is written and the file is flushed and closed. A failure (a full
// disk, a folder that cannot be written) leaves any earlier file as it was
// and says why.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tool_files {

// True once path holds exactly these bytes; false with the reason in why
// ("cannot write PATH: REASON").
bool WriteWhole(const std::string& path, const void* data, std::size_t size, std::string* why);

struct OutputFile {
  std::string path;
  const void* data;
  std::size_t size;
};

// The same for files that belong together: either every one holds its new
// bytes, or none was replaced (a failure on the last leaves the first as it
// was, or absent when there was none).
bool WriteAllWhole(const std::vector<OutputFile>& files, std::string* why);

}  // namespace tool_files
