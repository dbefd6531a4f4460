// Byte stores under the layer's streams and lock-bytes objects: a global memory block or
// a vector, shared by every stream opened on them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "com/storage.h"
#include "com/testing.h"

namespace plat::com {

class ByteStore {
public:
    virtual ~ByteStore() = default;
    std::uint64_t size() {
        std::lock_guard<std::mutex> g(m_);
        return size_locked();
    }
    // Copies what lies at `offset`, fewer bytes (or none) past the end.
    HRESULT read_at(std::uint64_t offset, void* buffer, ULONG count, ULONG* done);
    // Grows the store when the bytes go past its end; nothing is written on failure.
    HRESULT write_at(std::uint64_t offset, const void* buffer, ULONG count, ULONG* done);
    HRESULT set_size(std::uint64_t size) {
        std::lock_guard<std::mutex> g(m_);
        return resize_locked(size);
    }

protected:
    virtual std::uint64_t size_locked() = 0;
    virtual HRESULT resize_locked(std::uint64_t size) = 0;
    // The data, valid until the next resize; null when the store is empty.
    virtual unsigned char* data_locked() = 0;

    std::mutex m_;
};

// The bytes of a global memory block; the block follows the store's size.
class HGlobalStore final : public ByteStore {
public:
    HGlobalStore(HGLOBAL block, bool free_on_release) : block_(block), free_(free_on_release) {
        size_ = GlobalSize(block);
    }
    ~HGlobalStore() override {
        if (free_) GlobalFree(block_);
    }
    HGLOBAL block() {
        std::lock_guard<std::mutex> g(m_);
        return block_;
    }
    // Whether the block goes with the store.
    void set_free_on_release(bool free_on_release) { free_ = free_on_release; }

protected:
    std::uint64_t size_locked() override { return size_; }
    HRESULT resize_locked(std::uint64_t size) override;
    unsigned char* data_locked() override;

private:
    HGLOBAL block_;
    bool free_;
    std::uint64_t size_ = 0;
};

// The bytes of one stream of a storage.
class VectorStore final : public ByteStore {
public:
    // A copy of the bytes, for an image written out.
    std::vector<std::uint8_t> bytes() {
        std::lock_guard<std::mutex> g(m_);
        return data_;
    }
    void assign(std::vector<std::uint8_t> bytes) {
        std::lock_guard<std::mutex> g(m_);
        data_ = std::move(bytes);
    }

protected:
    std::uint64_t size_locked() override { return data_.size(); }
    HRESULT resize_locked(std::uint64_t size) override;
    unsigned char* data_locked() override { return data_.empty() ? nullptr : data_.data(); }

private:
    std::vector<std::uint8_t> data_;
};

// Something a stream keeps alive and asks about access (the storage that holds it).
struct StreamOwner {
    virtual ~StreamOwner() = default;
    virtual void hold() = 0;
    virtual void let_go() = 0;
    // Called after the stream changed the bytes.
    virtual void changed() = 0;
};

// A stream over a store. Null when memory runs out.
IStream* make_store_stream(std::shared_ptr<ByteStore> store, DWORD mode, std::u16string name, StreamOwner* owner);
// The store under a stream made by make_store_stream, or null.
ByteStore* store_of(IStream* stream);
// The store under a lock-bytes object of this layer, or null.
ByteStore* store_of(ILockBytes* bytes);

// Creates a shared_ptr to T, null when memory runs out (injected failures included).
template <class T, class... A>
std::shared_ptr<T> make_shared_store(A&&... args) {
    if (!allocation_allowed()) return nullptr;
    try {
        return std::make_shared<T>(std::forward<A>(args)...);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace plat::com
