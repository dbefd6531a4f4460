// Streams and lock-bytes objects on global memory.
#include <cstring>
#include <numeric>
#include <vector>

#include "com/storage.h"
#include "fixture.h"

using plat::com::ComPtr;

namespace {

// Wraps a signed offset in the LARGE_INTEGER that IStream::Seek takes, so the seek table below can
// be written as plain numbers.
LARGE_INTEGER offset(LONGLONG v) {
    LARGE_INTEGER li;
    li.QuadPart = v;
    return li;
}

// Reads the size through Stat and checks that the object reports itself as a stream;
// STATFLAG_NONAME asks for no name, so nothing in st has to be freed.
ULONGLONG stream_size(IStream* s) {
    STATSTG st{};
    EXPECT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.type, static_cast<DWORD>(STGTY_STREAM));
    return st.cbSize.QuadPart;
}

using HGlobalStreamTest = ComTest;

TEST_F(HGlobalStreamTest, GrowsSeeksAndReadsBackWhatWasWritten) {
    ComPtr<IStream> stream;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()), S_OK);
    // Ten writes of 1000 bytes make the stream grow several times; iota gives each byte its index
    // modulo 256, so a misplaced byte shows in the comparisons.
    std::vector<unsigned char> data(10000);
    std::iota(data.begin(), data.end(), 0);
    for (std::size_t at = 0; at < data.size(); at += 1000) {
        ULONG written = 0;
        ASSERT_EQ(stream->Write(data.data() + at, 1000, &written), S_OK);
        EXPECT_EQ(written, 1000u);
    }
    EXPECT_EQ(stream_size(stream.get()), 10000u);
    HGLOBAL block = nullptr;
    // With a null block and TRUE at creation, the stream allocated its own block;
    // GetHGlobalFromStream hands it back, and it must be exactly the stream's size.
    ASSERT_EQ(GetHGlobalFromStream(stream.get(), &block), S_OK);
    EXPECT_EQ(GlobalSize(block), 10000u) << "the data live in the block";
    EXPECT_EQ(std::memcmp(GlobalLock(block), data.data(), data.size()), 0);
    GlobalUnlock(block);

    // The rows run in order, so a CUR row is relative to the row before: -21 from 4321 lands at
    // 4300. The last row shows that a seek 50 past the end at 10000 is allowed and lands at 10050.
    struct Seek {
        LONGLONG move;
        DWORD origin;
        ULONGLONG lands;
    } seeks[] = {
        {0, STREAM_SEEK_SET, 0},     {4321, STREAM_SEEK_SET, 4321}, {-21, STREAM_SEEK_CUR, 4300},
        {-300, STREAM_SEEK_END, 9700}, {0, STREAM_SEEK_END, 10000},   {50, STREAM_SEEK_END, 10050},
    };
    for (const Seek& s : seeks) {
        ULARGE_INTEGER at{};
        ASSERT_EQ(stream->Seek(offset(s.move), s.origin, &at), S_OK);
        EXPECT_EQ(at.QuadPart, s.lands);
    }
    // Each refused seek would land below zero or uses an origin other than SET, CUR and END:
    // -10051 from 10050 gives -1.
    ULARGE_INTEGER at{};
    EXPECT_EQ(stream->Seek(offset(-1), STREAM_SEEK_SET, &at), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(stream->Seek(offset(-10051), STREAM_SEEK_CUR, &at), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(stream->Seek(offset(0), 3, &at), STG_E_INVALIDFUNCTION);
    ASSERT_EQ(stream->Seek(offset(0), STREAM_SEEK_CUR, &at), S_OK);
    EXPECT_EQ(at.QuadPart, 10050u) << "a refused seek does not move";

    // From 9700 only 300 bytes remain, so the 500-byte read returns S_OK with a short count; the
    // 0xEE fill shows byte 300 was left untouched.
    ASSERT_EQ(stream->Seek(offset(-300), STREAM_SEEK_END, nullptr), S_OK);
    std::vector<unsigned char> back(500, 0xEE);
    ULONG read = 0;
    EXPECT_EQ(stream->Read(back.data(), 500, &read), S_OK);
    EXPECT_EQ(read, 300u) << "reading stops at the end";
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + 300, data.begin() + 9700));
    EXPECT_EQ(back[300], 0xEE);

    // Writing past the end fills the gap with zeros.
    ASSERT_EQ(stream->Seek(offset(10010), STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(stream->Write("!", 1, nullptr), S_OK);
    EXPECT_EQ(stream_size(stream.get()), 10011u);
    unsigned char gap[10];
    // Bytes 10000 through 10009 were never written; after the write at 10010 they must read as
    // zero.
    ASSERT_EQ(stream->Seek(offset(10000), STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(stream->Read(gap, 10, nullptr), S_OK);
    EXPECT_EQ(std::count(gap, gap + 10, 0), 10);

    // SetSize shrinks as well as grows: the 10011-byte stream is cut to 16.
    ULARGE_INTEGER size{};
    size.QuadPart = 16;
    ASSERT_EQ(stream->SetSize(size), S_OK);
    EXPECT_EQ(stream_size(stream.get()), 16u);
}

TEST_F(HGlobalStreamTest, ClonesShareTheDataButNotThePosition) {
    ComPtr<IStream> stream, clone;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()), S_OK);
    ASSERT_EQ(stream->Write("abcdef", 6, nullptr), S_OK);
    ASSERT_EQ(stream->Seek(offset(2), STREAM_SEEK_SET, nullptr), S_OK);
    // The clone starts at the source's position 2, so its first read gives the third byte, 'c',
    // even after the source is released.
    ASSERT_EQ(stream->Clone(clone.put()), S_OK);
    stream.reset();  // the block stays with the clone
    char c = 0;
    ASSERT_EQ(clone->Read(&c, 1, nullptr), S_OK);
    EXPECT_EQ(c, 'c');
    // Region locking is refused on this stream.
    EXPECT_EQ(clone->LockRegion({}, {}, LOCK_WRITE), STG_E_INVALIDFUNCTION);
}

TEST_F(HGlobalStreamTest, CallersBlockIsKeptOrFreedAsAsked) {
    // FALSE below leaves this 3-byte block owned by the test, so it outlives the stream and has
    // grown to 5 bytes with the appended "12".
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 3);
    std::memcpy(GlobalLock(block), "Kp=", 3);
    GlobalUnlock(block);
    {
        ComPtr<IStream> stream;
        ASSERT_EQ(CreateStreamOnHGlobal(block, FALSE, stream.put()), S_OK);
        EXPECT_EQ(stream_size(stream.get()), 3u) << "the stream starts as big as the block";
        ASSERT_EQ(stream->Seek(offset(0), STREAM_SEEK_END, nullptr), S_OK);
        ASSERT_EQ(stream->Write("12", 2, nullptr), S_OK);
    }
    EXPECT_EQ(GlobalSize(block), 5u) << "kept after the stream";
    EXPECT_EQ(std::memcmp(GlobalLock(block), "Kp=12", 5), 0);
    GlobalUnlock(block);
    {
        ComPtr<ILockBytes> bytes;
        // This time TRUE hands the same block to the lock bytes, to be freed when the lock bytes
        // is released.
        ASSERT_EQ(CreateILockBytesOnHGlobal(block, TRUE, bytes.put()), S_OK);
        char out[5];
        ULONG read = 0;
        ULARGE_INTEGER at{};
        // A read at offset 3 asking for 5 bytes gets only the 2 left before the end of the 5-byte
        // block.
        at.QuadPart = 3;
        EXPECT_EQ(bytes->ReadAt(at, out, 5, &read), S_OK);
        EXPECT_EQ(read, 2u);
        EXPECT_EQ(std::memcmp(out, "12", 2), 0);
    }
    EXPECT_EQ(plat::com::counters().global_blocks, 0) << "freed with the lock bytes";

    // A stack address is no global block, so creation is refused; s starts non-null so that
    // clearing the out pointer on failure can be seen.
    int local = 0;
    IStream* s = reinterpret_cast<IStream*>(&local);
    EXPECT_EQ(CreateStreamOnHGlobal(static_cast<HGLOBAL>(&local), FALSE, &s), E_INVALIDARG);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, nullptr), E_INVALIDARG);
    // none starts non-null for the same reason: a null stream is refused and the out handle must
    // be cleared.
    HGLOBAL none = &local;
    EXPECT_EQ(GetHGlobalFromStream(nullptr, &none), E_INVALIDARG);
    EXPECT_EQ(none, nullptr);
}

