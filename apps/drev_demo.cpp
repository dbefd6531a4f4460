// The main job: drives the default simulated machine end to end.
#include <cstdio>

#include "core/clock.h"

int main() {
    auto t0 = plat::Clock::now();
    plat::Clock::sleep(10000);
    std::printf("clock: %llu us elapsed\n", static_cast<unsigned long long>(plat::Clock::now() - t0));
    return 0;
}
