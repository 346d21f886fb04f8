#pragma once

#include "core/result.h"

namespace tovik::libvirtclient {

template <typename T>
using Result = core::Result<T>;
using Status = core::Status;

}  // namespace tovik::libvirtclient
