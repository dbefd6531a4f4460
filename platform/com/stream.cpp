// Streams and lock-bytes objects over byte stores.
#include <algorithm>
#include <cstring>
#include <limits>

#include "bytes.h"
#include "com/object.h"
#include "com/testing.h"

namespace plat::com {

// Clamps the read to the bytes left past `offset`, so a short read is not an error. For example,
// with a store of 10 bytes, offset 8 and count 5, n becomes 2. An offset at or past the end reads
// nothing and still returns S_OK. `done` is zeroed first, so a caller sees 0 on the early pointer
// failure too.
HRESULT ByteStore::read_at(std::uint64_t offset, void* buffer, ULONG count, ULONG* done) {
    if (done) *done = 0;
    if (!buffer && count) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> g(m_);
    std::uint64_t size = size_locked();
    ULONG n = offset >= size ? 0 : static_cast<ULONG>(std::min<std::uint64_t>(count, size - offset));
    if (n) std::memcpy(buffer, data_locked() + offset, n);
    if (done) *done = n;
    return S_OK;
}

// Writes `count` bytes at `offset`, growing the store first when the write ends past it. Both
// resize paths zero what they add, so a gap reads as zeros. For example, with a 4-byte store and 3
// bytes written at offset 10, the store grows to 13 and bytes 4 to 9 are 0.
HRESULT ByteStore::write_at(std::uint64_t offset, const void* buffer, ULONG count, ULONG* done) {
    if (done) *done = 0;
    if (!buffer && count) return STG_E_INVALIDPOINTER;
    // A zero-length write returns before the lock is taken, so it never grows the store, even when
    // offset is far past the end.
    if (count == 0) return S_OK;
    std::lock_guard<std::mutex> g(m_);
    // Rejects an offset whose end would wrap past 2^64 - 1, before `end` is computed from it.
    if (offset > std::numeric_limits<std::uint64_t>::max() - count) return STG_E_MEDIUMFULL;
    std::uint64_t end = offset + count;
    if (end > size_locked()) {
        HRESULT hr = resize_locked(end);
        if (FAILED(hr)) return hr;
    }
    std::memcpy(data_locked() + offset, buffer, count);
    if (done) *done = count;
    return S_OK;
}

HRESULT HGlobalStore::resize_locked(std::uint64_t size) {
    // A 64-bit size that does not fit SIZE_T cannot be asked of GlobalReAlloc.
    if (size > std::numeric_limits<SIZE_T>::max()) return STG_E_MEDIUMFULL;
    if (size == size_) return S_OK;
    // GMEM_ZEROINIT zeroes the grown tail, which is what gives write_at its zero-filled gaps. On
    // failure, block_ and size_ keep their old values, so the store is unchanged.
    HGLOBAL moved = GlobalReAlloc(block_, static_cast<SIZE_T>(size), GMEM_MOVEABLE | GMEM_ZEROINIT);
    if (!moved) return E_OUTOFMEMORY;
    block_ = moved;
    size_ = size;
    return S_OK;
}

unsigned char* HGlobalStore::data_locked() {
    // The store is the block's only user while it lives: the lock is taken and given back
    // at once, which leaves the data where they are.
    auto* p = static_cast<unsigned char*>(GlobalLock(block_));
    GlobalUnlock(block_);
    // A zero-size block answers null. Callers copy only when their count is non-zero, so this
    // pointer is never used then.
    return size_ ? p : nullptr;
}

HRESULT VectorStore::resize_locked(std::uint64_t size) {
    if (size > data_.max_size()) return STG_E_MEDIUMFULL;
    // Only growth passes the injected-failure gate, so shrinking or keeping the size never fails
    // that way.
    if (size > data_.size() && !allocation_allowed()) return E_OUTOFMEMORY;
    try {
        // std::vector::resize value-initialises new bytes to zero. If it throws, the vector keeps
        // its old contents.
        data_.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

namespace {

FILETIME no_time() { return FILETIME{0, 0}; }

// Copies `name` into task memory for a STATSTG; null name when `flags` asks for none.
HRESULT stat_name(const std::u16string& name, DWORD flags, LPOLESTR& out) {
    out = nullptr;
    if (flags & STATFLAG_NONAME) return S_OK;
    auto* text = static_cast<LPOLESTR>(CoTaskMemAlloc((name.size() + 1) * sizeof(OLECHAR)));
    if (!text) return E_OUTOFMEMORY;
    std::memcpy(text, name.c_str(), (name.size() + 1) * sizeof(OLECHAR));
    out = text;
    return S_OK;
}

// Gives an IStream over a shared ByteStore with a position of its own. Clones share the store but
// not the position. An optional owner is told of each change, and is kept counted with hold/let_go
// for as long as this stream lives.
class StoreStream final : public Object<IStream> {
public:
    StoreStream(std::shared_ptr<ByteStore> store, DWORD mode, std::u16string name, StreamOwner* owner)
        : store_(std::move(store)), mode_(mode), name_(std::move(name)), owner_(owner) {
        if (owner_) owner_->hold();
    }
    ~StoreStream() override {
        if (owner_) owner_->let_go();
    }

    ByteStore* store() const { return store_.get(); }

    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* read) override {
        // The low two mode bits hold the access mode (STGM_READ 0, STGM_WRITE 1, STGM_READWRITE
        // 2). Only a write-only stream refuses reads.
        if ((mode_ & 3) == STGM_WRITE) {
            if (read) *read = 0;
            return STG_E_ACCESSDENIED;
        }
        ULONG n = 0;
        HRESULT hr = store_->read_at(position_, buffer, count, &n);
        // read_at fails only before copying anything, so n is 0 then and the position does not
        // move.
        position_ += n;
        if (read) *read = n;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG count, ULONG* written) override {
        if ((mode_ & 3) == STGM_READ) {
            if (written) *written = 0;
            return STG_E_ACCESSDENIED;
        }
        ULONG n = 0;
        HRESULT hr = store_->write_at(position_, buffer, count, &n);
        position_ += n;
        if (written) *written = n;
        // The owner hears of a change only when bytes actually landed, so a zero-length or failed
        // write does not mark it.
        if (n && owner_) owner_->changed();
        return hr;
    }
    // Computes the new position as base plus a signed move, with overflow checked. The position
    // may pass the end: a later read there gives 0 bytes and a later write extends the store. For
    // example, with size 100, STREAM_SEEK_END with -10 gives 90, while STREAM_SEEK_CUR at 5 with
    // -6 gives -1 and is refused.
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
        std::int64_t base = 0;
        switch (origin) {
        case STREAM_SEEK_SET: base = 0; break;
        case STREAM_SEEK_CUR: base = static_cast<std::int64_t>(position_); break;
        case STREAM_SEEK_END: base = static_cast<std::int64_t>(store_->size()); break;
        default: return STG_E_INVALIDFUNCTION;
        }
        std::int64_t target = 0;
        if (__builtin_add_overflow(base, move.QuadPart, &target) || target < 0) return STG_E_INVALIDFUNCTION;
        position_ = static_cast<std::uint64_t>(target);
        if (position) position->QuadPart = position_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override {
        if ((mode_ & 3) == STGM_READ) return STG_E_ACCESSDENIED;
        HRESULT hr = store_->set_size(size.QuadPart);
        if (SUCCEEDED(hr) && owner_) owner_->changed();
        return hr;
    }
    // Copies through this stream's own Read, so the position advances and a write-only stream
    // refuses. It works in 4096-byte chunks: a count of 10000 reads 4096, 4096 and then 1808.
    // Reaching the end of the store stops early with S_OK and totals below `count`.
    HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read,
                                     ULARGE_INTEGER* written) override {
        if (read) read->QuadPart = 0;
        if (written) written->QuadPart = 0;
        if (!target) return STG_E_INVALIDPOINTER;
        unsigned char chunk[4096];
        std::uint64_t left = count.QuadPart, total_read = 0, total_written = 0;
        HRESULT hr = S_OK;
        while (left > 0) {
            ULONG want = static_cast<ULONG>(std::min<std::uint64_t>(left, sizeof chunk)), got = 0, put = 0;
            hr = Read(chunk, want, &got);
            if (FAILED(hr) || got == 0) break;
            total_read += got;
            hr = target->Write(chunk, got, &put);
            // The bytes the target accepted are added before the failure check, so `written`
            // covers a partial final chunk.
            total_written += put;
            if (FAILED(hr)) break;
            left -= got;
        }
        if (read) read->QuadPart = total_read;
        if (written) written->QuadPart = total_written;
        return hr;
    }
    // Writes go straight to the store, so there is nothing to commit or revert.
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) override {
        if (!stat) return STG_E_INVALIDPOINTER;
        STATSTG s{};
        HRESULT hr = stat_name(name_, flags, s.pwcsName);
        if (FAILED(hr)) return hr;
        s.type = STGTY_STREAM;
        s.cbSize.QuadPart = store_->size();
        // No times are kept, so all three are reported as zero.
        s.mtime = s.ctime = s.atime = no_time();
        s.grfMode = mode_;
        *stat = s;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream** out) override {
        if (!out) return STG_E_INVALIDPOINTER;
        *out = nullptr;
        // The constructor holds the owner again, so each clone's destruction lets go once.
        auto* copy = make_object<StoreStream>(store_, mode_, name_, owner_);
        if (!copy) return E_OUTOFMEMORY;
        // The clone starts where this stream stands. From then on the two positions move
        // independently over the one store.
        copy->position_ = position_;
        *out = copy;
        return S_OK;
    }

private:
    std::shared_ptr<ByteStore> store_;
    DWORD mode_;
    std::u16string name_;
    StreamOwner* owner_;
    std::uint64_t position_ = 0;
};

// Gives an ILockBytes over a shared ByteStore. Every access names its offset, so there is no
// position, and the object always reports itself read-write.
class StoreLockBytes final : public Object<ILockBytes> {
public:
    explicit StoreLockBytes(std::shared_ptr<ByteStore> store) : store_(std::move(store)) {}
    ByteStore* store() const { return store_.get(); }

