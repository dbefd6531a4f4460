// The byte streams: capacity growth, seeks from each origin, access of file streams,
// high-water seeks of the lock-bytes stream, refused seeks and sizes, the registry stream's
// write-back and the file stream's opening and reopening.
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <vector>

#include "com/object.h"
#include "common/qvstream.h"
#include "stream_fixture.h"

namespace {

using plat::com::ComPtr;

// Picks the factory that make() calls. The read-only and write-only file kinds first get a
// ten-byte file; the read-write kind starts from no file.
enum class StreamKind { Memory, GlobalMemory, FileReadWrite, FileReadOnly, FileWriteOnly, LockBytes, Null };
// Capacity and FileSize query the memory stream or the file on disk rather than calling a stream
// method that answers an HRESULT. Zeros is a Read that also requires every byte it gets to be
// zero.
enum class StepOp { Write, Read, Seek, SetSize, Capacity, FileSize, Zeros };

// One action of a case. Fields that an action does not use stay zero.
struct StreamStep {
    StepOp op;
    std::int64_t arg;       // byte count, offset or size
    DWORD origin;           // seeks
    HRESULT hr;             // expected result (steps that call the stream)
    std::int64_t expect;    // bytes moved, position or size; -1: not checked
};

struct StreamCase {
    const char* what;
    StreamKind kind;
    std::vector<StreamStep> steps;
};

// Found by argument lookup, so gtest prints a failing case as its description instead of the bytes
// of the struct.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.what; }

constexpr std::int64_t kUnchecked = -1;
// 2^31 is the first offset that no longer fits in 32 signed bits, and 2^32 is the first that no
// longer fits in 32 bits. Cases use them to show that such values are refused rather than cut
// down, for example 2^32 + 3 turning into 3.
constexpr std::int64_t kTwoTo31 = std::int64_t(1) << 31;
constexpr std::int64_t kTwoTo32 = std::int64_t(1) << 32;

// A successful write with no count given expects the whole n, so write_of(10) expects 10. A
// failing write with no count keeps -1, so its count goes unchecked. The read-only case passes 0
// to require that nothing is reported written.
StreamStep write_of(std::int64_t n, HRESULT hr = S_OK, std::int64_t done = kUnchecked) {
    return {StepOp::Write, n, 0, hr, done == kUnchecked && hr == S_OK ? n : done};
}
StreamStep read_of(std::int64_t n, HRESULT hr, std::int64_t done) { return {StepOp::Read, n, 0, hr, done}; }
StreamStep seek_to(DWORD origin, std::int64_t offset, HRESULT hr, std::int64_t at) {
    return {StepOp::Seek, offset, origin, hr, at};
}
// Only the HRESULT of SetSize is checked; the size it leaves is observed by later Seek, Capacity
// or FileSize steps.
StreamStep size_to(std::int64_t n, HRESULT hr = S_OK) { return {StepOp::SetSize, n, 0, hr, kUnchecked}; }
// The expected HRESULT is S_OK because the test loop never sets hr for Capacity and FileSize
// steps, so it keeps its initial S_OK.
StreamStep capacity_is(std::int64_t n) { return {StepOp::Capacity, 0, 0, S_OK, n}; }
StreamStep file_size_is(std::int64_t n) { return {StepOp::FileSize, 0, 0, S_OK, n}; }
StreamStep zeros_for(std::int64_t n) { return {StepOp::Zeros, n, 0, S_OK, n}; }

// Memory traces: 10 bytes make the capacity 64, and 110 make it 128. Reads and seeks reach up to
// the capacity, not up to the written bytes. From the end, an offset of 4 lands at 64 - 4 = 60,
// and 500 from the start stops at 64. From position 5, -6 from the current position gives -1, and
// 65 from the end gives 64 - 65 = -1; both are refused and the position stays 5. SetSize of 2^32 +
// 16 is refused, so the capacity stays 64 instead of becoming 16.
const std::vector<StreamCase>& stream_cases() {
    // Lock-bytes traces over an object prefilled with 100 bytes: the stream's end starts at 0, so
    // a seek to 50 stops at 0. A read of 10 moves the end to 10, and 4 from the end gives 6.
    // Writing 20 moves the position and end to 26. SetSize 8 pulls both to 8. A file instead
    // counts from its real end: after 10 bytes, 4 from the end gives 14, and -4 gives 6, from
    // which a read of 10 gets 4.
    static const std::vector<StreamCase> cases = {
        {"10 bytes allocate 64, 100 more grow to 128, a 200-byte read gives the 128", StreamKind::Memory,
         {write_of(10), capacity_is(64), write_of(100), capacity_is(128), seek_to(0, 0, S_OK, 0),
          read_of(200, STG_E_NOMOREFILES, 128)}},
        {"global memory grows the same way", StreamKind::GlobalMemory,
         {write_of(10), capacity_is(64), write_of(100), capacity_is(128), seek_to(0, 0, S_OK, 0),
          read_of(200, STG_E_NOMOREFILES, 128)}},
        {"a memory seek from the end counts back from the capacity", StreamKind::Memory,
         {write_of(10), seek_to(2, 4, S_OK, 60), seek_to(2, -4, S_OK, 64), seek_to(0, 500, S_OK, 64)}},
        {"a file seek from the end moves past the end", StreamKind::FileReadWrite,
         {write_of(10), seek_to(2, 4, S_OK, 14), seek_to(2, -4, S_OK, 6), read_of(10, STG_E_NOMOREFILES, 4)}},
        {"a read-only file refuses Write and SetSize", StreamKind::FileReadOnly,
         {write_of(1, E_ACCESSDENIED, 0), size_to(0, E_ACCESSDENIED), file_size_is(10),
          read_of(20, STG_E_NOMOREFILES, 10)}},
        {"SetSize 0 empties a write-only file and keeps it write-only", StreamKind::FileWriteOnly,
         {size_to(0), file_size_is(0), read_of(1, E_ACCESSDENIED, 0), write_of(3), file_size_is(3),
          size_to(5), file_size_is(3)}},
        {"the lock-bytes stream seeks from its high-water size", StreamKind::LockBytes,
         {seek_to(2, 0, S_OK, 0), seek_to(0, 50, S_OK, 0), read_of(10, S_OK, 10), seek_to(2, 4, S_OK, 6),
          write_of(20), seek_to(0, 100, S_OK, 26), seek_to(2, 0, S_OK, 26), size_to(8), seek_to(1, 0, S_OK, 8),
          seek_to(2, 0, S_OK, 8)}},
        {"a lock-bytes read at the end of the object is short", StreamKind::LockBytes,
         {seek_to(0, 0, S_OK, 0), read_of(150, STG_E_NOMOREFILES, 100), seek_to(2, 0, S_OK, 100)}},
        {"a memory seek before the start is refused and moves nothing", StreamKind::Memory,
         {write_of(10), seek_to(0, 5, S_OK, 5), seek_to(1, -6, STG_E_INVALIDFUNCTION, kUnchecked),
          seek_to(2, 65, STG_E_INVALIDFUNCTION, kUnchecked), seek_to(0, -1, STG_E_INVALIDFUNCTION, kUnchecked),
          seek_to(1, 0, S_OK, 5)}},
        {"a file seek before the start is refused and moves nothing", StreamKind::FileReadWrite,
         {write_of(10), seek_to(1, -11, STG_E_INVALIDFUNCTION, kUnchecked), seek_to(1, 0, S_OK, 10)}},
        {"a lock-bytes seek before the start is refused and moves nothing", StreamKind::LockBytes,
         {read_of(4, S_OK, 4), seek_to(2, 5, STG_E_INVALIDFUNCTION, kUnchecked), seek_to(1, 0, S_OK, 4)}},
        {"offsets beyond 32 signed bits and sizes beyond 32 bits are refused, not cut", StreamKind::Memory,
         {write_of(10), seek_to(0, kTwoTo32 + 3, STG_E_INVALIDFUNCTION, kUnchecked),
          seek_to(0, kTwoTo31, STG_E_INVALIDFUNCTION, kUnchecked), seek_to(1, 0, S_OK, 10),
          size_to(kTwoTo32 + 16, STG_E_INVALIDFUNCTION), capacity_is(64)}},
        {"a file refuses offsets and sizes beyond 32 bits", StreamKind::FileReadWrite,
         {write_of(10), seek_to(0, kTwoTo32 + 2, STG_E_INVALIDFUNCTION, kUnchecked), seek_to(1, 0, S_OK, 10),
          size_to(kTwoTo32, STG_E_INVALIDFUNCTION), file_size_is(10)}},
        {"a lock-bytes stream refuses offsets and sizes beyond 32 bits", StreamKind::LockBytes,
         {read_of(10, S_OK, 10), seek_to(0, -kTwoTo32 + 5, STG_E_INVALIDFUNCTION, kUnchecked),
          size_to(kTwoTo32 + 1, STG_E_INVALIDFUNCTION), seek_to(1, 0, S_OK, 10)}},
        {"memory grown by SetSize reads as zeros where bytes were once written", StreamKind::Memory,
         {write_of(60), size_to(10), size_to(200), capacity_is(200), seek_to(0, 10, S_OK, 10), zeros_for(190)}},
        {"memory grown by a write reads as zeros past the written bytes", StreamKind::Memory,
         {write_of(60), size_to(10), seek_to(0, 10, S_OK, 10), write_of(100), zeros_for(18)}},
        {"SetSize below the position pulls the position back; SetSize 0 empties", StreamKind::GlobalMemory,
         {write_of(100), size_to(20), seek_to(1, 0, S_OK, 20), capacity_is(20), size_to(0), capacity_is(0),
          read_of(1, STG_E_NOMOREFILES, 0)}},
        {"the null stream accepts writes and yields nothing", StreamKind::Null,
         {write_of(7), read_of(4, E_FAIL, 0), seek_to(0, 12, S_OK, 0), size_to(9), seek_to(2, 0, S_OK, 0)}},
    };
    // Returns the function-local static, built once on the first call, so every caller sees the
    // same vector.
    return cases;
}

// memory_ is set only for the two memory kinds. Capacity steps assert that it is non-null, so they
// fail for any other kind.
class Streams : public StreamFixture, public ::testing::WithParamInterface<StreamCase> {
protected:
    ComPtr<IqvStream> make(StreamKind kind) {
        std::string p = path("case.bin");
        // Writes the ten digit bytes. The read-only case depends on them for its file size of 10
        // and its short read of 10.
        auto prefill = [&] {
            std::ofstream(p, std::ios::binary) << "0123456789";
        };
        switch (kind) {
            case StreamKind::Memory:
                memory_ = CreateMemoryStream();
                return ComPtr<IqvStream>(memory_);
            case StreamKind::GlobalMemory:
                memory_ = CreateMemoryStream(true);
                return ComPtr<IqvStream>(memory_);
            case StreamKind::FileReadWrite:
                // The read-write file is created empty. The three flags differ per kind as the
                // kind names say.
                return ComPtr<IqvStream>(CreateFileStream(p.c_str(), true, true, true));
            case StreamKind::FileReadOnly:
                prefill();
                return ComPtr<IqvStream>(CreateFileStream(p.c_str(), false, true, false));
            case StreamKind::FileWriteOnly:
                prefill();
                return ComPtr<IqvStream>(CreateFileStream(p.c_str(), false, false, true));
            case StreamKind::LockBytes: {
                ComPtr<ILockBytes> bytes;
                // A global-memory lock-bytes object holding 100 bytes of 0x5A. The stream made on
                // it still starts with an end of 0, as the lock-bytes cases show.
                EXPECT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.put()), S_OK);
                std::vector<std::uint8_t> hundred(100, 0x5A);
                ULARGE_INTEGER at{};
                ULONG n = 0;
                bytes->WriteAt(at, hundred.data(), 100, &n);
                return ComPtr<IqvStream>(CreateLockBytesStream(bytes.get()));
            }
            case StreamKind::Null:
                return ComPtr<IqvStream>(CreateNULLStream());
        }
        // Reached only for a value outside the enumerators. The empty pointer then fails
        // ASSERT_TRUE in the test.
        return {};
    }
    // Answers -1 when the file is missing. A missing file therefore fails any FileSize step that
    // expects a real size.
    std::int64_t file_size() {
        struct stat st{};
        return ::stat(path("case.bin").c_str(), &st) == 0 ? st.st_size : -1;
    }
    CqvMemoryStream* memory_ = nullptr;
};

