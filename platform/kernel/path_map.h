// The mapping between the engines' Windows-shaped CP932 paths and POSIX
// paths in UTF-8. Every file function of the layer goes through it; other
// families (fonts, sound files, ...) call it too.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32_types.h"

namespace platform::kernel {

// "C:\dir\File.txt" -> "/dir/file.txt" when that is how it exists on disk.
//  - Drive "C:" (either case) is the root; "C:name" is relative to the
//    current directory; another drive or a "\\server" name cannot be mapped.
//  - '\' and '/' both separate; a 0x5C that is the second byte of a
//    double-byte character is part of the name.
//  - A component that does not exist with its exact case is looked up in its
//    directory without regard to ASCII case (the first match in byte order
//    wins); a missing one is kept as written (for files about to be made).
//  - Names are converted CP932 -> UTF-8; invalid CP932 or a character that
//    Windows forbids in names (: * ? " < > | and control bytes) cannot be
//    mapped.
// Returns false, with the Win32 error code in *error, when the path cannot
// be mapped. Relative paths stay relative (to the process's current
// directory, which SetCurrentDirectoryA changes).
bool MapPath(std::string_view windowsPath, std::string& posixPath, DWORD* error = nullptr);

// As MapPath; *missing is also set: ERROR_FILE_NOT_FOUND or
// ERROR_PATH_NOT_FOUND when a component was found absent from its folder's
// entries (the folder read whole, now or earlier in the load running here),
// so the path names nothing as the file system would answer an open of it;
// ERROR_SUCCESS when that is not known.
bool MapPath(std::string_view windowsPath, std::string& posixPath, DWORD* error, DWORD* missing);

// Inside a load, adds a file or folder this process just made (at a path
// MapPath gave) to its folder's entries when the load has read them, so
// that it is found there afterwards.
void NoteMadeInLoad(const std::string& posixPath);

// Inside a load, forgets the entries of folders read under relative names,
// which name other folders once the current directory changes.
void ForgetRelativeFoldersInLoad();

// "/home/me" -> "C:\home\me"; relative paths only get backslashes. Names
// with no CP932 form get '?' in place of those characters.
std::string ToWindowsPath(std::string_view posixPath);

// Byte offset just past the last separator ('\' or '/', not a trail byte),
// or 0 when there is none. Stepping over double-byte characters.
std::size_t FileNameOffset(std::string_view windowsPath);

// ASCII-only case folding comparison, as the lookup uses.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace platform::kernel
