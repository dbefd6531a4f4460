// The contract of the fourteen operations, as the library, the settings controls and the plug-ins
// rely on it, checked on a store whose database lives in memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/clock.h"
#include "settings/qvmcinit.h"
#include "settings/store.h"
#include "win32/registry.h"
#include "../../support/guarded_bytes.h"

namespace {

using qvs::Status;
using qvs::Store;

// Board 1 unprovisioned: a PCI-H594 with 4 axes, 4 encoders, 4 ADC channels, 4 DACs, 4 stepper
// outputs, 2 PWM outputs and 32 I/O lines (4 ports).
class StoreContract : public ::testing::Test {
protected:
    // Each test gets a new fixture and therefore a new Store. Every test starts from an empty
    // database in which board 1 has never been provisioned.
    void SetUp() override { plat::Clock::use_manual_time(); }
    Store store{Store::Config{":memory:"}};

    // Each helper preloads the result with a value the read must overwrite (0xDEADBEEF, -1.0 or
    // NaN). A non-OK status is recorded as a failure without stopping the test.
    std::uint32_t u32(std::uint32_t resource, std::uint32_t attr, std::int32_t board = 1) {
        std::uint32_t v = 0xDEADBEEF;
        EXPECT_EQ(store.get_u32(board, resource, attr, &v), QVMCINIT_OK) << attr;
        return v;
    }
    double f64(std::uint32_t resource, std::uint32_t attr, std::int32_t board = 1) {
        double v = -1.0;
        EXPECT_EQ(store.get_f64(board, resource, attr, &v), QVMCINIT_OK) << attr;
        return v;
    }
    // Reads only from board 1. Starting from NaN means a read that leaves the result unwritten
    // cannot compare equal to any expected value.
    double query(std::uint32_t resource, std::uint32_t selector, std::uint32_t attr) {
        double v = std::nan("");
        EXPECT_EQ(store.query_f64(1, resource, selector, attr, &v), QVMCINIT_OK) << attr;
        return v;
    }
};

// Pairs a call on the store with the status it must return; what labels the case in failure
// output.
struct Case {
    const char* what;
    std::function<Status(Store&)> call;
    Status expected;
};

// All cases run in order on one store, so earlier writes persist for later cases. For example,
// "SetU32Array routes" stores four routes before "GetU32Array routes" reads them back.
TEST_F(StoreContract, EveryOperationAnswersTheDocumentedStatus) {
    std::uint32_t u = 0, count = 0;
    double d = 0;
    char text[256];
    std::uint32_t size = sizeof text;
    std::uint32_t items[32] = {};
    // routes is a valid four-entry list, and too_many is one past the 20-entry capacity. In
    // bad_route, 61 is the route value the store rejects as E_RANGE.
    const std::uint32_t routes[] = {9, 3, 17, 8};
    const std::uint32_t too_many[21] = {};
    const std::uint32_t bad_route[] = {61, 3};
    const std::string long_name(QVMCINIT_MAX_SET_NAME + 1, 'x');
    // Holds the same 64 'x' bytes as long_name but with no terminator; the store must reject it as
    // E_NAME.
    const drev_test::GuardedBytes unterminated_name(QVMCINIT_MAX_SET_NAME + 1, 'x');

    const Case cases[] = {
        // qvmcInitSetU32
        {"SetU32 writes an axis flag", [&](Store& s) { return s.set_u32(1, 2, SETTING_AXIS_ENABLED, 0); }, QVMCINIT_OK},
        {"SetU32 board 0", [&](Store& s) { return s.set_u32(0, 1, SETTING_AXIS_ENABLED, 0); }, QVMCINIT_E_BOARD},
        {"SetU32 board 33", [&](Store& s) { return s.set_u32(33, 1, SETTING_AXIS_ENABLED, 0); }, QVMCINIT_E_BOARD},
        {"SetU32 negative board", [&](Store& s) { return s.set_u32(-5, 1, SETTING_AXIS_ENABLED, 0); }, QVMCINIT_E_BOARD},
        {"SetU32 board never provisioned", [&](Store& s) { return s.set_u32(2, 1, SETTING_AXIS_ENABLED, 0); },
         QVMCINIT_E_NO_BOARD},
        {"SetU32 axis 5 of four", [&](Store& s) { return s.set_u32(1, 5, SETTING_AXIS_ENABLED, 0); }, QVMCINIT_E_RESOURCE},
        {"SetU32 axis attribute on resource 0", [&](Store& s) { return s.set_u32(1, 0, SETTING_AXIS_ENABLED, 0); },
         QVMCINIT_E_RESOURCE},
        {"SetU32 board attribute on resource 1", [&](Store& s) { return s.set_u32(1, 1, SETTING_SAVE_STATE, 4); },
         QVMCINIT_E_RESOURCE},
        {"SetU32 save state", [&](Store& s) { return s.set_u32(1, 0, SETTING_SAVE_STATE, 4); }, QVMCINIT_OK},
        {"SetU32 unknown attribute", [&](Store& s) { return s.set_u32(1, 1, 38, 0); }, QVMCINIT_E_ATTRIBUTE},
        {"SetU32 huge attribute", [&](Store& s) { return s.set_u32(1, 1, 0xFFFFFFFF, 0); }, QVMCINIT_E_ATTRIBUTE},
        {"SetU32 on a double", [&](Store& s) { return s.set_u32(1, 1, SETTING_KP, 30); }, QVMCINIT_E_TYPE},
        {"SetU32 above the maximum", [&](Store& s) { return s.set_u32(1, 1, SETTING_AXIS_ENABLED, 2); }, QVMCINIT_E_RANGE},
        {"SetU32 a board fact", [&](Store& s) { return s.set_u32(1, 0, SETTING_NUM_AXES, 2); }, QVMCINIT_E_READ_ONLY},
        {"SetU32 commutation on an H594", [&](Store& s) { return s.set_u32(1, 1, SETTING_PHASE_INIT_METHOD, 1); },
         QVMCINIT_E_NOT_APPLICABLE},
        {"SetU32 ADC channel 4 of four", [&](Store& s) { return s.set_u32(1, 4, SETTING_ADC_ENABLED, 1); }, QVMCINIT_OK},
        {"SetU32 PWM output 3 of two", [&](Store& s) { return s.set_u32(1, 3, SETTING_PWM_ENABLE, 1); },
         QVMCINIT_E_RESOURCE},
        {"SetU32 port line of port 4", [&](Store& s) { return s.set_u32(1, 4, SETTING_DIO_OUTPUT_STATE_BIT7, 2); },
         QVMCINIT_OK},
        {"SetU32 port 5 of four", [&](Store& s) { return s.set_u32(1, 5, SETTING_DIO_POLARITY_BIT0, 1); },
         QVMCINIT_E_RESOURCE},
        // qvmcInitGetU32
        {"GetU32 reads", [&](Store& s) { return s.get_u32(1, 0, SETTING_NUM_AXES, &u); }, QVMCINIT_OK},
        {"GetU32 null result", [&](Store& s) { return s.get_u32(1, 0, SETTING_NUM_AXES, nullptr); }, QVMCINIT_E_POINTER},
        {"GetU32 of a double", [&](Store& s) { return s.get_u32(1, 1, SETTING_COUNTS_PER_REV, &u); }, QVMCINIT_E_TYPE},
        {"GetU32 of an array", [&](Store& s) { return s.get_u32(1, 0, SETTING_SIGNAL_ROUTES, &u); }, QVMCINIT_E_TYPE},
        // qvmcInitSetF64
        {"SetF64 writes a gain", [&](Store& s) { return s.set_f64(1, 3, SETTING_KD, 400.0); }, QVMCINIT_OK},
        {"SetF64 NaN", [&](Store& s) { return s.set_f64(1, 3, SETTING_KD, std::nan("")); }, QVMCINIT_E_RANGE},
        {"SetF64 infinity", [&](Store& s) {
             // Both non-finite values, NaN and infinity, give E_RANGE.
             return s.set_f64(1, 3, SETTING_KD, std::numeric_limits<double>::infinity());
         }, QVMCINIT_E_RANGE},
        {"SetF64 below the minimum", [&](Store& s) { return s.set_f64(1, 1, SETTING_COUNTS_PER_REV, 1.0); },
         QVMCINIT_E_RANGE},
        {"SetF64 on an integer", [&](Store& s) { return s.set_f64(1, 1, SETTING_AXIS_TYPE, 1.0); }, QVMCINIT_E_TYPE},
        // qvmcInitGetF64
        {"GetF64 reads", [&](Store& s) { return s.get_f64(1, 1, SETTING_KP, &d); }, QVMCINIT_OK},
        {"GetF64 null result", [&](Store& s) { return s.get_f64(1, 1, SETTING_KP, nullptr); }, QVMCINIT_E_POINTER},
        // qvmcInitQueryU32 and qvmcInitQueryF64
        {"QueryU32 maximum", [&](Store& s) { return s.query_u32(1, 1, QUERY_MAXIMUM, SETTING_AXIS_TYPE, &u); },
         QVMCINIT_OK},
        {"QueryU32 selector 4", [&](Store& s) { return s.query_u32(1, 1, 4, SETTING_AXIS_TYPE, &u); },
         QVMCINIT_E_SELECTOR},
        {"QueryU32 selector 6", [&](Store& s) { return s.query_u32(1, 1, 6, SETTING_AXIS_TYPE, &u); },
         QVMCINIT_E_SELECTOR},
        {"QueryU32 format of a double", [&](Store& s) {
             // The display format of a double can be read through query_u32, but its minimum and
             // maximum through query_u32 give E_TYPE.
             return s.query_u32(1, 1, QUERY_DISPLAY_FORMAT, SETTING_KP, &u);
         }, QVMCINIT_OK},
        {"QueryU32 limits of a double", [&](Store& s) { return s.query_u32(1, 1, QUERY_MAXIMUM, SETTING_KP, &u); },
         QVMCINIT_E_TYPE},
        {"QueryU32 limits on axis 8 of four", [&](Store& s) {
             // Limits are accepted for axis 8 even though the board has only four axes. Reading
             // the current value there gives E_RESOURCE, and axis 9 is rejected even for limits.
             return s.query_u32(1, 8, QUERY_MAXIMUM, SETTING_AXIS_TYPE, &u);
         }, QVMCINIT_OK},
        {"QueryU32 current of axis 8 of four", [&](Store& s) {
             return s.query_u32(1, 8, QUERY_CURRENT, SETTING_AXIS_TYPE, &u);
         }, QVMCINIT_E_RESOURCE},
        {"QueryU32 limits on axis 9", [&](Store& s) { return s.query_u32(1, 9, QUERY_MINIMUM, SETTING_AXIS_TYPE, &u); },
         QVMCINIT_E_RESOURCE},
        {"QueryU32 null result", [&](Store& s) { return s.query_u32(1, 1, QUERY_MINIMUM, SETTING_AXIS_TYPE, nullptr); },
         QVMCINIT_E_POINTER},
        {"QueryF64 default", [&](Store& s) { return s.query_f64(1, 1, QUERY_DEFAULT, SETTING_KP, &d); }, QVMCINIT_OK},
        {"QueryF64 of an integer", [&](Store& s) { return s.query_f64(1, 1, QUERY_DEFAULT, SETTING_AXIS_TYPE, &d); },
         QVMCINIT_E_TYPE},
        // qvmcInitSelectSettings
        {"SelectSettings a name", [&](Store& s) { return s.select_settings(1, "production"); }, QVMCINIT_OK},
        {"SelectSettings back to the board's own", [&](Store& s) { return s.select_settings(1, nullptr); },
         QVMCINIT_OK},
        {"SelectSettings control character", [&](Store& s) { return s.select_settings(1, "a\nb"); }, QVMCINIT_E_NAME},
        {"SelectSettings name too long", [&](Store& s) { return s.select_settings(1, long_name.c_str()); },
         QVMCINIT_E_NAME},
        {"SelectSettings 64 bytes without a terminator", [&](Store& s) {
             // Rejected as E_NAME, the same as the terminated name one byte over
             // QVMCINIT_MAX_SET_NAME.
             return s.select_settings(1, unterminated_name.data());
         }, QVMCINIT_E_NAME},
        {"SelectSettings board 40", [&](Store& s) { return s.select_settings(40, "x"); }, QVMCINIT_E_BOARD},
        // qvmcInitGetString
        {"GetString axis name", [&](Store& s) { return s.get_string(1, 2, SETTING_AXIS_NAME, text, &size); },
         QVMCINIT_OK},
        {"GetString null size", [&](Store& s) { return s.get_string(1, 2, SETTING_AXIS_NAME, text, nullptr); },
         QVMCINIT_E_POINTER},
        {"GetString null text", [&](Store& s) { return s.get_string(1, 2, SETTING_AXIS_NAME, nullptr, &size); },
         QVMCINIT_E_POINTER},
        {"GetString of a number", [&](Store& s) { return s.get_string(1, 2, SETTING_KP, text, &size); },
         QVMCINIT_E_TYPE},
        // qvmcInitSave
        {"Save a board", [&](Store& s) { return s.save(1); }, QVMCINIT_OK},
        {"Save board 0", [&](Store& s) { return s.save(0); }, QVMCINIT_E_BOARD},
        {"Save board 3 never provisioned", [&](Store& s) { return s.save(3); }, QVMCINIT_E_NO_BOARD},
        // qvmcInitGetU32Array, qvmcInitSetU32Array, qvmcInitQueryU32Array
        {"SetU32Array routes", [&](Store& s) { return s.set_u32_array(1, 0, SETTING_SIGNAL_ROUTES, 4, routes); },
         QVMCINIT_OK},
        {"SetU32Array 21 values", [&](Store& s) { return s.set_u32_array(1, 0, SETTING_SIGNAL_ROUTES, 21, too_many); },
         QVMCINIT_E_CAPACITY},
        {"SetU32Array source 61", [&](Store& s) { return s.set_u32_array(1, 0, SETTING_SIGNAL_ROUTES, 2, bad_route); },
         QVMCINIT_E_RANGE},
        {"SetU32Array null values", [&](Store& s) { return s.set_u32_array(1, 0, SETTING_SIGNAL_ROUTES, 2, nullptr); },
         QVMCINIT_E_POINTER},
        {"SetU32Array of a scalar", [&](Store& s) { return s.set_u32_array(1, 1, SETTING_AXIS_TYPE, 1, routes); },
         QVMCINIT_E_TYPE},
        {"GetU32Array routes", [&](Store& s) {
             // Reads back the four routes written by the "SetU32Array routes" case above.
             return s.get_u32_array(1, 0, SETTING_SIGNAL_ROUTES, 20, items, &count);
         }, QVMCINIT_OK},
        {"GetU32Array null count", [&](Store& s) {
             return s.get_u32_array(1, 0, SETTING_SIGNAL_ROUTES, 20, items, nullptr);
         }, QVMCINIT_E_POINTER},
        {"GetU32Array port direction", [&](Store& s) {
             // A port array always has 8 lines, so a capacity of 7 gives E_CAPACITY rather than a
             // partial read.
             return s.get_u32_array(1, 2, SETTING_DIO_DIRECTION, 8, items, &count);
         }, QVMCINIT_OK},
        {"GetU32Array port direction, room for 7", [&](Store& s) {
             return s.get_u32_array(1, 2, SETTING_DIO_DIRECTION, 7, items, &count);
         }, QVMCINIT_E_CAPACITY},
        {"QueryU32Array maximum element", [&](Store& s) {
             return s.query_u32_array(1, 0, SETTING_SIGNAL_ROUTES, QUERY_MAXIMUM, 20, items, &count);
         }, QVMCINIT_OK},
        {"QueryU32Array selector 7", [&](Store& s) {
             // Selector 7 is rejected here, just as selectors 4 and 6 are for QueryU32.
             return s.query_u32_array(1, 0, SETTING_SIGNAL_ROUTES, 7, 20, items, &count);
         }, QVMCINIT_E_SELECTOR},
        {"QueryU32Array default of a port", [&](Store& s) {
             return s.query_u32_array(1, 1, SETTING_DIO_OUTPUT_STATE, QUERY_DEFAULT, 8, items, &count);
         }, QVMCINIT_OK},
    };
    // A failing case is reported by its what text, and the remaining cases still run.
    for (const Case& c : cases) EXPECT_EQ(c.call(store), c.expected) << c.what;
}

// Scans invalid boards (-1, 0, 33), an unprovisioned board (2), edge boards (1, 32), resources 0
// to 9 and attributes 0 to 300. Every answer must be 0 or 1, never a negative status, and at least
// one answer must be 1.
TEST_F(StoreContract, HasAttributeAnswersExactlyOneOrZero) {
    std::uint32_t ones = 0;
    for (std::int32_t board : {-1, 0, 1, 2, 32, 33}) {
        for (std::uint32_t resource = 0; resource <= 9; ++resource) {
            for (std::uint32_t attr = 0; attr <= 300; ++attr) {
                std::int32_t r = store.has_attribute(board, resource, attr);
                ASSERT_TRUE(r == 0 || r == 1) << board << "," << resource << "," << attr << " -> " << r;
                ones += static_cast<std::uint32_t>(r);
            }
        }
    }
    EXPECT_GT(ones, 0u);
    const struct {
        std::uint32_t resource, attr;
        std::int32_t expected;
    } rows[] = {
        {1, SETTING_KP, 1},          {4, SETTING_KP, 1},         {5, SETTING_KP, 0},
        {0, SETTING_NUM_AXES, 1},    {1, SETTING_NUM_AXES, 0},   {1, SETTING_PHASE_INIT_METHOD, 0},
        {1, SETTING_PWM_ENABLE, 1},  {3, SETTING_PWM_ENABLE, 0}, {1, SETTING_ADC_RANGE, 1},
        {1, SETTING_INHIBIT_OUTPUT_MODE, 0}, {1, 38, 0},
    };
    for (const auto& r : rows) EXPECT_EQ(store.has_attribute(1, r.resource, r.attr), r.expected) << r.attr;
}

// For each non-board, non-string attribute board 1 has, the minimum, maximum and display format of
// resource 1 must equal those of every resource from 2 to kMaxPerKind. This includes resources the
// board lacks, such as axis 8 of four.
TEST_F(StoreContract, LimitsAskedOfResourceOneHoldForEveryResourceOfItsKind) {
    for (const qvs::Attribute& a : qvs::attributes()) {
        if (a.scope == qvs::Scope::Board || a.type == qvs::Type::String) continue;
        if (!store.has_attribute(1, 1, a.number)) continue;
        for (std::uint32_t sel : {QUERY_MINIMUM, QUERY_MAXIMUM, QUERY_DISPLAY_FORMAT}) {
            std::uint32_t first[2] = {}, other[2] = {}, n1 = 0, n2 = 0;
            double f1 = 0, f2 = 0;
            // Resource 1 is queried again on each pass, and each other resource is compared
            // against it.
            for (std::uint32_t r = 2; r <= qvs::kMaxPerKind; ++r) {
                if (a.type == qvs::Type::Array) {
                    // A capacity of 2 must be enough for these selectors on an array, and only the
                    // first slot is compared.
                    ASSERT_EQ(store.query_u32_array(1, 1, a.number, sel, 2, first, &n1), QVMCINIT_OK) << a.name;
                    ASSERT_EQ(store.query_u32_array(1, r, a.number, sel, 2, other, &n2), QVMCINIT_OK) << a.name;
                    EXPECT_EQ(n1, n2);
                    EXPECT_EQ(first[0], other[0]) << a.name << " resource " << r;
                } else if (a.type == qvs::Type::F64 || sel == QUERY_DISPLAY_FORMAT) {
                    ASSERT_EQ(store.query_f64(1, 1, sel, a.number, &f1), QVMCINIT_OK) << a.name;
                    ASSERT_EQ(store.query_f64(1, r, sel, a.number, &f2), QVMCINIT_OK) << a.name;
                    EXPECT_EQ(f1, f2) << a.name << " resource " << r << " selector " << sel;
                } else {
                    ASSERT_EQ(store.query_u32(1, 1, sel, a.number, &first[0]), QVMCINIT_OK) << a.name;
                    ASSERT_EQ(store.query_u32(1, r, sel, a.number, &other[0]), QVMCINIT_OK) << a.name;
                    EXPECT_EQ(first[0], other[0]) << a.name << " resource " << r << " selector " << sel;
                }
            }
        }
    }
}

// On a fresh store, every U32 and F64 attribute board 1 has must give the same value from the
// plain read, QUERY_CURRENT and QUERY_DEFAULT. Board-scope attributes use resource 0; all others
// use resource 1.
TEST_F(StoreContract, CurrentValuesStartAtTheDefaultsAndQueryCurrentMatchesThePlainRead) {
    for (const qvs::Attribute& a : qvs::attributes()) {
        if (a.type != qvs::Type::U32 && a.type != qvs::Type::F64) continue;
        std::uint32_t resource = a.scope == qvs::Scope::Board ? 0 : 1;
        if (!store.has_attribute(1, resource, a.number)) continue;
        if (a.type == qvs::Type::U32) {
            std::uint32_t plain = 0, current = 0, deflt = 0;
            ASSERT_EQ(store.get_u32(1, resource, a.number, &plain), QVMCINIT_OK) << a.name;
            ASSERT_EQ(store.query_u32(1, resource, QUERY_CURRENT, a.number, &current), QVMCINIT_OK) << a.name;
            ASSERT_EQ(store.query_u32(1, resource, QUERY_DEFAULT, a.number, &deflt), QVMCINIT_OK) << a.name;
            EXPECT_EQ(plain, current) << a.name;
            EXPECT_EQ(plain, deflt) << a.name;
        } else {
            double plain = 0, current = 0, deflt = 0;
            ASSERT_EQ(store.get_f64(1, resource, a.number, &plain), QVMCINIT_OK) << a.name;
            ASSERT_EQ(store.query_f64(1, resource, QUERY_CURRENT, a.number, &current), QVMCINIT_OK) << a.name;
            ASSERT_EQ(store.query_f64(1, resource, QUERY_DEFAULT, a.number, &deflt), QVMCINIT_OK) << a.name;
            EXPECT_EQ(plain, current) << a.name;
            EXPECT_EQ(plain, deflt) << a.name;
        }
    }
}

// With no provisioning, board 1 reads as type 28, with four of each counted resource and 32 lines
// in 4 ports of 8.
TEST_F(StoreContract, AnUnprovisionedBoardOneIsAFourAxisPciH594) {
    EXPECT_EQ(u32(0, SETTING_NUM_AXES), 4u);
    EXPECT_EQ(u32(0, SETTING_NUM_ENCODERS), 4u);
    EXPECT_EQ(u32(0, SETTING_NUM_ADCS), 4u);
    EXPECT_EQ(u32(0, SETTING_NUM_DACS), 4u);
    EXPECT_EQ(u32(0, SETTING_NUM_IO_LINES), 32u);
    EXPECT_EQ(u32(0, SETTING_IO_PORT_COUNT), 4u);
    EXPECT_EQ(u32(0, SETTING_IO_BITS_PER_PORT), 8u);
    EXPECT_EQ(u32(0, SETTING_BOARD_TYPE), std::uint32_t{qvs::kServoH594});
    for (std::uint32_t axis = 1; axis <= 4; ++axis) {
        EXPECT_EQ(u32(axis, SETTING_AXIS_TYPE), 0u);
        // Feedback and output numbers follow the axis: axis 3 gives 0x23 and 0x33.
        EXPECT_EQ(u32(axis, SETTING_PRIMARY_FEEDBACK), 0x20 + axis);
        EXPECT_EQ(u32(axis, SETTING_PRIMARY_OUTPUT), 0x30 + axis);
    }
}

// Boards 20 to 22 were never provisioned, so their type is taken from the BoardType values named
// after each board number under the PlugInClass key.
TEST_F(StoreContract, ABoardSeenForTheFirstTimeTakesTheTypeTheDriverPublished) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\QuoMotion\\PlugInClass", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    auto publish = [&](const char* name, DWORD type) {
        ASSERT_EQ(RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&type), sizeof type),
                  ERROR_SUCCESS);
    };
    publish("BoardType20", 35);    // PXI register-core board
    publish("BoardType21", 2989);  // no board
    publish("BoardType22", 77);    // a type the store does not serve
    // Board 20 was published as type 35, so it reads as 8 axes of the register-core type.
    EXPECT_EQ(u32(0, SETTING_NUM_AXES, 20), 8u);
    EXPECT_EQ(u32(0, SETTING_BOARD_TYPE, 20), std::uint32_t{qvs::kRegisterCore});
    std::uint32_t v = 0;
    // Both the no-board code 2989 and the unserved type 77 leave their board absent, as
    // E_NO_BOARD.
    EXPECT_EQ(store.get_u32(21, 0, SETTING_NUM_AXES, &v), QVMCINIT_E_NO_BOARD);
    EXPECT_EQ(store.get_u32(22, 0, SETTING_NUM_AXES, &v), QVMCINIT_E_NO_BOARD);
    // Once recorded, the board keeps its type and settings whatever is published later.
    ASSERT_EQ(store.set_f64(20, 5, SETTING_KP, 12), QVMCINIT_OK);
    ASSERT_EQ(store.save(20), QVMCINIT_OK);
    // Board 20 is republished as type 28 after a save, then released. It still reads 8 axes, so
    // its recorded type wins over the registry.
    publish("BoardType20", 28);
    store.release();
    EXPECT_EQ(u32(0, SETTING_NUM_AXES, 20), 8u);
    // The values are removed so later tests see no published types; the key itself is left in
    // place.
    for (const char* name : {"BoardType20", "BoardType21", "BoardType22"}) RegDeleteValueA(key, name);
    RegCloseKey(key);
}

