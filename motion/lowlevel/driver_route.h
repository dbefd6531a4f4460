// The board route of the driver interface (QVMCDrv): its board operations travel as
// command packets through the library's current hardware object.
#pragma once

namespace motion {

// Installs the route once per process. The library does so when it is loaded; an export
// that calls the driver interface may call it first as well (a program that links the
// library's objects statically loads nothing).
void EnsureDriverRoute();

}  // namespace motion
