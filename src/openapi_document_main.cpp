// Writes the API document (what GET /api/openapi.json answers) to standard
// output. It links the server without the embedded web UI, so the build can
// run it before the web build, which takes the UI's API types from it.
#include <iostream>

#include "server/openapi.h"

int main() {
  std::cout << tovik::server::OpenAPIDocumentText();
  return std::cout.flush().good() ? 0 : 1;
}
