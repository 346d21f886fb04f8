#pragma once

#include <string>

namespace tovik::libvirtclient {

// The system's text for an error number with its first letter in lower case,
// as users see it inside wrapped messages: "no such file or directory".
std::string systemErrorText(int error_number);

}  // namespace tovik::libvirtclient
