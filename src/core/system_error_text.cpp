/*
 * Turns errno values into user-facing text and an ErrorKind, which PathError joins into one Error.
 * Callers pass the number in, so they must take errno before another call changes it.
 */
#include "core/system_error_text.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace tovik::core {

std::string SystemErrorText(int error_number) {
  // Copied at once, because a later strerror call may overwrite its buffer.
  std::string text = std::strerror(error_number);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

ErrorKind KindOfErrorNumber(int error_number) {
  switch (error_number) {
    case ENOENT:
    case ENOTDIR: return ErrorKind::kNotFound;
    case EEXIST: return ErrorKind::kConflict;
    default: return ErrorKind::kInternal;
  }
}

Error PathError(std::string_view operation, std::string_view path, int error_number) {
  std::string text(operation);
  text += ' ';
  text += path;
  text += ": ";
  text += SystemErrorText(error_number);
  return Error(std::move(text), KindOfErrorNumber(error_number));
}

}  // namespace tovik::core
