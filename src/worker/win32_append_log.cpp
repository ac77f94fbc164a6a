// Windows: the file opened for appending (FILE_APPEND_DATA) and shared with other writers, a
// line taken in turns under LockFileEx, one WriteFile, FlushFileBuffers.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <string>

#include "serial/win32_system_message.h"
#include "worker/append_log.h"

namespace orvan {

namespace {

std::string LastErrorText(const char* what) {
  return std::string(what) + ": " + Win32SystemMessage(GetLastError());
}

HANDLE HandleOf(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

// The whole file's range: every writer locks the same one.
constexpr DWORD kWholeLow = MAXDWORD, kWholeHigh = MAXDWORD;

}  // namespace

std::unique_ptr<AppendLog> AppendLog::Open(const std::string& path, std::string* error) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *error = "it is a folder";
    return nullptr;
  }
  // Reading lets Append see the file's last byte; every writer may share the file. A symbolic
  // link (a reparse point) is opened as itself, never followed, and refused below.
  HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = Win32SystemMessage(GetLastError());
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileInformationByHandle(file, &information) &&
      (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    CloseHandle(file);
    *error = "it is a symbolic link; name the file itself";
    return nullptr;
  }
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    *error = "it is not a regular file";
    return nullptr;
  }
  return std::unique_ptr<AppendLog>(new AppendLog(path, reinterpret_cast<std::intptr_t>(file)));
}

AppendLog::~AppendLog() {
  CloseHandle(HandleOf(handle_));
}

bool AppendLog::Append(std::string_view line, std::string* error) {
  HANDLE file = HandleOf(handle_);
  std::lock_guard threads(mutex_);
  OVERLAPPED whole{};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, kWholeLow, kWholeHigh, &whole)) {
    *error = LastErrorText("cannot lock the file");
    return false;
  }
  bool written = false;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) {
    *error = LastErrorText("cannot examine the file");
  } else {
    // A line cut short gets its line feed first.
    std::string text;
    if (size.QuadPart > 0) {
      OVERLAPPED at{};
      const auto lastAt = static_cast<ULONGLONG>(size.QuadPart - 1);
      at.Offset = static_cast<DWORD>(lastAt);
      at.OffsetHigh = static_cast<DWORD>(lastAt >> 32);
      char last = '\n';
      DWORD got = 0;
      if (ReadFile(file, &last, 1, &got, &at) && got == 1 && last != '\n') {
        text = "\n";
      }
    }
    text.append(line);
    DWORD wrote = 0;
    if (!WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr) ||
        wrote != text.size()) {
      *error = LastErrorText("cannot write to the file");
      // No half line stays behind for the next writer to run into, where the file system lets
      // an append-only handle cut it off; where not, the next line begins on a line of its own.
      FILE_END_OF_FILE_INFO end{};
      end.EndOfFile = size;
      SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end);
    } else if (!FlushFileBuffers(file)) {
      *error = LastErrorText("cannot flush the file to the disk");
    } else {
      written = true;
    }
  }
  OVERLAPPED unlock{};
  UnlockFileEx(file, 0, kWholeLow, kWholeHigh, &unlock);
  return written;
}

}  // namespace orvan
