// The station page's address and token rules: which addresses count as this computer's alone
// (served without a token), how --http is read, and which requests carry the token.
#include <gtest/gtest.h>

#include "access_token.h"
#include "http_address.h"

namespace orvan::web {
namespace {

// Each text is either refused with a reason or read into a host, a port and a loopback answer.
// That answer decides whether a token is needed, so a public address wrongly taken for loopback
// would be served without one.
TEST(HttpAddress, ReadsAddressAndPortAndKnowsTheLoopback) {
  struct Case {
    const char* text;
    const char* host;  // nullptr: refused
    int port;
    bool loopback;
  };
  for (const Case& c : {
           Case{"8080", "127.0.0.1", 8080, true},
           Case{"0", "127.0.0.1", 0, true},
           Case{"localhost:80", "127.0.0.1", 80, true},
           Case{"127.45.6.7:80", "127.45.6.7", 80, true},
           Case{"[::1]:9000", "::1", 9000, true},
           Case{"[::ffff:127.0.0.1]:9000", "::ffff:127.0.0.1", 9000, true},
           Case{"0.0.0.0:8080", "0.0.0.0", 8080, false},
           Case{"[::]:8080", "::", 8080, false},
           Case{"192.168.1.20:8080", "192.168.1.20", 8080, false},
           Case{"[::ffff:10.0.0.1]:1", "::ffff:10.0.0.1", 1, false},
           Case{"128.0.0.1:1", "128.0.0.1", 1, false},
           Case{"", nullptr, 0, false},
           Case{"65536", nullptr, 0, false},
           Case{"-1", nullptr, 0, false},
           Case{"80x", nullptr, 0, false},
           Case{"::1:80", nullptr, 0, false},
           Case{"[::1]80", nullptr, 0, false},
           Case{"station.example:80", nullptr, 0, false},
           Case{"300.1.1.1:80", nullptr, 0, false},
       }) {
    std::string error;
    const std::optional<HttpAddress> address = ParseHttpAddress(c.text, &error);
    if (c.host == nullptr) {
      EXPECT_FALSE(address) << c.text;
      EXPECT_FALSE(error.empty()) << c.text;
      // A refused text has no address to look into, so the checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(address) << c.text << ": " << error;
    EXPECT_EQ(address->host, c.host) << c.text;
    EXPECT_EQ(address->port, c.port) << c.text;
    EXPECT_EQ(address->Loopback(), c.loopback) << c.text;
  }
  // The host is stored without brackets, and Text() puts them back. The extra parentheses keep the
  // comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ((HttpAddress{"::1", 80}).Text(), "[::1]:80");
}

TEST(AccessToken, AdmitsOnlyTheWholeTokenByHeaderOrQuery) {
  // The token holds +, / and =, the characters whose handling differs between a header and a
  // query.
  const AccessToken token("s3cret-token-0123+/=");
  struct Case {
    const char* authorization;
    const char* target;
    bool admitted;
  };
  // An empty Bearer value still lets the query's token count. The scheme's case matters, and one
  // character too few or too many is refused.
  for (const Case& c : {
           Case{"Bearer s3cret-token-0123+/=", "/", true},
           Case{"Bearer  s3cret-token-0123+/= ", "/", true},
           Case{"", "/events?token=s3cret-token-0123%2B%2F%3D", true},
           Case{"", "/api/state?a=b&token=s3cret-token-0123%2b/=", true},
           Case{"", "/?token=s3cret-token-0123+/=", false},  // '+' in a query is a space
           Case{"Bearer s3cret-token-0123+/", "/", false},
           Case{"Bearer s3cret-token-0123+/==", "/", false},
           Case{"Bearer ", "/?token=s3cret-token-0123%2B%2F%3D", true},
           Case{"Basic s3cret-token-0123+/=", "/", false},
           Case{"bearer s3cret-token-0123+/=", "/", false},
           Case{"", "/?tokens=s3cret-token-0123%2B%2F%3D", false},
           Case{"", "/?token=", false},
           Case{"", "/", false},
       }) {
    EXPECT_EQ(token.Admits(c.authorization, c.target), c.admitted)
        << c.authorization << " " << c.target;
  }
  EXPECT_FALSE(AccessToken("a").Matches(""));
}

}  // namespace
}  // namespace orvan::web