TEST_F(StoreContract, ProvisionedBoardsTakeTheDefaultsOfTheirType) {
    // Provisioning board 2 with type 35 facts gives it 8 axes, the star trigger and commutation
    // settings. Its breakpoint mode has a maximum of 4.
    qvs::BoardFacts rc = *qvs::facts_for_type(35);  // PXI register-core board
    ASSERT_EQ(store.provision(2, rc), QVMCINIT_OK);
    EXPECT_EQ(u32(0, SETTING_NUM_AXES, 2), 8u);
    EXPECT_EQ(u32(0, SETTING_BOARD_TYPE, 2), std::uint32_t{qvs::kRegisterCore});
    EXPECT_EQ(u32(0, SETTING_STAR_TRIGGER_PRESENT, 2), 1u);
    EXPECT_EQ(store.has_attribute(2, 1, SETTING_PHASE_INIT_METHOD), 1);
    std::uint32_t max = 0;
    EXPECT_EQ(store.query_u32(2, 1, QUERY_MAXIMUM, SETTING_BREAKPOINT_MODE, &max), QVMCINIT_OK);
    EXPECT_EQ(max, 4u);

    qvs::BoardFacts h584 = *qvs::facts_for_type(32);  // stepper outputs numbered from 5
    ASSERT_EQ(store.provision(3, h584), QVMCINIT_OK);
    // On type 32, axis 1 is type 1, the stepper type (as in the velocity test). Its primary output
    // is 0x45 rather than the 0x31 a type-28 board gives.
    EXPECT_EQ(u32(1, SETTING_AXIS_TYPE, 3), 1u);
    EXPECT_EQ(u32(1, SETTING_PRIMARY_OUTPUT, 3), 0x45u);
    EXPECT_EQ(store.has_attribute(3, 1, SETTING_STICTION_ENABLE), 0);

    // A change of type drops what was saved for the old type.
    ASSERT_EQ(store.set_u32(2, 1, SETTING_PHASE_INIT_METHOD, 2), QVMCINIT_OK);
    ASSERT_EQ(store.set_f64(2, 1, SETTING_KP, 77), QVMCINIT_OK);
    ASSERT_EQ(store.save(2), QVMCINIT_OK);
    // Switching board 2 from type 35 to type 28 drops the saved KP of 77, so KP reads 30, the
    // type-28 default.
    ASSERT_EQ(store.provision(2, *qvs::facts_for_type(28)), QVMCINIT_OK);
    EXPECT_EQ(f64(1, SETTING_KP, 2), 30.0);
    // The same type again keeps them.
    ASSERT_EQ(store.set_f64(2, 1, SETTING_KP, 77), QVMCINIT_OK);
    ASSERT_EQ(store.save(2), QVMCINIT_OK);
    // Provisioning the same type again keeps the saved 77.
    ASSERT_EQ(store.provision(2, *qvs::facts_for_type(28)), QVMCINIT_OK);
    EXPECT_EQ(f64(1, SETTING_KP, 2), 77.0);

    qvs::BoardFacts bad = rc;
    bad.axes = 9;
    // Nine axes are rejected as E_RANGE, and board 0 as E_BOARD.
    EXPECT_EQ(store.provision(4, bad), QVMCINIT_E_RANGE);
    EXPECT_EQ(store.provision(0, rc), QVMCINIT_E_BOARD);
}

