// Strings, registry routines, pool accounting and the machine description.
#include <cstdlib>
#include <fstream>

#include "fixture.h"
#include "win32/registry.h"
#include "../../support/machine_file.h"

namespace kt {
namespace {

class Support : public KernelTest {};

TEST_F(Support, UnicodeStringsConvertCompareAndParse) {
    UNICODE_STRING s;
    // s is reused for every case below, so after the loop it still holds "12ab" for the base-7
    // call.
    RtlInitUnicodeString(&s, u"0012");
    ULONG v = 0;
    struct Case {
        const char16_t* text;
        ULONG base;
        ULONG value;
    };
    // The base-0 case takes its base from the "0x" prefix, so "0x1F" gives 31. Leading spaces are
    // skipped, and "-1" wraps to 0xFFFFFFFF in a ULONG. Parsing stops at the first character that
    // is not a digit of the base, so "12ab" in base 10 still succeeds with 12.
    for (const Case c : {Case{u"0000", 10, 0}, Case{u"0063", 10, 63}, Case{u"0x1F", 0, 31}, Case{u"ff", 16, 255},
                         Case{u"  -1", 10, 0xFFFFFFFFu}, Case{u"12ab", 10, 12}}) {
        RtlInitUnicodeString(&s, c.text);
        EXPECT_EQ(RtlUnicodeStringToInteger(&s, c.base, &v), STATUS_SUCCESS);
        EXPECT_EQ(v, c.value);
    }
    // 7 is not a base the routine accepts, so the call is refused whatever the text.
    EXPECT_EQ(RtlUnicodeStringToInteger(&s, 7, &v), STATUS_INVALID_PARAMETER);

    WCHAR buf[8];
    // Length 0 and room for 16 bytes: "640" takes 6, appending "abcd" brings it to 14, and "xy"
    // would need 18, so only the second append is refused.
    UNICODE_STRING out{0, sizeof buf, buf};
    EXPECT_EQ(RtlIntegerToUnicodeString(640, 10, &out), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(out.Buffer, out.Length / 2), u"640");
    EXPECT_EQ(RtlAppendUnicodeToString(&out, u"abcd"), STATUS_SUCCESS);
    EXPECT_EQ(RtlAppendUnicodeToString(&out, u"xy"), STATUS_BUFFER_TOO_SMALL);

    UNICODE_STRING desc;
    RtlInitUnicodeString(&desc, u"pci-h594 \u00e9");
    ANSI_STRING ansi;
    // TRUE makes the routine allocate the ANSI buffer, which the pool counter sees as one block
    // until RtlFreeAnsiString.
    EXPECT_EQ(RtlUnicodeStringToAnsiString(&ansi, &desc, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(plat::kernel::counters().pool_blocks, 1);
    ANSI_STRING row;
    // The é is kept as its UTF-8 bytes. desc is lower case and row upper case, so the strings are
    // equal only when case is ignored.
    RtlInitAnsiString(&row, "PCI-H594 \xc3\xa9");
    EXPECT_TRUE(RtlEqualString(&ansi, &row, TRUE));
    EXPECT_FALSE(RtlEqualString(&ansi, &row, FALSE));
    UNICODE_STRING back;
    // This conversion allocates again; once both strings are freed the block count is back to 0.
    EXPECT_EQ(RtlAnsiStringToUnicodeString(&back, &ansi, TRUE), STATUS_SUCCESS);
    EXPECT_TRUE(RtlEqualUnicodeString(&back, &desc, FALSE));
    RtlFreeAnsiString(&ansi);
    RtlFreeUnicodeString(&back);
    EXPECT_EQ(plat::kernel::counters().pool_blocks, 0);
}

TEST_F(Support, PoolIsCountedAndMisuseIsAFault) {
    // 100 bytes show up as 100 pool bytes; freeing with the same tag brings the block count back
    // to 0.
    void* a = ExAllocatePoolWithTag(NonPagedPool, 100, 0x74736554u);
    EXPECT_EQ(plat::kernel::counters().pool_bytes, 100);
    ExFreePoolWithTag(a, 0x74736554u);
    EXPECT_EQ(plat::kernel::counters().pool_blocks, 0);
    int not_pool[8] = {};
    // A pointer into a stack array is not pool memory: the free is recorded as exactly one fault,
    // which take_faults hands back.
    ExFreePool(&not_pool[4]);
    EXPECT_EQ(take_faults().size(), 1u);
    // After this call the first allocation succeeds, the second returns null and the third
    // succeeds again, so exactly one allocation fails.
    plat::kernel::fail_pool_allocation_after(1);
    void* first = ExAllocatePool(PagedPool, 4);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(ExAllocatePool(PagedPool, 4), nullptr);
    void* third = ExAllocatePool(PagedPool, 4);
    EXPECT_NE(third, nullptr);
    ExFreePool(first);
    ExFreePool(third);
}

TEST_F(Support, RegistryRoutinesReachTheSharedStore) {
    auto& reg = plat::Registry::shared();
    // RTL_REGISTRY_SERVICES with the relative path "KtTest\\PlugInClass" should land at this full
    // key, which the reads through reg check.
    const char* key = "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\KtTest\\PlugInClass";
    ULONG type = 28;
    EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, u"KtTest\\PlugInClass", u"BoardType1", REG_DWORD, &type, 4),
              STATUS_SUCCESS);
    const char16_t link[] = u"\\??\\x";
    // 10 bytes is the five UTF-16 units of the link without its terminating zero; the literal
    // itself is 12 bytes.
    EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, u"KtTest\\PlugInClass", u"SymbolicLink1", REG_SZ,
                                    const_cast<char16_t*>(link), 10),
              STATUS_SUCCESS);
    plat::RegValue v;
    ASSERT_EQ(reg.get(key, "BoardType1", v), ERROR_SUCCESS);
    EXPECT_EQ(v.as_dword(), 28u);
    ASSERT_EQ(reg.get(key, "SymbolicLink1", v), ERROR_SUCCESS);
    EXPECT_EQ(v.data.size(), 10u);  // as written: no terminating zero added
    EXPECT_EQ(RtlDeleteRegistryValue(RTL_REGISTRY_SERVICES, u"KtTest\\PlugInClass", u"BoardType1"), STATUS_SUCCESS);
    // A second delete of the same value, like a delete under a key that does not exist, reports
    // STATUS_OBJECT_NAME_NOT_FOUND.
    EXPECT_EQ(RtlDeleteRegistryValue(RTL_REGISTRY_SERVICES, u"KtTest\\PlugInClass", u"BoardType1"),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(RtlDeleteRegistryValue(RTL_REGISTRY_SERVICES, u"KtTest\\Missing", u"X"), STATUS_OBJECT_NAME_NOT_FOUND);

    UNICODE_STRING path;
    RtlInitUnicodeString(&path, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\KtTest\\PlugInClass");
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE h;
    ASSERT_EQ(ZwOpenKey(&h, KEY_ALL_ACCESS, &oa), STATUS_SUCCESS);
    UCHAR small[16];
    ULONG need = 0;
    // KEY_BASIC_INFORMATION has a 16-byte fixed part before the name. With 8 bytes even that does
    // not fit, so the call gives STATUS_BUFFER_TOO_SMALL. With 16 bytes the fixed part fits but
    // not the 22-byte name, so it gives STATUS_BUFFER_OVERFLOW.
    EXPECT_EQ(ZwQueryKey(h, KeyBasicInformation, small, 8, &need), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(ZwQueryKey(h, KeyBasicInformation, small, sizeof small, &need), STATUS_BUFFER_OVERFLOW);
    UCHAR info[64];
    ASSERT_EQ(ZwQueryKey(h, KeyBasicInformation, info, sizeof info, &need), STATUS_SUCCESS);
    auto* basic = reinterpret_cast<PKEY_BASIC_INFORMATION>(info);
    EXPECT_EQ(std::u16string(basic->Name, basic->NameLength / 2), u"PlugInClass");
    // Deleting through the open handle removes the key together with its values, so SymbolicLink1
    // is gone and a later open fails; the handle still has to be closed.
    EXPECT_EQ(ZwDeleteKey(h), STATUS_SUCCESS);
    ZwClose(h);
    EXPECT_NE(reg.get(key, "SymbolicLink1", v), ERROR_SUCCESS);
    EXPECT_EQ(ZwOpenKey(&h, KEY_READ, &oa), STATUS_OBJECT_NAME_NOT_FOUND);
}

// The first board gives only board, model and params, so the test expects defaults: the
// description is the model upper-cased, the bus is "pci" and there are no resources.
TEST(MachineDescription, ParsesBoardsWithResourcesAndFlattenedParams) {
    const char* json = R"({
      "boards": [
        {"board": 1, "model": "pci-h594", "params": {"type": 28, "axes": 4, "info": {"399.3010": "0x60103"}}},
        {"board": 3, "model": "kt-board", "description": "KT Board", "service": "KtDriver", "driver_key": "0007", "bus": "1394",
         "instance": "PCI\\VEN_1\\3",
         "resources": [{"kind": "memory", "start": "0xC0000000", "length": 256},
                       {"kind": "port", "start": 16384, "length": 16},
                       {"kind": "interrupt", "level": 9, "latched": true, "shared": false}],
         "params": {"mapped": true}}
      ]
    })";
    plat::kernel::MachineDescription m;
    std::string error;
    ASSERT_TRUE(plat::kernel::parse_machine(json, &m, &error)) << error;
    ASSERT_EQ(m.boards.size(), 2u);
    const auto& a = m.boards[0];
    EXPECT_EQ(a.description, "PCI-H594");
    EXPECT_EQ(a.service, "QuoMotion");
    EXPECT_FALSE(a.has_resources);
    EXPECT_EQ(a.params.at("type"), "28");
    // Nested params are flattened with dots, so "info": {"399.3010": ...} becomes "info.399.3010".
    // Numbers and booleans are stored as text, and true becomes "1".
    EXPECT_EQ(a.params.at("info.399.3010"), "0x60103");
    const auto& b = m.boards[1];
    EXPECT_EQ(b.board, 3u);
    EXPECT_EQ(b.driver_key, "0007");
    EXPECT_EQ(b.bus, "1394");
    EXPECT_EQ(a.bus, "pci");
    EXPECT_EQ(b.instance, "PCI\\VEN_1\\3");
    ASSERT_EQ(b.resources.size(), 3u);
    EXPECT_EQ(b.resources[0].start, 0xC0000000u);
    // The port start was given as decimal 16384, which is 0x4000. The interrupt level 9 becomes
    // the vector, and "latched" on the interrupt resource is reported on the board.
    EXPECT_EQ(b.resources[1].start, 0x4000u);
    EXPECT_EQ(b.resources[2].vector, 9u);
    EXPECT_FALSE(b.resources[2].shared);
    EXPECT_TRUE(b.latched);
    EXPECT_EQ(b.params.at("mapped"), "1");
}

TEST(MachineDescription, RefusesMalformedOrInconsistentDocuments) {
    struct Case {
        const char* json;
        const char* error;
    };
    const Case cases[] = {
        {"", "unexpected end"},
        {"[]", "not an object"},
        {R"({"boards": [{"board": 1, "model": "x"}], "extra": 1})", "unknown member \"extra\""},
        {R"({"boards": [{"model": "x"}]})", "needs \"board\""},
        {R"({"boards": [{"board": 0, "model": "x"}]})", "from 1 to 32"},
        {R"({"boards": [{"board": 33, "model": "x"}]})", "board 33 is out of range"},
        {R"({"boards": [{"board": "0x10000", "model": "x"}]})", "from 1 to 32"},
        {R"({"boards": [{"board": 1}]})", "needs \"model\""},
        {R"({"boards": [{"board": 1, "model": "x"}, {"board": 1, "model": "y"}]})", "appears twice"},
        {R"({"boards": [{"board": 1, "model": "x", "resources": [{"kind": "dma"}]}]})", "\"kind\""},
        {R"({"boards": [{"board": 1, "model": "x", "resources": [{"kind": "port", "start": 1}]}]})", "non-zero"},
        {R"({"boards": [{"board": 1, "model": "x", "resources": [{"kind": "port", "start": "0xZZ", "length": 1}]}]})",
         "not a number"},
        {R"({"boards": [{"board": 1, "model": "x", "colour": "red"}]})", "unknown board member"},
        {R"({"boards": [{"board": 1, "model": "x", "bus": "usb"}]})", "\"bus\" must be"},
        {R"({"boards": [{"board": 1, "model": "x",})", "expected a member name"},
        {R"({"boards": [{"board": 1, "model": "x\u00"}]})", "bad \\u escape"},
        {"{\"boards\": [{\"board\": 1, \"model\": \"x\"}]} trailing", "after the document"},
    };
    // Each document must be refused with an error containing its fragment. Passing nullptr for the
    // description shows that validation needs no output to fill.
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(plat::kernel::parse_machine(c.json, nullptr, &error)) << c.json;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.json << " -> " << error;
    }
    // 100 nested '[' must fail on depth, with an error naming "too deep" rather than the missing
    // close brackets.
    std::string deep(100, '[');
    std::string error;
    EXPECT_FALSE(plat::kernel::parse_machine(deep, nullptr, &error));
    EXPECT_NE(error.find("too deep"), std::string::npos);
}

