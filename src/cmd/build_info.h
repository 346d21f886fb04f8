#pragma once

// The version and commit of the build (generated from `git describe` at
// build time by cmake/generate_build_info.cmake).

namespace tovik::cmd {

extern const char* const kBuildVersion;  // "0.1.0+265.ga903727", ".dirty" for uncommitted changes
extern const char* const kBuildCommit;   // the full commit hash, or "unknown"

}  // namespace tovik::cmd
