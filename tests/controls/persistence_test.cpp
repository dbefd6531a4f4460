// The persisted extent every control shares: the exact bytes saved, the versions loaded or
// refused, a stream that ends early, and the storage form in its stream "Contents".
#include <cstdint>
#include <vector>

#include "com/storage.h"
#include "fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Returns an HGLOBAL stream holding the bytes, rewound so that Load reads from the first byte. An
// empty vector gives an empty stream, which the early-end test uses for length 0.
CComPtr<IStream> stream_holding(const Bytes& bytes) {
    CComPtr<IStream> s;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
    if (!bytes.empty()) {
        EXPECT_EQ(s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr), S_OK);
    }
    LARGE_INTEGER start{};
    EXPECT_EQ(s->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
    return s;
}

// Reads the stream's whole content from the start. The buffer is sized by Stat and then cut to the
// count Read returned.
Bytes contents(IStream* s) {
    STATSTG st{};
    EXPECT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
    Bytes out(static_cast<std::size_t>(st.cbSize.QuadPart));
    LARGE_INTEGER start{};
    EXPECT_EQ(s->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
    ULONG got = 0;
    if (!out.empty()) {
        EXPECT_EQ(s->Read(out.data(), static_cast<ULONG>(out.size()), &got), S_OK);
    }
    out.resize(got);
    return out;
}

// Lays out version, cx and cy as four little-endian bytes each, 12 bytes in all; for example,
// 0x300 becomes 00 03 00 00.
Bytes extent_bytes(std::uint32_t version, std::uint32_t cx, std::uint32_t cy) {
    Bytes b;
    for (std::uint32_t v : {version, cx, cy})
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return b;
}

class PersistenceTest : public ControlsTest {
protected:
    void SetUp() override {
        ControlsTest::SetUp();
        // Every test except the storage round trip works only on the control of row 9.
        control_ = create<IPersistStreamInit>(qvmic::kControlRows[9]);
        ASSERT_TRUE(control_);
    }
    void TearDown() override {
        control_.Release();
        ControlsTest::TearDown();
    }
    // The extent the control holds now, from what it saves.
    Bytes saved() {
        CComPtr<IStream> out = stream_holding({});
        // TRUE clears the dirty state as it saves, and the saved bytes are exactly the 12-byte
        // extent.
        EXPECT_EQ(control_->Save(out, TRUE), S_OK);
        return contents(out);
    }

    CComPtr<IPersistStreamInit> control_;
};

TEST_F(PersistenceTest, SavesTheVersionThenCxThenCyLittleEndian) {
    ASSERT_EQ(control_->Load(stream_holding(extent_bytes(0x300, 0x01020304, 0x0A0B0C0D))), S_OK);
    // After the version, 0x01020304 is saved as 04 03 02 01 and 0x0A0B0C0D as 0D 0C 0B 0A.
    EXPECT_EQ(saved(), (Bytes{0x00, 0x03, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01, 0x0D, 0x0C, 0x0B, 0x0A}));
    ULARGE_INTEGER size{};
    EXPECT_EQ(control_->GetSizeMax(&size), S_OK);
    EXPECT_EQ(size.QuadPart, 12u);
}

TEST_F(PersistenceTest, LoadsVersionsUpTo0x300AndRefusesNewerOnesLeavingTheExtent) {
    ASSERT_EQ(control_->Load(stream_holding(extent_bytes(0x300, 2000, 1000))), S_OK);
    const struct {
        std::uint32_t version;
        HRESULT expected;
    } cases[] = {{0x300, S_OK}, {0x2FF, S_OK}, {0, S_OK}, {0x301, E_FAIL}, {0xFFFFFFFF, E_FAIL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        // Each case gets its own cx and cy, so a taken value differs from the baseline. For 0x301
        // (769), 769 % 97 = 90 and 769 % 89 = 57 give 3090 and 4057. A loaded 0x2FF or 0 is saved
        // back as 0x300.
        const std::uint32_t cx = 3000 + c.version % 97, cy = 4000 + c.version % 89;
        EXPECT_EQ(control_->Load(stream_holding(extent_bytes(c.version, cx, cy))), c.expected);
        const Bytes expected = c.expected == S_OK ? extent_bytes(0x300, cx, cy) : extent_bytes(0x300, 2000, 1000);
        EXPECT_EQ(saved(), expected);
        // The baseline is reloaded so that each case starts from 2000 by 1000.
        ASSERT_EQ(control_->Load(stream_holding(extent_bytes(0x300, 2000, 1000))), S_OK);
    }
}

TEST_F(PersistenceTest, StreamEndingEarlyFailsAndTakesNeitherCxNorCy) {
    ASSERT_EQ(control_->Load(stream_holding(extent_bytes(0x300, 2000, 1000))), S_OK);
    const Bytes whole = extent_bytes(0x300, 5555, 6666);
    // The lengths cut inside the version, right after it, inside cx, right after cx, and inside
    // cy. Even at 8, with cx whole, neither cx nor cy is taken.
    for (std::size_t length : {0u, 3u, 4u, 6u, 8u, 11u}) {
        SCOPED_TRACE(length);
        HRESULT hr = control_->Load(stream_holding(Bytes(whole.begin(), whole.begin() + length)));
        EXPECT_TRUE(FAILED(hr));
        EXPECT_EQ(saved(), extent_bytes(0x300, 2000, 1000));
    }
    EXPECT_EQ(control_->Load(nullptr), E_POINTER);
    EXPECT_EQ(control_->Save(nullptr, TRUE), E_POINTER);
}

TEST_F(PersistenceTest, LoadAndSaveClearTheDirtyState) {
    EXPECT_EQ(control_->InitNew(), S_OK);
    ASSERT_EQ(control_->Load(stream_holding(extent_bytes(0x300, 1, 2))), S_OK);
    EXPECT_EQ(control_->IsDirty(), S_FALSE);
    CComPtr<IStream> out = stream_holding({});
    // A save that is not asked to clear the dirty state still leaves the control clean.
    EXPECT_EQ(control_->Save(out, FALSE), S_OK);
    EXPECT_EQ(control_->IsDirty(), S_FALSE);
}

TEST_F(PersistenceTest, StorageRoundTripGoesThroughItsContentsStream) {
    ASSERT_EQ(control_->Load(stream_holding(extent_bytes(0x300, 2540, 1270))), S_OK);
    CComPtr<IPersistStorage> storage_persist;
    ASSERT_EQ(control_.QueryInterface(&storage_persist), S_OK);

    CComPtr<ILockBytes> bytes;
    ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, &bytes), S_OK);
    CComPtr<IStorage> storage;
    // The compound file lives on HGLOBAL lock bytes, so the round trip stays in memory.
    ASSERT_EQ(StgCreateDocfileOnILockBytes(bytes, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &storage),
              S_OK);
    ASSERT_EQ(storage_persist->InitNew(storage), S_OK);
    ASSERT_EQ(storage_persist->Save(storage, TRUE), S_OK);
    EXPECT_EQ(storage_persist->SaveCompleted(nullptr), S_OK);
    {
        CComPtr<IStream> written;
        // The storage form writes the same 12 bytes as the stream form, into a stream named
        // Contents.
        ASSERT_EQ(storage->OpenStream(u"Contents", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &written), S_OK);
        EXPECT_EQ(contents(written), extent_bytes(0x300, 2540, 1270));
    }

    CComPtr<IPersistStorage> other;
    {
        // A control from a different row loads that storage. Only its IPersistStorage pointer is
        // kept past this block.
        CComPtr<IPersistStreamInit> fresh = create<IPersistStreamInit>(qvmic::kControlRows[1]);
        ASSERT_TRUE(fresh);
        ASSERT_EQ(fresh.QueryInterface(&other), S_OK);
    }
    ASSERT_EQ(other->Load(storage), S_OK);
    CComQIPtr<IPersistStreamInit> as_stream(other.p);
    CComPtr<IStream> out = stream_holding({});
    ASSERT_EQ(as_stream->Save(out, TRUE), S_OK);
    EXPECT_EQ(contents(out), extent_bytes(0x300, 2540, 1270));

    // A storage without the stream is refused and changes nothing.
    CComPtr<ILockBytes> empty_bytes;
    ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, &empty_bytes), S_OK);
    CComPtr<IStorage> empty;
    ASSERT_EQ(StgCreateDocfileOnILockBytes(empty_bytes, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &empty),
              S_OK);
    // A storage with no Contents stream fails to load, and a null storage gives E_POINTER.
    EXPECT_TRUE(FAILED(other->Load(empty)));
    EXPECT_EQ(other->Load(nullptr), E_POINTER);
}

}  // namespace
