// The settings loader: the file's text (and TOVIK_* variables after a NUL
// byte, one NAME=value a line) loads to settings or to an error; loaded
// settings saved and loaded again are the same settings; the generic document
// reader and the in-place value store keep every other key.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "config/config.h"
#include "config/config_json.h"
#include "config/settings_document.h"
#include "core/json.h"
#include "core/json_codec.h"

namespace {

using namespace tovik;
namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

// A private directory for the process's files, removed at exit.
const fs::path& workDirectory() {
  static const fs::path directory = [] {
    // Memory-backed when possible: every run writes (and syncs) two files.
    fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "tovik-fuzz-settings-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp", pattern);
    std::atexit([] { std::filesystem::remove_all(workDirectory()); });
    return fs::path(pattern);
  }();
  return directory;
}

void writeFile(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::map<std::string, std::string> environmentOf(std::string_view text) {
  std::map<std::string, std::string> variables;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    auto equals = line.find('=');
    if (equals != std::string::npos) variables[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return variables;
}

void loadAndSave(const fs::path& file, const std::map<std::string, std::string>& variables) {
  config::Environment environment = [&variables](const std::string& name) {
    auto found = variables.find(name);
    return found == variables.end() ? std::string() : found->second;
  };
  auto loaded = config::LoadConfig(file.string(), environment);
  if (!loaded) return;
  (void)config::Validate(*loaded);
  const fs::path saved = workDirectory() / "saved.json";
  fs::remove(saved);
  if (auto status = config::SaveConfig(*loaded, saved.string()); !status) fail("save", status.error().message());
  auto reloaded = config::LoadConfig(saved.string(), [](const std::string&) { return std::string(); });
  if (!reloaded) fail("saved settings do not load", reloaded.error().message());
  // Compared as JSON values: invalid UTF-8 from the environment is saved as U+FFFD.
  std::string before = core::DumpJSON(*core::ParseJSON(core::EncodeJSON(*loaded)));
  std::string after = core::DumpJSON(*core::ParseJSON(core::EncodeJSON(*reloaded)));
  if (before != after) fail("settings changed on the way back", before + " != " + after);
}

void documentAndStore(const fs::path& file, std::string_view text) {
  auto document = config::ParseSettingsDocument(text);
  if (!document) return;
  (void)config::APIKeyOf(*document);
  (void)config::PassphraseHashOf(*document);
  std::string encoded = config::EncodeSettingsDocument(*document);
  auto again = config::ParseSettingsDocument(encoded);
  if (!again) fail("encoded document does not parse", encoded);
  if (config::EncodeSettingsDocument(*again) != encoded) fail("document changed on the way back", encoded);

  const std::string hash = "0123456789abcdef";
  if (auto stored = config::StoreSettingValues(file.string(), {{"security", "passphrase_hash", hash}}); !stored) {
    return;  // a document whose "security" is no object, say
  }
  auto written = config::ReadSettingsDocument(file.string());
  if (!written) fail("stored settings do not parse", written.error().message());
  if (config::PassphraseHashOf(*written) != hash)
    fail("stored value missing", config::EncodeSettingsDocument(*written));
  if (config::APIKeyOf(*written) != config::APIKeyOf(*document)) fail("api key changed by the store", encoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view text = input.substr(0, input.find('\0'));
  std::string_view variables = text.size() < input.size() ? input.substr(text.size() + 1) : std::string_view();
  const fs::path file = workDirectory() / "config.json";
  writeFile(file, text);
  loadAndSave(file, environmentOf(variables));
  documentAndStore(file, text);
  return 0;
}
