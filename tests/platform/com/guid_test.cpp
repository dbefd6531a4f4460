// Identifiers in text: the braced form both ways, ProgIDs, and what malformed text gets.
#include <cstring>
#include <string>

#include "fixture.h"

namespace {

QV_DEFINE_GUID(kSampleGuid, 0x13EC914A, 0xF055, 0x4AC5, 0x9A, 0x51, 0xAA, 0x21, 0x6E, 0x36, 0x6A, 0x7F);

using GuidTextTest = ComTest;

// StringFromGUID2 answers the number of characters written, counting the terminating null, so a
// full write answers exactly CHARS_IN_GUID.
TEST_F(GuidTextTest, WritesTheBracedUpperCaseFormAndReadsEitherCaseBack) {
    OLECHAR text[CHARS_IN_GUID];
    ASSERT_EQ(StringFromGUID2(kSampleGuid, text, CHARS_IN_GUID), CHARS_IN_GUID);
    EXPECT_EQ(std::u16string(text), u"{13EC914A-F055-4AC5-9A51-AA216E366A7F}");

    // Upper- and lower-case text must parse to the same identifier, so hex digits are read
    // regardless of case.
    for (const char16_t* form : {u"{13EC914A-F055-4AC5-9A51-AA216E366A7F}", u"{13ec914a-f055-4ac5-9a51-aa216e366a7f}"}) {
        IID iid{};
        CLSID clsid{};
        EXPECT_EQ(IIDFromString(form, &iid), S_OK);
        EXPECT_EQ(CLSIDFromString(form, &clsid), S_OK);
        EXPECT_EQ(iid, kSampleGuid);
        EXPECT_EQ(clsid, kSampleGuid);
    }

    // StringFromCLSID allocates its text in task memory, which the caller owns and must free with
    // CoTaskMemFree or the fixture's task counters stay above zero.
    LPOLESTR owned = nullptr;
    ASSERT_EQ(StringFromCLSID(kSampleGuid, &owned), S_OK);
    EXPECT_EQ(std::u16string(owned), std::u16string(text));
    CoTaskMemFree(owned);
}

TEST_F(GuidTextTest, ShortBufferGetsNothing) {
    OLECHAR text[CHARS_IN_GUID];
    std::fill(std::begin(text), std::end(text), u'x');
    // One character short of CHARS_IN_GUID leaves no room for the null, so nothing is written at
    // all and the 'x' filling survives.
    EXPECT_EQ(StringFromGUID2(kSampleGuid, text, CHARS_IN_GUID - 1), 0);
    EXPECT_EQ(text[0], u'x');
    EXPECT_EQ(StringFromGUID2(kSampleGuid, nullptr, CHARS_IN_GUID), 0);
}

TEST_F(GuidTextTest, MalformedTextIsRefusedAndTheOutputKeptAsItWas) {
    const char16_t* malformed[] = {
        u"",
        u"13EC914A-F055-4AC5-9A51-AA216E366A7F",     // no braces
        u"{13EC914A-F055-4AC5-9A51-AA216E366A7F",    // no closing brace
        u"{13EC914A-F055-4AC5-9A51-AA216E366A7F}x",  // trailing text
        u"{13EC914A-F055-4AC5-9A51-AA216E366A7G}",   // not a hex digit
        u"{13EC914AF-055-4AC5-9A51-AA216E366A7F}",   // dash out of place
        u"{13EC914A-F055-4AC5-9A51AA216E366A7F0}",   // missing dash
        u"{+3EC914A-F055-4AC5-9A51-AA216E366A7F}",   // sign
    };
    for (const char16_t* text : malformed) {
        // Both outputs start at kSampleGuid, so a refused parse is seen to leave them as they were
        // rather than zero them.
        IID iid = kSampleGuid;
        CLSID clsid = kSampleGuid;
        EXPECT_EQ(IIDFromString(text, &iid), E_INVALIDARG);
        EXPECT_EQ(iid, kSampleGuid);
        // Text without a brace is taken for a ProgID, which is not registered either.
        EXPECT_EQ(CLSIDFromString(text, &clsid), CO_E_CLASSSTRING);
        EXPECT_EQ(clsid, kSampleGuid);
    }
    CLSID clsid = kSampleGuid;
    EXPECT_EQ(CLSIDFromProgID(u"QvComTest.NoSuchClass", &clsid), CO_E_CLASSSTRING);
    // A braced identifier behind a "CLSID\" prefix is not taken apart; it is looked up as a
    // ProgID, and nothing is registered under that name.
    EXPECT_EQ(CLSIDFromProgID(u"CLSID\\{13EC914A-F055-4AC5-9A51-AA216E366A7F}", &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(clsid, kSampleGuid);

    // Every parse refuses a null out pointer with E_INVALIDARG before looking at the text.
    EXPECT_EQ(IIDFromString(u"{13EC914A-F055-4AC5-9A51-AA216E366A7F}", nullptr), E_INVALIDARG);
    EXPECT_EQ(CLSIDFromString(u"{13EC914A-F055-4AC5-9A51-AA216E366A7F}", nullptr), E_INVALIDARG);
    EXPECT_EQ(CLSIDFromProgID(u"QvComTest.Widget", nullptr), E_INVALIDARG);
    EXPECT_EQ(StringFromCLSID(kSampleGuid, nullptr), E_INVALIDARG);
}

TEST_F(GuidTextTest, StringInTaskMemoryFailsCleanlyWhenMemoryRunsOut) {
    sweep_allocation_failures([] {
        // owned starts out pointing at itself, a value that is not null, so the out-of-memory
        // branch proves that StringFromIID clears it.
        LPOLESTR owned = reinterpret_cast<LPOLESTR>(&owned);
        HRESULT hr = StringFromIID(kSampleGuid, &owned);
        if (hr == E_OUTOFMEMORY) {
            EXPECT_EQ(owned, nullptr);
        } else {
            EXPECT_EQ(hr, S_OK);
            // On success the text lives in task memory and is freed here, so the sweep sees the
            // counters return to where they were.
            CoTaskMemFree(owned);
        }
    });
}

}  // namespace
