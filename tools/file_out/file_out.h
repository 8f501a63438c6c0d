// Writing a tool's output files whole or not at all, through whatever their
// names stand for: the platform layer's writer (see platform/whole_file.h).
#pragma once

#include "platform/whole_file.h"

namespace tool_files {

using platform::files::OutputFile;
using platform::files::WriteAllWhole;
using platform::files::WriteWhole;

}  // namespace tool_files