// In torque units 0 (volts), limits are ±10 shown with eight decimals. The 2.5 written here is
// kept while the units change.
TEST_F(StoreContract, TorqueLimitsAndValuesFollowTheStoredTorqueUnits) {
    ASSERT_EQ(store.set_f64(1, 2, SETTING_TORQUE_OFFSET_PRIMARY, 2.5), QVMCINIT_OK);
    EXPECT_EQ(query(2, QUERY_MAXIMUM, SETTING_TORQUE_LIMIT_PRIMARY_POSITIVE), 10.0);
    EXPECT_EQ(query(2, QUERY_MINIMUM, SETTING_TORQUE_OFFSET_PRIMARY), -10.0);
    EXPECT_EQ(query(2, QUERY_DISPLAY_FORMAT, SETTING_TORQUE_OFFSET_PRIMARY), QVMCINIT_FORMAT_EIGHT_DECIMALS);

    ASSERT_EQ(store.set_u32(1, 2, SETTING_TORQUE_UNITS, 1), QVMCINIT_OK);
    // In units 1 (binary), limits are -32768 to 32767 with no decimals. The same 2.5 V reads as
    // 2.5 × 3276.8 = 8192.
    EXPECT_EQ(query(2, QUERY_MAXIMUM, SETTING_TORQUE_LIMIT_PRIMARY_POSITIVE), 32767.0);
    EXPECT_EQ(query(2, QUERY_MINIMUM, SETTING_TORQUE_OFFSET_PRIMARY), -32768.0);
    EXPECT_EQ(query(2, QUERY_DEFAULT, SETTING_TORQUE_LIMIT_PRIMARY_NEGATIVE), -32768.0);
    EXPECT_EQ(query(2, QUERY_DISPLAY_FORMAT, SETTING_TORQUE_OFFSET_PRIMARY), QVMCINIT_FORMAT_NONE);
    EXPECT_EQ(f64(2, SETTING_TORQUE_OFFSET_PRIMARY), 8192.0);
    // Other axes keep their own units.
    EXPECT_EQ(query(1, QUERY_MAXIMUM, SETTING_TORQUE_LIMIT_PRIMARY_POSITIVE), 10.0);

    // A binary value written reads back in volts once the units go back.
    ASSERT_EQ(store.set_f64(1, 2, SETTING_TORQUE_OFFSET_SECONDARY, -3276.8), QVMCINIT_OK);
    // In binary, -3276.8 is accepted and reads back as -3276.8 / 3276.8 = -1.0 V once the units
    // return to 0. The value 40000 exceeds 32767, and 11 exceeds 10 V.
    EXPECT_EQ(store.set_f64(1, 2, SETTING_TORQUE_OFFSET_SECONDARY, 40000.0), QVMCINIT_E_RANGE);
    ASSERT_EQ(store.set_u32(1, 2, SETTING_TORQUE_UNITS, 0), QVMCINIT_OK);
    EXPECT_DOUBLE_EQ(f64(2, SETTING_TORQUE_OFFSET_SECONDARY), -1.0);
    EXPECT_EQ(f64(2, SETTING_TORQUE_OFFSET_PRIMARY), 2.5);
    EXPECT_EQ(store.set_f64(1, 2, SETTING_TORQUE_OFFSET_SECONDARY, 11.0), QVMCINIT_E_RANGE);
}

