// Boards over the recording fake and the settings store on a private database in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "settings/test_api.h"
#include "support/motion_fixture.h"
#include "win32/modules.h"

namespace motion::testing {

// The board numbers the tests script their boards under.
enum : std::int32_t { PCI_H594 = 1, CORE34 = 2, H584 = 4, ABSENT = 9 };

// Loads QVMCInit.dll for each test and takes its test interface. It then points the store at a
// fresh in-memory database and clears injected faults and the journal, so no test sees another's
// settings or faults.
class StoreTest : public MotionTest {
protected:
    void SetUp() override {
        MotionTest::SetUp();
        module_ = LoadLibraryA("QVMCInit.dll");
        ASSERT_NE(module_, nullptr);
        auto get = reinterpret_cast<const QvmcInitTestApi* (*)(void)>(GetProcAddress(module_, "qvmcInitTestInterface"));
        ASSERT_NE(get, nullptr);
        store = get();
        ASSERT_EQ(store->use_database(":memory:"), QVMCINIT_OK);
        store->clear_faults();
        store->journal_clear();
    }
    void TearDown() override {
        // Faults are cleared before FreeLibrary releases the module that the `store` interface
        // came from.
        if (store) store->clear_faults();
        if (module_) FreeLibrary(module_);
        MotionTest::TearDown();
    }

    // Records a board of `type` in the store with the type's usual resources, or with
    // `axes` axes.
    void Provision(std::int32_t board, std::uint32_t type, std::uint32_t axes = 0xFFFFFFFF) {
        // Every count except type and axes is passed as 0xFFFFFFFF, the same value `axes` takes
        // when the caller gives none.
        QvmcInitTestBoard b{type, axes, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
        ASSERT_EQ(store->provision(board, &b), QVMCINIT_OK);
    }
    void SetU32(std::int32_t board, std::uint32_t resource, std::uint32_t attribute, std::uint32_t value) {
        ASSERT_EQ(qvmcInit().SetU32(board, resource, attribute, value), QVMCINIT_OK) << attribute;
    }
    void SetF64(std::int32_t board, std::uint32_t resource, std::uint32_t attribute, double value) {
        ASSERT_EQ(qvmcInit().SetF64(board, resource, attribute, value), QVMCINIT_OK) << attribute;
    }
    void SetArray(std::int32_t board, std::uint32_t resource, std::uint32_t attribute,
                  const std::vector<std::uint32_t>& values) {
        ASSERT_EQ(qvmcInit().SetArray(board, resource, attribute, static_cast<std::uint32_t>(values.size()),
                                      values.data()),
                  QVMCINIT_OK)
            << attribute;
    }
    void Save(std::int32_t board) { ASSERT_EQ(qvmcInit().Save(board), QVMCINIT_OK); }
    // Copies each journal line, in journal order, through a 200-byte buffer into a string.
    std::vector<std::string> journal() const {
        std::vector<std::string> lines;
        for (std::uint32_t i = 0; i < store->journal_size(); ++i) {
            char line[200];
            store->journal_line(i, line, sizeof line);
            lines.push_back(line);
        }
        return lines;
    }

    const QvmcInitTestApi* store = nullptr;

private:
    // Function pointers to the store's write and save exports, filled by qvmcInit.
    struct Writer {
        std::int32_t (*SetU32)(std::int32_t, std::uint32_t, std::uint32_t, std::uint32_t);
        std::int32_t (*SetF64)(std::int32_t, std::uint32_t, std::uint32_t, double);
        std::int32_t (*SetArray)(std::int32_t, std::uint32_t, std::uint32_t, std::uint32_t, const std::uint32_t*);
        std::int32_t (*Save)(std::int32_t);
    };
    // Looks the four exports up again on every call, from the module SetUp loaded.
    Writer qvmcInit() {
        Writer w{};
        w.SetU32 = reinterpret_cast<decltype(w.SetU32)>(GetProcAddress(module_, "qvmcInitSetU32"));
        w.SetF64 = reinterpret_cast<decltype(w.SetF64)>(GetProcAddress(module_, "qvmcInitSetF64"));
        w.SetArray = reinterpret_cast<decltype(w.SetArray)>(GetProcAddress(module_, "qvmcInitSetU32Array"));
        w.Save = reinterpret_cast<decltype(w.Save)>(GetProcAddress(module_, "qvmcInitSave"));
        return w;
    }
    HMODULE module_ = nullptr;
};

}  // namespace motion::testing
