/*
 * Checks the helpers behind the HTML view's res: addresses. They take an address apart into
 * module, type and name, and resolve a reference against the page's address. They reduce a module
 * name to its lookup key and look modules up in a registry by that key. They also refuse PNG data
 * that is not a whole picture. Each test walks a table of cases and puts the input in the failure
 * message.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "explorer/html/html_resources.h"
#include "explorer/html/htmlview.h"

namespace {

using plat::html::ResourceAddress;

// The module keeps only its last path component, whichever separator is used, and the scheme
// matches in any case. A leading # is dropped from type and name, and the type stays empty unless
// a segment sits between module and name. An address with no name, no module or another scheme is
// refused.
TEST(HtmlResources, TakesResAddressesApart) {
    struct Case {
        const char* url;
        bool ok;
        const char* module;
        const char* type;
        const char* name;
    };
    const Case cases[] = {
        {"res://QvKexRes.dll/113", true, "QvKexRes.dll", "", "113"},
        {"RES://qvkexres.dll/#107", true, "qvkexres.dll", "", "107"},
        {"res://QVMCCalibration.kxx/2/104", true, "QVMCCalibration.kxx", "2", "104"},
        {"res://x.dll/#2/#101", true, "x.dll", "2", "101"},
        {"res://C:\\Program Files\\Q\\QvKexRes.dll/166", true, "QvKexRes.dll", "", "166"},
        {"res:///tmp/elsewhere/Evil.dll/113", true, "Evil.dll", "", "113"},
        {"res://x.dll/START_PAGE", true, "x.dll", "", "START_PAGE"},
        {"res://x.dll/", false, "", "", ""},
        {"res://x.dll", false, "", "", ""},
        {"res:///113", false, "", "", ""},
        {"res://", false, "", "", ""},
        {"http://example.com/a/1", false, "", "", ""},
        {"file:///etc/passwd", false, "", "", ""},
        {"", false, "", "", ""},
    };
    for (const Case& c : cases) {
        ResourceAddress a;
        ASSERT_EQ(plat::html::parse_res_address(c.url, a), c.ok) << c.url;
        if (!c.ok) continue;
        EXPECT_EQ(a.module, c.module) << c.url;
        EXPECT_EQ(a.type, c.type) << c.url;
        EXPECT_EQ(a.name, c.name) << c.url;
    }
}

TEST(HtmlResources, ResolvesReferencesAgainstThePageOnly) {
    struct Case {
        const char* url;
        const char* base;
        const char* want;
    };
    const Case cases[] = {
        {"res://QvKexRes.dll/107", "res://page.dll/105", "res://QvKexRes.dll/107"},
        {"166", "res://page.dll/105", "res://page.dll/166"},
        {" /2/104 ", "res://page.dll/105", "res://page.dll/2/104"},
        {"166", "", ""},
        {"http://example.com/x.css", "res://page.dll/105", ""},
        {"javascript:alert(1)", "res://page.dll/105", ""},
        {"", "res://page.dll/105", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(plat::html::resolve_address(c.url, c.base), c.want) << c.url;
}

TEST(HtmlResources, KnowsModulesByTheirPlainLowerCaseName) {
    struct Case {
        const char* name;
        const char* key;
    };
    const Case cases[] = {
        {"QvKexRes.dll", "qvkexres"},      {"qvkexres", "qvkexres"},    {"QVMCCalibration.kxx", "qvmccalibration"},
        {"/opt/q/lib/QvKexRes.DLL", "qvkexres"}, {"C:\\q\\QvKexRes.dll", "qvkexres"}, {"a.b.dll", "a.b"},
        {".dll", ".dll"},
    };
    // Key rule: last path component, last extension cut, lower case; a.b.dll keeps a.b, and .dll,
    // with nothing before its dot, stays whole.
    for (const Case& c : cases) EXPECT_EQ(plat::html::module_key(c.name), c.key) << c.name;

    auto fake = reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(0x1000));
    plat::html::add_resource_module("QvHtmlKeyTest.dll", fake);
    EXPECT_EQ(plat::html::registered_module("qvhtmlkeytest"), fake);
    // Lookup reduces its argument with the same key, so a path, another extension or upper case
    // still finds the handle.
    EXPECT_EQ(plat::html::registered_module("res/QVHTMLKEYTEST.kxx"), fake);
    // A null handle under any name with the same key clears the entry.
    plat::html::add_resource_module("QvHtmlKeyTest", nullptr);
    EXPECT_EQ(plat::html::registered_module("QvHtmlKeyTest.dll"), nullptr);
}

TEST(HtmlResources, RefusesBytesThatAreNotAWholePngPicture) {
    plat::html::Picture p;
    const std::uint8_t signature_only[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const std::uint8_t gif[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0};
    EXPECT_FALSE(plat::html::decode_png(nullptr, 0, p));
    EXPECT_FALSE(plat::html::decode_png(signature_only, sizeof signature_only, p));
    EXPECT_FALSE(plat::html::decode_png(gif, sizeof gif, p));
    // A whole picture whose image data is cut short.
    const std::uint8_t cut[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                0,    0,   0,   2,   0,    0,    0,    2, 8, 6, 0, 0, 0, 0x72, 0xB6, 0x0D, 0x24};
    EXPECT_FALSE(plat::html::decode_png(cut, sizeof cut, p));
    // The failed decode leaves no width in the picture.
    EXPECT_EQ(p.width, 0);
}

}  // namespace
