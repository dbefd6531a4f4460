// Storages of named streams kept in a lock-bytes object.
//
// Image written to the lock bytes (little-endian):
//   8 bytes "QVSTG1\r\n"; 16 bytes the class identifier; 4 bytes the state bits;
//   4 bytes the number of streams; per stream: 4 bytes the name's UTF-16 characters,
//   the characters, 8 bytes the data's size, the data.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "bytes.h"
#include "com/object.h"
#include "com/ole.h"
#include "enumerator.h"

namespace plat::com {
namespace {

constexpr char kStorageMagic[8] = {'Q', 'V', 'S', 'T', 'G', '1', '\r', '\n'};
// An element name may have at most 31 characters. check_name and decode both rely on this limit.
constexpr std::size_t kMaxElementName = 31;

// Element names compare as the platform compares them: letters without regard to case.
struct ElementNameLess {
    // Only ASCII a–z fold to upper case, so "data" and "DATA" are one key, while other letters
    // compare exactly.
    static char16_t fold(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }
    bool operator()(const std::u16string& a, const std::u16string& b) const {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](char16_t x, char16_t y) { return fold(x) < fold(y); });
    }
};

using StreamMap = std::map<std::u16string, std::shared_ptr<VectorStore>, ElementNameLess>;

struct Image {
    CLSID clsid = CLSID_NULL;
    DWORD state_bits = 0;
    StreamMap streams;
};

// A name an element may have: 1 to 31 characters, none of them a separator or a zero.
bool valid_element_name(std::u16string_view n) {
    // Rejects empty names, names over 31 characters, and names containing '/', '\\', ':', '!' or a
    // zero.
    if (n.empty() || n.size() > kMaxElementName) return false;
    for (char16_t c : n)
        if (c == u'/' || c == u'\\' || c == u':' || c == u'!' || c == u'\0') return false;
    return true;
}

// Scans at most 32 characters, so a longer name stops at length 32 and fails the size check
// without being read to its end. Example: a 40-character name gives length 32 and returns
// STG_E_INVALIDNAME.
HRESULT check_name(LPCOLESTR name, std::u16string& out) {
    if (!name) return STG_E_INVALIDPOINTER;
    std::size_t length = 0;
    while (length <= kMaxElementName && name[length]) ++length;
    std::u16string_view n(name, length);
    if (!valid_element_name(n)) return STG_E_INVALIDNAME;
    out.assign(n);
    return S_OK;
}

// Only the low two access bits count. STGM_READ is 0, so STGM_WRITE and STGM_READWRITE are both
// writable.
bool writable(DWORD mode) { return (mode & 3) != STGM_READ; }

