#include <gtest/gtest.h>

#include "win32/text.h"

namespace {

TEST(Text, WellFormedTextRoundTrips) {
    const std::string cases[] = {
        "", "board", std::string("a\0b", 3), "\xC3\xA9tage", "\xE2\x82\xAC 5", "\xF0\x9F\x94\xA7 tool",
    };
    for (const std::string& s : cases) EXPECT_EQ(plat::utf16_to_utf8(plat::utf8_to_utf16(s)), s) << s;
    EXPECT_EQ(plat::utf8_to_utf16("\xF0\x9F\x94\xA7"), std::u16string(u"\xD83D\xDD27"));
}

TEST(Text, IllFormedSequencesBecomeReplacementCharacters) {
    struct Case {
        std::string in;
        std::u16string out;
    };
    const Case cases[] = {
        {"\x80", u"\xFFFD"},                       // lone continuation byte
        {"a\xC3", u"a\xFFFD"},                     // cut short at the end
        {"\xE2\x82x", u"\xFFFD\xFFFDx"},            // cut short before a new character
        {"\xC0\xAF", u"\xFFFD\xFFFD"},              // overlong
        {"\xED\xA0\x80", u"\xFFFD\xFFFD\xFFFD"},    // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD"},  // beyond U+10FFFF
        {"\xFF", u"\xFFFD"},
    };
    for (const Case& c : cases) EXPECT_EQ(plat::utf8_to_utf16(c.in), c.out);
    EXPECT_EQ(plat::utf16_to_utf8(u"\xD800x"), "\xEF\xBF\xBDx");  // lone high surrogate
    EXPECT_EQ(plat::utf16_to_utf8(u"\xDC00"), "\xEF\xBF\xBD");
}

}  // namespace
