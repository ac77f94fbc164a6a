// Opening an image for reading, refusing what is not a regular file before anything is read.
// A FIFO opened for reading waits for a writer for ever and a device never ends, so neither
// may reach the readers; the open itself never waits (the platform files say how).
#pragma once

#include <cstdio>
#include <string>

namespace orvan {

// The file at path opened read-only in binary mode, or nullptr with *reason set: the system's
// words ("No such file or directory"), "Is a directory", or "not a regular file (a FIFO)".
std::FILE* OpenRegularFile(const std::string& path, std::string* reason);

}  // namespace orvan
