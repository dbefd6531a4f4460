// Storages over lock bytes on global memory: a control's "Contents" stream round trip,
// transacted and direct modes, the refusals and damaged images.
#include <cstring>
#include <string>
#include <vector>

#include "com/ole.h"
#include "fixture.h"

using plat::com::ComPtr;

namespace {

// The class written into the storage and expected back from ReadClassStg.
QV_DEFINE_GUID(kControlClass, 0x13EC914A, 0xF055, 0x4AC5, 0x9A, 0x51, 0xAA, 0x21, 0x6E, 0x36, 0x6A, 0x7F);

// A control's persisted extent: format version 0x300, cx, cy.
const std::uint32_t kExtent[3] = {0x300, 2646, 1323};
// STGM_CREATE lets a create replace an element that already exists; kOpenMode lacks it, so
// creating with that mode refuses an existing name.
constexpr DWORD kCreateMode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr DWORD kOpenMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

// Writes the extent into a new "Contents" stream of `stg`.
HRESULT save_contents(IStorage* stg) {
    ComPtr<IStream> s;
    HRESULT hr = stg->CreateStream(u"Contents", kCreateMode, 0, 0, s.put());
    if (FAILED(hr)) return hr;
    // No count of bytes written is asked for, so a failed write shows only through the HRESULT.
    return s->Write(kExtent, sizeof kExtent, nullptr);
}

// Reads the "Contents" stream of `stg` back.
HRESULT load_contents(IStorage* stg, std::vector<std::uint32_t>& out) {
    ComPtr<IStream> s;
    // The stream is opened as "CONTENTS" although it is created as "Contents", so element names
    // match regardless of case.
    HRESULT hr = stg->OpenStream(u"CONTENTS", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, s.put());
    if (FAILED(hr)) return hr;
    // Four slots filled with all ones and a request for 16 bytes: a stream of 12 bytes reads 12,
    // and the vector is cut to 3 elements, so a longer or shorter stream shows up in the size.
    out.assign(4, 0xFFFFFFFFu);
    ULONG read = 0;
    hr = s->Read(out.data(), 16, &read);
    out.resize(read / 4);
    return hr;
}

using StorageTest = ComTest;

TEST_F(StorageTest, ContentsStreamRoundTripsThroughLockBytesOnGlobalMemory) {
    ComPtr<ILockBytes> bytes;
    // With a null handle the lock bytes allocate their own block; FALSE keeps that block alive
    // after the lock bytes are released, so it can be handed on.
    ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, FALSE, bytes.put()), S_OK);
    HGLOBAL block = nullptr;
    ASSERT_EQ(GetHGlobalFromILockBytes(bytes.get(), &block), S_OK);
    {
        ComPtr<IStorage> stg;
        ASSERT_EQ(StgCreateDocfileOnILockBytes(bytes.get(), kCreateMode, 0, stg.put()), S_OK);
        ASSERT_EQ(save_contents(stg.get()), S_OK);
        ASSERT_EQ(WriteClassStg(stg.get(), kControlClass), S_OK);
        // Commit puts the stream and the class into the lock bytes before the storage is released.
        ASSERT_EQ(stg->Commit(STGC_DEFAULT), S_OK);
    }
    // Releasing the lock bytes leaves the block alive, because they were created with FALSE.
    bytes.reset();

    // Only the global memory block carries the storage to its reader.
    ASSERT_EQ(CreateILockBytesOnHGlobal(block, TRUE, bytes.put()), S_OK);
    ComPtr<IStorage> stg;
    // TRUE above hands the block to the new lock bytes, which free it on release, so the fixture's
    // global counters come back to zero.
    ASSERT_EQ(StgOpenStorageOnILockBytes(bytes.get(), nullptr, kOpenMode, nullptr, 0, stg.put()), S_OK);
    std::vector<std::uint32_t> back;
    EXPECT_EQ(load_contents(stg.get(), back), S_OK);
    EXPECT_EQ(back, std::vector<std::uint32_t>(kExtent, kExtent + 3));
    CLSID clsid{};
    EXPECT_EQ(ReadClassStg(stg.get(), &clsid), S_OK);
    EXPECT_EQ(clsid, kControlClass);

    ComPtr<IEnumSTATSTG> elements;
    ASSERT_EQ(stg->EnumElements(0, nullptr, 0, elements.put()), S_OK);
    STATSTG st[2]{};
    ULONG fetched = 0;
    // Two entries are asked for with only one element present, so Next answers S_FALSE and fetched
    // 1; the class written by WriteClassStg is not listed as an element.
    EXPECT_EQ(elements->Next(2, st, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(std::u16string(st[0].pwcsName), u"Contents");
    EXPECT_EQ(st[0].cbSize.QuadPart, sizeof kExtent);
    // The element name is task memory that the caller owns.
    CoTaskMemFree(st[0].pwcsName);
}

TEST_F(StorageTest, DirectStorageWritesItselfOutWhenItsLastReferenceGoes) {
    ComPtr<ILockBytes> bytes;
    ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.put()), S_OK);
    ComPtr<IStream> contents;
    {
        ComPtr<IStorage> stg;
        // Without STGM_TRANSACTED the storage is direct, so it needs no Commit.
        ASSERT_EQ(StgCreateDocfileOnILockBytes(bytes.get(), kCreateMode, 0, stg.put()), S_OK);
        ASSERT_EQ(stg->CreateStream(u"Contents", kCreateMode, 0, 0, contents.put()), S_OK);
    }
    // The open stream keeps its storage alive; its writes land when both are gone.
    ASSERT_EQ(contents->Write(kExtent, sizeof kExtent, nullptr), S_OK);
    // This drops the last reference to the stream, and through it to the storage, which writes
    // itself into the lock bytes.
    contents.reset();
    ComPtr<IStorage> stg;
    ASSERT_EQ(StgOpenStorageOnILockBytes(bytes.get(), nullptr, kOpenMode, nullptr, 0, stg.put()), S_OK);
    std::vector<std::uint32_t> back;
    EXPECT_EQ(load_contents(stg.get(), back), S_OK);
    // The reread stream holds three 32-bit values, 12 bytes.
    EXPECT_EQ(back.size(), 3u);
}

