/*
 * Decides whether a request carries the station's token. ReadFile makes an AccessToken from the
 * first line of a file, or gives a reason why it cannot. For each request Admits takes the
 * candidate from the Authorization header or else from the target's query, where QueryParameter
 * finds and decodes it, and hands it to Matches for the comparison. Nothing here changes after
 * construction, so the checks share no mutable state.
 */
#include "access_token.h"

#include <fstream>

namespace orvan::web {

namespace {

// Counted in bytes after trimming, so blanks around a short token do not help it over the limit.
constexpr std::size_t kShortestToken = 16;

// Returns a view into the caller's text, so that text must outlive the result. Only the ends are
// cut: a blank inside a token stays and counts as part of it. Text made of blanks alone comes back
// empty.
std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && blank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// The value 0 to 15 of a hex digit in either case, or -1 for any other character. PercentDecoded
// tests for the -1 before it computes with the result.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Never fails: a '%' without two hex digits after it is kept as an ordinary character. "%41+b%2"
// becomes "A b%2", since the last '%' has only one character left behind it.
std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
        HexDigit(text[i + 2]) >= 0) {
      // The first digit is the high half: "%2B" gives 2 * 16 + 11 = 43, which is '+'. The loop's
      // own step passes the '%', so only the two digits are skipped here.
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      // A bare '+' means a space in a query, so a token that contains '+' has to arrive as "%2B".
      // The page's script sees to that with encodeURIComponent.
      out += text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

}  // namespace

// `error` must not be null: it is written on both failing paths and left alone on success.
std::optional<AccessToken> AccessToken::ReadFile(const std::string& path, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "cannot read the token file \"" + path + "\"";
    return std::nullopt;
  }
  std::string line;
  // The file is opened as binary, so a "\r\n" line end leaves its '\r' in the line, and Trimmed
  // takes it off. An empty file leaves the line empty, which the length check below refuses.
  std::getline(file, line);
  const std::string_view token = Trimmed(line);
  if (token.size() < kShortestToken) {
    *error = "the token file \"" + path + "\" holds no token of at least " +
             std::to_string(kShortestToken) +
             " characters on its first line (make one: openssl rand -hex 32)";
    return std::nullopt;
  }
  return AccessToken(std::string(token));
}

// Differences are gathered with OR and judged once at the end, so no early return can shorten the
// loop. A wrong length sets the first bit before any byte is looked at.
bool AccessToken::Matches(std::string_view given) const {
  // Every byte of the token is compared, whatever the given text: the time tells nothing of
  // how much of it was right.
  unsigned difference = given.size() == token_.size() ? 0U : 1U;
  for (std::size_t i = 0; i < token_.size(); ++i) {
    // The index wraps round, so a shorter text can be read for the token's whole length: "ab" is
    // read as a, b, a, b and so on. Even if those bytes all agreed, the length bit already set
    // keeps the result false. An empty text needs its own case because the remainder by zero is
    // undefined.
    const char other = given.empty() ? '\0' : given[i % given.size()];
    difference |= static_cast<unsigned char>(token_[i] ^ other);
  }
  return difference == 0;
}

// A bearer header decides alone: when it holds a wrong token, the query is not tried. A header
// that is missing, of another scheme or with nothing after "Bearer " falls through to the query.
bool AccessToken::Admits(std::string_view authorization, std::string_view target) const {
  constexpr std::string_view kBearer = "Bearer ";
  if (authorization.size() > kBearer.size() && authorization.substr(0, kBearer.size()) == kBearer) {
    return Matches(Trimmed(authorization.substr(kBearer.size())));
  }
  const std::optional<std::string> query = QueryParameter(target, "token");
  return query && Matches(*query);
}

// The first parameter of that name wins, and later ones are ignored. Names are compared as they
// stand in the target, and only the value is decoded. For "/events?a=1&token=x%2By" the loop drops
// "a=1", then returns "x+y".
std::optional<std::string> QueryParameter(std::string_view target, std::string_view name) {
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t equals = pair.find('=');
    // Without '=' the position is npos and substr gives the whole pair, so "?token" counts as
    // present with an empty value, which differs from the parameter being absent.
    if (pair.substr(0, equals) == name) {
      return PercentDecoded(equals == std::string_view::npos ? std::string_view()
                                                             : pair.substr(equals + 1));
    }
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
  }
  return std::nullopt;
}

}  // namespace orvan::web
