/*
 * Makes text fit for XML in one pass over its bytes; existing references are not recognised, so
 * "&lt;" becomes "&amp;lt;", and text must be escaped exactly once.
 */
#include "core/xml_text.h"

namespace tovik::core {

std::string EscapeXML(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&#34;"; break;
      case '\'': escaped += "&#39;"; break;
      case '\t': escaped += "&#x9;"; break;
      case '\n': escaped += "&#xA;"; break;
      case '\r': escaped += "&#xD;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

}  // namespace tovik::core
