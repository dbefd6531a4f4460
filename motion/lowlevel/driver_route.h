// The board route of the driver interface (QVMCDrv): its board operations travel as
// command packets through the library's current hardware object.
#pragma once

namespace motion {

// Installs the route once per process; every export that calls the driver interface
// calls it first.
void EnsureDriverRoute();

}  // namespace motion
