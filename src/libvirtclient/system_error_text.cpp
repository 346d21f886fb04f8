/*
 * Fits the system's error messages into the middle of a sentence.
 */
#include "libvirtclient/system_error_text.h"

#include <cctype>
#include <cstring>

namespace tovik::libvirtclient {

std::string systemErrorText(int error_number) {
  std::string text = std::strerror(error_number);
  // The cast matters: tolower is undefined for negative char values.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace tovik::libvirtclient