// The first scale tops out at 100 and units 1 at 255. The stored 50 therefore reads as 50 × 255 /
// 100 = 127.5, and 255 written in units 1 reads back as 100.
TEST_F(StoreContract, DutyCycleLimitsFollowTheStoredDutyCycleUnits) {
    ASSERT_EQ(store.set_f64(1, 1, SETTING_PWM_DUTY_CYCLE, 50.0), QVMCINIT_OK);
    EXPECT_EQ(query(1, QUERY_MAXIMUM, SETTING_PWM_DUTY_CYCLE), 100.0);
    ASSERT_EQ(store.set_u32(1, 1, SETTING_PWM_DUTY_CYCLE_UNITS, 1), QVMCINIT_OK);
    EXPECT_EQ(query(1, QUERY_MAXIMUM, SETTING_PWM_DUTY_CYCLE), 255.0);
    EXPECT_EQ(query(1, QUERY_MINIMUM, SETTING_PWM_DUTY_CYCLE), 0.0);
    EXPECT_DOUBLE_EQ(f64(1, SETTING_PWM_DUTY_CYCLE), 127.5);
    EXPECT_EQ(store.set_f64(1, 1, SETTING_PWM_DUTY_CYCLE, 255.0), QVMCINIT_OK);
    EXPECT_EQ(store.set_f64(1, 1, SETTING_PWM_DUTY_CYCLE, 256.0), QVMCINIT_E_RANGE);
    ASSERT_EQ(store.set_u32(1, 1, SETTING_PWM_DUTY_CYCLE_UNITS, 0), QVMCINIT_OK);
    EXPECT_DOUBLE_EQ(f64(1, SETTING_PWM_DUTY_CYCLE), 100.0);
}

