#pragma once

#include "core/result.h"

namespace tovik::libvirtclient {

// The calling thread's last libvirt error as
// "virError(Code=<code>, Domain=<domain>, Message='<message>')". Call it right after the failing
// call, before any handle is released (releasing clears the error).
core::Error LastError();

// Process start: virInitialize and a silent error handler, so libvirt never
// prints errors itself. Safe to call more than once.
void InitializeLibvirt();

}  // namespace tovik::libvirtclient