TEST_F(StorageTest, TransactedStorageKeepsOnlyWhatWasCommitted) {
    ComPtr<ILockBytes> bytes;
    ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.put()), S_OK);
    {
        ComPtr<IStorage> stg;
        // In transacted mode nothing reaches the lock bytes until Commit.
        ASSERT_EQ(StgCreateDocfileOnILockBytes(bytes.get(), kCreateMode | STGM_TRANSACTED, 0, stg.put()), S_OK);
        ASSERT_EQ(save_contents(stg.get()), S_OK);
        // This commit makes "Contents" permanent; "Scratch" is created only after it.
        ASSERT_EQ(stg->Commit(STGC_DEFAULT), S_OK);
        ComPtr<IStream> extra;
        ASSERT_EQ(stg->CreateStream(u"Scratch", kCreateMode, 0, 0, extra.put()), S_OK);
        extra.reset();
        // Revert drops every change since the last commit, which here is the first "Scratch".
        ASSERT_EQ(stg->Revert(), S_OK);
        EXPECT_EQ(stg->OpenStream(u"Scratch", nullptr, kOpenMode, 0, extra.put()), STG_E_FILENOTFOUND);
        // A second "Scratch" is created and left uncommitted when the storage is released.
        ASSERT_EQ(stg->CreateStream(u"Scratch", kCreateMode, 0, 0, extra.put()), S_OK);
    }  // released without a commit
    ComPtr<IStorage> stg;
    ASSERT_EQ(StgOpenStorageOnILockBytes(bytes.get(), nullptr, kOpenMode, nullptr, 0, stg.put()), S_OK);
    ComPtr<IStream> s;
    // Neither "Scratch" survived, while the committed "Contents" did.
    EXPECT_EQ(stg->OpenStream(u"Scratch", nullptr, kOpenMode, 0, s.put()), STG_E_FILENOTFOUND);
    EXPECT_EQ(stg->OpenStream(u"Contents", nullptr, kOpenMode, 0, s.put()), S_OK);
}

