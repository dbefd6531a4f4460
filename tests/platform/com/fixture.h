// Each COM test runs on an initialised thread and must leave no object of the layer, no
// task memory and no global memory behind.
#pragma once

#include <gtest/gtest.h>

#include "com/com.h"
#include "com/testing.h"

class ComTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(CoInitialize(nullptr), S_OK); }
    void TearDown() override {
        plat::com::clear_allocation_failure();
        CoUninitialize();
        plat::com::Counters c = plat::com::counters();
        EXPECT_EQ(c.objects, 0);
        EXPECT_EQ(c.task_blocks, 0);
        EXPECT_EQ(c.task_bytes, 0);
        EXPECT_EQ(c.global_blocks, 0);
        EXPECT_EQ(c.global_bytes, 0);
    }
};

// Runs `attempt` with an allocation failure injected at each of its allocations in turn,
// from the first, until a run no longer reaches the failure; after each run the layer's
// objects and memory must be back where they were. `attempt` checks its own outcome: a
// whole success, or E_OUTOFMEMORY with its out pointers null.
template <class Attempt>
void sweep_allocation_failures(Attempt attempt) {
    const plat::com::Counters before = plat::com::counters();
    for (unsigned skip = 0; skip < 1000; ++skip) {
        plat::com::fail_allocation(skip);
        attempt();
        bool reached = !plat::com::clear_allocation_failure();
        plat::com::Counters after = plat::com::counters();
        EXPECT_EQ(after.objects, before.objects) << "failure at allocation " << skip;
        EXPECT_EQ(after.task_blocks, before.task_blocks) << "failure at allocation " << skip;
        EXPECT_EQ(after.global_blocks, before.global_blocks) << "failure at allocation " << skip;
        if (!reached) return;
    }
    ADD_FAILURE() << "the attempt kept allocating";
}
