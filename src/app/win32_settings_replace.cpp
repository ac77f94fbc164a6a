// Windows: the C runtime's _open/_write/_commit for the new file, MoveFileExA to put it in
// place.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <string>

#include "settings_replace.h"

namespace orvan {
namespace {

// Empty content succeeds without a write. A short write is continued from where it stopped.
bool WriteAll(int fd, const std::string& content) {
  std::size_t done = 0;
  while (done < content.size()) {
    // _write returns its count as an int, so one call is never asked for more than INT_MAX bytes.
    const std::size_t chunk = std::min<std::size_t>(content.size() - done, INT_MAX);
    const int written = _write(fd, content.data() + done, static_cast<unsigned>(chunk));
    // Zero counts as a failure too; otherwise a write that makes no progress would loop forever.
    if (written <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(written);
  }
  return true;
}

// The attributes a replacement keeps; read-only files are not replaced at all.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

}  // namespace

bool ReplaceWithContent(const std::string& target, const std::string& temp,
                        const std::string& content) {
  const DWORD attributes = GetFileAttributesA(target.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (!exists) {
    // Read at once, before another call can overwrite it. A missing target is fine, as the rename
    // then creates it; after another error nothing is known of the target, so it is left alone.
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      return false;
    }
  } else if ((attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return false;
  }
  // _O_EXCL makes an existing temp a failure, and the return below leaves that file in place
  // because this call did not create it. _O_BINARY keeps LF from being written as CRLF.
  const int fd = _open(temp.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                       _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    return false;
  }
  bool written = WriteAll(fd, content) && _commit(fd) == 0;  // flushed to the disk
  // _close stands first so that it runs even after a failed write; an open file could be neither
  // renamed nor deleted below.
  written = _close(fd) == 0 && written;
  // Set before the rename, so the target has its attributes from the moment the new content
  // appears under its name.
  if (written && exists && (attributes & kKeptAttributes) != 0) {
    SetFileAttributesA(temp.c_str(), attributes & kKeptAttributes);
  }
  if (!written || !MoveFileExA(temp.c_str(), target.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileA(temp.c_str());
    return false;
  }
  return true;
}

std::string_view SettingsLineEnd() {
  return "\r\n";  // CRLF, as WritePrivateProfileString writes and Notepad expects
}

long CurrentProcessId() {
  return static_cast<long>(_getpid());
}

bool ProcessIsRunning(long id) {
  if (id <= 0) {
    return false;
  }
  // SYNCHRONIZE is the one right that the wait below needs.
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
  if (process == nullptr) {
    return GetLastError() == ERROR_ACCESS_DENIED;  // it runs, out of our reach
  }
  // With a timeout of 0 this only looks: a process handle is signaled once the process has ended,
  // so WAIT_TIMEOUT means it still runs. Opening alone proves little, since an ended process can
  // be opened while others hold handles to it.
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

}  // namespace orvan