TEST_P(Streams, FollowTheSteps) {
    const StreamCase& c = GetParam();
    ComPtr<IqvStream> s = make(c.kind);
    ASSERT_TRUE(s);
    std::vector<std::uint8_t> buffer;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const StreamStep& st = c.steps[i];
        // Failures name the case and the index of the step that failed.
        SCOPED_TRACE(::testing::Message() << c.what << ", step " << i);
        // got stays -1 unless a step sets it. hr starts at S_OK, which Capacity and FileSize steps
        // are expected to keep.
        std::int64_t got = kUnchecked;
        HRESULT hr = S_OK;
        switch (st.op) {
            case StepOp::Write: {
                buffer.assign(static_cast<std::size_t>(st.arg), 0xAA);
                // The count is preset to 99 so that a stream which leaves it unwritten shows 99
                // and cannot pass an expected 0 by accident.
                ULONG n = 99;
                hr = s->Write(buffer.data(), static_cast<ULONG>(st.arg), &n);
                got = n;
                break;
            }
            case StepOp::Read:
            case StepOp::Zeros: {
                // Filling with 0x77 lets the Zeros check tell bytes the read wrote as zero apart
                // from bytes it never touched.
                buffer.assign(static_cast<std::size_t>(st.arg), 0x77);
                ULONG n = 99;
                hr = s->Read(buffer.data(), static_cast<ULONG>(st.arg), &n);
                got = n;
                if (st.op == StepOp::Zeros) {
                    // Only the first n bytes are checked. For example, zeros_for(18) after a write
                    // ending at 110 in a 128-byte capacity checks exactly those 18 bytes.
                    for (ULONG k = 0; k < n; ++k) ASSERT_EQ(buffer[k], 0) << "byte " << k;
                }
                break;
            }
            case StepOp::Seek: {
                LARGE_INTEGER off;
                off.QuadPart = st.arg;
                ULARGE_INTEGER at;
                // The position is read only when the seek succeeds. The 12345 preset keeps a
                // refused seek's output from passing as a real position, and refused seeks are
                // expected as unchecked anyway.
                at.QuadPart = 12345;
                hr = s->Seek(off, st.origin, &at);
                got = hr == S_OK ? static_cast<std::int64_t>(at.QuadPart) : kUnchecked;
                break;
            }
            case StepOp::SetSize: {
                ULARGE_INTEGER n;
                n.QuadPart = static_cast<std::uint64_t>(st.arg);
                hr = s->SetSize(n);
                break;
            }
            case StepOp::Capacity:
                ASSERT_NE(memory_, nullptr);
                got = static_cast<std::int64_t>(memory_->Capacity());
                break;
            case StepOp::FileSize:
                // Flushes so that bytes the stream holds back reach the file before stat. The
                // Flush result is ignored.
                s->Flush();
                got = file_size();
                break;
        }
        // Every step's HRESULT is compared, while the moved count, position or size is compared
        // only when the step gives one.
        EXPECT_EQ(hr, st.hr);
        if (st.expect != kUnchecked) {
            EXPECT_EQ(got, st.expect);
        }
    }
}

