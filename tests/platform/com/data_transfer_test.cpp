// Media released by their kind or through their release object, and format enumerators.
#include <cstring>

#include "com/object.h"
#include "com/ole.h"
#include "fixture.h"

using plat::com::ComPtr;

namespace {

// Counts its releases; stands for whoever owns a medium's data.
class ReleaseWitness final : public plat::com::Object<IUnknown> {
public:
    // releases_ refers to a counter owned by the test, which must outlive the witness.
    explicit ReleaseWitness(int& releases) : releases_(releases) {}
    // Counts every Release, including the last one, which destroys the object.
    ULONG STDMETHODCALLTYPE Release() override {
        ++releases_;
        return Object::Release();
    }

private:
    int& releases_;
};

using MediumTest = ComTest;

TEST_F(MediumTest, ReleaseFreesWhatTheMediumHoldsAndLeavesItEmpty) {
    // One medium of each of three kinds: HGLOBAL, stream and file name.
    STGMEDIUM global{};
    global.tymed = TYMED_HGLOBAL;
    global.hGlobal = GlobalAlloc(GHND, 16);
    STGMEDIUM stream{};
    stream.tymed = TYMED_ISTREAM;
    // TRUE makes the stream free its HGLOBAL when it is released, which the global block count
    // below relies on.
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream.pstm), S_OK);
    STGMEDIUM file{};
    file.tymed = TYMED_FILE;
    file.lpszFileName = static_cast<LPOLESTR>(CoTaskMemAlloc(8));
    for (STGMEDIUM* m : {&global, &stream, &file}) {
        ReleaseStgMedium(m);
        EXPECT_EQ(m->tymed, static_cast<DWORD>(TYMED_NULL));
        // hGlobal shares the union with pstm and lpszFileName, so this one check covers each
        // medium's pointer.
        EXPECT_EQ(m->hGlobal, nullptr);
    }
    // No global block may remain, including the one behind the stream.
    EXPECT_EQ(plat::com::counters().global_blocks, 0);
    // A null medium is accepted without a fault.
    ReleaseStgMedium(nullptr);
}

TEST_F(MediumTest, ReleaseObjectIsReleasedInsteadOfTheData) {
    int releases = 0;
    auto* owner = plat::com::make_object<ReleaseWitness>(releases);
    HGLOBAL shared = GlobalAlloc(GHND, 4);
    STGMEDIUM m{};
    m.tymed = TYMED_HGLOBAL;
    m.hGlobal = shared;
    // With pUnkForRelease set, ReleaseStgMedium releases that object once and leaves the HGLOBAL
    // to its owner.
    m.pUnkForRelease = owner;
    ReleaseStgMedium(&m);
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(m.pUnkForRelease, nullptr);
    EXPECT_EQ(GlobalSize(shared), 4u) << "the owner's data stay";
    GlobalFree(shared);
}

TEST_F(MediumTest, FormatEnumeratorHandsOutCopiesInOrder) {
    // The target device has seven bytes past the structure, and tdSize records the full size. The
    // enumerator must copy it whole.
    auto* device = static_cast<DVTARGETDEVICE*>(CoTaskMemAlloc(sizeof(DVTARGETDEVICE) + 7));
    std::memset(device, 0, sizeof(DVTARGETDEVICE) + 7);
    device->tdSize = sizeof(DVTARGETDEVICE) + 7;
    FORMATETC formats[] = {
        {13, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL},
        {1, device, DVASPECT_CONTENT, -1, TYMED_HGLOBAL},
        {0xC000, nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM},
    };
    ComPtr<IEnumFORMATETC> e;
    ASSERT_EQ(CreateFormatEnumerator(3, formats, e.put()), S_OK);
    CoTaskMemFree(device);  // the enumerator keeps its own copy

    FORMATETC got[3]{};
    ULONG fetched = 0;
    // Every fetched FORMATETC with a ptd owns its own copy, which the caller frees with
    // CoTaskMemFree.
    ASSERT_EQ(e->Next(2, got, &fetched), S_OK);
    EXPECT_EQ(fetched, 2u);
    EXPECT_EQ(got[0].cfFormat, 13);
    EXPECT_EQ(got[1].cfFormat, 1);
    ASSERT_NE(got[1].ptd, nullptr);
    EXPECT_EQ(got[1].ptd->tdSize, sizeof(DVTARGETDEVICE) + 7);
    CoTaskMemFree(got[1].ptd);

    ComPtr<IEnumFORMATETC> clone;
    // The clone is made after two formats were fetched, so it starts at the third.
    ASSERT_EQ(e->Clone(clone.put()), S_OK);
    // Three are asked for and one remains, so the result is S_FALSE with fetched 1.
    EXPECT_EQ(e->Next(3, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 1u);
    EXPECT_EQ(got[0].tymed, static_cast<DWORD>(TYMED_ISTREAM));
    EXPECT_EQ(clone->Next(1, got, nullptr), S_OK) << "the clone goes on from where it was made";
    EXPECT_EQ(got[0].cfFormat, 0xC000);
    EXPECT_EQ(e->Reset(), S_OK);
    // Skipping past the end gives S_FALSE and leaves nothing for Next.
    EXPECT_EQ(e->Skip(4), S_FALSE);
    EXPECT_EQ(e->Next(1, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    // Asking for more than one element with a null fetched pointer is refused.
    EXPECT_EQ(e->Next(2, got, nullptr), E_INVALIDARG);
}

TEST_F(MediumTest, FormatEnumeratorFailsCleanlyWhenMemoryRunsOut) {
    auto* device = static_cast<DVTARGETDEVICE*>(CoTaskMemAlloc(sizeof(DVTARGETDEVICE)));
    std::memset(device, 0, sizeof(DVTARGETDEVICE));
    device->tdSize = sizeof(DVTARGETDEVICE);
    // Both formats point at the same device, so a full Next makes two copies of it. Each copy is
    // an allocation that can fail.
    FORMATETC formats[] = {{1, device, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}, {13, device, 1, -1, 1}};
    sweep_allocation_failures([&] {
        // e starts out pointing at itself, a non-null value, to show whether a failed creation
        // writes null.
        IEnumFORMATETC* e = reinterpret_cast<IEnumFORMATETC*>(&e);
        HRESULT hr = CreateFormatEnumerator(2, formats, &e);
        if (FAILED(hr)) {
            EXPECT_EQ(hr, E_OUTOFMEMORY);
            EXPECT_EQ(e, nullptr);
            return;
        }
        FORMATETC got[2]{};
        // fetched starts at 7 to catch a failure that leaves it unset.
        ULONG fetched = 7;
        hr = e->Next(2, got, &fetched);
        if (SUCCEEDED(hr)) {
            CoTaskMemFree(got[0].ptd);
            CoTaskMemFree(got[1].ptd);
        } else {
            EXPECT_EQ(hr, E_OUTOFMEMORY);
            EXPECT_EQ(fetched, 0u);
            EXPECT_EQ(got[0].ptd, nullptr) << "copies handed out before the failure are taken back";
        }
        e->Release();
    });
    CoTaskMemFree(device);
    // A null array with a null out pointer is refused with E_POINTER.
    EXPECT_EQ(CreateFormatEnumerator(1, nullptr, nullptr), E_POINTER);
}

}  // namespace
