// The Win32 device calls over the test driver: CreateFile, DeviceIoControl waiting and
// overlapped, CancelIo, GetOverlappedResult, CloseHandle.
#include "fixture.h"
#include "kernel/devio.h"
#include "win32/sync.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace kt {
namespace {

class DeviceIo : public KernelTest {};

TEST_F(DeviceIo, WaitingControlReturnsTheCopiedBytesAndErrorsAsWin32Codes) {
    start_boards(1);
    HANDLE h = CreateFileA("\\\\.\\KtDev1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ULONG in[2] = {6, 0};
    UCHAR out[4];
    DWORD got = 99;
    EXPECT_TRUE(DeviceIoControl(h, kEcho, in, sizeof in, out, sizeof out, &got, nullptr));
    EXPECT_EQ(got, 4u);
    EXPECT_FALSE(DeviceIoControl(h, CTL_CODE(kDeviceType, 0x9FF, METHOD_BUFFERED, FILE_ANY_ACCESS), nullptr, 0, nullptr,
                                 0, &got, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(DeviceIoControl(h, kEcho, in, sizeof in, out, sizeof out, &got, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    HANDLE ro = CreateFileW(u"\\\\.\\KtDev1", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_FALSE(DeviceIoControl(ro, kWriteOnly, nullptr, 0, nullptr, 0, &got, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(ro);

    EXPECT_EQ(CreateFileA("\\\\.\\KtDev9", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(CreateFileA("C:\\file.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// A waiting request that the driver takes by fast I/O reaches it with the caller's buffers
// and answers as many bytes as the caller's output holds; a code the routine declines, and
// every overlapped request, goes as a request object. A file closed while its fast request
// runs is closed once the routine has returned.
TEST_F(DeviceIo, FastIoDoesTheRequestsItTakesAndAFileClosedMeanwhileClosesAfterIt) {
    start_boards(1);
    HANDLE h = CreateFileA("\\\\.\\KtDev1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ULONG in = 6;
    UCHAR out[8];
    DWORD got = 0;
    auto answer = [&](ULONG code) {
        std::memset(out, 0x11, sizeof out);
        EXPECT_TRUE(DeviceIoControl(h, code, &in, sizeof in, out, 4, &got, nullptr));
        EXPECT_EQ(got, 4u);
        EXPECT_EQ(out[4], 0x11) << "a byte past the output";
        return out[0];
    };
    EXPECT_EQ(answer(kFastEcho), 0xCD);
    EXPECT_EQ(log.fast_requests, 1);
    EXPECT_EQ(answer(kEcho), 0xAB);
    EXPECT_EQ(log.fast_requests, 1);

    HANDLE overlapped = CreateFileA("\\\\.\\KtDev1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED, nullptr);
    OVERLAPPED ov{};
    std::memset(out, 0x11, sizeof out);
    EXPECT_TRUE(DeviceIoControl(overlapped, kFastEcho, &in, sizeof in, out, 4, &got, &ov));
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_EQ(log.fast_requests, 1);
    CloseHandle(overlapped);
    EXPECT_EQ(log.closes, 1);

    log.fast = [&] {
        log.fast = nullptr;
        EXPECT_TRUE(CloseHandle(h));
        EXPECT_EQ(log.cleanups, 2);
        EXPECT_EQ(log.closes, 1) << "closed while its request runs";
    };
    EXPECT_EQ(answer(kFastEcho), 0xCD);
    EXPECT_EQ(log.closes, 2);
    EXPECT_EQ(plat::kernel::counters().files, 0);
}

// A closed handle takes no request from the thread whose last requests went through it,
// while the device file stays open through another handle of it: the thread's kept lookup
// of the handle goes with the close.
TEST_F(DeviceIo, AClosedHandleReachesNothingFromTheThreadThatUsedItLast) {
    start_boards(1);
    HANDLE h = CreateFileA("\\\\.\\KtDev1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    HANDLE other = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &other, 0, FALSE, 0));
    ULONG in = 4;
    UCHAR out[4];
    DWORD got = 0;
    auto fast_echo = [&](HANDLE through) { return DeviceIoControl(through, kFastEcho, &in, sizeof in, out, 4, &got, nullptr); };
    EXPECT_TRUE(fast_echo(h));
    EXPECT_TRUE(fast_echo(h));
    EXPECT_EQ(log.fast_requests, 2);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(fast_echo(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(log.fast_requests, 2) << "the request on the closed handle reached the device";
    EXPECT_TRUE(fast_echo(other));
    EXPECT_EQ(log.fast_requests, 3);
    EXPECT_TRUE(CloseHandle(other));
    EXPECT_EQ(log.closes, 1);
}

TEST_F(DeviceIo, NamesOtherThanDevicesOpenFilesThatDeviceControlRefuses) {
    char dir[] = "/tmp/qv-devio-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::u16string wide;
    for (char c : std::string(dir) + "/f.bin") wide += static_cast<char16_t>(c);
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(h, "ab", 2, &n, nullptr));
    EXPECT_FALSE(DeviceIoControl(h, 0, nullptr, 0, nullptr, 0, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(h);
    std::system((std::string("rm -rf ") + dir).c_str());
}

TEST_F(DeviceIo, OverlappedControlPendsSignalsItsEventAndCanBeCancelled) {
    start_boards(1);
    HANDLE h = CreateFileA("\\\\.\\KtDev1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    OVERLAPPED ov{};
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ULONG word = 0;
    DWORD got = 0;
    EXPECT_FALSE(DeviceIoControl(h, kWaitInterrupt, nullptr, 0, &word, 4, &got, &ov));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    EXPECT_FALSE(GetOverlappedResult(h, &ov, &got, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));
    EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_TIMEOUT);
    TestBoard::last->interrupt(0x21);
    EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(GetOverlappedResult(h, &ov, &got, TRUE));
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(word, 0x21u);

    EXPECT_FALSE(DeviceIoControl(h, kWaitInterrupt, nullptr, 0, &word, 4, &got, &ov));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    EXPECT_TRUE(CancelIo(h));
    EXPECT_FALSE(GetOverlappedResult(h, &ov, &got, TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));

    // Completed at once: TRUE, and the event is set as well.
    ULONG in[2] = {4, 0};
    ResetEvent(ov.hEvent);
    EXPECT_TRUE(DeviceIoControl(h, kEcho, in, sizeof in, &word, 4, &got, &ov));
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_OBJECT_0);
    // An overlapped handle needs an OVERLAPPED.
    EXPECT_FALSE(DeviceIoControl(h, kEcho, in, sizeof in, &word, 4, &got, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    CloseHandle(ov.hEvent);
    CloseHandle(h);
}

TEST_F(DeviceIo, ClosingWithAWaitPendingSendsCleanupNowAndCloseWhenTheWaitEnds) {
    start_boards(1);
    HANDLE h = CreateFileA("\\\\.\\KtDev1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    OVERLAPPED ov{};
    ULONG word = 0;
    DeviceIoControl(h, kWaitInterrupt, nullptr, 0, &word, 4, nullptr, &ov);
    CloseHandle(h);
    EXPECT_EQ(log.cleanups, 1);
    EXPECT_EQ(plat::kernel::counters().files, 1);
    TestBoard::last->interrupt(5);
    EXPECT_EQ(static_cast<NTSTATUS>(ov.Internal), STATUS_SUCCESS);
    EXPECT_EQ(word, 5u);
}

// A thread keeps the blocks of its finished requests for the next ones: a request of any
// size, after many of another, still carries its whole buffer and no more.
TEST_F(DeviceIo, EveryRequestCarriesItsWholeBufferWhateverItsThreadSentBefore) {
    start_boards(1);
    HANDLE h = CreateFileA("\\\\.\\KtDev1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD got = 0;
    const auto echo = [&](std::size_t bytes) {
        std::vector<UCHAR> in(bytes, 0), out(bytes + 16, 0x11);
        const ULONG count = static_cast<ULONG>(bytes);
        std::memcpy(in.data(), &count, sizeof count);
        got = 0;
        EXPECT_TRUE(DeviceIoControl(h, kEcho, in.data(), count, out.data(), count, &got, nullptr)) << bytes;
        EXPECT_EQ(got, count);
        EXPECT_EQ(std::count(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(bytes), 0xAB),
                  static_cast<std::ptrdiff_t>(bytes))
            << bytes;
        EXPECT_EQ(std::count(out.begin() + static_cast<std::ptrdiff_t>(bytes), out.end(), 0x11), 16) << bytes;
    };
    // Enough small requests that the blocks of the first ones are handed on.
    for (int i = 0; i < 400; ++i) echo(8);
    for (std::size_t bytes : {8u, 64u, 300u, 512u, 513u, 4096u, 16u, 511u, 8u}) echo(bytes);
    CloseHandle(h);
}

}  // namespace
}  // namespace kt
