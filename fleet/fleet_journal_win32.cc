// The journal's files on Windows: reading what an earlier run left, and
// moving it aside. Paths are 8-bit text widened for the wide calls, as in
// fleet_file_win32.cc.
#include <windows.h>

#include <string>

#include "base/text_codec.h"
#include "fleet/fleet_journal.h"

namespace {

const wchar_t* Wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

}  // namespace

bool ReadFleetFilePart(const std::string& path, bool fromEnd, size_t max, std::string* text) {
  text->clear();
  const std::u16string wide = WidenText(path);
  const HANDLE file = CreateFileW(Wide(wide), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // A reparse point (a link) is never read through: the report refuses one.
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    CloseHandle(file);
    return false;
  }
  LARGE_INTEGER size = {};
  bool read = GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &size);
  if (read && fromEnd && static_cast<unsigned long long>(size.QuadPart) > max) {
    LARGE_INTEGER at = {};
    at.QuadPart = size.QuadPart - static_cast<LONGLONG>(max);
    read = SetFilePointerEx(file, at, nullptr, FILE_BEGIN) != 0;
  }
  if (read) {
    text->resize(max);
    size_t got = 0;
    while (got < max) {
      DWORD n = 0;
      if (!ReadFile(file, text->data() + got, static_cast<DWORD>(max - got), &n, nullptr)) {
        read = false;
        break;
      }
      if (n == 0) break;
      got += n;
    }
    text->resize(got);
  }
  CloseHandle(file);
  return read;
}

bool MoveFleetFileAside(const std::string& path, std::string* moved, std::string* error) {
  const std::u16string from = WidenText(path);
  for (int attempt = 1; attempt <= kAsideNames; ++attempt) {
    *moved = AsideName(path, attempt);
    // Without MOVEFILE_REPLACE_EXISTING a file already there is never
    // replaced.
    if (MoveFileExW(Wide(from), Wide(WidenText(*moved)), MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) continue;
    *error = path + ": cannot be renamed (error " + std::to_string(code) + ")";
    return false;
  }
  *error = path + ": every name beside it up to " + AsideName("", kAsideNames) + " is taken";
  return false;
}
