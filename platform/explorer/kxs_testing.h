// Hooks of the configuration service for tests: changes made as a user would make them
// in the explorer, failures injected into the next call of a method, and a fresh start.
#pragma once

#include <cstdint>
#include <string>

#include "explorer/kxs.h"

#define KXS_TESTING_API __attribute__((visibility("default")))

namespace kxs::testing {

// The next call of `method` (written "IkxsConfiguration::EnumObjects") fails with `hr`,
// with the thread's error information set as for any failure of that method.
KXS_TESTING_API void fail_next(const char* method, HRESULT hr);
KXS_TESTING_API void clear_failures();

// Writes one property of an object of the local machine and commits it, as the explorer
// does when a user edits it: the change is kept and every registered sink hears of it.
KXS_TESTING_API HRESULT user_set_u32(const GUID& object, std::uint32_t property, std::uint32_t value);
KXS_TESTING_API HRESULT user_set_string(const GUID& object, std::uint32_t property, const std::u16string& text);

// Forgets the local machine's configuration: the next kxsGetConfiguration builds it again
// (configurations already handed out keep theirs).
KXS_TESTING_API void reset();

// The local machine's own name, as its configuration reports it.
KXS_TESTING_API std::u16string machine_name();

}  // namespace kxs::testing