    HRESULT STDMETHODCALLTYPE ReadAt(ULARGE_INTEGER offset, void* buffer, ULONG count, ULONG* read) override {
        return store_->read_at(offset.QuadPart, buffer, count, read);
    }
    HRESULT STDMETHODCALLTYPE WriteAt(ULARGE_INTEGER offset, const void* buffer, ULONG count,
                                      ULONG* written) override {
        return store_->write_at(offset.QuadPart, buffer, count, written);
    }
    HRESULT STDMETHODCALLTYPE Flush() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override { return store_->set_size(size.QuadPart); }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) override {
        if (!stat) return STG_E_INVALIDPOINTER;
        STATSTG s{};
        // Without STATFLAG_NONAME the caller still receives an allocated empty name, which it must
        // free.
        HRESULT hr = stat_name(u"", flags, s.pwcsName);
        if (FAILED(hr)) return hr;
        s.type = STGTY_LOCKBYTES;
        s.cbSize.QuadPart = store_->size();
        s.grfMode = STGM_READWRITE;
        *stat = s;
        return S_OK;
    }

private:
    std::shared_ptr<ByteStore> store_;
};

// A store over `block`, or over a new empty moveable block when it is null; `made` tells
// which.
HRESULT hglobal_store(HGLOBAL block, BOOL delete_on_release, std::shared_ptr<HGlobalStore>& out, bool& made) {
    made = false;
    if (!block) {
        block = GlobalAlloc(GMEM_MOVEABLE, 0);
        if (!block) return E_OUTOFMEMORY;
        made = true;
    } else {
        // GlobalSize also returns 0 for a valid empty block. Clearing the last error first lets
        // only a genuinely bad handle be told apart.
        SetLastError(NO_ERROR);
        if (GlobalSize(block) == 0 && GetLastError() == ERROR_INVALID_HANDLE) return E_INVALIDARG;
    }
    out = make_shared_store<HGlobalStore>(block, delete_on_release != FALSE);
    if (!out) {
        // Only a block allocated in this call is freed. A caller's block stays with the caller.
        if (made) GlobalFree(block);
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Hands a new object over a block out, or on failure leaves the caller's block alone.
template <class Make>
HRESULT object_on_hglobal(HGLOBAL block, BOOL delete_on_release, Make make) {
    std::shared_ptr<HGlobalStore> store;
    bool made = false;
    HRESULT hr = hglobal_store(block, delete_on_release, store, made);
    if (FAILED(hr)) return hr;
    if (make(store)) return S_OK;
    // The store is released when `store` leaves scope on return. Setting free-on-release to `made`
    // decides then that only a block allocated in this call is freed with it.
    store->set_free_on_release(made);
    return E_OUTOFMEMORY;
}

}  // namespace

IStream* make_store_stream(std::shared_ptr<ByteStore> store, DWORD mode, std::u16string name, StreamOwner* owner) {
    return make_object<StoreStream>(std::move(store), mode, std::move(name), owner);
}

// dynamic_cast yields null for a stream that was not made by this layer.
ByteStore* store_of(IStream* stream) {
    auto* s = dynamic_cast<StoreStream*>(stream);
    return s ? s->store() : nullptr;
}

ByteStore* store_of(ILockBytes* bytes) {
    auto* b = dynamic_cast<StoreLockBytes*>(bytes);
    return b ? b->store() : nullptr;
}

}  // namespace plat::com

