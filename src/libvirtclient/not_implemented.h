#pragma once

#include "core/result.h"

namespace tovik::libvirtclient {

// The answer of operations whose implementation has not landed yet.
inline core::Error NotImplemented() { return core::Error("not implemented"); }

}  // namespace tovik::libvirtclient