TEST_F(StorageTest, RefusesWhatItCannotDoWithANullOutPointer) {
    ComPtr<ILockBytes> bytes;
    ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.put()), S_OK);
    ComPtr<IStorage> stg;
    ASSERT_EQ(StgCreateDocfileOnILockBytes(bytes.get(), kCreateMode, 0, stg.put()), S_OK);
    ASSERT_EQ(save_contents(stg.get()), S_OK);
    ASSERT_EQ(stg->Commit(STGC_DEFAULT), S_OK);

    // Each case names the call, its mode and the HRESULT it must answer; "contents" collides with
    // "Contents" because names match regardless of case, and 32 characters are already too long
    // for a name.
    struct Case {
        const char* what;
        const char16_t* name;
        DWORD mode;
        bool create;
        HRESULT expected;
    } cases[] = {
        {"missing stream", u"Other", kOpenMode, false, STG_E_FILENOTFOUND},
        {"existing stream without STGM_CREATE", u"contents", kOpenMode, true, STG_E_FILEALREADYEXISTS},
        {"empty name", u"", kCreateMode, true, STG_E_INVALIDNAME},
        {"name with a backslash", u"a\\b", kCreateMode, true, STG_E_INVALIDNAME},
        {"name with a colon", u"a:b", kOpenMode, false, STG_E_INVALIDNAME},
        {"name of 32 characters", u"abcdefghijklmnopqrstuvwxyz012345", kCreateMode, true, STG_E_INVALIDNAME},
        {"null name", nullptr, kCreateMode, true, STG_E_INVALIDPOINTER},
    };
    for (const Case& c : cases) {
        // s starts out pointing at itself, a value that is not null, so each refusal must be seen
        // to clear it.
        IStream* s = reinterpret_cast<IStream*>(&s);
        HRESULT hr = c.create ? stg->CreateStream(c.name, c.mode, 0, 0, &s)
                              : stg->OpenStream(c.name, nullptr, c.mode, 0, &s);
        EXPECT_EQ(hr, c.expected) << c.what;
        EXPECT_EQ(s, nullptr) << c.what;
    }
    IStorage* nested = reinterpret_cast<IStorage*>(&nested);
    // Nested storages are refused as not implemented, and the out pointer is still cleared.
    EXPECT_EQ(stg->CreateStorage(u"Sub", kCreateMode, 0, 0, &nested), STG_E_UNIMPLEMENTEDFUNCTION);
    EXPECT_EQ(nested, nullptr);
    // The storage is released before the same lock bytes are opened or created again below.
    stg.reset();

    IStorage* again = reinterpret_cast<IStorage*>(&again);
    EXPECT_EQ(StgCreateDocfileOnILockBytes(bytes.get(), kOpenMode, 0, &again), STG_E_FILEALREADYEXISTS)
        << "a storage is not overwritten without STGM_CREATE";
    EXPECT_EQ(again, nullptr);

    ComPtr<IStorage> reader;
    // A read-only open that denies writers; every change through it must be refused.
    ASSERT_EQ(StgOpenStorageOnILockBytes(bytes.get(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0,
                                         reader.put()),
              S_OK);
    IStream* s = reinterpret_cast<IStream*>(&s);
    // Creating a stream needs write access, which this storage lacks.
    EXPECT_EQ(reader->CreateStream(u"New", kCreateMode, 0, 0, &s), STG_E_ACCESSDENIED);
    EXPECT_EQ(s, nullptr);
    // Reading through the read-only storage still works.
    ASSERT_EQ(reader->OpenStream(u"Contents", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &s), S_OK);
    EXPECT_EQ(s->Write("x", 1, nullptr), STG_E_ACCESSDENIED) << "a stream opened for reading is not written";
    s->Release();
    // A read-only storage cannot commit either.
    EXPECT_EQ(reader->Commit(STGC_DEFAULT), STG_E_ACCESSDENIED);
    // Null lock bytes are refused as a bad pointer.
    EXPECT_EQ(StgCreateDocfileOnILockBytes(nullptr, kCreateMode, 0, &again), STG_E_INVALIDPOINTER);
    // A null out pointer is refused as a bad pointer.
    EXPECT_EQ(StgOpenStorageOnILockBytes(bytes.get(), nullptr, kOpenMode, nullptr, 0, nullptr), STG_E_INVALIDPOINTER);
}

