// The few system services the log and the memory manager use, in one place,
// so they stay usable before the rest of the engine has started.
#pragma once

#include <cstdint>

// Milliseconds of the platform clock (the multimedia timer's time).
std::uint32_t EngineTimeMs();
// Text for an attached debugger.
void EngineDebugOutput(const char* text);
// Windows-shaped CP932 paths.
void EngineDeleteFile(const char* path);
void EngineCreateNewFile(const char* path);

// A file opened for appending; writes fail without effect when it cannot be
// opened.
class EngineLogFile {
 public:
  explicit EngineLogFile(const char* path);
  ~EngineLogFile();
  EngineLogFile(const EngineLogFile&) = delete;
  EngineLogFile& operator=(const EngineLogFile&) = delete;
  void Append(const char* text);

 private:
  void* file_ = nullptr;
};

// Double-byte lead test under the engine's char-set kind.
bool EngineIsDoubleByteLead(unsigned char byte, int charSet);
