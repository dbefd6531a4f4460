// Feeds the storage image decoder and the type library reader arbitrary bytes and edits
// of valid inputs: whatever they accept must be usable throughout, survive a save and a
// reload, and leave no object or memory behind.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "com/ole.h"
#include "com/testing.h"
#include "com/typelib.h"

namespace {

// Aborts the process when a check fails, so the fuzzer records the input as a crash. Unlike
// assert, it is not compiled out by NDEBUG.
void require(bool ok) {
    if (!ok) std::abort();
}

// Returns HGLOBAL-backed lock bytes that hold a copy of raw, starting at offset 0. The caller owns
// the returned reference and must Release it. TRUE makes the memory go with the object. An empty
// raw writes nothing and leaves an empty object.
ILockBytes* bytes_holding(const std::vector<std::uint8_t>& raw) {
    ILockBytes* bytes = nullptr;
    require(CreateILockBytesOnHGlobal(nullptr, TRUE, &bytes) == S_OK);
    ULARGE_INTEGER zero{};
    require(bytes->WriteAt(zero, raw.data(), static_cast<ULONG>(raw.size()), nullptr) == S_OK);
    return bytes;
}

// The number of streams of a storage image, every stream read to its end; -1 when refused.
int use_storage(const std::vector<std::uint8_t>& raw, std::vector<std::uint8_t>* saved) {
    ILockBytes* bytes = bytes_holding(raw);
    IStorage* stg = nullptr;
    int count = -1;
    // Only S_OK counts as accepting the image. Any other result is a refusal and leaves count at
    // -1.
    if (StgOpenStorageOnILockBytes(bytes, nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, &stg) == S_OK) {
        count = 0;
        IEnumSTATSTG* e = nullptr;
        // Once the image has opened, enumerating its elements has to succeed; if it does not, the
        // process aborts.
        require(stg->EnumElements(0, nullptr, 0, &e) == S_OK);
        STATSTG st{};
        // Each STATSTG returned carries a name that the enumerator allocated. It is freed with
        // CoTaskMemFree after the stream is closed.
        while (e->Next(1, &st, nullptr) == S_OK) {
            IStream* s = nullptr;
            // Every element the enumerator reports has to open as a stream, or the process aborts.
            require(stg->OpenStream(st.pwcsName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &s) == S_OK);
            char buf[256];
            ULONG got = 0;
            std::uint64_t total = 0;
            while (s->Read(buf, sizeof buf, &got) == S_OK && got) total += got;
            require(total == st.cbSize.QuadPart);
            s->Release();
            CoTaskMemFree(st.pwcsName);
            ++count;
        }
        e->Release();
        // Copies the whole opened storage into a fresh in-memory docfile and returns its bytes, so
        // the caller can reopen what was saved.
        if (saved) {
            ILockBytes* copy = nullptr;
            require(CreateILockBytesOnHGlobal(nullptr, TRUE, &copy) == S_OK);
            IStorage* to = nullptr;
            require(StgCreateDocfileOnILockBytes(copy, STGM_CREATE | STGM_READWRITE, 0, &to) == S_OK);
            require(stg->CopyTo(0, nullptr, nullptr, to) == S_OK);
            // The copy is committed before it is released, so the lock bytes hold the complete
            // image when their size is read below.
            require(to->Commit(STGC_DEFAULT) == S_OK);
            to->Release();
            STATSTG cs{};
            // STATFLAG_NONAME asks for no name, so there is nothing to free afterwards.
            copy->Stat(&cs, STATFLAG_NONAME);
            saved->resize(cs.cbSize.QuadPart);
            ULARGE_INTEGER zero{};
            copy->ReadAt(zero, saved->data(), static_cast<ULONG>(saved->size()), nullptr);
            copy->Release();
        }
        stg->Release();
    }
    // The lock bytes are released on both paths, after the storage built on them.
    bytes->Release();
    return count;
}

// Builds a valid two-stream docfile once, in a function-local static. Each later call returns that
// same image, and callers copy it before editing. Results of the calls made here go unchecked.
const std::vector<std::uint8_t>& seed_storage() {
    static const std::vector<std::uint8_t> image = [] {
        ILockBytes* bytes = nullptr;
        CreateILockBytesOnHGlobal(nullptr, TRUE, &bytes);
        IStorage* stg = nullptr;
        StgCreateDocfileOnILockBytes(bytes, STGM_CREATE | STGM_READWRITE, 0, &stg);
        for (const char16_t* name : {u"Contents", u"Other"}) {
            IStream* s = nullptr;
            stg->CreateStream(name, STGM_CREATE | STGM_READWRITE, 0, 0, &s);
            s->Write("\x00\x03\x00\x00\x10\x20\x00\x00", 8, nullptr);
            s->Release();
        }
        stg->Release();
        STATSTG st{};
        bytes->Stat(&st, STATFLAG_NONAME);
        // The image length is the lock bytes' size, taken after the storage was released.
        std::vector<std::uint8_t> raw(st.cbSize.QuadPart);
        ULARGE_INTEGER zero{};
        bytes->ReadAt(zero, raw.data(), static_cast<ULONG>(raw.size()), nullptr);
        bytes->Release();
        return raw;
    }();
    return image;
}

// A valid library text with an events dispinterface, a dual interface, and a coclass that names
// them as its default and source. Its characters are overwritten by the fuzz input.
const char kSeedLibrary[] =
    "library L {6F1C9A10-2B7D-4E51-9C3A-5D8E0F1A2B10} 1.0 lcid 0x409 \"help\"\n"
    "dispinterface E {6F1C9A10-2B7D-4E51-9C3A-5D8E0F1A2B11}\n method 1 Changed(long value)\nend\n"
    "interface I {6F1C9A10-2B7D-4E51-9C3A-5D8E0F1A2B12} dual\n property 1 Gain double\n"
    " property 2 Peer IDispatch* putref\n method 3 M(SAFEARRAY(double) v, VARIANT w) BSTR \"m\"\nend\n"
    "coclass C {6F1C9A10-2B7D-4E51-9C3A-5D8E0F1A2B13}\n default I\n source E\nend\n";

// Loads the text. On acceptance it walks every type, every function's names, and each coclass's
// implemented types, releasing everything it obtained. The caller's counters then catch anything
// left behind.
void use_library(const std::string& text) {
    ITypeLib* lib = nullptr;
    HRESULT hr = plat::com::load_type_library_text(text, &lib);
    if (hr != S_OK) {
        require(lib == nullptr);
        // A refused text is described, with its line, as the thread's error information.
        IErrorInfo* error = nullptr;
        // Only TYPE_E_INVALIDSTATE is required to leave error information. Other failure codes
        // just return.
        if (hr == TYPE_E_INVALIDSTATE) {
            require(GetErrorInfo(0, &error) == S_OK);
            BSTR description = nullptr;
            // The length check comes before building a five-character string from the description,
            // so that read stays inside the string.
            require(error->GetDescription(&description) == S_OK && SysStringLen(description) > 5 &&
                    std::u16string(description, 5) == u"line ");
            SysFreeString(description);
            error->Release();
        }
        return;
    }
    for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
        ITypeInfo* info = nullptr;
        require(lib->GetTypeInfo(i, &info) == S_OK);
        TYPEATTR* attr = nullptr;
        require(info->GetTypeAttr(&attr) == S_OK);
        for (UINT f = 0; f < attr->cFuncs; ++f) {
            FUNCDESC* desc = nullptr;
            require(info->GetFuncDesc(f, &desc) == S_OK);
            // GetNames fills at most eight names. count tells how many were filled and so must be
            // freed.
            BSTR names[8] = {};
            UINT count = 0;
            require(info->GetNames(desc->memid, names, 8, &count) == S_OK);
            for (UINT n = 0; n < count; ++n) SysFreeString(names[n]);
            info->ReleaseFuncDesc(desc);
        }
        // The loop condition also tests the kind, so types other than coclasses skip the loop
        // entirely. Each implemented type's reference has to resolve.
        for (UINT k = 0; k < attr->cImplTypes && attr->typekind == TKIND_COCLASS; ++k) {
            HREFTYPE ref = 0;
            ITypeInfo* other = nullptr;
            require(info->GetRefTypeOfImplType(k, &ref) == S_OK && info->GetRefTypeInfo(ref, &other) == S_OK);
            other->Release();
        }
        info->ReleaseTypeAttr(attr);
        info->Release();
    }
    lib->Release();
}

}  // namespace