template <class T>
void put_le(std::vector<std::uint8_t>& out, T v) {
    // Low byte first. Example: 0x0102 as a uint16_t appends 02 then 01.
    for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

HRESULT encode(const Image& img, std::vector<std::uint8_t>& out) {
    // Fails as out of memory whenever allocation_allowed() returns false, before any byte is
    // built.
    if (!allocation_allowed()) return E_OUTOFMEMORY;
    try {
        out.assign(kStorageMagic, kStorageMagic + sizeof kStorageMagic);
        put_le(out, img.clsid.Data1);
        put_le(out, img.clsid.Data2);
        put_le(out, img.clsid.Data3);
        out.insert(out.end(), img.clsid.Data4, img.clsid.Data4 + 8);
        put_le(out, static_cast<std::uint32_t>(img.state_bits));
        put_le(out, static_cast<std::uint32_t>(img.streams.size()));
        // Streams go out in map order, which is the case-folded name order.
        for (const auto& [name, store] : img.streams) {
            put_le(out, static_cast<std::uint32_t>(name.size()));
            for (char16_t c : name) put_le(out, static_cast<std::uint16_t>(c));
            std::vector<std::uint8_t> bytes = store->bytes();
            put_le(out, static_cast<std::uint64_t>(bytes.size()));
            out.insert(out.end(), bytes.begin(), bytes.end());
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Reads little-endian values from a byte vector it only references, so that vector must outlive
// the reader. Every read checks the bytes left first and fails instead of running past the end.
class ImageReader {
public:
    explicit ImageReader(const std::vector<std::uint8_t>& b) : b_(b) {}
    template <class T>
    bool get(T& v) {
        if (b_.size() - at_ < sizeof(T)) return false;
        std::uint64_t x = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) x |= std::uint64_t{b_[at_ + i]} << (8 * i);
        at_ += sizeof(T);
        v = static_cast<T>(x);
        return true;
    }
    bool bytes(std::uint64_t n, std::vector<std::uint8_t>& out) {
        // n is compared against the bytes left before anything is allocated, so a huge size read
        // from a damaged image fails here.
        if (b_.size() - at_ < n) return false;
        out.assign(b_.begin() + static_cast<std::ptrdiff_t>(at_), b_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
        at_ += static_cast<std::size_t>(n);
        return true;
    }
    bool done() const { return at_ == b_.size(); }

private:
    const std::vector<std::uint8_t>& b_;
    std::size_t at_ = 0;
};

// Parses into a local Image and assigns img only at the end, so any failure leaves the caller's
// image untouched.
HRESULT decode(const std::vector<std::uint8_t>& bytes, Image& img) {
    if (bytes.size() < sizeof kStorageMagic || std::memcmp(bytes.data(), kStorageMagic, sizeof kStorageMagic) != 0)
        return STG_E_INVALIDHEADER;
    std::vector<std::uint8_t> tail(bytes.begin() + sizeof kStorageMagic, bytes.end());
    ImageReader r(tail);
    Image out;
    std::uint32_t count = 0;
    std::vector<std::uint8_t> d4;
    if (!r.get(out.clsid.Data1) || !r.get(out.clsid.Data2) || !r.get(out.clsid.Data3) || !r.bytes(8, d4) ||
        !r.get(out.state_bits) || !r.get(count))
        return STG_E_INVALIDHEADER;
    std::copy(d4.begin(), d4.end(), out.clsid.Data4);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t chars = 0;
        if (!r.get(chars) || chars == 0 || chars > kMaxElementName) return STG_E_INVALIDHEADER;
        std::u16string name;
        for (std::uint32_t k = 0; k < chars; ++k) {
            std::uint16_t c = 0;
            if (!r.get(c)) return STG_E_INVALIDHEADER;
            name.push_back(static_cast<char16_t>(c));
        }
        if (!valid_element_name(name)) return STG_E_INVALIDHEADER;
        std::uint64_t size = 0;
        std::vector<std::uint8_t> data;
        if (!r.get(size) || !r.bytes(size, data)) return STG_E_INVALIDHEADER;
        auto store = make_shared_store<VectorStore>();
        if (!store) return E_OUTOFMEMORY;
        store->assign(std::move(data));
        // Two names that differ only in ASCII case collide in the map and make the image invalid.
        if (!out.streams.emplace(std::move(name), std::move(store)).second) return STG_E_INVALIDHEADER;
    }
    // Bytes left over after the last stream also make the image invalid.
    if (!r.done()) return STG_E_INVALIDHEADER;
    img = std::move(out);
    return S_OK;
}

HRESULT read_all(ILockBytes* bytes, std::vector<std::uint8_t>& out) {
    STATSTG st{};
    HRESULT hr = bytes->Stat(&st, STATFLAG_NONAME);
    if (FAILED(hr)) return hr;
    // Sizes above 2^31−1 are refused so that the whole image fits the single ULONG count passed to
    // ReadAt.
    if (st.cbSize.QuadPart > 0x7FFFFFFFu) return STG_E_INVALIDHEADER;
    try {
        out.resize(static_cast<std::size_t>(st.cbSize.QuadPart));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    ULONG got = 0;
    ULARGE_INTEGER zero{};
    hr = bytes->ReadAt(zero, out.data(), static_cast<ULONG>(out.size()), &got);
    if (FAILED(hr)) return hr;
    // A short read trims the buffer to what actually arrived.
    out.resize(got);
    return S_OK;
}

// Elements as EnumElements lists them: a name and a size kept, a STATSTG handed out.
struct ElementEntry {
    std::u16string name;
    std::uint64_t size = 0;
};
// Element traits for CopyEnum. An entry is copied when held, and each STATSTG handed out owns a
// task-memory name that take_back frees.
struct ElementItems {
    using Held = ElementEntry;
    using Item = STATSTG;
    static HRESULT hold(const Held& from, Held& to) {
        try {
            to = from;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    static void drop(Held&) {}
    static HRESULT hand_out(const Held& e, Item& to) {
        STATSTG s{};
        // The name is copied with its terminating zero. The receiver frees it with CoTaskMemFree.
        auto* name = static_cast<LPOLESTR>(CoTaskMemAlloc((e.name.size() + 1) * sizeof(OLECHAR)));
        if (!name) return E_OUTOFMEMORY;
        std::memcpy(name, e.name.c_str(), (e.name.size() + 1) * sizeof(OLECHAR));
        s.pwcsName = name;
        s.type = STGTY_STREAM;
        s.cbSize.QuadPart = e.size;
        to = s;
        return S_OK;
    }
    static void take_back(Item& i) {
        CoTaskMemFree(i.pwcsName);
        i.pwcsName = nullptr;
    }
};

class Storage final : public Object<IStorage>, public StreamOwner {
public:
    // The storage holds its own reference to the lock bytes until destruction.
    Storage(ILockBytes* bytes, DWORD mode) : bytes_(bytes), mode_(mode) { bytes_->AddRef(); }
    ~Storage() override {
        // In direct mode, unsaved changes are written when the last reference goes. A transacted
        // storage writes only on Commit.
        if (!(mode_ & STGM_TRANSACTED) && dirty_) write_image();
        bytes_->Release();
    }

    HRESULT load() {
        std::vector<std::uint8_t> raw;
        HRESULT hr = read_all(bytes_, raw);
        if (FAILED(hr)) return hr;
        return decode(raw, image_);
    }
    // Encodes under the lock, then writes outside it. SetSize trims a longer earlier image, and
    // dirty_ clears only if writing, resizing and flushing all succeed.
    HRESULT write_image() {
        std::vector<std::uint8_t> raw;
        HRESULT hr;
        {
            std::lock_guard<std::mutex> g(m_);
            hr = encode(image_, raw);
        }
        if (FAILED(hr)) return hr;
        ULARGE_INTEGER zero{}, size{};
        size.QuadPart = raw.size();
        ULONG written = 0;
        hr = bytes_->WriteAt(zero, raw.data(), static_cast<ULONG>(raw.size()), &written);
        if (SUCCEEDED(hr)) hr = bytes_->SetSize(size);
        if (SUCCEEDED(hr)) hr = bytes_->Flush();
        if (SUCCEEDED(hr)) dirty_ = false;
        return hr;
    }

    // StreamOwner: a stream keeps its storage alive and marks it changed.
    void hold() override { AddRef(); }
    void let_go() override { Release(); }
    // Streams call this without m_, which is why dirty_ is atomic.
    void changed() override { dirty_ = true; }

    HRESULT STDMETHODCALLTYPE CreateStream(LPCOLESTR name, DWORD mode, DWORD, DWORD, IStream** out) override {
        if (!out) return STG_E_INVALIDPOINTER;
        *out = nullptr;
        std::u16string n;
        HRESULT hr = check_name(name, n);
        if (FAILED(hr)) return hr;
        if (!writable(mode_)) return STG_E_ACCESSDENIED;
        std::lock_guard<std::mutex> g(m_);
        auto it = image_.streams.find(n);
        // With STGM_CREATE, an existing stream of that name is replaced by a new empty one.
        if (it != image_.streams.end() && !(mode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
        auto store = make_shared_store<VectorStore>();
        if (!store) return E_OUTOFMEMORY;
        // The stream is made before the map changes, so a failed insert releases only the stream
        // and leaves the map as it was.
        IStream* s = make_store_stream(store, mode, n, this);
        if (!s) return E_OUTOFMEMORY;
        try {
            image_.streams[n] = std::move(store);
        } catch (const std::bad_alloc&) {
            s->Release();
            return E_OUTOFMEMORY;
        }
        dirty_ = true;
        *out = s;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OpenStream(LPCOLESTR name, void*, DWORD mode, DWORD, IStream** out) override {
        if (!out) return STG_E_INVALIDPOINTER;
        *out = nullptr;
        std::u16string n;
        HRESULT hr = check_name(name, n);
        if (FAILED(hr)) return hr;
        // A writable stream needs a writable storage. A read-only stream can be opened either way.
        if (writable(mode) && !writable(mode_)) return STG_E_ACCESSDENIED;
        std::lock_guard<std::mutex> g(m_);
        auto it = image_.streams.find(n);
        if (it == image_.streams.end()) return STG_E_FILENOTFOUND;
        // The name passed is the stored key, so the stream carries the name's stored case rather
        // than the caller's.
        IStream* s = make_store_stream(it->second, mode, it->first, this);
        if (!s) return E_OUTOFMEMORY;
        *out = s;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateStorage(LPCOLESTR, DWORD, DWORD, DWORD, IStorage** out) override {
        if (out) *out = nullptr;
        return STG_E_UNIMPLEMENTEDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE OpenStorage(LPCOLESTR, IStorage*, DWORD, SNB, DWORD, IStorage** out) override {
        if (out) *out = nullptr;
        return STG_E_UNIMPLEMENTEDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE CopyTo(DWORD, const IID*, SNB, IStorage* target) override {
        if (!target) return STG_E_INVALIDPOINTER;
        std::vector<std::pair<std::u16string, std::shared_ptr<VectorStore>>> items;
        CLSID clsid;
        {
            std::lock_guard<std::mutex> g(m_);
            try {
                // Takes a snapshot under the lock so that the target is written outside it. Stream
                // contents are read later, from the shared stores.
                items.assign(image_.streams.begin(), image_.streams.end());
            } catch (const std::bad_alloc&) {
                return E_OUTOFMEMORY;
            }
            clsid = image_.clsid;
        }
        HRESULT hr = target->SetClass(clsid);
        for (auto& [name, store] : items) {
            // A failed SetClass, or any failed create or write, stops the copy at that point and
            // returns that result.
            if (FAILED(hr)) break;
            IStream* s = nullptr;
            hr = target->CreateStream(name.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &s);
            if (FAILED(hr)) break;
            std::vector<std::uint8_t> bytes = store->bytes();
            hr = s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
            s->Release();
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE MoveElementTo(LPCOLESTR, IStorage*, LPCOLESTR, DWORD) override {
        return STG_E_UNIMPLEMENTEDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override {
        if (!writable(mode_)) return STG_E_ACCESSDENIED;
        // Writes the whole image, whatever the flags and in either mode.
        return write_image();
    }
    HRESULT STDMETHODCALLTYPE Revert() override {
        // A direct storage has nothing to go back to.
        if (!(mode_ & STGM_TRANSACTED)) return S_OK;
        Image fresh;
        std::vector<std::uint8_t> raw;
        HRESULT hr = read_all(bytes_, raw);
        if (SUCCEEDED(hr)) hr = decode(raw, fresh);
        // The lock bytes are decoded into a fresh image first, so a failed read or decode leaves
        // the current image untouched.
        if (FAILED(hr)) return hr;
        std::lock_guard<std::mutex> g(m_);
        image_ = std::move(fresh);
        dirty_ = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumElements(DWORD, void*, DWORD, IEnumSTATSTG** out) override {
        if (!out) return STG_E_INVALIDPOINTER;
        *out = nullptr;
        std::vector<ElementEntry> entries;
        try {
            std::lock_guard<std::mutex> g(m_);
            // The enumerator gets a snapshot of names and sizes, so later changes do not show in
            // it.
            for (const auto& [name, store] : image_.streams) entries.push_back({name, store->size()});
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return CopyEnum<IEnumSTATSTG, ElementItems>::create(entries, 0, out);
    }
    HRESULT STDMETHODCALLTYPE DestroyElement(LPCOLESTR name) override {
        std::u16string n;
        HRESULT hr = check_name(name, n);
        if (FAILED(hr)) return hr;
        if (!writable(mode_)) return STG_E_ACCESSDENIED;
        std::lock_guard<std::mutex> g(m_);
        // Lookup is case-insensitive, so any casing of an existing name removes it.
        if (image_.streams.erase(n) == 0) return STG_E_FILENOTFOUND;
        dirty_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RenameElement(LPCOLESTR old_name, LPCOLESTR new_name) override {
        std::u16string from, to;
        HRESULT hr = check_name(old_name, from);
        if (SUCCEEDED(hr)) hr = check_name(new_name, to);
        if (FAILED(hr)) return hr;
        if (!writable(mode_)) return STG_E_ACCESSDENIED;
        std::lock_guard<std::mutex> g(m_);
        auto it = image_.streams.find(from);
        if (it == image_.streams.end()) return STG_E_FILENOTFOUND;
        // Because names fold case, renaming "a" to "A" finds the element itself and fails here.
        if (image_.streams.count(to)) return STG_E_FILEALREADYEXISTS;
        // Extracting the node keeps the same store under the new key, so no data is copied.
        auto node = image_.streams.extract(it);
        node.key() = to;
        image_.streams.insert(std::move(node));
        dirty_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetElementTimes(LPCOLESTR, const FILETIME*, const FILETIME*, const FILETIME*) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetClass(REFCLSID clsid) override {
        if (!writable(mode_)) return STG_E_ACCESSDENIED;
        std::lock_guard<std::mutex> g(m_);
        image_.clsid = clsid;
        dirty_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetStateBits(DWORD bits, DWORD mask) override {
        if (!writable(mode_)) return STG_E_ACCESSDENIED;
        std::lock_guard<std::mutex> g(m_);
        // Only bits in mask change. Example: state 1010, bits 0101, mask 0011 gives 0001 | 1000 =
        // 1001.
        image_.state_bits = (bits & mask) | (image_.state_bits & ~mask);
        dirty_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) override {
        if (!stat) return STG_E_INVALIDPOINTER;
        STATSTG s{};
        if (!(flags & STATFLAG_NONAME)) {
            // The storage's name is an empty string in task memory that the caller frees. It is
            // allocated before the lock is taken.
            s.pwcsName = static_cast<LPOLESTR>(CoTaskMemAlloc(sizeof(OLECHAR)));
            if (!s.pwcsName) return E_OUTOFMEMORY;
            s.pwcsName[0] = 0;
        }
        s.type = STGTY_STORAGE;
        s.grfMode = mode_;
        std::lock_guard<std::mutex> g(m_);
        s.clsid = image_.clsid;
        s.grfStateBits = image_.state_bits;
        *stat = s;
        return S_OK;
    }

private:
    ILockBytes* bytes_;
    DWORD mode_;
    // Guards image_. dirty_ is atomic and is set outside it.
    std::mutex m_;
    Image image_;
    std::atomic<bool> dirty_{false};
};

}  // namespace
}  // namespace plat::com

HRESULT StgCreateDocfileOnILockBytes(ILockBytes* bytes, DWORD mode, DWORD /*reserved*/, IStorage** out) {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    if (!bytes) return STG_E_INVALIDPOINTER;
    // Without STGM_CREATE, lock bytes that already hold any data are refused.
    if (!(mode & STGM_CREATE)) {
        STATSTG st{};
        HRESULT hr = bytes->Stat(&st, STATFLAG_NONAME);
        if (FAILED(hr)) return hr;
        if (st.cbSize.QuadPart > 0) return STG_E_FILEALREADYEXISTS;
    }
    // The mode is stored without STGM_CREATE, so Stat reports it without that flag.
    auto* stg = plat::com::make_object<plat::com::Storage>(bytes, mode & ~DWORD{STGM_CREATE});
    if (!stg) return E_OUTOFMEMORY;
    // Writing the empty image at once leaves the lock bytes holding a valid image for
    // StgOpenStorageOnILockBytes.
    HRESULT hr = stg->write_image();
    if (FAILED(hr)) {
        stg->Release();
        return hr;
    }
    *out = stg;
    return S_OK;
}

HRESULT StgOpenStorageOnILockBytes(ILockBytes* bytes, IStorage* /*priority*/, DWORD mode, SNB /*exclude*/,
                                   DWORD /*reserved*/, IStorage** out) {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    if (!bytes) return STG_E_INVALIDPOINTER;
    auto* stg = plat::com::make_object<plat::com::Storage>(bytes, mode);
    if (!stg) return E_OUTOFMEMORY;
    // On failure, Release frees the storage. The caller gets null and the load's result.
    HRESULT hr = stg->load();
    if (FAILED(hr)) {
        stg->Release();
        return hr;
    }
    *out = stg;
    return S_OK;
}

HRESULT ReadClassStg(IStorage* storage, CLSID* out) {
    if (!out) return E_INVALIDARG;
    *out = CLSID_NULL;
    if (!storage) return E_INVALIDARG;
    STATSTG st{};
    // STATFLAG_NONAME means no name is allocated, so there is nothing to free.
    HRESULT hr = storage->Stat(&st, STATFLAG_NONAME);
    if (FAILED(hr)) return hr;
    *out = st.clsid;
    return S_OK;
}

HRESULT WriteClassStg(IStorage* storage, REFCLSID clsid) {
    if (!storage) return E_INVALIDARG;
    // SetClass marks the storage changed; in direct mode the new class is written with the image.
    return storage->SetClass(clsid);
}
