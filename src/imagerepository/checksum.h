#pragma once

// SHA-256 verification of a download against a distributor's checksum list
// ("<hex digest> <file name>" lines, as sha256sum writes them).

#include <string>
#include <string_view>

#include "core/result.h"

namespace tovik::imagerepository {

// The expected digest: the first field of the first line that contains the
// file name or "cloudimg-amd64.img". Error "checksum not found for file".
core::Result<std::string> findExpectedDigest(std::string_view checksum_list, std::string_view file_name);

// The SHA-256 of the file's whole content as 64 lower-case hex digits, read in
// a stream. Errors: "failed to open file for verification: <cause>", "failed to
// calculate hash: <cause>".
core::Result<std::string> sha256FileHex(const std::string& path);

// Fetches the list at checksum_url and compares the digest of the file at path
// with the line for file_name. Errors of the steps above, and "checksum
// mismatch: expected <hash>, got <hash>".
core::Status verifyChecksum(const std::string& path, const std::string& checksum_url, std::string_view file_name);

}  // namespace tovik::imagerepository
