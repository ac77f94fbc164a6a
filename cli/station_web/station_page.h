// The station's page: one self-contained HTML document (its style and script inline, nothing
// fetched from elsewhere) that reads /events and draws a tile per port. Every text of the
// station (a port's name, a device's words, a path) is set as text (textContent), never as
// markup.
#pragma once

#include <string_view>

namespace orvan::web {

std::string_view StationPageHtml();

}  // namespace orvan::web
