// Writing a tool's output file whole or not at all: the bytes go to a new
// file beside the target, which takes the target's name only once every
// byte is written and the file is flushed and closed. A failure (a full
// disk, a folder that cannot be written) leaves any earlier file as it was
// and says why.
#pragma once

#include <cstddef>
#include <string>

namespace tool_files {

// True once path holds exactly these bytes; false with the reason in why
// ("cannot write PATH: REASON").
bool WriteWhole(const std::string& path, const void* data, std::size_t size, std::string* why);

}  // namespace tool_files