// With units 1 (counts per second), the maximum is 2147483647. In revolutions, counts per
// revolution of 2000 convert 20000 counts/s to 20000 × 60 / 2000 = 600 rpm, and 4000 to 4000 /
// 2000 = 2.
TEST_F(StoreContract, VelocityLimitsAndValuesFollowTheStoredVelocityUnits) {
    // Counts per second (units 1), the default.
    ASSERT_EQ(store.set_f64(1, 1, SETTING_VELOCITY, 20000.0), QVMCINIT_OK);
    ASSERT_EQ(store.set_f64(1, 1, SETTING_ACCELERATION, 4000.0), QVMCINIT_OK);
    EXPECT_EQ(query(1, QUERY_MAXIMUM, SETTING_VELOCITY), 2147483647.0);
    // Revolutions (units 0): rpm and rps/s through the axis's counts per revolution (2000).
    ASSERT_EQ(store.set_u32(1, 1, SETTING_VELOCITY_UNITS, 0), QVMCINIT_OK);
    EXPECT_DOUBLE_EQ(f64(1, SETTING_VELOCITY), 600.0);
    EXPECT_DOUBLE_EQ(f64(1, SETTING_ACCELERATION), 2.0);
    EXPECT_DOUBLE_EQ(query(1, QUERY_MAXIMUM, SETTING_VELOCITY), 2147483647.0 * 60.0 / 2000.0);
    // The default of 10000 counts/s shows as 10000 × 60 / 2000 = 300 rpm.
    EXPECT_DOUBLE_EQ(query(1, QUERY_DEFAULT, SETTING_VELOCITY), 10000.0 * 60.0 / 2000.0);
    EXPECT_EQ(query(1, QUERY_DISPLAY_FORMAT, SETTING_VELOCITY), QVMCINIT_FORMAT_EIGHT_DECIMALS);
    ASSERT_EQ(store.set_f64(1, 1, SETTING_VELOCITY_THRESHOLD, 30.0), QVMCINIT_OK);
    // Stepper axes count steps per revolution (200).
    ASSERT_EQ(store.set_u32(1, 1, SETTING_AXIS_TYPE, 1), QVMCINIT_OK);
    // Changing the axis type changes the conversion: with 200 steps per revolution, 20000 reads as
    // 6000 rpm.
    EXPECT_DOUBLE_EQ(f64(1, SETTING_VELOCITY), 20000.0 * 60.0 / 200.0);
    ASSERT_EQ(store.set_u32(1, 1, SETTING_AXIS_TYPE, 0), QVMCINIT_OK);
    // Back in counts per second.
    ASSERT_EQ(store.set_u32(1, 1, SETTING_VELOCITY_UNITS, 1), QVMCINIT_OK);
    // The 30 rpm written in revolutions comes back in counts as 30 × 2000 / 60 = 1000.
    EXPECT_DOUBLE_EQ(f64(1, SETTING_VELOCITY_THRESHOLD), 1000.0);
    EXPECT_DOUBLE_EQ(f64(1, SETTING_VELOCITY), 20000.0);
    // Length units other than revolutions carry counts unchanged.
    ASSERT_EQ(store.set_u32(1, 1, SETTING_VELOCITY_UNITS, 3), QVMCINIT_OK);
    EXPECT_DOUBLE_EQ(f64(1, SETTING_VELOCITY), 20000.0);
}