// Each input is used four ways: raw as a storage image, the seed image edited by it, raw as
// library text, and the seed text edited by it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> raw(data, data + size);
    std::vector<std::uint8_t> image = seed_storage();
    // Input bytes are read in pairs of position and value; the value goes to index data[i]*7
    // modulo the image size. For example, the pair 2, 0xFF writes 0xFF at index 14. An odd last
    // byte is not used.
    for (std::size_t i = 0; i + 1 < size; i += 2) image[data[i] * 7u % image.size()] = data[i + 1];
    for (const auto* input : {&raw, &image}) {
        std::vector<std::uint8_t> saved;
        int count = use_storage(*input, &saved);
        // An accepted image must survive a round trip: the saved copy has to reopen with the same
        // stream count. saved is null on that second pass, so no further copy is made.
        if (count >= 0) require(use_storage(saved, nullptr) == count);
    }

    // The text is built from the byte range, so embedded NUL bytes stay part of it.
    use_library(std::string(raw.begin(), raw.end()));
    std::string text = kSeedLibrary;
    // The same pair scheme as for the image, with a multiplier of 13 over the text's length.
    for (std::size_t i = 0; i + 1 < size; i += 2) text[data[i] * 13u % text.size()] = static_cast<char>(data[i + 1]);
    use_library(text);

    plat::com::Counters c = plat::com::counters();
    // Once everything has been released, all three counters must be zero. Any object or block
    // still alive aborts the run.
    require(c.objects == 0 && c.task_blocks == 0 && c.global_blocks == 0);
    return 0;
}
