// The words Windows has for an error code (GetLastError, WSAGetLastError), without the line end
// and full stop it appends, for the messages the tool shows.
#pragma once

#include <string>

namespace orvan {

// "Access is denied"; "<kind> error 5" when Windows has no words for the code.
std::string Win32SystemMessage(unsigned long code, const char* kind = "system");

}  // namespace orvan
