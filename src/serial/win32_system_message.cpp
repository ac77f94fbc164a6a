/*
 * Turns a Windows error code into one line of text, asking the system first and falling back to
 * the caller's word for the kind of error.
 */
#include "serial/win32_system_message.h"

#include <windows.h>

#include <algorithm>

namespace orvan {

std::string Win32SystemMessage(unsigned long code, const char* kind) {
  char text[512] = {};
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
  std::string message(text, std::min<std::size_t>(length, sizeof text));
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  // Without system text, code 5 and kind "socket" give "socket error 5".
  return message.empty() ? std::string(kind) + " error " + std::to_string(code) : message;
}

}  // namespace orvan
