// Files on paths: creation dispositions, access per handle, reads at the end, seeks.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "win32/files.h"

namespace {

// Fixture that gives each test a fresh temporary directory, so file names never collide between
// tests or between runs.
class PathFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array;
        // on failure it returns null and the ASSERT stops SetUp.
        char pattern[] = "/tmp/qv-files-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    // Removes the directory, with everything the test created in it, through the shell.
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
    std::string path(const char* name) const { return dir_ + "/" + name; }
    std::string dir_;
};

// Passes null security attributes, so these tests vary only the access and the creation
// disposition.
HANDLE open_file(const std::string& p, DWORD access, DWORD creation) {
    return plat::open_path_file(p.c_str(), access, nullptr, creation);
}

TEST_F(PathFiles, CreationDispositionsCreateTruncateOrRefuseAsAsked) {
    std::string p = path("a.bin");
    // The file does not exist yet, so OPEN_EXISTING must fail and set the last error.
    EXPECT_EQ(open_file(p, GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    HANDLE h = open_file(p, GENERIC_WRITE, OPEN_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "hello", 5, &n, nullptr));
    EXPECT_EQ(n, 5u);
    EXPECT_TRUE(FlushFileBuffers(h));
    CloseHandle(h);

    // CREATE_NEW refuses a file that already exists, where OPEN_ALWAYS opened it.
    EXPECT_EQ(open_file(p, GENERIC_WRITE, CREATE_NEW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));

    h = open_file(p, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);  // keeps the contents
    char buf[8] = {};
    // The read asks for 8 bytes with only 5 in the file, so it returns TRUE with n set to 5.
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(n, 5u);  // a read at the end is short and succeeds
    EXPECT_EQ(std::string(buf, n), "hello");
    CloseHandle(h);

    // CREATE_ALWAYS truncates the file to zero length, so the next read succeeds with 0 bytes.
    h = open_file(p, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);  // empties it
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(n, 0u);
    CloseHandle(h);
}

TEST_F(PathFiles, AHandleReadsAndWritesOnlyWithTheAccessItWasOpenedWith) {
    std::string p = path("b.bin");
    HANDLE w = open_file(p, GENERIC_WRITE, CREATE_ALWAYS);
    char c = 0;
    // n starts at 7 to show that the refused read resets it to 0.
    DWORD n = 7;
    EXPECT_FALSE(ReadFile(w, &c, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(n, 0u);
    HANDLE r = open_file(p, GENERIC_READ, OPEN_EXISTING);
    EXPECT_FALSE(WriteFile(r, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // 12345 was never issued as a handle, so the call fails with ERROR_INVALID_HANDLE rather than
    // with access denied.
    EXPECT_FALSE(ReadFile(reinterpret_cast<HANDLE>(12345), &c, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(w);
    CloseHandle(r);
}

TEST_F(PathFiles, SeeksFromEachOriginAndRefusesAPositionBeforeTheStart) {
    HANDLE h = open_file(path("c.bin"), GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
    // Positions after the 10-byte write: begin+2 gives 2, then 2+3 gives 5, then end 10-4 gives 6,
    // and 6-7 would be -1, which is refused.
    EXPECT_EQ(SetFilePointer(h, 2, nullptr, FILE_BEGIN), 2u);
    EXPECT_EQ(SetFilePointer(h, 3, nullptr, FILE_CURRENT), 5u);
    EXPECT_EQ(SetFilePointer(h, -4, nullptr, FILE_END), 6u);
    EXPECT_EQ(SetFilePointer(h, -7, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
    char c = 0;
    ASSERT_TRUE(ReadFile(h, &c, 1, &n, nullptr));
    EXPECT_EQ(c, '6');  // the refused seek did not move
    LONG high = 1;
    // The low part 0 with a high part of 1 sets the position to 2^32; the call returns the low
    // dword and writes the high dword back.
    EXPECT_EQ(SetFilePointer(h, 0, &high, FILE_BEGIN), 0u);  // with a high part: 2^32
    EXPECT_EQ(high, 1);
    // Past the end is allowed; a write there fills the gap with zeros.
    EXPECT_EQ(SetFilePointer(h, 4, nullptr, FILE_BEGIN), 4u);
    // Nothing was written past byte 10, so the end is still 10 and end+4 gives 14.
    EXPECT_EQ(SetFilePointer(h, 4, nullptr, FILE_END), 14u);
    CloseHandle(h);
}

TEST_F(PathFiles, RefusesSecurityAttributesWithoutTheirSize) {
    SECURITY_ATTRIBUTES sa{};
    // The zero-initialised struct has nLength 0, which makes the open fail with
    // ERROR_INVALID_PARAMETER.
    EXPECT_EQ(plat::open_path_file(path("d.bin").c_str(), GENERIC_WRITE, &sa, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    sa.nLength = sizeof sa;
    HANDLE h = plat::open_path_file(path("d.bin").c_str(), GENERIC_WRITE, &sa, CREATE_ALWAYS);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
}

}  // namespace
