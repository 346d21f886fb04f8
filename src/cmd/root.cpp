#include "cmd/root.h"

#include <iostream>

namespace tovik::cmd {

int Execute(int /*argc*/, char** /*argv*/, std::span<const webassets::EmbeddedFile> /*web_files*/) {
  std::cerr << "Error: not implemented yet\n";
  return 1;
}

}  // namespace tovik::cmd
