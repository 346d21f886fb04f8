// Files of the Debian package generated from the program's own data, written
// to standard output: `man` the manual page tovik(1) from the command tree,
// `settings` the default settings file (no API key: each install makes its
// own on first start). The build's `man` and `package-settings` targets run it.
#include <iostream>
#include <string_view>

#include "cmd/root.h"
#include "config/config.h"
#include "config/config_json.h"
#include "config/settings_document.h"

int main(int argc, char** argv) {
  std::string_view what = argc == 2 ? argv[1] : "";
  if (what == "man") {
    std::cout << tovik::cmd::ManPage();
  } else if (what == "settings") {
    std::cout << tovik::config::EncodeSettingsDocument(tovik::core::ToJSONValue(tovik::config::Config{})) << "\n";
  } else {
    std::cerr << "usage: tovik_package_data man|settings\n";
    return 2;
  }
  return std::cout.good() ? 0 : 1;
}
