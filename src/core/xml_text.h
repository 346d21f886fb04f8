#pragma once

#include <string>
#include <string_view>

namespace tovik::core {

// Escapes text for use inside XML character data and attribute values:
// & < > " ' and tab, line feed, carriage return become character references.
std::string EscapeXML(std::string_view text);

}  // namespace tovik::core
