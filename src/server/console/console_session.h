#pragma once

// The sending limits of a console or display session: a client that falls
// more than kConsoleBacklogBytes behind is disconnected, and one that does
// not take the last messages and answer the close within kConsoleDrainLimit
// is cut.

#include <chrono>
#include <cstddef>

namespace tovik::server {

inline constexpr std::size_t kConsoleBacklogBytes = 8 << 20;
inline constexpr std::chrono::milliseconds kConsoleDrainLimit{5000};

}  // namespace tovik::server