TEST_F(StoreContract, PortLineArraysAndLineAttributesAreOneSetting) {
    const std::uint32_t directions[8] = {0, 1, 0, 1, 1, 1, 0, 0};
    ASSERT_EQ(store.set_u32_array(1, 3, SETTING_DIO_DIRECTION, 8, directions), QVMCINIT_OK);
    for (std::uint32_t b = 0; b < 8; ++b) EXPECT_EQ(u32(3, SETTING_DIO_DIRECTION_BIT0 + b), directions[b]) << b;
    ASSERT_EQ(store.set_u32(1, 3, SETTING_DIO_DIRECTION_BIT6, 1), QVMCINIT_OK);
    std::uint32_t items[8] = {}, count = 0;
    ASSERT_EQ(store.get_u32_array(1, 3, SETTING_DIO_DIRECTION, 8, items, &count), QVMCINIT_OK);
    ASSERT_EQ(count, 8u);
    EXPECT_EQ(items[6], 1u);
    EXPECT_EQ(items[1], 1u);
    // Other ports keep their defaults: inputs, active high, no change.
    ASSERT_EQ(store.get_u32_array(1, 2, SETTING_DIO_OUTPUT_STATE, 8, items, &count), QVMCINIT_OK);
    // Output state defaults to 2 on every line of an untouched port.
    for (std::uint32_t b = 0; b < 8; ++b) EXPECT_EQ(items[b], 2u);
    const std::uint32_t bad[9] = {0, 0, 3, 0, 0, 0, 0, 0, 0};
    // The value 3 at index 2 exceeds the output-state maximum of 2. With 9 values, E_CAPACITY is
    // returned instead, so the length is checked before the values.
    EXPECT_EQ(store.set_u32_array(1, 3, SETTING_DIO_OUTPUT_STATE, 8, bad), QVMCINIT_E_RANGE);
    EXPECT_EQ(store.set_u32_array(1, 3, SETTING_DIO_OUTPUT_STATE, 9, bad), QVMCINIT_E_CAPACITY);
}

