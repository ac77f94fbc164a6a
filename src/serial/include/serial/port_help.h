// The help of the --port option, written once for every program (the command line and both
// dialogs), and the wrapping that lays a help text out in lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvan {

// The dialogs' --port: "Look for the device on this serial port instead of ...", followed by
// the remote form (RemotePortHelp). `systemList` names where the system lists its ports.
std::string DialogPortHelp(std::string_view systemList = "the system's serial ports");

// How a port of another computer is named, as every --port help ends.
std::string_view RemotePortHelp();

// The text cut into lines of at most `columns` characters at blanks (a longer word keeps its own
// line); its first line starts with `prefix`, every later one with `indent`. Line breaks in the
// text are kept.
std::string WrapText(std::string_view text, std::size_t columns, std::string_view prefix = {},
                     std::string_view indent = {});

}  // namespace orvan