TEST_F(StorageTest, DamagedOrMissingImagesAreRefused) {
    // A whole image to cut short and to spoil.
    std::vector<unsigned char> image;
    {
        ComPtr<ILockBytes> bytes;
        ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.put()), S_OK);
        ComPtr<IStorage> stg;
        ASSERT_EQ(StgCreateDocfileOnILockBytes(bytes.get(), kCreateMode, 0, stg.put()), S_OK);
        ASSERT_EQ(save_contents(stg.get()), S_OK);
        ASSERT_EQ(stg->Commit(STGC_DEFAULT), S_OK);
        STATSTG st{};
        // STATFLAG_NONAME allocates no name; cbSize is the length of the whole image.
        ASSERT_EQ(bytes->Stat(&st, STATFLAG_NONAME), S_OK);
        image.resize(st.cbSize.QuadPart);
        // Reading from offset 0 copies the image byte for byte.
        ASSERT_EQ(bytes->ReadAt({}, image.data(), static_cast<ULONG>(image.size()), nullptr), S_OK);
    }
    // Copies raw into fresh lock bytes and opens them; on failure the self-pointing out pointer
    // must come back null, and on success the storage is released so no memory is left behind.
    auto open_image = [](const std::vector<unsigned char>& raw) {
        ComPtr<ILockBytes> bytes;
        EXPECT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.put()), S_OK);
        EXPECT_EQ(bytes->WriteAt({}, raw.data(), static_cast<ULONG>(raw.size()), nullptr), S_OK);
        IStorage* stg = reinterpret_cast<IStorage*>(&stg);
        HRESULT hr = StgOpenStorageOnILockBytes(bytes.get(), nullptr, kOpenMode, nullptr, 0, &stg);
        if (SUCCEEDED(hr))
            stg->Release();
        else
            EXPECT_EQ(stg, nullptr);
        return hr;
    };
    EXPECT_EQ(open_image(image), S_OK);
    // Every proper prefix, from empty up to one byte short, must be refused, so no partial image
    // ever opens.
    for (std::size_t cut = 0; cut < image.size(); ++cut)
        EXPECT_EQ(open_image(std::vector<unsigned char>(image.begin(), image.begin() + cut)), STG_E_INVALIDHEADER)
            << "cut at " << cut;
    // The image must match its length exactly; one extra zero byte is refused.
    auto grown = image;
    grown.push_back(0);
    EXPECT_EQ(open_image(grown), STG_E_INVALIDHEADER) << "trailing bytes";
    auto huge = image;
    huge[32] = 0xFF;  // the first stream's name length
    // A name length of 0xFF is refused like a cut image.
    EXPECT_EQ(open_image(huge), STG_E_INVALIDHEADER);
    // Each of these bytes as the first character gives a name that no stream may have, so the
    // image is refused instead of opened.
    for (unsigned char bad : {'/', '\\', ':', '!', '\0'}) {
        auto spoiled = image;
        spoiled[36] = bad;  // the first character of the stream's name
        EXPECT_EQ(open_image(spoiled), STG_E_INVALIDHEADER) << "a name no stream may have: " << int(bad);
    }
}

TEST_F(StorageTest, RoundTripFailsCleanlyWhenMemoryRunsOut) {
    // Each allocation of the round trip fails in turn: lock bytes, storage, stream, commit, reopen
    // and read; whichever fails, the attempt must end with E_OUTOFMEMORY and nothing left
    // allocated.
    sweep_allocation_failures([] {
        ComPtr<ILockBytes> bytes;
        HRESULT hr = CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.put());
        if (SUCCEEDED(hr)) {
            // raw starts out pointing at itself, a value that is not null, so a failed create is
            // seen to clear it.
            IStorage* raw = reinterpret_cast<IStorage*>(&raw);
            hr = StgCreateDocfileOnILockBytes(bytes.get(), kCreateMode, 0, &raw);
            if (FAILED(hr)) {
                EXPECT_EQ(raw, nullptr);
            }
            // Only a created storage is handed to the ComPtr; after a failure it holds null and
            // releases nothing.
            ComPtr<IStorage> stg(SUCCEEDED(hr) ? raw : nullptr);
            if (SUCCEEDED(hr)) hr = save_contents(stg.get());
            if (SUCCEEDED(hr)) hr = stg->Commit(STGC_DEFAULT);
            if (SUCCEEDED(hr)) {
                // The writing storage is released before the reopen, and with exclusive sharing
                // the two would not be open at once.
                stg.reset();
                hr = StgOpenStorageOnILockBytes(bytes.get(), nullptr, kOpenMode, nullptr, 0, stg.put());
            }
            std::vector<std::uint32_t> back;
            if (SUCCEEDED(hr)) hr = load_contents(stg.get(), back);
            if (SUCCEEDED(hr)) {
                EXPECT_EQ(back.size(), 3u);
            }
        }
        if (FAILED(hr)) {
            // Any failure on the way must be the injected one; no other error may come out of a
            // short allocation.
            EXPECT_EQ(hr, E_OUTOFMEMORY);
        }
    });
}

}  // namespace
