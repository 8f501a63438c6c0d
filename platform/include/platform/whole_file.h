// Writing an output file whole or not at all, through whatever its name
// stands for. The bytes go to a new file beside the file the name leads to
// (a symbolic link is followed, and stays a link), which takes that file's
// name, mode and owner only once every byte is written, flushed and closed:
// a failure leaves an earlier file as it was, with nothing beside it. The
// new file has no name while it is written where the file system allows
// it, so a program killed meanwhile leaves nothing; elsewhere it has a name
// of its own, which a termination signal removes. A name
// that stands for a pipe, a device or a terminal is written straight into.
// A name for a descriptor this process holds open (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N: a shell's redirection) is written into that open file at
// its position (its end when it appends), so that the stream keeps its file.
// A file with other hard links, one of another owner that this user cannot
// give a new file to, or one whose folder takes no new file, is written over
// where it stands once the room for the new bytes is reserved.
// A file-size limit or a pipe whose reader left is reported as an error,
// not a signal that ends the program.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace platform::files {

// True once path holds exactly these bytes; false with the reason in why
// ("cannot write PATH: REASON").
bool WriteWhole(const std::string& path, const void* data, std::size_t size, std::string* why);

struct OutputFile {
  std::string path;
  const void* data;
  std::size_t size;
};

// The same for files that belong together: either every one holds its new
// bytes, or none of those written through a new file was replaced. Two names
// for one file are refused before anything is written.
bool WriteAllWhole(const std::vector<OutputFile>& files, std::string* why);

// Removes the new files of writes under way that stand in a folder under a
// name of their own, waiting a moment for those other threads are naming,
// and lets no write name another (async-signal-safe: for a termination
// signal's handler that ends the program at once). The writer takes
// SIGTERM, SIGINT and SIGHUP for this itself where the program leaves them
// to end it.
void RemovePendingFiles();

// For tests: every later step of this kind fails with this error, as a file
// system would report it (0: none fails again). kUnnamed: making a file
// without a name, as a file system without them refuses it; kLink: giving
// such a file a name through /proc.
enum class Step { kCreate, kWrite, kClose, kFlush, kUnnamed, kLink };
void FailStepForTesting(Step step, int error);

}  // namespace platform::files
