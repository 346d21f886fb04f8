#pragma once

// The server's credentials from the settings file: the API key (made and
// stored when missing) and the passphrase hash.

#include <string>

#include "core/result.h"

namespace tovik::server {

struct Credentials {
  std::string api_key;          // never empty
  std::string passphrase_hash;  // empty: no passphrase is accepted
};

// 32 random bytes as 64 lower-case hexadecimal characters; an error when the
// random source fails (the server cannot be built without a key).
core::Result<std::string> GenerateAPIKey();

// Reads the settings file at `path` as a JSON object (without the typed
// decoding or the environment). A missing file gets the default document with
// a new key (mode 0600); a document without a usable "api_key" gets one stored
// into it, every other key kept. A file that cannot be read is treated as
// missing. A file that is not a JSON object is left untouched; its key is then
// made for this run only. Failures to store are logged, never returned; the
// only error is a failing random source.
core::Result<Credentials> LoadOrGenerateConfig(const std::string& path);

}  // namespace tovik::server
