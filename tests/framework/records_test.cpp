// The framework's node records and host resources, inside the test program's own copy of
// the framework.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "com/errorinfo.h"
#include "com/testing.h"
#include "kxhostres.h"
#include "kxrecord.h"
#include "win32/resources.h"

namespace kxfwtest {
namespace {

// {00000001-0000-0000-0000-000000000000} and friends: one field differs each.
constexpr GUID kGuidLowData1 = {0x00000001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
// Each constant sets a high bit in one field, so a signed comparison of that field would put it
// first instead of last.
constexpr GUID kGuidHighData1 = {0x80000000, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
constexpr GUID kGuidHighData2 = {0x00000001, 0x8000, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
constexpr GUID kGuidHighByte = {0x00000001, 0, 0, {0x80, 0, 0, 0, 0, 0, 0, 0}};

// Each case is also checked with its arguments swapped, so the sign must flip and equal GUIDs must
// give 0 both ways.
TEST(ItemRecords, GuidsCompareFieldByFieldAsUnsigned) {
    const struct {
        GUID a, b;
        int expected;
    } cases[] = {
        {GUID_NULL, GUID_NULL, 0},
        {kGuidLowData1, kGuidHighData1, -1},  // 0x80000000 is large, not negative
        {kGuidHighData2, kGuidHighData1, -1},  // the first field decides before the second
        {kGuidLowData1, kGuidHighData2, -1},
        {kGuidHighByte, kGuidLowData1, 1},     // 0x80 is large, not negative
        {kGuidHighData2, kGuidHighByte, 1},    // the 16-bit field decides before the bytes
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KxCompareGuids(c.a, c.b), c.expected);
        EXPECT_EQ(KxCompareGuids(c.b, c.a), -c.expected);
    }
}

// Fields are compared in this order: type, object, name (null before any string, and a prefix
// before the longer name), then the signed number. For example, -1 sorts before 0.
TEST(ItemRecords, OrderByTypeThenObjectThenNameThenNumber) {
    BSTR alpha = SysAllocString(u"alpha");
    BSTR beta = SysAllocString(u"beta");
    BSTR alphabet = SysAllocString(u"alphabet");
    // Fills only the four fields being compared; the alternates are left empty.
    auto record = [](GUID type, GUID object, BSTR name, int32_t number) {
        KxItemRecord r{};
        r.size = sizeof r;
        r.typeId = type;
        r.objectId = object;
        r.name = name;
        r.number = number;
        return r;
    };
    const struct {
        KxItemRecord a, b;
        int expected;
    } cases[] = {
        {record(kGuidLowData1, kGuidHighData1, beta, 9), record(kGuidHighData1, GUID_NULL, alpha, 0), -1},
        {record(GUID_NULL, kGuidLowData1, beta, 9), record(GUID_NULL, kGuidHighData1, alpha, 0), -1},
        {record(GUID_NULL, GUID_NULL, nullptr, 9), record(GUID_NULL, GUID_NULL, alpha, 0), -1},  // null name first
        {record(GUID_NULL, GUID_NULL, nullptr, 1), record(GUID_NULL, GUID_NULL, nullptr, 1), 0},
        {record(GUID_NULL, GUID_NULL, alpha, 9), record(GUID_NULL, GUID_NULL, alphabet, 0), -1},  // shorter first
        {record(GUID_NULL, GUID_NULL, alpha, -1), record(GUID_NULL, GUID_NULL, alpha, 0), -1},  // signed numbers
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KxCompareItemRecords(c.a, c.b), c.expected);
        EXPECT_EQ(KxCompareItemRecords(c.b, c.a), -c.expected);
    }
    SysFreeString(alpha);
    SysFreeString(beta);
    SysFreeString(alphabet);
}

// The input's size of 0 is not copied: the copy gets sizeof(KxItemRecord). Freeing the source name
// before the checks shows the copy owns its own name.
TEST(ItemRecords, CopyOwnsItsNameAndAlternatesAndDestroyFreesThem) {
    const auto before = plat::com::counters().task_blocks;
    GUID alternates[2] = {kGuidLowData1, kGuidHighByte};
    BSTR name = SysAllocString(u"far-machine");
    KxItemRecord in{0, name, kGuidHighData1, -3, kGuidHighData2, alternates, 2};
    KxItemRecord copy{};
    ASSERT_EQ(KxCopyItemRecord(&copy, &in), S_OK);
    SysFreeString(name);
    EXPECT_EQ(copy.size, sizeof(KxItemRecord));
    EXPECT_EQ(std::u16string(copy.name), u"far-machine");
    // The alternates are a separate array, not the caller's.
    ASSERT_NE(copy.alternates, alternates);
    EXPECT_EQ(copy.alternateCount, 2u);
    EXPECT_EQ(copy.alternates[1], kGuidHighByte);
    EXPECT_EQ(copy.number, -3);
    KxDestroyItemRecord(&copy);
    EXPECT_EQ(copy.name, nullptr);
    EXPECT_EQ(copy.alternates, nullptr);
    EXPECT_EQ(copy.size, 0u);
    // No task-memory blocks remain after the copy is destroyed.
    EXPECT_EQ(plat::com::counters().task_blocks, before);
}

TEST(ItemRecords, AFailedCopyAnswersOutOfMemoryAndLeavesTheTargetAlone) {
    GUID alternates[1] = {kGuidLowData1};
    BSTR name = SysAllocString(u"far-machine");
    KxItemRecord in{sizeof(KxItemRecord), name, kGuidHighData1, 1, kGuidHighData2, alternates, 1};
    // With skip 0 the name allocation fails. With skip 1 the name succeeds and the alternates
    // fail, and the name already made must be given back, which the block count checks.
    for (unsigned skip : {0u, 1u}) {  // the name, then the alternates
        const auto before = plat::com::counters().task_blocks;
        KxItemRecord out{};
        out.number = 77;
        plat::com::fail_allocation(skip);
        EXPECT_EQ(KxCopyItemRecord(&out, &in), E_OUTOFMEMORY) << skip;
        // The target keeps the preset number 77 and gets no name.
        EXPECT_EQ(out.number, 77);
        EXPECT_EQ(out.name, nullptr);
        EXPECT_EQ(plat::com::counters().task_blocks, before);
    }
    EXPECT_EQ(KxCopyItemRecord(nullptr, &in), E_POINTER);
    SysFreeString(name);
}

// Only the primary language decides: German with sublanguage 2 still gets the German library.
// English and any language without its own library, such as Korean, get the base library.
TEST(HostResources, ChoosesTheResourceLibraryByPrimaryLanguage) {
    const struct {
        LCID locale;
        const char* library;
    } cases[] = {
        {MAKELANGID(LANG_GERMAN, SUBLANG_DEFAULT), "QvKexResDeu.dll"},
        {MAKELANGID(LANG_GERMAN, 2), "QvKexResDeu.dll"},
        {MAKELANGID(LANG_FRENCH, SUBLANG_DEFAULT), "QvKexResFra.dll"},
        {MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT), "QvKexResJpn.dll"},
        {MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), "QvKexRes.dll"},
        {MAKELANGID(LANG_KOREAN, SUBLANG_DEFAULT), "QvKexRes.dll"},
    };
    for (const auto& c : cases) EXPECT_STREQ(KxResourceLibraryName(c.locale), c.library) << std::hex << c.locale;
}

class HostResourcesInLocale : public ::testing::Test {
protected:
    // Restores the default language, so later tests do not inherit the locale set here.
    void TearDown() override { plat::set_user_language(0); }
    // Expects success even when a string is missing, and shows a null result as "<null>".
    static std::u16string Text(int32_t id) {
        BSTR text = nullptr;
        EXPECT_TRUE(LoadHostString(nullptr, id, &text));
        std::u16string r = text ? std::u16string(text, SysStringLen(text)) : u"<null>";
        SysFreeString(text);
        return r;
    }
};

// A negative id is looked up in the language library first and then in the core. A missing string
// comes back empty, and the call still reports success.
TEST_F(HostResourcesInLocale, NegativeStringsComeFromTheLanguageLibraryThenTheCore) {
    plat::set_user_language(MAKELANGID(LANG_FRENCH, SUBLANG_DEFAULT));
    EXPECT_EQ(Text(-101), u"Cartes de mouvement");
    EXPECT_EQ(Text(-113), u"Configuration explorer");  // not in the French library: the core's
    EXPECT_EQ(Text(-9999), u"");                        // nowhere: empty, still true
    EXPECT_EQ(Text(-70000), u"");                       // beyond any resource number
    plat::set_user_language(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    EXPECT_NE(Text(-101), u"Cartes de mouvement");
    // A null output makes the call fail.
    EXPECT_FALSE(LoadHostString(nullptr, -101, nullptr));
}

TEST_F(HostResourcesInLocale, NegativeIconsComeFromTheCoreWhenTheLanguageLibraryHasNone) {
    plat::set_user_language(MAKELANGID(LANG_FRENCH, SUBLANG_DEFAULT));
    HICON icon = nullptr;
    EXPECT_EQ(LoadHostIcon(nullptr, -104, &icon), S_OK);
    EXPECT_NE(icon, nullptr);
    // Preset non-null, so the failure is shown to clear it.
    icon = reinterpret_cast<HICON>(1);
    EXPECT_EQ(LoadHostIcon(nullptr, -4242, &icon), E_FAIL);
    EXPECT_EQ(icon, nullptr);
    EXPECT_EQ(LoadHostIcon(nullptr, -104, nullptr), E_POINTER);
}

// The function returns the string it was given, replacing the stale text. The first character is
// '/', so the result is a full path.
TEST(HostResources, ModuleDirectoryEndsAtTheLastSeparator) {
    std::string dir = "stale";
    EXPECT_EQ(&GetModuleDirectory(dir), &dir);
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    EXPECT_EQ(dir.find('/'), 0u);  // a full path
}

}  // namespace
}  // namespace kxfwtest
