// Helpers shared by the files of the COM layer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "com/com.h"

namespace plat::com {

// Releases the calling thread's error object, if any.
void release_thread_error();
// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in upper case.
std::string guid_text(REFGUID guid);
// The braced form, hex digits of either case; nothing else.
std::optional<GUID> parse_guid(std::u16string_view text);
// Ends the calling thread's initialisation bookkeeping when its count reaches 0.
void free_unused_servers();

}  // namespace plat::com
