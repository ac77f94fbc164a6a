// The computer's name, as a log of updates names where each ran.
#pragma once

#include <string>

namespace orvan {

// The system's host name; empty when the system does not tell it.
std::string HostName();

}  // namespace orvan