TEST(MachineDescription, DefaultIsOneSimulatedPciH594WithFourAxes) {
    auto m = plat::kernel::default_machine();
    ASSERT_EQ(m.boards.size(), 1u);
    EXPECT_EQ(m.boards[0].board, 1u);
    EXPECT_EQ(m.boards[0].model, "pci-h594");
    EXPECT_EQ(m.boards[0].description, "PCI-H594");
    EXPECT_EQ(m.boards[0].params.at("type"), "28");
    EXPECT_EQ(m.boards[0].params.at("axes"), "4");
}

TEST_F(Support, FirstOpenStartsTheMachineNamedByTheEnvironment) {
    std::string path = MachineFilePath("kt_machine");
    {
        std::ofstream f(path);
        f << R"({"boards": [{"board": 2, "model": "kt-board", "service": "KtDriver",
                 "params": {"mem": "0xC0000000", "port": "0x4000"}}]})";
    }
    setenv("QV_MACHINE", path.c_str(), 1);
    plat::kernel::io::File f = 0;
    // Nothing has started the kernel yet: the open itself is expected to read QV_MACHINE, start
    // that machine and add its device once.
    EXPECT_EQ(plat::kernel::io::open(u"\\\\.\\KtDev2", GENERIC_READ, &f), STATUS_SUCCESS);
    unsetenv("QV_MACHINE");
    EXPECT_TRUE(plat::kernel::running());
    EXPECT_EQ(log.add_device, 1);
    UCHAR desc[64];
    ULONG got = 0;
    EXPECT_EQ(IoGetDeviceProperty(plat::kernel::pnp::physical_device(2), DevicePropertyDeviceDescription, sizeof desc,
                                  desc, &got),
              STATUS_SUCCESS);
    // The description is the model upper-cased, "kt-board" to "KT-BOARD", as UTF-16 with a
    // terminating zero.
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(desc)), u"KT-BOARD");
    EXPECT_EQ(IoGetDeviceProperty(plat::kernel::pnp::physical_device(2), DevicePropertyDeviceDescription, 4, desc, &got),
              STATUS_BUFFER_TOO_SMALL);
    // 18 bytes is the 8 characters plus the terminating zero at two bytes each; the too-small call
    // still reports the size needed.
    EXPECT_EQ(got, 18u);
    plat::kernel::io::close(f);
}

}  // namespace
}  // namespace kt
