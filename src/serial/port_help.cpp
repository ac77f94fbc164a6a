/*
 * Words the help about naming ports and wraps text to a width. WrapText cuts the text at its line
 * ends and hands each piece to WrapLine, which appends to one shared output string.
 */
#include "serial/port_help.h"

#include <algorithm>

namespace orvan {

namespace {

// One line of the text, wrapped: its first line starts with `prefix`, the others with `indent`.
void WrapLine(std::string_view prefix, std::string_view line, std::size_t columns,
              std::string_view indent, std::string& out) {
  std::string current(prefix);
  bool hasWord = false;
  std::size_t start = 0;
  while (start < line.size()) {
    // After the last word find gives npos; min turns it into the line's size, so start passes the
    // end and the loop stops.
    const std::size_t end = std::min(line.find(' ', start), line.size());
    const std::string_view word = line.substr(start, end - start);
    start = end + 1;
    if (word.empty()) {
      continue;
    }
    // The 1 is the space before the word: with columns 13, 8 characters and a word of 5 need 14
    // and wrap. A word too long for a line is not split.
    if (hasWord && current.size() + 1 + word.size() > columns) {
      out += current;
      out += '\n';
      current = indent;
    } else if (hasWord) {
      current += ' ';
    }
    current += word;
    hasWord = true;
  }
  out += current;
}

}  // namespace

std::string DialogPortHelp(std::string_view systemList) {
  return "Look for the device on this serial port instead of " + std::string(systemList) +
         "; repeat it to name several ports. " + std::string(RemotePortHelp());
}

std::string_view RemotePortHelp() {
  return "A port on another computer, served over the network by RFC 2217 (ser2net, a serial "
         "device server), is rfc2217://HOST:PORT (an IPv6 HOST in brackets).";
}

std::string WrapText(std::string_view text, std::size_t columns, std::string_view prefix,
                     std::string_view indent) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    // For the last piece end is npos, and substr cuts the huge count down to what is left.
    WrapLine(start == 0 ? prefix : indent, text.substr(start, end - start), columns, indent, out);
    if (end == std::string_view::npos) {
      return out;
    }
    out += '\n';
    start = end + 1;
  }
}

}  // namespace orvan
