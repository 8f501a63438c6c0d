// FindFirstFileA / FindNextFileA / FindClose: a directory listing taken at
// the first call, filtered by the pattern and sorted by name.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/file_time.h"
#include "kernel/kernel_objects.h"
#include "kernel/path_map.h"
#include "platform/cp932.h"

namespace platform::kernel {
namespace {

// Holds one search's listing, taken once by FindFirstFileA, filtered and sorted, and never
// refreshed. next is the index FindNextFileA hands out next; it starts at 1 because FindFirstFileA
// already returned entries[0].
class FindSearch : public KernelObject {
 public:
  FindSearch() : KernelObject(ObjectKind::Find) {}
  std::vector<WIN32_FIND_DATAA> entries;
  std::size_t next = 0;
};

// Folds only ASCII A–Z; every other byte, including both bytes of a CP932 double-byte character,
// is left as is, so those compare exactly.
char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Length of the character at `i`: 2 for a double-byte character.
std::size_t CharLength(std::string_view s, std::size_t i) {
  // A lead byte in the last position counts as one character, so callers never read past the end
  // of the view.
  return (IsCp932LeadByte(static_cast<unsigned char>(s[i])) && i + 1 < s.size()) ? 2 : 1;
}

// '*' any run, '?' one character (a double-byte character is one); other
// characters without regard to ASCII case.
bool Matches(std::string_view pattern, std::string_view name) {
  // starP is the pattern position just after the latest '*', and starN is the name position that
  // star has consumed up to. On a mismatch the star takes one more character and matching
  // restarts. Example: "*.txt" against "a.txt": the '*' sets starP=1, starN=0; '.' fails against
  // 'a'; starN becomes 1; then ".txt" matches, and p ends at 5, the pattern's size.
  std::size_t p = 0, n = 0;
  std::size_t starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = ++p;
      starN = n;
      continue;
    }
    if (p < pattern.size()) {
      std::size_t pl = CharLength(pattern, p), nl = CharLength(name, n);
      // '?' uses one pattern byte but a whole name character. A single-byte pattern character
      // never equals a double-byte name character, because pl differs from nl.
      bool same = pattern[p] == '?' ||
                  (pl == nl && (pl == 1 ? Fold(pattern[p]) == Fold(name[n])
                                        : pattern.substr(p, 2) == name.substr(n, 2)));
      if (same) {
        p += pattern[p] == '?' ? 1 : pl;
        n += nl;
        continue;
      }
    }
    // A mismatch with no earlier '*' to widen fails the match.
    if (starP == std::string_view::npos) return false;
    p = starP;
    // The star widens by a whole character, so it never splits a double-byte character.
    starN += CharLength(name, starN);
    n = starN;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The loop above lets trailing stars match nothing, so "abc*" matches "abc".
  return p == pattern.size();
}

// Names are ordered by folded bytes; names equal when folded fall back to strcmp. So "A.TXT" sorts
// before "a.txt", and the order is a strict weak order that std::sort can use.
bool LessIgnoringCase(const WIN32_FIND_DATAA& a, const WIN32_FIND_DATAA& b) {
  // "." and ".." lead, as a directory listing shows them.
  auto rank = [](const char* name) {
    return std::strcmp(name, ".") == 0 ? 0 : std::strcmp(name, "..") == 0 ? 1 : 2;
  };
  int ra = rank(a.cFileName), rb = rank(b.cFileName);
  if (ra != rb) return ra < rb;
  for (std::size_t i = 0;; ++i) {
    char ca = Fold(a.cFileName[i]), cb = Fold(b.cFileName[i]);
    if (ca != cb) return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb);
    // Both names end at the same position here, so they are equal when folded.
    if (ca == '\0') return std::strcmp(a.cFileName, b.cFileName) < 0;
  }
}

void CopyOut(const WIN32_FIND_DATAA& entry, LPWIN32_FIND_DATAA out) { *out = entry; }

}  // namespace
}  // namespace platform::kernel

using namespace platform::kernel;