// gtest names may hold only letters, digits and underscores, so the description is stripped to its
// alphanumerics and the index is appended to keep the names unique. For example, case 12 becomes
// afilerefusesoffsetsandsizesbeyond32bits_12.
INSTANTIATE_TEST_SUITE_P(Cases, Streams, ::testing::ValuesIn(stream_cases()),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                             std::string name;
                             for (const char* p = info.param.what; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name + "_" + std::to_string(info.index);
                         });

// ---------------------------------------------------------------- registry stream

class RegistryStreams : public StreamFixture {
protected:
    // Stream subkeys are relative to this fixed prefix. The test that only reads shows this: a
    // stream on Panels reads a value that was set under the prefix plus Panels.
    bool value_of(const char* subkey, const char* name, plat::RegValue& out) {
        std::string key = "HKCU\\Software\\Quorvane\\";
        key += subkey;
        return plat::Registry::shared().get(key, name, out) == ERROR_SUCCESS;
    }
};

// The stream holds its bytes until release. The inner scope ends with the last reference, and only
// then does the value appear, as binary holding exactly the five bytes.
TEST_F(RegistryStreams, AStreamWrittenOnAMissingValueCreatesExactlyItsBytesWhenReleased) {
    {
        ComPtr<IqvStream> s(CreateRegistryStream("Panels\\Tune", "Layout"));
        ASSERT_TRUE(s);
        ULONG n = 0;
        EXPECT_EQ(s->Write("\x01\x02\x03\x04\x05", 5, &n), S_OK);
        plat::RegValue early;
        EXPECT_FALSE(value_of("Panels\\Tune", "Layout", early));  // nothing before release
    }
    plat::RegValue v;
    ASSERT_TRUE(value_of("Panels\\Tune", "Layout", v));
    EXPECT_EQ(v, plat::RegValue::binary("\x01\x02\x03\x04\x05", 5));

    // Kept across a reload of the registry, and read back by a new stream.
    std::vector<std::uint8_t> image = plat::Registry::shared().image();
    // The registry is emptied and rebuilt from the snapshot, so the value read afterwards must
    // have been part of the saved image.
    plat::Registry::shared().reset();
    ASSERT_EQ(plat::Registry::shared().load_image(image.data(), image.size()), ERROR_SUCCESS);
    ComPtr<IqvStream> again(CreateRegistryStream("Panels\\Tune", "Layout"));
    std::uint8_t back[8] = {};
    ULONG n = 0;
    // Asking for 8 bytes when only 5 are stored gives a short read. The stream answers
    // STG_E_NOMOREFILES and still reports the 5 bytes it copied.
    EXPECT_EQ(again->Read(back, 8, &n), STG_E_NOMOREFILES);
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(back[4], 5);
}

