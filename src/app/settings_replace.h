// The platform's part of writing the settings file: replacing it whole, durably, and knowing
// which temporary files belong to writes whose process has died.
#pragma once

#include <string>
#include <string_view>

namespace orvan {

// Writes content to the new file temp, flushes it to the disk, gives it the mode (on Windows
// the attributes) of target, and renames it over target, flushing the rename too: after a
// crash or a power cut target holds the old or the new content, never a mix. target is a
// path that is not a symbolic link. False, with target unchanged and temp removed, when target
// is read-only (as the platform's profile functions fail on it), is no regular file, or a
// step fails.
bool ReplaceWithContent(const std::string& target, const std::string& temp,
                        const std::string& content);

// The line end that writes use where the file has no CRLF yet: the one the platform's own
// profile functions write (CRLF on Windows, LF elsewhere).
std::string_view SettingsLineEnd();

// The id of this process, and whether a process with the given id is running.
long CurrentProcessId();
bool ProcessIsRunning(long id);

}  // namespace orvan
