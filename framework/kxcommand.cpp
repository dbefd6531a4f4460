#include "kxcommand.h"

#include <cstring>

bool KxCommandKeyLess::operator()(const KxCommandKey& a, const KxCommandKey& b) const {
    if (int c = std::memcmp(&a.command, &b.command, sizeof(GUID))) return c < 0;
    return a.last < b.first;
}