// The image is compared whole before and after. Releasing a stream that only read, even one on a
// value that does not exist, must add or change nothing.
TEST_F(RegistryStreams, AStreamOnlyReadLeavesTheRegistryUntouched) {
    ASSERT_EQ(plat::Registry::shared().set("HKCU\\Software\\Quorvane\\Panels", "Kept", plat::RegValue::binary("ab", 2)),
              ERROR_SUCCESS);
    std::vector<std::uint8_t> before = plat::Registry::shared().image();
    {
        ComPtr<IqvStream> kept(CreateRegistryStream("Panels", "Kept"));
        ComPtr<IqvStream> missing(CreateRegistryStream("Elsewhere", "Missing"));
        char c[4];
        ULONG n = 0;
        EXPECT_EQ(kept->Read(c, 4, &n), STG_E_NOMOREFILES);
        EXPECT_EQ(n, 2u);
        EXPECT_EQ(missing->Read(c, 1, &n), STG_E_NOMOREFILES);
        EXPECT_EQ(n, 0u);
    }
    EXPECT_EQ(plat::Registry::shared().image(), before);
}

TEST_F(RegistryStreams, ASeekBackBeforeReleaseLosesNoWrittenByte) {
    {
        ComPtr<IqvStream> s(CreateRegistryStream("Panels", "Rewound"));
        ULONG n = 0;
        s->Write("abcdefgh", 8, &n);
        LARGE_INTEGER zero{};
        s->Seek(zero, 0, nullptr);
        s->Write("AB", 2, &n);  // rewrites the start, leaves the position at 2
    }
    plat::RegValue v;
    ASSERT_TRUE(value_of("Panels", "Rewound", v));
    EXPECT_EQ(v, plat::RegValue::binary("ABcdefgh", 8));
}