TEST_F(HGlobalStreamTest, WriteThatCannotGrowTheBlockWritesNothing) {
    ComPtr<IStream> stream;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()), S_OK);
    ASSERT_EQ(stream->Write("ab", 2, nullptr), S_OK);
    // The next allocation is made to fail, so the write that must grow the block from 2 to 6 bytes
    // fails; written starts at 99 to show it is set to 0, and size and position must both stay 2.
    plat::com::fail_allocation();
    ULONG written = 99;
    EXPECT_EQ(stream->Write("cdef", 4, &written), E_OUTOFMEMORY);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(stream_size(stream.get()), 2u);
    ULARGE_INTEGER at{};
    ASSERT_EQ(stream->Seek(offset(0), STREAM_SEEK_CUR, &at), S_OK);
    EXPECT_EQ(at.QuadPart, 2u);
}

// Creates an object of kind T on `block` with the block freed along with it; on failure
// checks the out pointer and that a caller's block was left alone (then frees it).
template <class T, class Create>
void create_on_block(Create create, HGLOBAL block) {
    // obj starts pointing at itself, a non-null value, so a failure that leaves the out pointer
    // unset is caught by the null check below.
    T* obj = reinterpret_cast<T*>(&obj);
    HRESULT hr = create(block, TRUE, &obj);
    if (SUCCEEDED(hr)) {
        obj->Release();
        return;
    }
    // Running out of memory is the only failure accepted; a caller's block must keep its 8 bytes,
    // and the test frees it because the failed creation did not take it.
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    EXPECT_EQ(obj, nullptr);
    if (block) {
        EXPECT_EQ(GlobalSize(block), 8u) << "a failure leaves the caller's block alone";
        GlobalFree(block);
    }
}

TEST_F(HGlobalStreamTest, CreationFailsCleanlyWhenMemoryRunsOut) {
    // Each GlobalAlloc is checked, since a null result would turn the case into the one where the
    // object allocates its own block.
    sweep_allocation_failures([] {
        create_on_block<IStream>(CreateStreamOnHGlobal, nullptr);
        create_on_block<ILockBytes>(CreateILockBytesOnHGlobal, nullptr);
        if (HGLOBAL callers = GlobalAlloc(GMEM_MOVEABLE, 8)) create_on_block<IStream>(CreateStreamOnHGlobal, callers);
        if (HGLOBAL callers = GlobalAlloc(GMEM_MOVEABLE, 8))
            create_on_block<ILockBytes>(CreateILockBytesOnHGlobal, callers);
    });
}

}  // namespace