TEST_F(StoreContract, CallerBuffersAreRespected) {
    // Strings: always terminated, never longer than the caller's size.
    char text[8];
    std::memset(text, '#', sizeof text);
    std::uint32_t size = 4;
    // Size 4 receives "Axi" plus the terminator, and byte 4 keeps its '#'. size becomes 7, the
    // length of "Axis 3" plus its terminator.
    EXPECT_EQ(store.get_string(1, 3, SETTING_AXIS_NAME, text, &size), QVMCINIT_E_CAPACITY);
    EXPECT_STREQ(text, "Axi");
    EXPECT_EQ(text[4], '#');
    EXPECT_EQ(size, 7u);  // what the whole name needs
    size = 7;
    EXPECT_EQ(store.get_string(1, 3, SETTING_AXIS_NAME, text, &size), QVMCINIT_OK);
    EXPECT_STREQ(text, "Axis 3");
    size = 0;
    // With size 0, the call still reports the 7 bytes needed.
    EXPECT_EQ(store.get_string(1, 3, SETTING_AXIS_NAME, text, &size), QVMCINIT_E_CAPACITY);
    EXPECT_EQ(size, 7u);

    // Arrays: the count never exceeds the capacity, and nothing beyond it is written.
    const std::uint32_t routes[6] = {9, 3, 17, 8, 60, 15};
    ASSERT_EQ(store.set_u32_array(1, 0, SETTING_SIGNAL_ROUTES, 6, routes), QVMCINIT_OK);
    std::uint32_t items[8];
    for (auto& i : items) i = 0xAAAAAAAA;
    std::uint32_t count = 99;
    // Six routes do not fit a capacity of 5. The call writes nothing and sets count to 0 rather
    // than filling five slots.
    EXPECT_EQ(store.get_u32_array(1, 0, SETTING_SIGNAL_ROUTES, 5, items, &count), QVMCINIT_E_CAPACITY);
    EXPECT_EQ(count, 0u);
    for (auto i : items) EXPECT_EQ(i, 0xAAAAAAAAu);
    EXPECT_EQ(store.get_u32_array(1, 0, SETTING_SIGNAL_ROUTES, 6, items, &count), QVMCINIT_OK);
    EXPECT_EQ(count, 6u);
    // Route 60 is accepted where 61 was rejected in the status table. items[6] stays untouched
    // beyond the returned count.
    EXPECT_EQ(items[4], 60u);
    EXPECT_EQ(items[6], 0xAAAAAAAAu);
    // With capacity 0 and null items, the current six routes give E_CAPACITY. The default gives OK
    // with count 0, so the default route list is empty.
    EXPECT_EQ(store.query_u32_array(1, 0, SETTING_SIGNAL_ROUTES, QUERY_CURRENT, 0, nullptr, &count),
              QVMCINIT_E_CAPACITY);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(store.query_u32_array(1, 0, SETTING_SIGNAL_ROUTES, QUERY_DEFAULT, 0, nullptr, &count), QVMCINIT_OK);
    EXPECT_EQ(count, 0u);
}

}  // namespace
