// The one way a test puts its own legacy-hardware system under the library. Only tests
// that link the library's static form reach it: the shared library does not export it,
// and no library code calls it.
#pragma once

#include <memory>

#include "legacy/legacy_hw.h"

namespace motion::testing {

// Replaces the process's legacy-hardware system; null goes back to the device system.
// Takes effect for hardware objects created afterwards (LibraryState::Attach,
// drev_refresh_resourcelist) and for the free functions at once.
void InstallLegacyHWSystem(std::shared_ptr<LegacyHWSystem> system);

}  // namespace motion::testing
