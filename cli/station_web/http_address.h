// Where the station's page is served: `--http [ADDR:]PORT`. ADDR is an IPv4 address, an IPv6
// address in brackets or "localhost"; without it the page is served on 127.0.0.1. PORT 0 lets
// the system choose a free one (the tool says which).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orvan::web {

struct HttpAddress {
  std::string host;  // numeric: "127.0.0.1", "::1", "0.0.0.0"
  std::uint16_t port = 0;

  // The loopback addresses (127.0.0.0/8, ::1 and ::ffff:127.0.0.0/104): only this computer
  // reaches them. Every other address (0.0.0.0 and :: among them) is reachable from others.
  bool Loopback() const;
  // "127.0.0.1:8080", "[::1]:8080".
  std::string Text() const;
};

// Nothing when the text is not of that form; `error` then says why.
std::optional<HttpAddress> ParseHttpAddress(const std::string& text, std::string* error);

}  // namespace orvan::web