HRESULT CreateStreamOnHGlobal(HGLOBAL block, BOOL delete_on_release, LPSTREAM* out) {
    // Per IStream's usual contract, the out pointer is cleared before anything can fail.
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    return plat::com::object_on_hglobal(block, delete_on_release, [&](std::shared_ptr<plat::com::HGlobalStore> store) {
        *out = plat::com::make_store_stream(std::move(store), STGM_READWRITE, u"", nullptr);
        return *out != nullptr;
    });
}

HRESULT CreateILockBytesOnHGlobal(HGLOBAL block, BOOL delete_on_release, LPLOCKBYTES* out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    return plat::com::object_on_hglobal(block, delete_on_release, [&](std::shared_ptr<plat::com::HGlobalStore> store) {
        *out = plat::com::make_object<plat::com::StoreLockBytes>(std::move(store));
        return *out != nullptr;
    });
}

namespace plat::com {
namespace {
// The block under an object of this layer on global memory; E_INVALIDARG for others.
template <class I>
HRESULT block_of(I* obj, HGLOBAL* out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    // store_of accepts any ByteStore. The second cast turns away streams over a vector store,
    // which have no block, with E_INVALIDARG.
    auto* store = dynamic_cast<HGlobalStore*>(obj ? store_of(obj) : nullptr);
    if (!store) return E_INVALIDARG;
    *out = store->block();
    return S_OK;
}
}  // namespace
}  // namespace plat::com

HRESULT GetHGlobalFromStream(LPSTREAM stream, HGLOBAL* out) { return plat::com::block_of(stream, out); }
HRESULT GetHGlobalFromILockBytes(LPLOCKBYTES bytes, HGLOBAL* out) { return plat::com::block_of(bytes, out); }