// A DWORD value is not read as stream bytes. The count preset to 9 shows that it is set to 0.
TEST_F(RegistryStreams, AValueOfAnotherTypeGivesAnEmptyStream) {
    ASSERT_EQ(plat::Registry::shared().set("HKCU\\Software\\Quorvane\\Panels", "Count", plat::RegValue::dword(7)),
              ERROR_SUCCESS);
    ComPtr<IqvStream> s(CreateRegistryStream("Panels", "Count"));
    char c;
    ULONG n = 9;
    EXPECT_EQ(s->Read(&c, 1, &n), STG_E_NOMOREFILES);
    EXPECT_EQ(n, 0u);
}

// ---------------------------------------------------------------- file stream opening

class FileStreams : public StreamFixture {};

// The failed open returns no stream and leaves no file. The same path then opens with usable
// attributes, so the first failure came from the attributes alone.
TEST_F(FileStreams, SecurityAttributesThatCannotBeAppliedFailTheOpenWithoutARetry) {
    SECURITY_ATTRIBUTES unusable{};  // no size: the platform refuses them
    EXPECT_EQ(CreateFileStream(path("s.bin").c_str(), &unusable, true, true, true), nullptr);
    struct stat st{};
    EXPECT_NE(::stat(path("s.bin").c_str(), &st), 0);  // never created behind the caller's back

    // Correct size, no security descriptor, and not inheritable.
    SECURITY_ATTRIBUTES fine{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    ComPtr<IqvStream> s(CreateFileStream(path("s.bin").c_str(), &fine, true, true, true));
    EXPECT_TRUE(s);
}

// A missing file is opened only when the stream may create or write it. The flags here are those
// of the read-only kind.
TEST_F(FileStreams, AMissingFileWithoutCreateOrWriteGivesNoStream) {
    EXPECT_EQ(CreateFileStream(path("none.bin").c_str(), false, true, false), nullptr);
    ComPtr<IqvStream> w(CreateFileStream(path("made.bin").c_str(), false, false, true));  // OPEN_ALWAYS
    EXPECT_TRUE(w);
}

// SetSize 0 on a file stream reopens the file. With the file and its directory gone, the reopen
// fails and its ERROR_FILE_NOT_FOUND comes back as an HRESULT.
TEST_F(FileStreams, SetSizeZeroThatCannotReopenTheFileAnswersTheFailure) {
    std::string sub = dir_ + "/gone";
    ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
    std::string p = sub + "/f.bin";
    ComPtr<IqvStream> s(CreateFileStream(p.c_str(), true, true, true));
    ASSERT_TRUE(s);
    ULONG n = 0;
    ASSERT_EQ(s->Write("abc", 3, &n), S_OK);
    std::remove(p.c_str());
    // The directory goes too, so the reopen has nowhere to create the file again.
    ASSERT_EQ(::rmdir(sub.c_str()), 0);
    ULARGE_INTEGER zero{};
    EXPECT_EQ(s->SetSize(zero), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // Without a file every transfer fails; none reports success.
    EXPECT_TRUE(FAILED(s->Write("x", 1, &n)));
    char c;
    EXPECT_TRUE(FAILED(s->Read(&c, 1, &n)));
}

// ---------------------------------------------------------------- memory buffers

TEST(MemoryStreamBuffers, AttachedAndDetachedBuffersChangeHandsWhole) {
    ComPtr<CqvMemoryStream> s(CreateMemoryStream());
    auto* block = static_cast<std::uint8_t*>(std::malloc(16));
    std::memset(block, 7, 16);
    s->AttachBuffer(block, 16);
    EXPECT_EQ(s->Capacity(), 16u);
    std::uint8_t b[16];
    ULONG n = 0;
    // A read of exactly the capacity is S_OK. Only a read that runs past the end answers
    // STG_E_NOMOREFILES.
    EXPECT_EQ(s->Read(b, 16, &n), S_OK);
    EXPECT_EQ(b[15], 7);
    void* back = s->DetachBuffer();
    EXPECT_EQ(back, block);
    // After DetachBuffer the stream holds no block, and the test frees the detached block itself.
    EXPECT_EQ(s->Capacity(), 0u);
    EXPECT_EQ(s->DetachGlobal(), nullptr);  // malloc mode
    std::free(back);

    ComPtr<CqvMemoryStream> g(CreateMemoryStream(true));
    g->Write("xyz", 3, &n);
    EXPECT_EQ(g->DetachBuffer(), nullptr);  // global mode
    HGLOBAL h = g->DetachGlobal();
    ASSERT_NE(h, nullptr);
    // Three bytes are enough to allocate the first 64-byte step, the same step the memory cases
    // see for 10 bytes.
    EXPECT_EQ(GlobalSize(h), 64u);
    ComPtr<CqvMemoryStream> again(CreateMemoryStream(true));
    again->AttachGlobal(h);  // takes the handle: freed with the stream
    char c[3];
    EXPECT_EQ(again->Read(c, 3, &n), S_OK);
    EXPECT_EQ(c[2], 'z');
}

// With allocation failure armed, writing 100 more bytes after 3 needs growth beyond 64 and fails.
// The stream is left as it was: nothing written, the same capacity, position and data.
TEST(MemoryStreamBuffers, AFailedGrowthWritesNothingAndAnswersFail) {
    ComPtr<CqvMemoryStream> s(CreateMemoryStream());
    ULONG n = 0;
    s->Write("abc", 3, &n);
    plat::com::fail_allocation();
    std::vector<std::uint8_t> big(100, 1);
    EXPECT_EQ(s->Write(big.data(), 100, &n), E_FAIL);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(s->Capacity(), 64u);
    EXPECT_EQ(s->Position(), 3u);
    EXPECT_EQ(s->Data()[2], 'c');
}

}  // namespace

namespace {

// plat::com::counters().objects counts live objects. The five factories add exactly five, each
// handed out with one reference, which AddRef raises to 2. QueryInterface answers the same pointer
// for IqvStream and also answers IUnknown, but refuses IStream and nulls its output. The last
// Release brings the count back, and a factory call under armed allocation failure returns null.
TEST(StreamObjects, FactoriesHandOutOneReferenceToAnObjectAnsweringOnlyIqvStream) {
    std::int64_t live = plat::com::counters().objects;
    std::vector<IqvStream*> made = {CreateMemoryStream(), CreateMemoryStream(true), CreateRegistryStream("X", "Y"),
                                    CreateNULLStream(), CreateLockBytesStream(nullptr)};
    EXPECT_EQ(plat::com::counters().objects, live + 5);
    for (IqvStream* s : made) {
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->AddRef(), 2u);
        EXPECT_EQ(s->Release(), 1u);
        void* out = nullptr;
        EXPECT_EQ(s->QueryInterface(IID_IqvStream, &out), S_OK);
        EXPECT_EQ(out, static_cast<void*>(s));
        static_cast<IUnknown*>(out)->Release();
        EXPECT_EQ(s->QueryInterface(IID_IUnknown, &out), S_OK);
        static_cast<IUnknown*>(out)->Release();
        EXPECT_EQ(s->QueryInterface(IID_IStream, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(s->Release(), 0u);
    }
    EXPECT_EQ(plat::com::counters().objects, live);
    plat::com::fail_allocation();
    EXPECT_EQ(CreateNULLStream(), nullptr);
}

}  // namespace

namespace {

// A lock-bytes object over global memory that counts the flushes it is asked for.
class CountingLockBytes final : public plat::com::Object<ILockBytes> {
public:
    // Wraps a global-memory lock-bytes object created to free its memory on release. Every call
    // but Flush, LockRegion and UnlockRegion is forwarded to it.
    CountingLockBytes() { CreateILockBytesOnHGlobal(nullptr, TRUE, inner_.put()); }
    HRESULT STDMETHODCALLTYPE ReadAt(ULARGE_INTEGER at, void* buffer, ULONG count, ULONG* read) override {
        return inner_->ReadAt(at, buffer, count, read);
    }
    HRESULT STDMETHODCALLTYPE WriteAt(ULARGE_INTEGER at, const void* buffer, ULONG count, ULONG* written) override {
        return inner_->WriteAt(at, buffer, count, written);
    }
    HRESULT STDMETHODCALLTYPE Flush() override {
        // Counted and not forwarded, because the test only needs the count.
        ++flushes;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override { return inner_->SetSize(size); }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        // Region locking is refused with STG_E_INVALIDFUNCTION.
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) override { return inner_->Stat(stat, flags); }

    int flushes = 0;

private:
    ComPtr<ILockBytes> inner_;
};

// A write does not flush, an explicit Flush flushes once, and the final Release flushes once more.
// The written bytes are then read straight from the object through the test's own pointer, after
// the stream is gone.
TEST(LockBytesStreams, FlushAndTheLastReleaseEachFlushTheObjectOnce) {
    ComPtr<CountingLockBytes> bytes(new CountingLockBytes);
    IqvStream* stream = CreateLockBytesStream(bytes.get());
    ASSERT_NE(stream, nullptr);
    ULONG n = 0;
    ASSERT_EQ(stream->Write("abc", 3, &n), S_OK);
    EXPECT_EQ(bytes->flushes, 0) << "writing does not flush";
    EXPECT_EQ(stream->Flush(), S_OK);
    EXPECT_EQ(bytes->flushes, 1);
    EXPECT_EQ(stream->Release(), 0u);
    EXPECT_EQ(bytes->flushes, 2) << "the stream flushes the object as it goes";
    char back[3] = {};
    ULARGE_INTEGER at{};
    ASSERT_EQ(bytes->ReadAt(at, back, 3, &n), S_OK);
    EXPECT_EQ(std::string(back, 3), "abc");
}

}  // namespace
