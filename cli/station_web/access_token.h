// The token that a station's page served beyond this computer asks of every request
// (`--http-token-file FILE`): read from the file's first line, compared in constant time, and
// never shown whole (Hint() is what the tool may say of it).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvan::web {

class AccessToken {
 public:
  // The first line of the file, without its line end and surrounding blanks. Nothing when the
  // file cannot be read or holds no token (`error` says why); a token of fewer than 16
  // characters is refused as too easy to guess.
  static std::optional<AccessToken> ReadFile(const std::string& path, std::string* error);
  explicit AccessToken(std::string token) : token_(std::move(token)) {}

  // Whether `given` is the token; the time taken depends on the token's length only.
  bool Matches(std::string_view given) const;
  // The request carries the token: "Authorization: Bearer TOKEN", or "token=TOKEN" in the
  // query of the target (for a browser: the page hands it on to its stream).
  bool Admits(std::string_view authorization, std::string_view target) const;

 private:
  std::string token_;
};

// The query parameter's value, percent-decoded; nothing when the target has none.
std::optional<std::string> QueryParameter(std::string_view target, std::string_view name);

}  // namespace orvan::web
