// Every string of both explorer plug-ins read through the loaders their pages, views and
// boxes use, against the string resource itself: none is cut, however long.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/qvtext.h"
#include "interactive_page.h"
#include "kxhostres.h"
#include "kxprovider.h"
#include "mfc/afx.h"
#include "win32/modules.h"
#include "win32/resources.h"
#include "win32/text.h"

namespace {

// The text of string `id` as `module` holds it; nullopt-like false when it has none.
bool ResourceText(HMODULE module, UINT id, std::string& text) {
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), RT_STRING);
    if (!found) return false;
    const void* data = LockResource(LoadResource(module, found));
    if (!data) return false;
    text.assign(static_cast<const char*>(data), SizeofResource(module, found));
    return true;
}

std::string HostString(UINT id) {
    BSTR loaded = nullptr;
    EXPECT_TRUE(LoadHostString(nullptr, static_cast<int32_t>(id), &loaded));
    const std::string text = loaded ? plat::utf16_to_utf8(std::u16string_view(loaded, SysStringLen(loaded))) : "";
    SysFreeString(loaded);
    return text;
}

TEST(PluginStrings, EveryStringOfBothPlugInsLoadsWholeThroughThePagesLoaders) {
    const HINSTANCE pagesBefore = AfxGetResourceHandle();
    const HINSTANCE viewsBefore = KxGetModuleState().resource;
    for (const char* name : {"QVMCInteractive.kxx", "QVMCCalibration.kxx"}) {
        HMODULE module = LoadLibraryA(name);
        ASSERT_NE(module, nullptr) << name << ": " << plat::last_load_error();
        // The pages load through the current resource handle, the views and commands through
        // the framework's, the boxes from the module itself.
        AfxSetResourceHandle(module);
        KxGetModuleState().resource = module;
        std::size_t strings = 0;
        for (UINT id = 1; id <= 0xFFFF; ++id) {
            std::string text;
            if (!ResourceText(module, id, text)) continue;
            ++strings;
            EXPECT_EQ(LoadPageString(id), text) << name << " string " << id;
            EXPECT_EQ(QvLoadString(module, id), text) << name << " string " << id;
            EXPECT_EQ(HostString(id), text) << name << " string " << id;
        }
        EXPECT_GT(strings, 0u) << name;
        FreeLibrary(module);
    }
    AfxSetResourceHandle(pagesBefore);
    KxGetModuleState().resource = viewsBefore;
}

// A text longer than any buffer tried first, a character of several bytes across the place a
// buffer ends, and a window's text: each read whole.
TEST(PluginStrings, TextsAreReadWholeAcrossEveryBufferSize) {
    const std::string long_text = std::string(1000, 'x') + "\xE2\x82\xAC" + std::string(300, 'y') + " end";
    for (std::size_t shift = 0; shift < 8; ++shift) {
        const std::string text = std::string(250 + shift, 'a') + "\xE2\x82\xAC" + long_text;
        const std::string read = QvWholeText([&](char* buffer, int size) {
            // LoadStringA's contract: cut to fit, never in the middle of a character.
            std::size_t n = std::min(text.size(), static_cast<std::size_t>(size) - 1);
            while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
            text.copy(buffer, n);
            buffer[n] = '\0';
            return static_cast<int>(n);
        });
        EXPECT_EQ(read, text) << shift;
    }
    EXPECT_EQ(QvWholeText([](char*, int) { return 0; }), "");
    EXPECT_EQ(QvWindowText(nullptr), "");
    HWND window = CreateWindowExA(0, "Static", long_text.c_str(), WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                  nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(QvWindowText(window), long_text);
    DestroyWindow(window);
}

}  // namespace
