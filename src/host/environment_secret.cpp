#include "host/environment_secret.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

extern "C" char** environ;

namespace tovik::host {

namespace {

std::mutex taken_mu;
std::map<std::string, std::string>& takenSecrets() {
  static std::map<std::string, std::string> secrets;
  return secrets;
}

// The "NAME=value" entries of the variable, as the block holds them.
std::vector<char*> entriesOf(const std::string& name) {
  std::vector<char*> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, name.c_str(), name.size()) == 0 && (*entry)[name.size()] == '=') entries.push_back(*entry);
  }
  return entries;
}

void takeLocked(const std::string& name) {
  std::vector<char*> entries = entriesOf(name);
  if (entries.empty()) return;
  takenSecrets()[name] = entries.front() + name.size() + 1;
  ::unsetenv(name.c_str());
  // unsetenv only drops the pointers; the bytes stay where the kernel (or an
  // earlier setenv) put them until they are overwritten.
  for (char* entry : entries) ::explicit_bzero(entry, std::strlen(entry));
}

}  // namespace

void TakeEnvironmentSecret(const std::string& name) {
  std::lock_guard lock(taken_mu);
  takeLocked(name);
}

std::optional<std::string> TakenEnvironmentSecret(const std::string& name) {
  std::lock_guard lock(taken_mu);
  if (!takenSecrets().contains(name)) takeLocked(name);
  auto found = takenSecrets().find(name);
  if (found == takenSecrets().end()) return std::nullopt;
  return found->second;
}

}  // namespace tovik::host
