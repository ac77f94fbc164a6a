// The names of remote serial ports: rfc2217://HOST:PORT.
#include <algorithm>
#include <cctype>
#include <string_view>

#include "serial/remote_serial.h"

namespace orvan {
namespace {

// Must stay lower case: IsRemotePortName folds only the typed name before comparing it with this.
constexpr std::string_view kScheme = "rfc2217://";
constexpr const char* kForm = "write rfc2217://HOST:PORT, an IPv6 address in brackets";

// False for an empty text, and a sign or blank fails too, so what passes can go to std::stoi.
bool IsDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
}

// Letters, digits, '.', '-' and '_' for a host name or an IPv4 address; hex digits, ':', '.'
// and a zone ('%' and what follows) inside brackets. Nothing else reaches the resolver.
bool IsHostName(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == '_';
  });
}

// The colon is required, so a host name or an IPv4 address put in brackets is turned down.
bool IsIpv6Text(std::string_view host) {
  return !host.empty() && host.find(':') != std::string_view::npos &&
         std::all_of(host.begin(), host.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.' ||
                  c == '%' || c == '-' || c == '_';
         });
}

}  // namespace

// The size is checked first because std::equal reads as many characters of the name as the scheme
// has.
bool IsRemotePortName(const std::string& name) {
  return name.size() >= kScheme.size() &&
         std::equal(kScheme.begin(), kScheme.end(), name.begin(), [](char a, char b) {
           return a == std::tolower(static_cast<unsigned char>(b));
         });
}

// On failure returns nullopt and, unless `why` is null, sets it to the reason followed by the
// expected form; on success `why` is left untouched.
std::optional<RemotePortAddress> ParseRemotePortName(const std::string& name, std::string* why) {
  const auto fail = [why](const std::string& what) -> std::optional<RemotePortAddress> {
    if (why != nullptr) {
      *why = what + ": " + kForm;
    }
    return std::nullopt;
  };
  if (!IsRemotePortName(name)) {
    return fail("not a remote port name");
  }
  const std::string_view rest = std::string_view(name).substr(kScheme.size());
  RemotePortAddress address;
  std::string_view portText;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) {
      return fail("the IPv6 address has no closing bracket");
    }
    // For "[::1]:4000" the bracket closes at index 4, so the host is the 3 characters from index
    // 1, a colon must stand at index 5 and the port starts at index 6.
    address.host = std::string(rest.substr(1, close - 1));
    if (!IsIpv6Text(address.host)) {
      return fail("'" + address.host + "' is not an IPv6 address");
    }
    if (close + 1 >= rest.size() || rest[close + 1] != ':') {
      return fail("the port number is missing");
    }
    portText = rest.substr(close + 2);
  } else {
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) {
      return fail("the port number is missing");
    }
    address.host = std::string(rest.substr(0, colon));
    // The split was at the last colon, so "::1:4000" leaves "::1" here; a colon still in the host
    // means the brackets were left out.
    if (address.host.find(':') != std::string::npos) {
      return fail("an IPv6 address goes in brackets");
    }
    if (!IsHostName(address.host)) {
      return fail(address.host.empty() ? "the host is missing"
                                       : "'" + address.host + "' is not a host name");
    }
    portText = rest.substr(colon + 1);
  }
  // The order matters: with digits only and at most 5 of them, std::stoi sees no more than 99999
  // and can neither throw nor overflow.
  if (!IsDigits(portText) || portText.size() > 5 || std::stoi(std::string(portText)) == 0 ||
      std::stoi(std::string(portText)) > 65535) {
    return fail("the port number must be 1 to 65535");
  }
  // The trip through a number drops leading zeros, so "04000" and "4000" give the same port text
  // and the same RemotePortKey.
  address.port = std::to_string(std::stoi(std::string(portText)));
  return address;
}

std::string RemotePortKey(const std::string& name) {
  const auto address = ParseRemotePortName(name, nullptr);
  if (!address) {
    return name;
  }
  std::string host = address->host;
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Parsing took the brackets off; only an IPv6 address can hold a colon here, since IsHostName
  // admits none.
  if (host.find(':') != std::string::npos) {
    host = "[" + host + "]";
  }
  return std::string(kScheme) + host + ":" + address->port;
}

PortDescription DescribeRemotePort(const std::string& name) {
  PortDescription port;
  port.name = name;
  std::string why;
  if (const auto address = ParseRemotePortName(name, &why)) {
    port.note = "remote port (RFC 2217) at host " + address->host + ", TCP port " + address->port;
  } else {
    port.note = why;
  }
  return port;
}

}  // namespace orvan