HANDLE WINAPI FindFirstFileA(LPCSTR fileName, LPWIN32_FIND_DATAA findData) {
  if (!fileName || !findData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string_view path(fileName);
  std::size_t offset = FileNameOffset(path);
  std::string dir(path.substr(0, offset));
  std::string pattern(path.substr(offset));
  // The drive prefix becomes the directory only when no directory part was split off.
  if (offset == 0 && pattern.size() >= 2 && pattern[1] == ':') {  // "C:*.txt"
    dir = pattern.substr(0, 2);
    pattern = pattern.substr(2);
  }
  if (pattern.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (pattern == "*.*") pattern = "*";  // also names without a dot
  // With no directory given, the search lists the current working directory.
  std::string posixDir = ".";
  DWORD error = ERROR_PATH_NOT_FOUND;
  if (!dir.empty() && !MapPath(dir, posixDir, &error)) {
    // Only ERROR_INVALID_NAME from MapPath is passed on; every other mapping failure reports
    // ERROR_PATH_NOT_FOUND.
    SetLastError(error == ERROR_INVALID_NAME ? ERROR_INVALID_NAME : ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  DIR* d = opendir(posixDir.c_str());
  if (!d) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto find = std::make_shared<FindSearch>();
  while (dirent* entry = readdir(d)) {
    std::string name;
    // Names with no CP932 form cannot be opened by the caller; leave them out.
    if (!platform::TryUtf8ToCp932(entry->d_name, name) || name.size() >= MAX_PATH) continue;
    if (!Matches(pattern, name)) continue;
    struct stat st{};
    // stat gets the name as read from disk, not its CP932 form.
    std::string full = posixDir + "/" + entry->d_name;
    // stat follows links; lstat then describes a link whose target is gone. Entries that neither
    // call can describe are skipped.
    if (::stat(full.c_str(), &st) != 0 && ::lstat(full.c_str(), &st) != 0) continue;
    WIN32_FIND_DATAA data{};
    data.dwFileAttributes = FileAttributesFromStat(st);
    // The creation time is taken from st_mtim.
    data.ftCreationTime = FileTimeFromTimespec(st.st_mtim);
    data.ftLastAccessTime = FileTimeFromTimespec(st.st_atim);
    data.ftLastWriteTime = FileTimeFromTimespec(st.st_mtim);
    // Directories keep the zero size from data{}.
    if (!S_ISDIR(st.st_mode)) {
      auto size = static_cast<std::uint64_t>(st.st_size);
      // Example: 5 GiB (0x140000000) gives nFileSizeHigh 1 and nFileSizeLow 0x40000000.
      data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
      data.nFileSizeLow = static_cast<DWORD>(size);
    }
    // The MAX_PATH check above keeps the name plus its terminator within cFileName.
    std::memcpy(data.cFileName, name.c_str(), name.size() + 1);
    find->entries.push_back(data);
  }
  closedir(d);
  if (find->entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::sort(find->entries.begin(), find->entries.end(), LessIgnoringCase);
  CopyOut(find->entries[0], findData);
  find->next = 1;
  SetLastError(ERROR_SUCCESS);
  return AddObject(std::move(find));
}

BOOL WINAPI FindNextFileA(HANDLE handle, LPWIN32_FIND_DATAA findData) {
  auto find = FindObjectOf<platform::kernel::FindSearch>(handle, ObjectKind::Find);
  if (!find || !findData) {
    // A null handle result from FindObjectOf covers both unknown handles and handles of another
    // kind.
    SetLastError(find ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Searches are used from one thread at a time, as on Windows.
  if (find->next >= find->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  CopyOut(find->entries[find->next++], findData);
  return TRUE;
}

BOOL WINAPI FindClose(HANDLE handle) {
  // The kind is checked before removal, so FindClose never removes a non-search handle;
  // CloseHandle in turn refuses search handles.
  if (!FindObjectOf<platform::kernel::FindSearch>(handle, ObjectKind::Find) ||
      !RemoveObject(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
