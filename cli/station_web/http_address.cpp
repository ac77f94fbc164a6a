/*
 * Turns the text of an address and port into a checked HttpAddress, and answers whether it is
 * loopback and how it is written. ParseHttpAddress splits the text into host and port, checks the
 * port first and then the host, and stores the host in the form Asio prints. Loopback parses that
 * host again, and Text puts back the brackets that parsing took off. No name is looked up at any
 * point.
 */
#include "http_address.h"

#include <utility>  // before Asio: Boost 1.74 uses std::exchange without it under C++20

#include <boost/asio/ip/address.hpp>
#include <charconv>

namespace orvan::web {

namespace {

// The whole text has to be digits. from_chars skips no blanks and takes no sign here, so " 80",
// "+80" and "-1" fail, "80x" stops before the end, and a number too large for `unsigned` comes
// back as an error. 65536 parses but is over the limit, which must be tested before the cast or it
// would wrap to 0.
std::optional<std::uint16_t> ParsePort(const std::string& text) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  const auto [last, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || last != end || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

bool HttpAddress::Loopback() const {
  boost::system::error_code error;
  const auto address = boost::asio::ip::make_address(host, error);
  if (error) {
    // A host that does not parse counts as not loopback, so the caller applies the stricter rule
    // for addresses others can reach.
    return false;
  }
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6())
        .is_loopback();
  }
  return address.is_loopback();
}

std::string HttpAddress::Text() const {
  // A numeric host contains a colon only if it is IPv6. Without brackets the port could not be
  // told from the address's last group.
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::optional<HttpAddress> ParseHttpAddress(const std::string& text, std::string* error) {
  const auto fail = [error](std::string why) -> std::optional<HttpAddress> {
    *error = std::move(why);
    return std::nullopt;
  };
  std::string host = "127.0.0.1";
  std::string port = text;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    // Something must follow the bracket, and it must be the colon. "[::1]" ends at the bracket and
    // fails here; "[::1]:" passes and fails later on its empty port. For "[::1]:8080" the bracket
    // is at 4, so the host is the 3 characters from 1 and the port starts at 6.
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return fail("an IPv6 address goes in brackets before the port: [::1]:8080");
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else if (const std::size_t colon = text.rfind(':'); colon != std::string::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    // The split is at the last colon, so a colon left in the host means an IPv6 address without
    // brackets. "::1:8080" would otherwise be read as ::1 with port 8080, though it is itself a
    // valid address.
    if (host.find(':') != std::string::npos) {
      return fail("an IPv6 address goes in brackets before the port: [::1]:8080");
    }
  }
  if (host == "localhost") {
    // make_address takes only numeric addresses, so the one accepted name is replaced before it is
    // called.
    host = "127.0.0.1";
  }
  const std::optional<std::uint16_t> number = ParsePort(port);
  if (!number) {
    return fail("the port is a number from 0 to 65535 (0: any free port)");
  }
  boost::system::error_code parseError;
  const auto address = boost::asio::ip::make_address(host, parseError);
  if (parseError) {
    return fail("\"" + host + "\" is no IP address (an IPv4 address, [IPv6] or localhost)");
  }
  // The host is stored as Asio prints it, so different spellings of one address end up the same:
  // "0:0:0:0:0:0:0:1" becomes "::1".
  return HttpAddress{address.to_string(), *number};
}

}  // namespace orvan::web
