#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "win32/handles.h"
#include "win32/registry.h"

namespace {

namespace fs = std::filesystem;
using plat::Registry;
using plat::RegValue;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

Bytes read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Another process sets a value in the file meanwhile, as another program does.
void OtherProcessSets(const fs::path& file, const std::string& key, const char* name, std::uint32_t value) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Registry b;
        _exit(b.attach(file) == ERROR_SUCCESS && b.set(key, name, RegValue::dword(value)) == ERROR_SUCCESS ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        Registry::shared().reset();
        dir_ = fs::temp_directory_path() / ("qv-registry-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        Registry::shared().reset();
        fs::remove_all(dir_);
    }
    HKEY create(HKEY root, const char* path) {
        HKEY k = nullptr;
        EXPECT_EQ(RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &k,
                                  nullptr),
                  ERROR_SUCCESS);
        return k;
    }
    fs::path dir_;
};

// Every value type as a narrow caller writes and reads it.
struct TypedCase {
    const char* name;
    DWORD type;
    Bytes data;
};
const TypedCase kTyped[] = {
    {"Count", REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
    {"Title", REG_SZ, bytes_of(std::string("Axis \xC3\xA9tage") + '\0')},
    {"Empty", REG_SZ, {0}},
    {"Path", REG_EXPAND_SZ, bytes_of(std::string("%HOME%\\x") + '\0')},
    {"Blob", REG_BINARY, {0x00, 0xFF, 0x00, 0x80, 0x7F}},
    {"NoBytes", REG_BINARY, {}},
    {"Names", REG_MULTI_SZ, bytes_of(std::string("one\0two\0\xE2\x82\xAC\0\0", 14))},
};

void expect_values(HKEY k) {
    for (const TypedCase& c : kTyped) {
        SCOPED_TRACE(c.name);
        DWORD type = 0, size = 0;
        ASSERT_EQ(RegQueryValueExA(k, c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
        EXPECT_EQ(type, c.type);
        ASSERT_EQ(size, c.data.size());
        Bytes got(size + 4, 0xCC);
        ASSERT_EQ(RegQueryValueExA(k, c.name, nullptr, &type, got.data(), &size), ERROR_SUCCESS);
        EXPECT_EQ(Bytes(got.begin(), got.begin() + size), c.data);
        EXPECT_EQ(got[size], 0xCC);
    }
}

TEST_F(RegistryTest, EveryValueTypeRoundTripsInMemoryAndThroughTheFile) {
    fs::path file = dir_ / "registry.qvreg";
    ASSERT_EQ(Registry::shared().attach(file), ERROR_SUCCESS);
    HKEY k = create(HKEY_CURRENT_USER, "Software\\Quorvane\\Test");
    for (const TypedCase& c : kTyped)
        ASSERT_EQ(RegSetValueExA(k, c.name, 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size())),
                  ERROR_SUCCESS);
    expect_values(k);
    EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);

    // A second process's view: load the saved file afresh.
    Registry::shared().reset();
    ASSERT_EQ(Registry::shared().attach(file), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software\\QUORVANE\\test", 0, KEY_READ, &k), ERROR_SUCCESS);
    expect_values(k);
    RegCloseKey(k);

    // The typed C++ view of the same values.
    RegValue v;
    ASSERT_EQ(Registry::shared().get("HKCU\\Software\\Quorvane\\Test", "Count", v), ERROR_SUCCESS);
    EXPECT_EQ(v.as_dword(), 0x12345678u);
    ASSERT_EQ(Registry::shared().get("HKCU\\Software\\Quorvane\\Test", "Title", v), ERROR_SUCCESS);
    EXPECT_EQ(v.as_string(), "Axis \xC3\xA9tage");
    EXPECT_EQ(v.data.size(), 22u);  // kept as UTF-16 with its zero
    ASSERT_EQ(Registry::shared().get("HKCU\\Software\\Quorvane\\Test", "Names", v), ERROR_SUCCESS);
    EXPECT_EQ(v.as_multi_string(), (std::vector<std::string>{"one", "two", "\xE2\x82\xAC"}));
    EXPECT_EQ(v.as_dword(), std::nullopt);
}

TEST_F(RegistryTest, TypedValuesSetInCppReadBackThroughTheNarrowCalls) {
    Registry& r = Registry::shared();
    ASSERT_EQ(r.set("\\Registry\\Machine\\System\\Board", "BoardType1", RegValue::dword(28)), ERROR_SUCCESS);
    ASSERT_EQ(r.set("HKEY_LOCAL_MACHINE\\System\\Board", "Link", RegValue::string("\\\\.\\Qv0")), ERROR_SUCCESS);
    ASSERT_EQ(r.set("HKLM\\System\\Board", "List", RegValue::multi_string({"a", "bc"})), ERROR_SUCCESS);
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "System\\Board", &k), ERROR_SUCCESS);
    DWORD type = 0, value = 0, size = sizeof value;
    ASSERT_EQ(RegQueryValueExA(k, "boardtype1", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(value, 28u);
    char text[16];
    size = sizeof text;
    ASSERT_EQ(RegQueryValueExA(k, "Link", nullptr, &type, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 8u);
    EXPECT_STREQ(text, "\\\\.\\Qv0");
    size = sizeof text;
    ASSERT_EQ(RegQueryValueExA(k, "List", nullptr, &type, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
    EXPECT_EQ(std::string(text, size), std::string("a\0bc\0\0", 6));
    RegCloseKey(k);
}

TEST_F(RegistryTest, ABufferTooSmallGivesMoreDataWithTheSizeAndIsNotWritten) {
    HKEY k = create(HKEY_CURRENT_USER, "Software\\Quorvane");
    const char text[] = "Interactive";
    ASSERT_EQ(RegSetValueExA(k, "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text), ERROR_SUCCESS);
    for (DWORD small : {0u, 1u, 11u}) {
        char buf[16];
        std::memset(buf, 'x', sizeof buf);
        DWORD size = small;
        EXPECT_EQ(RegQueryValueExA(k, "Name", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size), ERROR_MORE_DATA);
        EXPECT_EQ(size, sizeof text);
        EXPECT_EQ(buf[0], 'x');
    }
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(k, "Name", nullptr, nullptr, reinterpret_cast<BYTE*>(&size), nullptr),
              ERROR_INVALID_PARAMETER);

    char name[4];
    DWORD name_size = sizeof name;
    DWORD data_size = 0;
    EXPECT_EQ(RegEnumValueA(k, 0, name, &name_size, nullptr, nullptr, nullptr, &data_size), ERROR_MORE_DATA);
    EXPECT_EQ(name_size, 5u);  // "Name" and its zero
    char big[8];
    name_size = sizeof big;
    BYTE data[4];
    data_size = sizeof data;
    EXPECT_EQ(RegEnumValueA(k, 0, big, &name_size, nullptr, nullptr, data, &data_size), ERROR_MORE_DATA);
    EXPECT_EQ(data_size, sizeof text);
    RegCloseKey(k);
}

TEST_F(RegistryTest, KeysCreateOpenEnumerateAndDelete) {
    HKEY k = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quorvane\\Boards", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &k, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    RegCloseKey(k);
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\quorvane\\boards", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &k, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    for (const char* sub : {"Board2", "board1", "Board10"}) RegCloseKey(create(k, sub));
    for (const char* value : {"Zeta", "Alpha", "Mid"}) {
        DWORD one = 1;
        RegSetValueExA(k, value, 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), sizeof one);
    }

    // Subkeys in name order, ignoring case; values in the order first set.
    std::vector<std::string> subkeys, values;
    char name[64];
    for (DWORD i = 0;; ++i) {
        DWORD n = sizeof name;
        LONG s = RegEnumKeyExA(k, i, name, &n, nullptr, nullptr, nullptr, nullptr);
        if (s == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(s, ERROR_SUCCESS);
        EXPECT_EQ(n, std::strlen(name));
        subkeys.push_back(name);
    }
    for (DWORD i = 0;; ++i) {
        DWORD n = sizeof name;
        LONG s = RegEnumValueA(k, i, name, &n, nullptr, nullptr, nullptr, nullptr);
        if (s == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(s, ERROR_SUCCESS);
        values.push_back(name);
    }
    EXPECT_EQ(subkeys, (std::vector<std::string>{"board1", "Board10", "Board2"}));
    EXPECT_EQ(values, (std::vector<std::string>{"Zeta", "Alpha", "Mid"}));
    char tiny[3];
    DWORD n = sizeof tiny;
    EXPECT_EQ(RegEnumKeyExA(k, 0, tiny, &n, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    EXPECT_EQ(n, 7u);
    DWORD count = 0, max_sub = 0, value_count = 0;
    ASSERT_EQ(RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, &count, &max_sub, nullptr, &value_count, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(max_sub, 7u);
    EXPECT_EQ(value_count, 3u);

    // Deleting: a key with subkeys is refused; an open handle to a deleted key fails cleanly.
    HKEY board1 = nullptr;
    ASSERT_EQ(RegOpenKeyA(k, "Board1", &board1), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Quorvane"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyA(k, "Board1"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(k, "Board1"), ERROR_FILE_NOT_FOUND);
    DWORD v = 1;
    EXPECT_EQ(RegSetValueExA(board1, "X", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_KEY_DELETED);
    EXPECT_EQ(RegCloseKey(board1), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(k, "alpha"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(k, "Alpha"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegQueryValueExA(k, "Alpha", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Missing", &board1), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(board1, nullptr);
    RegCloseKey(k);

    // HKEY_CLASSES_ROOT is HKEY_LOCAL_MACHINE\Software\Classes.
    HKEY cls = create(HKEY_CLASSES_ROOT, "QV.ADCSettings\\CLSID");
    RegCloseKey(cls);
    EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Classes\\QV.ADCSettings\\CLSID", &cls), ERROR_SUCCESS);
    RegCloseKey(cls);
}

TEST_F(RegistryTest, UnknownHandlesAndBadArgumentsAreRefused) {
    HKEY k = create(HKEY_CURRENT_USER, "Software");
    ASSERT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    HANDLE other = plat::handles().insert(std::make_shared<plat::HandleObject>());
    const HKEY bad[] = {k, nullptr, reinterpret_cast<HKEY>(other), reinterpret_cast<HKEY>(std::uintptr_t{0x80000009})};
    for (HKEY h : bad) {
        HKEY out = nullptr;
        DWORD size = 0;
        char name[8];
        EXPECT_EQ(RegCloseKey(h), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegOpenKeyA(h, "x", &out), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegQueryValueExA(h, "x", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegSetValueExA(h, "x", 0, REG_BINARY, nullptr, 0), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegEnumKeyA(h, 0, name, sizeof name), ERROR_INVALID_HANDLE);
    }
    CloseHandle(other);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueExA(HKEY_CURRENT_USER, "x", 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);
    EXPECT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "\\Software", &k), ERROR_BAD_PATHNAME);
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, ""), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, std::string(256, 'k').c_str(), &k), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, ACrashDuringASaveLeavesThePreviousFileWhole) {
    fs::path file = dir_ / "registry.qvreg";
    Registry& r = Registry::shared();
    ASSERT_EQ(r.attach(file), ERROR_SUCCESS);
    ASSERT_EQ(r.set("HKCU\\Software\\Quorvane", "Generation", RegValue::dword(1)), ERROR_SUCCESS);
    Bytes before = read_file(file);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The process dies with half of the new file written.
        r.set_save_hook([] { _exit(0); });
        r.set("HKCU\\Software\\Quorvane", "Generation", RegValue::dword(2));
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(file), before);
    bool partial_left = false;
    for (const auto& e : fs::directory_iterator(dir_))
        partial_left |= e.path().filename().string().rfind("registry.qvreg.tmp-", 0) == 0;
    EXPECT_TRUE(partial_left);

    Registry fresh;
    ASSERT_EQ(fresh.attach(file), ERROR_SUCCESS);
    RegValue v;
    ASSERT_EQ(fresh.get("HKCU\\Software\\Quorvane", "Generation", v), ERROR_SUCCESS);
    EXPECT_EQ(v.as_dword(), 1u);
    // Saving goes on normally afterwards.
    ASSERT_EQ(fresh.set("HKCU\\Software\\Quorvane", "Generation", RegValue::dword(3)), ERROR_SUCCESS);
    Registry again;
    ASSERT_EQ(again.attach(file), ERROR_SUCCESS);
    ASSERT_EQ(again.get("HKCU\\Software\\Quorvane", "Generation", v), ERROR_SUCCESS);
    EXPECT_EQ(v.as_dword(), 3u);
}

// A store whose file cannot take its changes (here its temporary file's name is taken,
// as a full or read-only directory refuses it) keeps them in memory and answers as if
// saved, saying why once; another process that replaces the file meanwhile loses none of
// them, and they are saved once the file can take them.
TEST_F(RegistryTest, ChangesTheFileCannotTakeStayInMemoryThroughOtherProcessesSavesAndAreSavedOnceItCan) {
    fs::path file = dir_ / "registry.qvreg";
    const char* boards = "HKLM\\System\\CurrentControlSet\\Services\\QuoMotion\\PlugInClass";
    Registry a;
    ASSERT_EQ(a.attach(file), ERROR_SUCCESS);
    ASSERT_EQ(a.set(boards, "BoardType1", RegValue::dword(28)), ERROR_SUCCESS);
    ASSERT_EQ(a.set(boards, "Gone", RegValue::dword(1)), ERROR_SUCCESS);
    const fs::path blocker = file.string() + ".tmp-" + std::to_string(getpid());
    fs::create_directory(blocker);

    testing::internal::CaptureStderr();
    Registry::Key added;
    EXPECT_EQ(a.set(boards, "BoardType2", RegValue::dword(30)), ERROR_SUCCESS);
    EXPECT_EQ(a.create(std::string(boards) + "\\Added", added), ERROR_SUCCESS);
    EXPECT_EQ(a.set(added, "Irq", RegValue::dword(5)), ERROR_SUCCESS);
    EXPECT_EQ(a.set(boards, "BoardType1", RegValue::dword(29)), ERROR_SUCCESS);
    Registry::Key key;
    ASSERT_EQ(a.open(boards, key), ERROR_SUCCESS);
    EXPECT_EQ(a.remove_value(key, "Gone"), ERROR_SUCCESS);
    EXPECT_EQ(a.flush(), ERROR_CANTWRITE);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(file.string() + " cannot be written"), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "said once: " << said;
    EXPECT_TRUE(a.unsaved());

    ASSERT_NO_FATAL_FAILURE(OtherProcessSets(file, boards, "Other", 7));

    auto expect_all = [&](Registry& r, const char* who) {
        SCOPED_TRACE(who);
        RegValue v;
        ASSERT_EQ(r.get(boards, "Other", v), ERROR_SUCCESS);
        EXPECT_EQ(v.as_dword(), 7u);
        ASSERT_EQ(r.get(boards, "BoardType1", v), ERROR_SUCCESS);
        EXPECT_EQ(v.as_dword(), 29u);
        ASSERT_EQ(r.get(boards, "BoardType2", v), ERROR_SUCCESS);
        EXPECT_EQ(v.as_dword(), 30u);
        EXPECT_EQ(r.get(boards, "Gone", v), ERROR_FILE_NOT_FOUND);
        ASSERT_EQ(r.get(std::string(boards) + "\\Added", "Irq", v), ERROR_SUCCESS);
        EXPECT_EQ(v.as_dword(), 5u);
    };
    expect_all(a, "the store with the changes, after the other's save");
    EXPECT_EQ(a.set(added, "Level", RegValue::dword(1)), ERROR_SUCCESS) << "its open key is still the key";

    fs::remove(blocker);
    EXPECT_EQ(a.save_unsaved(), ERROR_SUCCESS);
    EXPECT_FALSE(a.unsaved());
    Registry c;
    ASSERT_EQ(c.attach(file), ERROR_SUCCESS);
    expect_all(c, "a store that reads the file afterwards");
}

// A store whose file cannot take its changes for as long as a program runs keeps one
// change for each key and value it changed, however often: keys made and removed again
// and again, with values set in them, add nothing more. What it keeps still makes the
// file's contents right when another process replaces the file meanwhile: a key removed
// and made again holds only what it was given since.
TEST_F(RegistryTest, ChangesKeptInMemoryStayAsManyAsTheKeysAndValuesChanged) {
    const fs::path file = dir_ / "registry.qvreg";
    const std::string base = "HKLM\\Software\\Quorvane";
    const std::string churn = base + "\\Churn";
    Registry a;
    ASSERT_EQ(a.attach(file), ERROR_SUCCESS);
    ASSERT_EQ(a.set(churn, "Stale", RegValue::dword(1)), ERROR_SUCCESS);
    fs::create_directory(file.string() + ".tmp-" + std::to_string(getpid()));

    testing::internal::CaptureStderr();
    Registry::Key parent;
    ASSERT_EQ(a.open(base, parent), ERROR_SUCCESS);
    std::size_t kept_after_ten = 0;
    for (std::uint32_t round = 1; round <= 200; ++round) {
        SCOPED_TRACE(round);
        if (round > 1) {
            ASSERT_EQ(a.remove_key(parent, "Churn\\Sub"), ERROR_SUCCESS);
        }
        ASSERT_EQ(a.remove_key(parent, "Churn"), ERROR_SUCCESS);
        Registry::Key key, sub;
        ASSERT_EQ(a.create(churn, key), ERROR_SUCCESS);
        ASSERT_EQ(a.create(churn + "\\Sub", sub), ERROR_SUCCESS);
        ASSERT_EQ(a.set(key, "Round", RegValue::dword(round)), ERROR_SUCCESS);
        ASSERT_EQ(a.set(parent, "Counter", RegValue::dword(round)), ERROR_SUCCESS);
        ASSERT_EQ(a.remove_value(parent, "Counter"), ERROR_SUCCESS);
        if (round == 10) kept_after_ten = a.unsaved_changes();
    }
    testing::internal::GetCapturedStderr();
    EXPECT_GT(kept_after_ten, 0u);
    EXPECT_EQ(a.unsaved_changes(), kept_after_ten) << "the 190 rounds since added nothing";

    ASSERT_NO_FATAL_FAILURE(OtherProcessSets(file, base, "Other", 7));
    auto expect_all = [&](Registry& r, const char* who) {
        SCOPED_TRACE(who);
        RegValue v;
        ASSERT_EQ(r.get(base, "Other", v), ERROR_SUCCESS);
        EXPECT_EQ(v.as_dword(), 7u);
        EXPECT_EQ(r.get(base, "Counter", v), ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(r.get(churn, "Stale", v), ERROR_FILE_NOT_FOUND) << "it went with the key's removal";
        ASSERT_EQ(r.get(churn, "Round", v), ERROR_SUCCESS);
        EXPECT_EQ(v.as_dword(), 200u);
        Registry::Key sub;
        EXPECT_EQ(r.open(churn + "\\Sub", sub), ERROR_SUCCESS);
    };
    expect_all(a, "the store with the changes, after the other's save");

    fs::remove(file.string() + ".tmp-" + std::to_string(getpid()));
    EXPECT_EQ(a.save_unsaved(), ERROR_SUCCESS);
    EXPECT_EQ(a.unsaved_changes(), 0u);
    Registry c;
    ASSERT_EQ(c.attach(file), ERROR_SUCCESS);
    expect_all(c, "a store that reads the file afterwards");
}

// Opens the FIFO at `path` from its other end once `seconds` have passed, unless ended
// before: a store that waits in its open() of the FIFO is let go, late.
class FifoRelease {
public:
    FifoRelease(fs::path path, int seconds)
        : thread_([this, path, seconds] {
              std::unique_lock<std::mutex> g(m_);
              if (cv_.wait_for(g, std::chrono::seconds(seconds), [&] { return ended_; })) return;
              int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
              if (fd >= 0) ::close(fd);
          }) {}
    ~FifoRelease() {
        {
            std::lock_guard<std::mutex> g(m_);
            ended_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool ended_ = false;
    std::thread thread_;
};

// A FIFO (or anything else that is not a regular file) in the place of the store's file,
// of its lock or of its new file is never opened to be waited on: the file is refused at
// once as not a regular file, the store going on in memory as with a corrupt file; with
// its lock refused, a change stays in memory, said once; at the new file's name it is
// replaced by the new file.
TEST_F(RegistryTest, AFifoInTheFilesPlaceIsRefusedAtOnceAndNeverWaitedOn) {
    const fs::path file = dir_ / "registry.qvreg";
    const char* key = "HKLM\\Software\\Quorvane";
    struct Case {
        const char* what;
        std::string fifo;
        LONG attached;
        std::string said;
        bool saved;
    };
    const Case cases[] = {
        {"the file", file.string(), ERROR_CANTREAD, " is not a regular file", false},
        {"its lock", file.string() + ".lock", ERROR_SUCCESS,
         " cannot be written (its lock " + file.string() + ".lock is not a regular file)", false},
        {"its new file", file.string() + ".tmp-" + std::to_string(getpid()), ERROR_SUCCESS, "", true},
    };
    // With nobody at the FIFO's other end, a write into it would end the process.
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(::mkfifo(c.fifo.c_str(), 0600), 0);
        const auto started = std::chrono::steady_clock::now();
        testing::internal::CaptureStderr();
        {
            FifoRelease release(c.fifo, 5);
            Registry r;
            EXPECT_EQ(r.attach(file.string()), c.attached);
            if (c.attached == ERROR_SUCCESS) {
                EXPECT_EQ(r.set(key, "Value", RegValue::dword(1)), ERROR_SUCCESS);
                EXPECT_EQ(r.unsaved(), !c.saved);
            }
        }
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4)) << "it waited on the FIFO";
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_EQ(said.find('\n'), said.empty() ? std::string::npos : said.size() - 1) << "said once: " << said;
        struct stat st {};
        EXPECT_EQ(::lstat(c.fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode), !c.saved) << "left as it is";
        EXPECT_EQ(::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode), c.saved);
        fs::remove(c.fifo);
        fs::remove(file);
    }
    sigaction(SIGPIPE, &old, nullptr);
}

// What a store makes of a lock it cannot have: the changes stay in memory, the file is not
// written, a batch's end answers ERROR_CANTWRITE, the store says why once on stderr and its
// fault() says it too. "" when all of that holds, else what did not.
std::string KeepsChangesWithoutTheLock(const fs::path& file, const std::string& why) {
    const char* key = "HKLM\\Software\\Quorvane\\Kexarium\\Modules";
    std::string failed;
    auto check = [&](bool ok, const std::string& what) {
        if (!ok) failed += what + "; ";
    };
    Registry r;
    if (r.attach(file.string()) != ERROR_SUCCESS) return "the file was not attached";
    testing::internal::CaptureStderr();
    {
        Registry::Batch batch(r);  // as a registration saves a module's keys
        check(r.set(key, "KqControls", RegValue::string("/lib/libKqControls.so")) == ERROR_SUCCESS, "set in a batch");
        check(batch.end() == ERROR_CANTWRITE, "the batch's end did not answer ERROR_CANTWRITE");
    }
    check(r.set(key, "QVMCInteractive.kxx", RegValue::string("/lib/libQVMCInteractive.so")) == ERROR_SUCCESS,
          "a set alone");
    const std::string said = testing::internal::GetCapturedStderr();
    check(r.unsaved_changes() == 2, "the changes are not kept in memory");
    check(!fs::exists(file), "the file was written without the lock");
    const std::string expected =
        file.string() + " cannot be written (its lock " + file.string() + ".lock " + why + ")";
    check(said.find(expected) != std::string::npos, "stderr does not say \"" + expected + "\": " + said);
    check(said.find('\n') == said.size() - 1, "not said once: " + said);
    const std::string fault = r.fault();
    check(fault.find("(its lock registry.qvreg.lock " + why + ")") != std::string::npos, "fault() says " + fault);
    return failed;
}

// A socket at `path`, bound at a short name first: a socket's name is short.
void MakeSocket(const fs::path& path) {
    const fs::path bound = fs::temp_directory_path() / ("qv-lock-" + std::to_string(getpid()));
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(bound.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, bound.c_str());
    ::unlink(bound.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    fs::rename(bound, path);
}

// A lock that cannot be opened or taken, whatever the reason, is as one that is not a regular
// file: nothing is saved without it, the changes stay in memory and the store says why once.
// Once the lock can be had again they are saved.
TEST_F(RegistryTest, ALockThatCannotBeHadForAnyReasonKeepsTheChangesInMemoryAndSaysWhy) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& lock)> make;
        std::string why;
        bool other_user;  // the lock is another user's file, which this user may not open
    };
    const Case cases[] = {
        {"a folder", [](const fs::path& lock) { fs::create_directory(lock); }, "is not a regular file", false},
        {"a socket", [](const fs::path& lock) { MakeSocket(lock); }, "is not a regular file", false},
        {"a FIFO", [](const fs::path& lock) { ::mkfifo(lock.c_str(), 0600); }, "is not a regular file", false},
        {"a link to itself", [](const fs::path& lock) { fs::create_symlink(lock.filename(), lock); },
         "is a symbolic link", false},
        {"a link into a folder that does not exist",
         [](const fs::path& lock) { fs::create_symlink(lock.parent_path() / "gone" / "lock", lock); },
         "is a symbolic link", false},
        // Followed, O_CREAT would make the lock at the link's target, outside the data folder.
        {"a link that leads nowhere in a folder that exists",
         [](const fs::path& lock) { fs::create_symlink(lock.parent_path().parent_path() / "elsewhere", lock); },
         "is a symbolic link", false},
        {"a link to a regular file",
         [](const fs::path& lock) {
             write_file(lock.parent_path().parent_path() / "elsewhere", {});
             fs::create_symlink(lock.parent_path().parent_path() / "elsewhere", lock);
         },
         "is a symbolic link", false},
        {"another user's file", [](const fs::path& lock) { write_file(lock, {}); },
         "cannot be opened: " + std::string(std::strerror(EACCES)), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = dir_ / "data";
        fs::remove_all(dir);
        fs::create_directories(dir);
        const fs::path file = dir / "registry.qvreg", lock = file.string() + ".lock";
        c.make(lock);
        if (!c.other_user) {
            EXPECT_EQ(KeepsChangesWithoutTheLock(file, c.why), "");
            struct stat st {};
            EXPECT_TRUE(::lstat(lock.c_str(), &st) == 0 && S_ISLNK(st.st_mode) == (c.why == "is a symbolic link"))
                << "left in place";
            EXPECT_EQ(fs::exists(dir_ / "elsewhere"), c.what == std::string("a link to a regular file"))
                << "nothing is made through the link";
            fs::remove(dir_ / "elsewhere");
        } else {
            // The lock left by a run as another user: this one may write the folder, not the lock.
            fs::permissions(dir, fs::perms::all);
            fs::permissions(lock, fs::perms::none);
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                if (geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(2);
                const std::string failed = KeepsChangesWithoutTheLock(file, c.why);
                if (!failed.empty()) std::fprintf(stderr, "%s\n", failed.c_str());
                _exit(failed.empty() ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "see the child's line above";
        }
        // Once the lock can be had, what a store keeps in memory is saved.
        fs::remove(lock);
        Registry r;
        ASSERT_EQ(r.attach(file.string()), ERROR_SUCCESS);
        testing::internal::CaptureStderr();
        fs::remove(lock);
        fs::create_directory(lock);
        EXPECT_EQ(r.set("HKLM\\Software\\Quorvane", "Kept", RegValue::dword(1)), ERROR_SUCCESS);
        fs::remove(lock);
        EXPECT_EQ(r.save_unsaved(), ERROR_SUCCESS);
        testing::internal::GetCapturedStderr();
        Registry next;
        RegValue v;
        ASSERT_EQ(next.attach(file.string()), ERROR_SUCCESS);
        EXPECT_EQ(next.get("HKLM\\Software\\Quorvane", "Kept", v), ERROR_SUCCESS);
    }
}

// Another program holding the lock at `lock`: a child that takes it and keeps it until
// let go, or for `hold_ms` when that is not 0.
class LockHolder {
public:
    LockHolder(const fs::path& lock, int hold_ms = 0) {
        int held[2];
        if (::pipe(go_) != 0 || ::pipe(held) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
            char c = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
            if (::write(held[1], &c, 1) != 1) _exit(1);
            if (hold_ms > 0) ::usleep(static_cast<useconds_t>(hold_ms) * 1000);
            else (void)!::read(go_[0], &c, 1);
            _exit(0);
        }
        char c = 0;
        ok_ = pid_ > 0 && ::read(held[0], &c, 1) == 1 && c == 'y';
        ::close(held[0]);
        ::close(held[1]);
    }
    ~LockHolder() { let_go(); }
    void let_go() {
        if (pid_ <= 0) return;
        (void)!::write(go_[1], "x", 1);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ::close(go_[0]);
        ::close(go_[1]);
        pid_ = -1;
    }
    bool ok() const { return ok_; }
    pid_t pid() const { return pid_; }

private:
    int go_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool ok_ = false;
};

// A lock another program holds (stopped in a debugger during its save) is waited on for a
// bounded time, then the change stays in memory, said once with the lock and its holder;
// later changes wait a short while only while that program holds it, a program that holds it
// for a moment after it is waited for again, and the kept changes are saved with the next.
TEST_F(RegistryTest, ALockHeldByAnotherProgramIsWaitedOnForABoundedTimeAndItsHolderNamed) {
    const fs::path file = dir_ / "registry.qvreg", lock = file.string() + ".lock";
    const char* key = "HKLM\\Software\\Quorvane";
    using Ms = std::chrono::milliseconds;
    const auto since = [](std::chrono::steady_clock::time_point at) {
        return std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - at);
    };
    Registry r;
    ASSERT_EQ(r.attach(file.string()), ERROR_SUCCESS);
    r.set_lock_wait(400'000);
    LockHolder stuck(lock);
    ASSERT_TRUE(stuck.ok());
    std::string name;
    std::ifstream(std::string("/proc/self/comm")) >> name;
    const std::string holder = "another program (" + name + ", process " + std::to_string(stuck.pid()) + ")";

    testing::internal::CaptureStderr();
    auto at = std::chrono::steady_clock::now();
    EXPECT_EQ(r.set(key, "First", RegValue::dword(1)), ERROR_SUCCESS);
    const Ms first_wait = since(at);
    at = std::chrono::steady_clock::now();
    EXPECT_EQ(r.set(key, "Second", RegValue::dword(2)), ERROR_SUCCESS);
    const Ms second_wait = since(at);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_GE(first_wait, Ms(400));
    EXPECT_LT(first_wait, Ms(1900)) << "the wait is bounded";
    EXPECT_LT(second_wait, Ms(300)) << "the same holder is not waited for again";
    EXPECT_NE(said.find(file.string() + " cannot be written (its lock " + lock.string() + " is held by " + holder + ")"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "said once: " << said;
    EXPECT_EQ(r.unsaved_changes(), 2u);
    EXPECT_FALSE(fs::exists(file)) << "nothing is saved without the lock";
    EXPECT_EQ(r.fault(), file.string() + " cannot be written (its lock registry.qvreg.lock is held by " + holder + ")");

    // Another program that holds it for a moment, as a save does, is waited for.
    stuck.let_go();
    r.set_lock_wait(10'000'000);
    LockHolder saving(lock, 150);
    ASSERT_TRUE(saving.ok());
    testing::internal::CaptureStderr();
    at = std::chrono::steady_clock::now();
    EXPECT_EQ(r.set(key, "Third", RegValue::dword(3)), ERROR_SUCCESS);
    EXPECT_GE(since(at), Ms(100));
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(r.unsaved());
    Registry next;
    ASSERT_EQ(next.attach(file.string()), ERROR_SUCCESS);
    for (const char* value : {"First", "Second", "Third"}) {
        RegValue v;
        EXPECT_EQ(next.get(key, value, v), ERROR_SUCCESS) << value;
    }
}

// A symbolic link in the place of the file is never followed: the store refuses it as it
// refuses a FIFO there, leaves the link and whatever it points at as they are, and writes
// nothing through it.
TEST_F(RegistryTest, ALinkInTheFilesPlaceIsRefusedAndNeverFollowed) {
    const fs::path file = dir_ / "registry.qvreg", target = dir_ / "elsewhere.qvreg";
    {
        Registry writer;  // a sound registry at the link's target
        ASSERT_EQ(writer.attach(target.string()), ERROR_SUCCESS);
        ASSERT_EQ(writer.set("HKLM\\Software\\Quorvane", "Value", RegValue::dword(1)), ERROR_SUCCESS);
    }
    const Bytes before = read_file(target);
    for (bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "a link that leads nowhere" : "a link to a sound registry");
        fs::create_symlink(dangling ? dir_ / "gone.qvreg" : target, file);
        testing::internal::CaptureStderr();
        Registry r;
        EXPECT_EQ(r.attach(file.string()), ERROR_CANTREAD);
        EXPECT_EQ(r.fault(), file.string() + " is a symbolic link, which is not followed");
        EXPECT_NE(r.set("HKLM\\Software\\Quorvane", "Other", RegValue::dword(2)), ERROR_SUCCESS);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("is a symbolic link"), std::string::npos) << said;
        struct stat st {};
        EXPECT_TRUE(::lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << "left in place";
        EXPECT_FALSE(fs::exists(dir_ / "gone.qvreg"));
        EXPECT_EQ(read_file(target), before);
        fs::remove(file);
    }
}

// A batch that could not have the lock as it began takes it before it saves: a change
// another program saved meanwhile is kept beside the batch's own.
TEST_F(RegistryTest, ABatchThatBeganWithoutTheLockTakesItToSaveAndLosesNoOtherChange) {
    const fs::path file = dir_ / "registry.qvreg", lock = file.string() + ".lock";
    const char* key = "HKLM\\Software\\Quorvane";
    Registry a;
    ASSERT_EQ(a.attach(file.string()), ERROR_SUCCESS);
    ASSERT_EQ(a.set(key, "Before", RegValue::dword(1)), ERROR_SUCCESS);
    fs::remove(lock);
    fs::create_directory(lock);
    {
        Registry::Batch batch(a);
        fs::remove(lock);
        ASSERT_EQ(a.set(key, "Mine", RegValue::dword(2)), ERROR_SUCCESS);
        ASSERT_NO_FATAL_FAILURE(OtherProcessSets(file, key, "Other", 3));
        EXPECT_EQ(batch.end(), ERROR_SUCCESS);
    }
    Registry next;
    ASSERT_EQ(next.attach(file.string()), ERROR_SUCCESS);
    for (const char* name : {"Before", "Mine", "Other"}) {
        RegValue v;
        EXPECT_EQ(next.get(key, name, v), ERROR_SUCCESS) << name;
    }
}

// A binary value of `size` bytes, made in place.
RegValue Blob(std::size_t size) {
    RegValue v = RegValue::binary(nullptr, 0);
    v.data.assign(size, 0x5A);
    return v;
}

// A registry file has a bound far beyond any registry (kMostFileBytes): a file past it is
// refused as corrupt, as it is, without being read (a sparse file of 1 GiB included, which a
// program would otherwise take seconds and a gigabyte to read), even one that holds a sound
// store; a file at the bound loads.
TEST_F(RegistryTest, AFileLargerThanTheBoundIsRefusedAsCorruptWithoutBeingRead) {
    const fs::path file = dir_ / "registry.qvreg";
    const char* key = "HKLM\\Software\\Quorvane";
    // A sound store whose file is `size` bytes: one binary value fills it.
    auto image_of_size = [&](std::size_t size) {
        Registry store;
        store.set(key, "Blob", Blob(0));
        const std::size_t empty = store.image().size();
        store.set(key, "Blob", Blob(size - empty));
        return store.image();
    };
    {
        const Bytes at_bound = image_of_size(Registry::kMostFileBytes);
        ASSERT_EQ(at_bound.size(), Registry::kMostFileBytes);
        write_file(file, at_bound);
        Registry r;
        ASSERT_EQ(r.attach(file.string()), ERROR_SUCCESS) << "a file at the bound loads";
    }
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"a sound store one byte past the bound",
         [&] { write_file(file, image_of_size(Registry::kMostFileBytes + 1)); }},
        {"a sparse file of 1 GiB", [&] {
             fs::remove(file);
             write_file(file, {});
             fs::resize_file(file, std::uintmax_t{1} << 30);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        const auto size = fs::file_size(file);
        Registry r;
        testing::internal::CaptureStderr();
        EXPECT_EQ(r.attach(file.string()), ERROR_BADDB);
        RegValue v;
        EXPECT_EQ(r.get(key, "Blob", v), ERROR_BADDB);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said, "registry: " + file.string() + " is corrupt; the file is left as it is\n");
        EXPECT_EQ(fs::file_size(file), size);
        EXPECT_EQ(r.fault(), file.string() + " is corrupt");
    }
}

// A store that would be larger than the file's bound is not saved: its changes stay in
// memory, said once, and the file keeps what it held, so that no program finds it corrupt.
TEST_F(RegistryTest, AStoreLargerThanTheBoundIsNotSavedAndKeepsItsChangesInMemory) {
    const fs::path file = dir_ / "registry.qvreg";
    const char* key = "HKLM\\Software\\Quorvane";
    Registry r;
    ASSERT_EQ(r.attach(file.string()), ERROR_SUCCESS);
    ASSERT_EQ(r.set(key, "Small", RegValue::dword(1)), ERROR_SUCCESS);
    const Bytes before = read_file(file);
    testing::internal::CaptureStderr();
    const std::size_t past = Registry::kMostFileBytes - before.size() + 1;
    EXPECT_EQ(r.set(key, "Blob", Blob(past)), ERROR_SUCCESS);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(file.string() + " cannot be written (the registry would be larger than 64 MiB"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "said once: " << said;
    EXPECT_TRUE(r.unsaved());
    EXPECT_EQ(read_file(file), before);
    // Without the value the store fits again, and is saved.
    Registry::Key k;
    ASSERT_EQ(r.open(key, k), ERROR_SUCCESS);
    testing::internal::CaptureStderr();
    EXPECT_EQ(r.remove_value(k, "Blob"), ERROR_SUCCESS);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(r.unsaved());
    Registry next;
    RegValue v;
    ASSERT_EQ(next.attach(file.string()), ERROR_SUCCESS);
    EXPECT_EQ(next.get(key, "Small", v), ERROR_SUCCESS);
    EXPECT_EQ(next.get(key, "Blob", v), ERROR_FILE_NOT_FOUND);
}

// fault() says why changes made now would not reach the file, and nothing for a healthy one:
// a lock that cannot be had (found out without any change made), a corrupt file, a saved
// registry the program could not use as it started and runs in memory instead.
TEST_F(RegistryTest, AFaultSaysWhyChangesWouldNotReachTheFile) {
    const fs::path file = dir_ / "registry.qvreg";
    struct Case {
        const char* what;
        std::function<void()> spoil;
        std::string fault;
    };
    const Case cases[] = {
        {"a healthy file", [] {}, ""},
        {"a folder as its lock",
         [&] {
             fs::remove(file.string() + ".lock");
             fs::create_directory(file.string() + ".lock");
         },
         file.string() + " cannot be written (its lock registry.qvreg.lock is not a regular file)"},
        {"a corrupt file", [&] { write_file(file, bytes_of("not a registry")); }, file.string() + " is corrupt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(file);
        fs::remove_all(file.string() + ".lock");
        {
            Registry writer;
            ASSERT_EQ(writer.attach(file.string()), ERROR_SUCCESS);
            ASSERT_EQ(writer.set("HKCU\\Software\\Quorvane", "Value", RegValue::dword(1)), ERROR_SUCCESS);
        }
        Registry r;
        ASSERT_EQ(r.attach(file.string()), ERROR_SUCCESS);
        c.spoil();
        const Bytes before = read_file(file);
        testing::internal::CaptureStderr();
        EXPECT_EQ(r.fault(), c.fault);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(read_file(file), before) << "nothing is written";
        EXPECT_FALSE(r.unsaved());
    }

    // The program's saved registry, a FIFO: the program runs in memory and says why.
    Registry memory;
    EXPECT_EQ(memory.fault(), "") << "a store in memory by choice";
    fs::remove_all(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    const char* data = std::getenv("QV_DATA_DIR");
    const std::string saved_data = data ? data : "";
    const char* choice = std::getenv("QV_REGISTRY");
    const std::string saved_choice = choice ? choice : "";
    setenv("QV_DATA_DIR", dir_.c_str(), 1);
    unsetenv("QV_REGISTRY");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(plat::use_saved_registry());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(Registry::shared().fault(), file.string() + " is not a regular file (a FIFO, a device or a folder)");
    EXPECT_TRUE(Registry::shared().file().empty());
    Registry::shared().reset();
    EXPECT_EQ(Registry::shared().fault(), "") << "a reset forgets it";
    if (data) setenv("QV_DATA_DIR", saved_data.c_str(), 1);
    else unsetenv("QV_DATA_DIR");
    if (choice) setenv("QV_REGISTRY", saved_choice.c_str(), 1);
}

TEST_F(RegistryTest, ABatchSavesItsChangesOnceAndOtherStoresSeeAllOfThemOrNone) {
    // Two stores on one file stand for two processes.
    fs::path file = dir_ / "registry.qvreg";
    Registry a, b;
    ASSERT_EQ(a.attach(file), ERROR_SUCCESS);
    ASSERT_EQ(b.attach(file), ERROR_SUCCESS);
    int saves = 0;
    a.set_save_hook([&] { ++saves; });
    const char* key = "HKCR\\CLSID\\{0}\\InprocServer32";
    RegValue v;
    {
        Registry::Batch outer(a);
        ASSERT_EQ(a.set(key, "", RegValue::string("/lib/libKq.so")), ERROR_SUCCESS);
        {
            Registry::Batch inner(a);
            ASSERT_EQ(a.set(key, "ThreadingModel", RegValue::string("Apartment")), ERROR_SUCCESS);
            ASSERT_EQ(inner.end(), ERROR_SUCCESS);
        }
        ASSERT_EQ(a.set("HKLM\\Software\\Quorvane", "Registered", RegValue::dword(1)), ERROR_SUCCESS);
        // The store itself reads what it wrote; the file has none of it yet.
        ASSERT_EQ(a.get(key, "ThreadingModel", v), ERROR_SUCCESS);
        EXPECT_EQ(saves, 0);
        EXPECT_EQ(b.get(key, "", v), ERROR_FILE_NOT_FOUND);
    }
    EXPECT_EQ(saves, 1);
    ASSERT_EQ(b.get(key, "", v), ERROR_SUCCESS);
    EXPECT_EQ(v.as_string(), "/lib/libKq.so");
    ASSERT_EQ(b.get(key, "ThreadingModel", v), ERROR_SUCCESS);
    ASSERT_EQ(b.get("HKLM\\Software\\Quorvane", "Registered", v), ERROR_SUCCESS);
    // Without a batch each change saves, and the other store's lock is free again.
    ASSERT_EQ(b.set(key, "ThreadingModel", RegValue::string("Both")), ERROR_SUCCESS);
    ASSERT_EQ(a.set(key, "", RegValue::string("/lib/other.so")), ERROR_SUCCESS);
    EXPECT_EQ(saves, 2);
    ASSERT_EQ(a.get(key, "ThreadingModel", v), ERROR_SUCCESS);
    EXPECT_EQ(v.as_string(), "Both");
    // A batch that changes nothing saves nothing.
    { Registry::Batch idle(a); }
    EXPECT_EQ(saves, 2);
}

TEST_F(RegistryTest, StoresOnOneFileSeeEachOthersChangesAndLoseNone) {
    // Two stores on one file stand for two processes.
    fs::path file = dir_ / "registry.qvreg";
    Registry a, b;
    ASSERT_EQ(a.attach(file), ERROR_SUCCESS);
    ASSERT_EQ(b.attach(file), ERROR_SUCCESS);
    const char* boards = "HKLM\\Software\\Quorvane\\Boards";
    Registry::Key in_a, old_in_a;
    ASSERT_EQ(a.create(boards, in_a), ERROR_SUCCESS);
    ASSERT_EQ(a.create(std::string(boards) + "\\Old", old_in_a), ERROR_SUCCESS);
    ASSERT_EQ(b.set(boards, "BoardType1", RegValue::dword(28)), ERROR_SUCCESS);
    // The key opened before the other store's change is still the same key.
    ASSERT_EQ(a.set(in_a, "BoardType2", RegValue::dword(30)), ERROR_SUCCESS);
    RegValue v;
    ASSERT_EQ(a.get(in_a, "BoardType1", v), ERROR_SUCCESS);
    EXPECT_EQ(v.as_dword(), 28u);
    ASSERT_EQ(b.get(boards, "BoardType2", v), ERROR_SUCCESS);
    EXPECT_EQ(v.as_dword(), 30u);

    Registry::Key in_b;
    ASSERT_EQ(b.open(boards, in_b), ERROR_SUCCESS);
    ASSERT_EQ(b.remove_key(in_b, "Old"), ERROR_SUCCESS);
    EXPECT_EQ(a.set(old_in_a, "X", RegValue::dword(1)), ERROR_KEY_DELETED);

    Registry c;
    ASSERT_EQ(c.attach(file), ERROR_SUCCESS);
    Registry::Key in_c;
    ASSERT_EQ(c.open(boards, in_c), ERROR_SUCCESS);
    Registry::Info info;
    ASSERT_EQ(c.info(in_c, info), ERROR_SUCCESS);
    EXPECT_EQ(info.values, 2u);
    EXPECT_EQ(info.subkeys, 0u);
}

TEST_F(RegistryTest, ACorruptFileIsReportedRefusedAndNeverOverwritten) {
    Registry good;
    good.set("HKLM\\Software\\Quorvane", "Value", RegValue::string("kept"));
    good.set("HKLM\\Software\\Quorvane\\Sub", "", RegValue::dword(7));
    const Bytes image = good.image();
    auto with = [&](auto change) {
        Bytes b = image;
        change(b);
        return b;
    };
    auto body = [](std::initializer_list<std::uint8_t> bytes) {
        Bytes b(bytes);
        return Registry::wrap_body(b.data(), b.size());
    };
    struct Case {
        const char* what;
        Bytes bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"truncated", Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(image.size() / 2))},
        {"one byte short", Bytes(image.begin(), image.end() - 1)},
        {"flipped bit", with([](Bytes& b) { b[b.size() - 3] ^= 0x10; })},
        {"bad magic", with([](Bytes& b) { b[0] = 'X'; })},
        {"trailing byte", with([](Bytes& b) { b.push_back(0); })},
        {"text", bytes_of("[HKEY_LOCAL_MACHINE]\n")},
        {"no roots", body({0, 0, 0, 0})},
        {"huge count", body({2, 0, 0, 0, 18, 0, 0, 0, 'H', 'K', 'E', 'Y', '_', 'L', 'O', 'C', 'A', 'L', '_', 'M', 'A',
                             'C', 'H', 'I', 'N', 'E', 0xFF, 0xFF, 0xFF, 0xFF})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path file = dir_ / "registry.qvreg";
        write_file(file, c.bytes);
        Registry& r = Registry::shared();
        testing::internal::CaptureStderr();
        EXPECT_EQ(r.attach(file), ERROR_BADDB);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("corrupt"), std::string::npos);
        EXPECT_EQ(r.status(), ERROR_BADDB);
        HKEY k = nullptr;
        DWORD v = 1;
        EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\New", &k), ERROR_BADDB);
        EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software", &k), ERROR_BADDB);
        EXPECT_EQ(RegSetValueExA(HKEY_LOCAL_MACHINE, "V", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_BADDB);
        EXPECT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_BADDB);
        EXPECT_EQ(read_file(file), c.bytes);
        r.reset();
    }
    // The untouched original still loads.
    Registry loaded;
    ASSERT_EQ(loaded.load_image(image.data(), image.size()), ERROR_SUCCESS);
    RegValue v;
    ASSERT_EQ(loaded.get("HKLM\\Software\\Quorvane\\Sub", "", v), ERROR_SUCCESS);
    EXPECT_EQ(v.as_dword(), 7u);
}

// A fault of the file that passes leaves the store usable again: a file that cannot be read
// for a while, or a corrupt one that a sound file replaces (a restored copy).
TEST_F(RegistryTest, AStoreRefusingItsFileUsesItAgainOnceTheFileIsSound) {
    const fs::path file = dir_ / "registry.qvreg";
    const char* key = "HKLM\\Software\\Quorvane";
    struct Case {
        const char* what;
        LONG refusal;
        std::function<void()> spoil;
    };
    const Case cases[] = {
        {"a file that cannot be read (a folder in its place)", ERROR_CANTREAD,
         [&] {
             fs::remove(file);
             fs::create_directory(file);
         }},
        {"a corrupt file", ERROR_BADDB, [&] { write_file(file, bytes_of("not a registry")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Registry a, b;  // two programs on one file
        ASSERT_EQ(a.attach(file.string()), ERROR_SUCCESS);
        ASSERT_EQ(a.set(key, "Generation", RegValue::dword(1)), ERROR_SUCCESS);
        Registry::Key open_key;
        ASSERT_EQ(a.open(key, open_key), ERROR_SUCCESS);
        const Bytes sound = read_file(file);

        c.spoil();
        testing::internal::CaptureStderr();
        RegValue v;
        EXPECT_EQ(a.get(key, "Generation", v), c.refusal);
        EXPECT_EQ(a.set(key, "Generation", RegValue::dword(2)), c.refusal);
        EXPECT_EQ(a.get(open_key, "Generation", v), c.refusal);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.find(file.string()), said.rfind(file.string())) << "said once: " << said;
        if (c.refusal == ERROR_BADDB) {
            EXPECT_EQ(read_file(file), bytes_of("not a registry"));
        }

        // Another program puts a sound file in place.
        fs::remove_all(file);
        write_file(dir_ / "restored", sound);
        fs::rename(dir_ / "restored", file);
        ASSERT_EQ(b.attach(file.string()), ERROR_SUCCESS);
        ASSERT_EQ(b.set(key, "Restored", RegValue::dword(7)), ERROR_SUCCESS);
        ASSERT_EQ(a.get(open_key, "Restored", v), ERROR_SUCCESS);
        EXPECT_EQ(v.as_dword(), 7u);
        ASSERT_EQ(a.set(key, "Generation", RegValue::dword(3)), ERROR_SUCCESS);
        ASSERT_EQ(b.get(key, "Generation", v), ERROR_SUCCESS);
        EXPECT_EQ(v.as_dword(), 3u);
        fs::remove(file);
    }
}

TEST_F(RegistryTest, TheDefaultFileLivesInTheDataDirectory) {
    std::string saved = std::getenv("QV_DATA_DIR") ? std::getenv("QV_DATA_DIR") : "";
    setenv("QV_DATA_DIR", (dir_ / "data").c_str(), 1);
    EXPECT_EQ(plat::data_directory(), (dir_ / "data").string());
    ASSERT_EQ(Registry::shared().use_default_file(), ERROR_SUCCESS);
    EXPECT_FALSE(fs::exists(dir_ / "data" / "registry.qvreg"));  // nothing saved before a change
    HKEY k = create(HKEY_CURRENT_USER, "Software\\Quorvane");
    RegCloseKey(k);
    EXPECT_TRUE(fs::exists(dir_ / "data" / "registry.qvreg"));
    unsetenv("QV_DATA_DIR");
    unsetenv("XDG_DATA_HOME");
    std::string home = std::getenv("HOME") ? std::getenv("HOME") : ".";
    EXPECT_EQ(plat::data_directory(), home + "/.local/share/quorvane");
    if (!saved.empty()) setenv("QV_DATA_DIR", saved.c_str(), 1);
}

}  // namespace
