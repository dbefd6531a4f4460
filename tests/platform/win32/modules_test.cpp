/*
 * Exercises the module calls (LoadLibraryA, GetProcAddress, FreeLibrary, GetModuleHandleA/ExA,
 * GetModuleFileNameA) and the plat helpers against sample shared objects on a POSIX host, where a
 * name such as QvSample.dll resolves to a file like libQvSample.so. Every test starts with the
 * fixture's single load of QvSample in module_, which TearDown releases. A test that frees that
 * load itself sets module_ to null first, so the handle is not freed twice. Lookups are checked by
 * plain, underscore and @N-decorated names and by ordinal. Load counting is checked too: each
 * counted load needs a FreeLibrary, and the last one unloads, after which the handle is refused
 * with ERROR_INVALID_HANDLE.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "win32/modules.h"

// Linked into the test program, so its address must map to the program's handle; the last test
// also runs it on the sample module's path and expects 0.
extern "C" int sample_client_run(const char* path);

namespace {

namespace fs = std::filesystem;

// A 10-byte argument, to check that a size that is not a multiple of four is rounded up.
struct Odd {
    char bytes[10];
};
// The expected sums fit each argument counting its size rounded up to four bytes, with pointers
// and references counting 4: here 3 × 4 = 12.
static_assert(plat::stdcall_arg_bytes<int32_t(int32_t, int32_t, int32_t)>() == 12);
// double 8 + int16_t rounded to 4 + char rounded to 4 = 16.
static_assert(plat::stdcall_arg_bytes<void(double, int16_t, char)>() == 16);
// 8 for int64_t + 4 for float + 4 for the pointer + 4 for the reference = 20, even on a 64-bit
// host.
static_assert(plat::stdcall_arg_bytes<void(int64_t, float, const char*, uint8_t&)>() == 20);
// An empty argument list counts 0, which the sample_version@0 name below relies on.
static_assert(plat::stdcall_arg_bytes<int32_t(void)>() == 0);
// Odd's 10 bytes round to 12, plus 4 for the pointer = 16; noexcept does not change the count.
static_assert(plat::stdcall_arg_bytes<void(Odd, double*) noexcept>() == 16);

class Modules : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = LoadLibraryA("QvSample.dll");
        // On failure, last_load_error carries the loader's message, so the cause is visible.
        ASSERT_NE(module_, nullptr) << plat::last_load_error();
    }
    void TearDown() override {
        if (module_) FreeLibrary(module_);
    }
    HMODULE module_ = nullptr;
};

// A decorated name resolves only when its @N equals the argument bytes: sample_add(int32_t,
// int32_t) is @8 and sample_scale(double, int32_t) is 8 + 4 = @12.
TEST_F(Modules, PlainUnderscoreAndDecoratedNamesResolveToTheSameEntry) {
    struct Case {
        const char* name;
        const char* entry;  // null: must not resolve
    };
    const Case cases[] = {
        {"sample_add", "sample_add"},
        {"_sample_add", "sample_add"},
        {"_sample_add@8", "sample_add"},
        {"_sample_scale@12", "sample_scale"},
        {"_sample_describe@8", "sample_describe"},
        {"_sample_version@0", "sample_version"},
        {"_sample_add@12", nullptr},   // wrong argument size
        {"_sample_add@4", nullptr},
        {"_sample_add@", nullptr},
        {"_sample_add@8x", nullptr},
        {"sample_add@8", nullptr},     // decorated without the underscore
        {"__sample_add", nullptr},
        {"Sample_Add", nullptr},       // names are case-sensitive
        {"sample_missing", nullptr},
        {"_sample_missing@4", nullptr},
        {"malloc", nullptr},           // a dependency's symbol is not this module's
        {"", nullptr},
    };
    // The directory's module name is the bare name, without the lib prefix or an extension.
    const plat::ExportDirectory* dir = plat::export_directory(module_);
    ASSERT_NE(dir, nullptr);
    EXPECT_STREQ(dir->module, "QvSample");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the error first means the ERROR_PROC_NOT_FOUND check sees this lookup's code
        // and not one left by an earlier call.
        SetLastError(0);
        FARPROC p = GetProcAddress(module_, c.name);
        if (!c.entry) {
            EXPECT_EQ(p, nullptr);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
            continue;
        }
        ASSERT_NE(p, nullptr);
        // The plain name and the directory's entry are the function itself.
        EXPECT_EQ(reinterpret_cast<void*>(p), reinterpret_cast<void*>(GetProcAddress(module_, c.entry)));
    }
}

// Resolving alone is not enough: each name must reach code that takes its arguments correctly, 40
// + 2 = 42.
TEST_F(Modules, EveryNameCallsTheFunctionWithItsArguments) {
    using Add = int32_t (*)(int32_t, int32_t);
    using Scale = double (*)(double, int32_t);
    for (const char* name : {"sample_add", "_sample_add", "_sample_add@8"})
        EXPECT_EQ(reinterpret_cast<Add>(GetProcAddress(module_, name))(40, 2), 42) << name;
    // The underscore symbol is a separate tail jump: floating-point arguments pass through.
    auto scale = reinterpret_cast<Scale>(GetProcAddress(module_, "_sample_scale"));
    ASSERT_NE(scale, nullptr);
    // 2.5 × −4 is exactly −10.0, so an exact comparison holds.
    EXPECT_EQ(scale(2.5, -4), -10.0);
}

TEST_F(Modules, OrdinalsResolveThroughTheDirectory) {
    // MAKEINTRESOURCEA makes a pointer-sized value below 0x10000, which GetProcAddress reads as an
    // ordinal rather than as a name.
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module_, MAKEINTRESOURCEA(1))),
              reinterpret_cast<void*>(GetProcAddress(module_, "sample_add")));
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module_, MAKEINTRESOURCEA(4))),
              reinterpret_cast<void*>(GetProcAddress(module_, "sample_version")));
    // Ordinal 0, ordinal 5 and the largest WORD all fail in the same way as an unknown name.
    for (WORD ordinal : {0, 5, 0xFFFF}) {
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(module_, MAKEINTRESOURCEA(ordinal)), nullptr) << ordinal;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    }
}

// Names without an extension, in other case, with another extension or as a full Windows path all
// give the fixture's module. Each one is one more load, freed at once, so only the fixture's load
// is left.
TEST_F(Modules, WindowsNamesMapToTheSameModuleAndLoadsAreCounted) {
    for (const char* name : {"QvSample", "qvsample.DLL", "QvSample.kxx", "C:\\Program Files\\Quorvane\\QvSample.dll"}) {
        HMODULE again = LoadLibraryA(name);
        EXPECT_EQ(again, module_) << name;
        EXPECT_TRUE(FreeLibrary(again));
    }
    // GetModuleHandleA only looks a module up and adds no load, so it is not freed.
    EXPECT_EQ(GetModuleHandleA("QvSample.dll"), module_);
    EXPECT_EQ(plat::module_of(reinterpret_cast<void*>(GetProcAddress(module_, "sample_add"))), module_);

    // The last FreeLibrary unloads: the handle becomes unknown.
    ASSERT_TRUE(FreeLibrary(module_));
    HMODULE gone = module_;
    // Nulled before the checks so that TearDown does not free the unloaded handle.
    module_ = nullptr;
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(gone, "sample_add"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(FreeLibrary(gone));
}

TEST_F(Modules, EverySpellingOfTheModulesPathIsTheSameModuleAndCountsOneLoad) {
    char own[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(module_, own, sizeof own), 0u);
    const fs::path file = own;
    const fs::path dir = file.parent_path();
    // The process id in the name keeps concurrent runs from sharing this directory.
    fs::path links = fs::temp_directory_path() / ("qv-spellings-" + std::to_string(getpid()));
    fs::create_directories(links);
    fs::create_symlink(file, links / "libQvSampleLink.so");
    fs::create_directory_symlink(dir, links / "dir");

    std::string backslashed = file.string();
    for (char& c : backslashed)
        if (c == '/') c = '\\';
    const std::string spellings[] = {
        file.string(),
        (dir / "." / file.filename()).string(),
        (dir / ".." / dir.filename() / file.filename()).string(),
        dir.string() + "//" + file.filename().string(),
        backslashed,
        (links / "dir" / file.filename()).string(),  // through a linked directory
        (links / "libQvSampleLink.so").string(),     // a linked file
    };
    // Each spelling, loaded on top of the fixture's load, is one more load to free.
    std::vector<HMODULE> loads;
    // A handle is kept only when the load succeeded, so the frees below match the loads exactly.
    for (const std::string& spelling : spellings) {
        HMODULE h = LoadLibraryA(spelling.c_str());
        EXPECT_EQ(h, module_) << spelling << ": " << plat::last_load_error();
        if (h) loads.push_back(h);
    }
    // QV_MODULE_PATH is unset right after the one load so that it cannot steer later loads;
    // QvSampleLink.dll finds libQvSampleLink.so, a link to the module's own file.
    setenv("QV_MODULE_PATH", links.c_str(), 1);
    HMODULE linked = LoadLibraryA("QvSampleLink.dll");  // found by another file name
    unsetenv("QV_MODULE_PATH");
    EXPECT_EQ(linked, module_);
    if (linked) loads.push_back(linked);
    // Removing the links does not affect the module that was loaded through them.
    fs::remove_all(links);

    ASSERT_TRUE(FreeLibrary(module_));
    // The fixture's load is released first, so before each of these frees at least that handle's
    // load still holds the module.
    for (HMODULE h : loads) {
        EXPECT_NE(GetProcAddress(module_, "sample_add"), nullptr) << "a load is still held";
        ASSERT_TRUE(FreeLibrary(h));
    }
    HMODULE gone = module_;
    module_ = nullptr;
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(gone, "sample_add"), nullptr) << "the last free unloads";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    // Loaded again from nothing, it is a module like before.
    module_ = LoadLibraryA(file.c_str());
    ASSERT_NE(module_, nullptr) << plat::last_load_error();
    EXPECT_EQ(reinterpret_cast<int32_t (*)(int32_t, int32_t)>(GetProcAddress(module_, "sample_add"))(40, 2), 42);
}

// A global of the test program, whose address module_of must map to the program's handle.
int program_marker = 0;

TEST_F(Modules, TheProgramsHandleHoldsItsCodeNamesItsFileAndOutlivesAnyFree) {
    HMODULE program = GetModuleHandleA(nullptr);
    ASSERT_NE(program, nullptr);
    EXPECT_NE(program, module_);
    EXPECT_EQ(plat::module_of(&program_marker), program);
    EXPECT_EQ(plat::module_of(reinterpret_cast<const void*>(&sample_client_run)), program);
    char own[MAX_PATH], named[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(program, own, sizeof own), 0u);
    ASSERT_GT(GetModuleFileNameA(nullptr, named, sizeof named), 0u);
    EXPECT_STREQ(own, named);

    HMODULE taken = nullptr;
    // With flags 0 the call counts a load, which the frees below more than match.
    ASSERT_TRUE(GetModuleHandleExA(0, nullptr, &taken));
    EXPECT_EQ(taken, program);
    // Freeing the program handle more often than it was taken still succeeds each time and never
    // unloads the program.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(FreeLibrary(program));  // more frees than loads
    EXPECT_EQ(GetModuleHandleA(nullptr), program);
    EXPECT_GT(GetModuleFileNameA(program, own, sizeof own), 0u) << "the program is never unloaded";
    EXPECT_STREQ(own, named);
}

TEST_F(Modules, AHandleTakenByAddressCountsAsALoadAndAPinnedModuleStaysLoaded) {
    void* add = reinterpret_cast<void*>(GetProcAddress(module_, "sample_add"));
    ASSERT_NE(add, nullptr);
    HMODULE found = nullptr;
    // Taking the handle from an address counts a load. After the fixture's load is freed, that
    // load is the one keeping the module, and TearDown releases it through module_.
    ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, static_cast<LPCSTR>(add), &found));
    EXPECT_EQ(found, module_);
    ASSERT_TRUE(FreeLibrary(module_));
    EXPECT_NE(GetProcAddress(module_, "sample_add"), nullptr) << "the handle taken holds it";
    // With UNCHANGED_REFCOUNT no load is added, so nothing more is left to free.
    ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, "QvSample.dll", &found));
    EXPECT_EQ(found, module_);
    // Pinning without counting a load is refused, and the output handle is set to null.
    EXPECT_EQ(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 "QvSample.dll", &found),
              FALSE);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(GetModuleHandleExA(0, "NoSuchModule.dll", &found), FALSE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

    // Pinned: the last FreeLibrary leaves it in place.
    HMODULE user = LoadLibraryA("QvSampleUser.dll");
    // A single LoadLibraryA load: once the module is pinned by address, its FreeLibrary must leave
    // the module in place, and twice(4) still returns 8.
    ASSERT_NE(user, nullptr) << plat::last_load_error();
    void* twice = reinterpret_cast<void*>(GetProcAddress(user, "user_twice"));
    ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                                   static_cast<LPCSTR>(twice), &found));
    EXPECT_EQ(found, user);
    EXPECT_TRUE(FreeLibrary(user));
    EXPECT_EQ(GetModuleHandleA("QvSampleUser.dll"), user);
    EXPECT_EQ(reinterpret_cast<int32_t (*)(int32_t)>(twice)(4), 8);
}

TEST_F(Modules, UnknownModulesAndHandlesAreRefused) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA("NoSuchModule.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
    EXPECT_EQ(LoadLibraryA(""), nullptr);
    // An address that no load returned.
    HMODULE bogus = reinterpret_cast<HMODULE>(std::uintptr_t{0x1000});
    char path[MAX_PATH];
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameA(bogus, path, sizeof path), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GetProcAddress(bogus, "sample_add"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GetModuleHandleA("NoSuchModule.dll"), nullptr);

    // A file that is not a module.
    fs::path dir = fs::temp_directory_path() / ("qv-junk-" + std::to_string(getpid()));
    fs::create_directories(dir);
    { std::ofstream(dir / "libJunk.so") << "not a module"; }
    setenv("QV_MODULE_PATH", dir.c_str(), 1);
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA("Junk.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
    EXPECT_FALSE(plat::last_load_error().empty());
    unsetenv("QV_MODULE_PATH");
    fs::remove_all(dir);
}

TEST_F(Modules, AModuleDoesNotExportWhatItsDependenciesExport) {
    HMODULE user = LoadLibraryA("QvSampleUser.dll");
    ASSERT_NE(user, nullptr) << plat::last_load_error();
    // QvSampleUser has no export directory, so only its own plain names resolve.
    EXPECT_EQ(plat::export_directory(user), nullptr);
    using Twice = int32_t (*)(int32_t);
    auto twice = reinterpret_cast<Twice>(GetProcAddress(user, "user_twice"));
    ASSERT_NE(twice, nullptr);
    EXPECT_EQ(twice(21), 42);
    // Names exported by its dependency, in any form, and the directory symbol itself are not found
    // through the user module.
    for (const char* name : {"sample_add", "_sample_add", "_sample_add@8", "qv_export_directory"})
        EXPECT_EQ(GetProcAddress(user, name), nullptr) << name;
    EXPECT_NE(GetProcAddress(module_, "_sample_add@8"), nullptr);
    FreeLibrary(user);
}

TEST_F(Modules, AModuleThatAsksForItsHandleWhileUnloadingLoadsAgainWhole) {
    // Each round's FreeLibrary must unload completely, so the next LoadLibraryA maps the module
    // afresh and its value is 7 again.
    for (int round = 0; round < 3; ++round) {
        HMODULE m = LoadLibraryA("QvSampleUnload");
        ASSERT_NE(m, nullptr) << plat::last_load_error();
        auto value = reinterpret_cast<int (*)()>(GetProcAddress(m, "unload_sample_value"));
        ASSERT_NE(value, nullptr) << round;
        EXPECT_EQ(value(), 7);
        EXPECT_TRUE(FreeLibrary(m));
    }
}

TEST_F(Modules, ModuleFileNameFitsTheCallersBuffer) {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(module_, path, sizeof path);
    ASSERT_GT(n, 0u);
    // The returned count excludes the terminating zero.
    EXPECT_EQ(std::string(path).size(), n);
    EXPECT_EQ(fs::path(path).filename(), "libQvSample.so");
    EXPECT_TRUE(fs::exists(path));

    char small[8];
    std::memset(small, 'x', sizeof small);
    SetLastError(0);
    // With 8 bytes the call returns the buffer size, sets ERROR_INSUFFICIENT_BUFFER and writes 7
    // characters plus a zero. Without that zero, std::string(small) would run past the buffer.
    EXPECT_EQ(GetModuleFileNameA(module_, small, sizeof small), sizeof small);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::string(small), std::string(path, 7));
    // A zero-sized buffer gives 0.
    EXPECT_EQ(GetModuleFileNameA(module_, small, 0), 0u);

    ASSERT_GT(GetModuleFileNameA(nullptr, path, sizeof path), 0u);
    EXPECT_EQ(fs::path(path).filename(), "win32_tests");
    EXPECT_NE(GetModuleHandleA(nullptr), nullptr);
}

TEST_F(Modules, ModulePathIsSearchedAndAModuleWithoutDirectoryBindsPlainNames) {
    char path[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(module_, path, sizeof path), 0u);
    fs::path dir = fs::temp_directory_path() / ("qv-modules-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::copy_file(path, dir / "libQvSampleCopy.so", fs::copy_options::overwrite_existing);
    // Colon-separated; the missing directory is skipped and the name matches libQvSampleCopy.so
    // regardless of case.
    setenv("QV_MODULE_PATH", ("/nonexistent:" + dir.string()).c_str(), 1);
    HMODULE copy = LoadLibraryA("QVSAMPLECOPY.dll");
    unsetenv("QV_MODULE_PATH");
    ASSERT_NE(copy, nullptr);
    // A copy in another file is a separate module, not the fixture's one.
    EXPECT_NE(copy, module_);
    EXPECT_NE(GetProcAddress(copy, "_sample_scale@12"), nullptr);
    EXPECT_TRUE(FreeLibrary(copy));
    fs::remove_all(dir);

    // The platform library itself carries no directory: plain names only.
    HMODULE platform = plat::module_of(reinterpret_cast<void*>(&GetTickCount));
    ASSERT_NE(platform, nullptr);
    EXPECT_EQ(plat::export_directory(platform), nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(platform, "GetTickCount")),
              reinterpret_cast<void*>(&GetTickCount));
    // The platform library has no directory, so decorated names are refused.
    EXPECT_EQ(GetProcAddress(platform, "_GetTickCount@0"), nullptr);
    EXPECT_EQ(GetModuleHandleA("qvwin32"), platform);
}

// A module already loaded is found by its file name, in any case, even where the dynamic
// loader knows it by another name (a copy keeps its original's own name). Loaded again by
// its path it is the module loaded, one more load, even once the file there has been
// replaced (a module rebuilt while loaded); the last free unloads it.
TEST_F(Modules, AModuleAlreadyLoadedIsFoundByItsFileNameAndLoadedAgainByItsPath) {
    char path[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(module_, path, sizeof path), 0u);
    const fs::path home = fs::temp_directory_path() / ("qv-loaded-" + std::to_string(getpid()));
    const fs::path dir = home / "modules";
    fs::create_directories(dir);
    // The module is loaded through this directory link, so the loader knows it by a path that
    // differs from copy_file.
    fs::create_directory_symlink(dir, home / "linked");
    const fs::path copy_file = dir / "libQvSampleOwn.so";
    fs::copy_file(path, copy_file, fs::copy_options::overwrite_existing);
    setenv("QV_MODULE_PATH", (home / "linked").c_str(), 1);  // the loader knows it by that spelling
    HMODULE copy = LoadLibraryA("QvSampleOwn.dll");
    unsetenv("QV_MODULE_PATH");
    ASSERT_NE(copy, nullptr) << plat::last_load_error();
    ASSERT_NE(copy, module_);
    // Each name is looked up without a load, so none of these calls needs a free.
    for (const char* name : {"QvSampleOwn.dll", "QVSAMPLEOWN.DLL", "qvsampleown", "libQvSampleOwn.so"})
        EXPECT_EQ(GetModuleHandleA(name), copy) << name;
    EXPECT_EQ(GetModuleHandleA("QvSampleOther.dll"), nullptr);

    // Replacing the file gives a new file at the same path, while the loaded module stays the one
    // that was mapped before.
    fs::remove(copy_file);
    fs::copy_file(path, copy_file);
    HMODULE again = LoadLibraryA(copy_file.c_str());
    EXPECT_EQ(again, copy) << "the module loaded from that file, not the file there now";
    // An unexpected distinct handle is freed here, so the two frees below count only copy's loads.
    if (again && again != copy) FreeLibrary(again);
    ASSERT_TRUE(FreeLibrary(copy));
    EXPECT_NE(GetProcAddress(copy, "sample_add"), nullptr) << "the second load holds it";
    ASSERT_TRUE(FreeLibrary(copy));
    EXPECT_EQ(GetModuleHandleA("QvSampleOwn.dll"), nullptr) << "the last free unloaded it";
    fs::remove_all(home);
}

TEST_F(Modules, CProgramUsesTheGeneratedHeaderAndRealSymbols) {
    char path[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(module_, path, sizeof path), 0u);
    // sample_client_run receives the module's real path and returns 0 when everything it checks
    // holds.
    EXPECT_EQ(sample_client_run(path), 0);
}

}  // namespace
