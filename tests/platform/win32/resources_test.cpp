/*
 * Checks the platform's resource layer against a sample module that carries only resources: raw
 * file resources, dialog templates, string tables, language choice and icons, plus how POSIX
 * locale names and environment variables become a language id. Each fixture test loads the module
 * in SetUp, reads everything through the handle kept in module_, and frees it in TearDown.
 * TearDown also clears the thread's UI language, so a language one test sets does not reach the
 * next. Resource reads go find, load, lock; the helpers return either the raw bytes or a template
 * pointer into the module's data.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "win32/menus.h"
#include "win32/resources.h"
#include "win32/ui_testing.h"

namespace {

// German with its default sublanguage; the sample carries German variants of some strings and
// dialogs under it.
constexpr LANGID kGerman = MAKELANGID(LANG_GERMAN, SUBLANG_DEFAULT);

// Loads the sample module fresh for each test; the handle stays valid until TearDown frees it.
class ResourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = LoadLibraryA("QvResSample.dll");
        // last_load_error puts the loader's reason into the failure message, so a missing or
        // broken module is told apart from a failing lookup.
        ASSERT_NE(module_, nullptr) << plat::last_load_error();
    }
    void TearDown() override {
        // Zero gives the thread no language of its own, so lookups follow the user's language
        // again in the next test.
        SetThreadUILanguage(0);
        FreeLibrary(module_);
    }
    // Returns the resource's bytes with the length from SizeofResource, not up to a terminator,
    // because carried files may hold NULs and need not end with one. A failed find answers with
    // the "<missing>" marker.
    std::string bytes_of(LPCSTR name, LPCSTR type) {
        HRSRC r = FindResourceA(module_, name, type);
        if (!r) return "<missing>";
        // The locked pointer points into the module's own data and stays readable only while the
        // module is loaded.
        auto* p = static_cast<const char*>(LockResource(LoadResource(module_, r)));
        return std::string(p, SizeofResource(module_, r));
    }
    // Answers null for a missing dialog; otherwise the template lives in the module's data, like
    // the bytes above.
    const plat::DialogTemplate* dialog(int id) {
        HRSRC r = FindResourceA(module_, MAKEINTRESOURCEA(id), RT_DIALOG);
        return r ? static_cast<const plat::DialogTemplate*>(LockResource(LoadResource(module_, r))) : nullptr;
    }
    HMODULE module_ = nullptr;
};

TEST_F(ResourceTest, FilesAreCarriedWholeUnderTheirTypeAndName) {
    // The file comes back byte for byte, trailing newline included, which shows that nothing is
    // added or cut.
    EXPECT_EQ(bytes_of(MAKEINTRESOURCEA(109), RT_HTML), "<html><body><p>Start page</p></body></html>\n");
    EXPECT_NE(bytes_of(MAKEINTRESOURCEA(102), "REGISTRY").find("QvSample.Thing.1 = s 'Sample Thing'"),
              std::string::npos);
    EXPECT_NE(bytes_of(MAKEINTRESOURCEA(102), "registry"), "<missing>");  // type names ignore case
    std::string version = bytes_of(MAKEINTRESOURCEA(1), RT_VERSION);
    // The expected value holds embedded NULs, so its length is given explicitly; built from the
    // literal alone, the string would stop at the first NUL.
    EXPECT_EQ(version, std::string("FileDescription\0Quorvane resource sample\0OLESelfRegister\0\0", 58));
    // Same number, other type; unknown names.
    EXPECT_EQ(FindResourceA(module_, MAKEINTRESOURCEA(109), RT_DIALOG), nullptr);
    // The failed find leaves its reason in the thread's last error.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_EQ(FindResourceA(module_, "NOSUCH", RT_HTML), nullptr);
}

TEST_F(ResourceTest, ADialogTemplateKeepsItsControlsInDeclaredOrder) {
    const plat::DialogTemplate* d = dialog(200);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->caption, "Axis Test");
    EXPECT_EQ(d->cx, 200);
    EXPECT_EQ(d->cy, 120);
    EXPECT_EQ(d->font_size, 8);
    EXPECT_STREQ(d->font_name, "MS Shell Dlg");
    EXPECT_EQ(d->style, static_cast<DWORD>(WS_POPUP | WS_CAPTION | WS_SYSMENU | 0x80));
    // ASSERT rather than EXPECT, because the loop below indexes items by this count.
    ASSERT_EQ(d->item_count, 8u);
    std::vector<int> ids;
    for (std::uint32_t i = 0; i < d->item_count; ++i) ids.push_back(d->items[i].id);
    // Controls come back in the order the template declares them, so ids 1 and 2 come last, after
    // 10 to 15.
    EXPECT_EQ(ids, (std::vector<int>{10, 11, 12, 13, 14, 15, 1, 2}));
    const plat::DialogItemTemplate& radio = d->items[1];
    EXPECT_STREQ(radio.class_name, "button");
    EXPECT_STREQ(radio.text, "&Forward");
    EXPECT_EQ(radio.style, static_cast<DWORD>(WS_CHILD | WS_VISIBLE | WS_GROUP | WS_TABSTOP | 9));
    EXPECT_EQ(radio.x, 14);
    EXPECT_EQ(radio.y, 20);

    const plat::DialogTemplate* page = dialog(117);
    ASSERT_NE(page, nullptr);
    // The first control of dialog 117 names its class by a braced identifier rather than a window
    // class, and carries 12 bytes of creation data that are compared raw.
    const plat::DialogItemTemplate& hosted = page->items[0];
    EXPECT_STREQ(hosted.class_name, "{13EC914A-F055-4AC5-9A51-AA216E366A7F}");
    ASSERT_EQ(hosted.data_size, 12u);
    const std::uint8_t expected[] = {0x00, 0x03, 0, 0, 0x1a, 0x2b, 0, 0, 0x3c, 0x4d, 0, 0};
    EXPECT_EQ(std::memcmp(hosted.data, expected, 12), 0);
    // Image 103 is the same icon resource that the icon test loads below; -1 is the id the control
    // carries.
    EXPECT_EQ(page->items[1].image, 103);
    EXPECT_EQ(page->items[1].id, -1);
}

TEST_F(ResourceTest, LoadStringCutsToTheBufferAndTerminates) {
    struct Case {
        UINT id;
        int size;
        int answer;
        // Each case gives the buffer size passed in, the count LoadStringA must answer, and the
        // text the buffer must then hold.
        const char* text;
    } cases[] = {
        {63, 100, 24, "Motion Interactive Error"},
        {63, 25, 24, "Motion Interactive Error"},  // exactly fits with its terminator
        {63, 7, 6, "Motion"},
        {63, 1, 0, ""},
        {70, 5, 3, "Caf"},  // never half of a character: the accented e takes two bytes
        {70, 6, 5, "Caf\xc3\xa9"},
    };
    for (const Case& c : cases) {
        char buf[128];
        // Fills the whole buffer with '#' first, so any byte written beyond the allowed size shows
        // up.
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(LoadStringA(module_, c.id, buf, c.size), c.answer) << c.id << " into " << c.size;
        EXPECT_STREQ(buf, c.text);
        // buf[c.size] is the first byte outside the size given to LoadStringA. The buffer is 128
        // bytes, so every case's size leaves that byte inside it.
        EXPECT_EQ(buf[c.size], '#') << "wrote past the buffer";
    }
}

// Every call here must fail without touching buf; the final loop checks that all 16 bytes are
// still '#'.
TEST_F(ResourceTest, AMissingStringAnswersZeroAndWritesNothing) {
    char buf[16];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(LoadStringA(module_, 65, buf, sizeof buf), 0);
    EXPECT_EQ(LoadStringA(module_, 0x10000 + 63, buf, sizeof buf), 0);  // no wrap onto string 63
    // The test program's own module carries no string 63, so the module handle decides where the
    // lookup goes.
    EXPECT_EQ(LoadStringA(GetModuleHandleA(nullptr), 63, buf, sizeof buf), 0);  // a program without resources
    // A size of zero or a null buffer answers zero even for a string that exists.
    EXPECT_EQ(LoadStringA(module_, 63, buf, 0), 0);
    EXPECT_EQ(LoadStringA(module_, 63, nullptr, 16), 0);
    for (char c : buf) EXPECT_EQ(c, '#');
}

// Strings and dialogs are looked up in the thread's UI language, then in the default variant of
// its primary language, then in English. With the thread's language cleared, the user's language
// takes its place.
TEST_F(ResourceTest, LookupsTakeTheThreadLanguageThenFallBackToEnglish) {
    char buf[64];
    SetThreadUILanguage(kGerman);
    EXPECT_EQ(LoadStringA(module_, 63, buf, sizeof buf), 19);
    EXPECT_STREQ(buf, "Fehler der Bewegung");
    // String 64 exists only in English, so the German thread gets the English text instead of
    // nothing.
    LoadStringA(module_, 64, buf, sizeof buf);  // no German variant
    EXPECT_STREQ(buf, "Error clearing the return data buffer");
    EXPECT_STREQ(dialog(130)->caption, "Fehlerbeschreibung");
    // Austrian German takes the German variant of its primary language.
    SetThreadUILanguage(MAKELANGID(LANG_GERMAN, 3));
    EXPECT_STREQ(dialog(130)->caption, "Fehlerbeschreibung");

    // The Chinese, Japanese and Korean variants are not carried: English answers.
    for (LANGID l : {MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED),
                     MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_TRADITIONAL), MAKELANGID(LANG_JAPANESE, 1),
                     MAKELANGID(LANG_KOREAN, 1)}) {
        SetThreadUILanguage(l);
        // Fatal check, because the caption lines dereference the template directly.
        ASSERT_NE(dialog(130), nullptr) << std::hex << l;
        EXPECT_STREQ(dialog(130)->caption, "Error Description") << std::hex << l;
        LoadStringA(module_, 63, buf, sizeof buf);
        EXPECT_STREQ(buf, "Motion Interactive Error");
    }
    // A thread without a language of its own takes the user's.
    SetThreadUILanguage(0);
    // set_user_language changes what GetUserDefaultLCID reports, and with no thread language set
    // the lookups follow it.
    plat::set_user_language(kGerman);
    EXPECT_EQ(GetUserDefaultLCID(), kGerman);
    EXPECT_STREQ(dialog(130)->caption, "Fehlerbeschreibung");
    plat::set_user_language(0);
    // Setting zero brings back US English as the user's default.
    EXPECT_EQ(GetUserDefaultLCID(), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    EXPECT_STREQ(dialog(130)->caption, "Error Description");
    // An explicit language wins over the thread's.
    HRSRC r = FindResourceExA(module_, RT_DIALOG, MAKEINTRESOURCEA(130), kGerman);
    EXPECT_STREQ(static_cast<const plat::DialogTemplate*>(LockResource(LoadResource(module_, r)))->caption,
                 "Fehlerbeschreibung");
}

TEST_F(ResourceTest, AResourceHandleOfAnotherModuleIsRefused) {
    // The handle found in the sample module must not be honoured by any other module handle.
    HRSRC r = FindResourceA(module_, MAKEINTRESOURCEA(109), RT_HTML);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(LoadResource(GetModuleHandleA(nullptr), r), nullptr);
    EXPECT_EQ(SizeofResource(GetModuleHandleA(nullptr), r), 0u);
    // &r is an address on the stack, not a handle that FindResource returned, and LoadResource
    // answers null for it.
    EXPECT_EQ(LoadResource(module_, reinterpret_cast<HRSRC>(&r)), nullptr);
}

// The sample's icon 103 has a 16 and a 32 pixel picture, each a green frame round white.
TEST_F(ResourceTest, IconsTakeTheirPictureOfTheAskedSizeAndOutliveTheirModule) {
    // With LR_SHARED, asking again for the same icon at the same size returns the same handle.
    auto small = static_cast<HICON>(LoadImageA(module_, MAKEINTRESOURCEA(103), IMAGE_ICON, 16, 16, LR_SHARED));
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(LoadImageA(module_, MAKEINTRESOURCEA(103), IMAGE_ICON, 16, 16, LR_SHARED), small);
    // LoadIconA picks the system's icon size, given by SM_CXICON.
    HICON big = LoadIconA(module_, MAKEINTRESOURCEA(103));
    // Without LR_SHARED the 24 pixel icon is a handle of its own; live_icons counts only such
    // handles.
    auto scaled = static_cast<HICON>(LoadImageA(module_, MAKEINTRESOURCEA(103), IMAGE_ICON, 24, 24, 0));
    ASSERT_NE(scaled, nullptr);
    EXPECT_EQ(plat::user::live_icons(), 1u);  // the only icon that is not shared

    // Outlives the module: the test's own load and the fixture's.
    FreeLibrary(module_);
    module_ = LoadLibraryA("QvResSample.dll");

    auto s = plat::user::icon_image(small);
    auto b = plat::user::icon_image(big);
    auto m = plat::user::icon_image(scaled);
    ASSERT_TRUE(s && b && m);
    EXPECT_EQ(s->width, 16);
    EXPECT_EQ(b->width, GetSystemMetrics(SM_CXICON));
    EXPECT_EQ(m->width, 24);
    EXPECT_EQ(s->pixels[0], 0xFF00A000u);           // the 16 pixel picture's frame
    EXPECT_EQ(b->pixels[0], 0xFF008000u);           // the 32 pixel picture's frame
    EXPECT_EQ(m->pixels[0], 0xFF008000u);           // 24 is made from the 32 pixel picture
    // Row 8, column 8 of the 16 pixel wide picture, inside the frame.
    EXPECT_EQ(s->pixels[8 * 16 + 8], 0xFFFFFFFFu);  // the white centre

    EXPECT_TRUE(DestroyIcon(scaled));
    // The handle is gone after the first DestroyIcon, so a second call fails.
    EXPECT_FALSE(DestroyIcon(scaled));
    EXPECT_TRUE(DestroyIcon(small));  // shared icons stay
    EXPECT_NE(plat::user::icon_image(small), nullptr);
    EXPECT_EQ(plat::user::live_icons(), 0u);
}

TEST_F(ResourceTest, SystemIconsAndMissingIcons) {
    // Loads a system icon by number, with no module, at the small icon size.
    HANDLE q = LoadImageA(nullptr, MAKEINTRESOURCEA(32514), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                          GetSystemMetrics(SM_CYSMICON), LR_SHARED);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(plat::user::icon_image(static_cast<HICON>(q))->width, GetSystemMetrics(SM_CXSMICON));
    // Without a module, LoadIconA returns one shared handle for the same system icon.
    EXPECT_EQ(LoadIconA(nullptr, IDI_QUESTION), LoadIconA(nullptr, IDI_QUESTION));
    // The sample carries no icon 104, and 1 names no system icon; both answer null.
    EXPECT_EQ(LoadIconA(module_, MAKEINTRESOURCEA(104)), nullptr);
    EXPECT_EQ(LoadIconA(nullptr, MAKEINTRESOURCEA(1)), nullptr);
}

}  // namespace

TEST(UserLocale, TakesTheLanguageOfAPosixLocaleName) {
    const struct {
        const char* name;
        LCID expected;
    } cases[] = {
        {"fr_FR.UTF-8", MAKELANGID(LANG_FRENCH, SUBLANG_DEFAULT)},
        {"de_DE", MAKELANGID(LANG_GERMAN, SUBLANG_DEFAULT)},
        {"ja", MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT)},
        {"en_GB.UTF-8", MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)},
        {"C", MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)},
        {"POSIX", MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)},
        {"free", MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)},  // not "fr"
        {"", MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)},
        {nullptr, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)},
    };
    // The test expects a language code to count only when the name ends or a separator follows it,
    // so "free" does not become French. Names without a known language, and empty or null names,
    // give US English.
    for (const auto& c : cases)
        EXPECT_EQ(plat::lcid_from_locale_name(c.name), c.expected) << (c.name ? c.name : "null");
}

TEST(UserLocale, ReadsLcAllBeforeLcMessagesBeforeLang) {
    const char* saved[3];
    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::string keep[3];
    for (int i = 0; i < 3; ++i) {
        // getenv's pointer may be invalidated by the setenv calls below, so each value is copied
        // into keep before anything changes.
        saved[i] = std::getenv(names[i]);
        if (saved[i]) keep[i] = saved[i];
    }
    // An empty LC_ALL counts as unset, so LC_MESSAGES decides and the result is Japanese.
    setenv("LC_ALL", "", 1);
    setenv("LC_MESSAGES", "ja_JP.UTF-8", 1);
    setenv("LANG", "de_DE.UTF-8", 1);
    EXPECT_EQ(plat::locale_from_environment(), MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT));
    setenv("LC_ALL", "fr_FR.UTF-8", 1);
    EXPECT_EQ(plat::locale_from_environment(), MAKELANGID(LANG_FRENCH, SUBLANG_DEFAULT));
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    EXPECT_EQ(plat::locale_from_environment(), MAKELANGID(LANG_GERMAN, SUBLANG_DEFAULT));
    // Puts each variable back as it was, or unsets it if it had no value, so later tests see the
    // original environment.
    for (int i = 0; i < 3; ++i) {
        if (saved[i])
            setenv(names[i], keep[i].c_str(), 1);
        else
            unsetenv(names[i]);
    }
}
