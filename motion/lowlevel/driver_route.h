// The board route of the driver interface (QVMCDrv): its board operations travel as
// command packets through the library's current hardware object.
#pragma once

namespace motion {

// Installs the route unless another is installed. The library does so when it is loaded
// and removes its route when it is unloaded; an export that calls the driver interface
// calls it first as well (a program that links the library's objects statically loads
// nothing).
void EnsureDriverRoute();

}  // namespace motion
