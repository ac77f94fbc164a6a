// JSON text for the command line's output. Text from outside (paths, sysfs strings, what a
// device sends) need not be UTF-8: its bad bytes become U+FFFD instead of making the dump throw.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace orvan::cli {

template <typename Json>
std::string JsonText(const Json& value, int indent = -1) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace orvan::cli
