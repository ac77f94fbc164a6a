#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "regular_file.h"

namespace orvan {
namespace {

// Why the file of this mode is no image file, or nullptr for a regular (disk) file.
const char* RefusalOf(unsigned short mode) {
  switch (mode & _S_IFMT) {
    case _S_IFREG:
      return nullptr;
    case _S_IFDIR:
      return "Is a directory";
    case _S_IFIFO:
      return "not a regular file (a pipe)";
    case _S_IFCHR:
      return "not a regular file (a device)";
    default:
      return "not a regular file";
  }
}

}  // namespace

std::FILE* OpenRegularFile(const std::string& path, std::string* reason) {
  // Opening a pipe or a device such as CON does not wait; reading it would. So the kind of
  // file is looked at through the open file, before anything is read.
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *reason = errno != 0 ? std::strerror(errno) : "cannot open the file";
    return nullptr;
  }
  struct _stat64 status {};
  const char* refusal = _fstat64(_fileno(file), &status) != 0
                            ? "cannot tell what kind of file it is"
                            : RefusalOf(status.st_mode);
  if (refusal != nullptr) {
    std::fclose(file);
    *reason = refusal;
    return nullptr;
  }
  return file;
}

}  // namespace orvan
