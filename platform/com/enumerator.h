// One enumerator for the layer's IEnum... interfaces: it keeps its own copy of the items,
// and hands out copies the caller owns. Traits say how an item is held and handed out:
//
//   using Held = ...;  using Item = ...;             what is kept, what Next writes
//   static HRESULT hold(const Held& from, Held& to); take a copy to keep (may fail)
//   static void drop(Held& h);                       let a kept copy go
//   static HRESULT hand_out(const Held& h, Item& to);a copy for the caller (may fail)
//   static void take_back(Item& i);                  undo hand_out after a later failure
#pragma once

#include <algorithm>
#include <type_traits>
#include <vector>

#include "com/object.h"

namespace plat::com {

template <class Enum, class Traits>
class CopyEnum final : public Object<Enum> {
    using Held = typename Traits::Held;
    using Item = typename Traits::Item;

public:
    // An enumerator over copies of `items`, positioned at `position`.
    static HRESULT create(const std::vector<Held>& items, std::size_t position, Enum** out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        CopyEnum* e = make_object<CopyEnum>();
        if (!e) return E_OUTOFMEMORY;
        HRESULT hr = e->adopt(items);
        if (FAILED(hr)) {
            e->Release();
            return hr;
        }
        e->next_ = std::min(position, items.size());
        *out = e;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Next(ULONG count, Item* items, ULONG* fetched) override {
        if (fetched) *fetched = 0;
        if (!items) return E_POINTER;
        if (count > 1 && !fetched) return E_INVALIDARG;
        ULONG n = 0;
        for (; n < count && next_ + n < held_.size(); ++n) {
            HRESULT hr = Traits::hand_out(held_[next_ + n], items[n]);
            if (FAILED(hr)) {
                // All or nothing: what was handed out is taken back.
                for (ULONG k = 0; k < n; ++k) Traits::take_back(items[k]);
                return hr;
            }
        }
        next_ += n;
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        std::size_t left = held_.size() - next_;
        next_ += std::min<std::size_t>(left, count);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        next_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(Enum** out) override { return create(held_, next_, out); }

protected:
    ~CopyEnum() override {
        for (Held& h : held_) Traits::drop(h);
    }

private:
    HRESULT adopt(const std::vector<Held>& items) {
        if (!allocation_allowed()) return E_OUTOFMEMORY;
        try {
            held_.reserve(items.size());
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        for (const Held& item : items) {
            Held copy{};
            HRESULT hr = Traits::hold(item, copy);
            if (FAILED(hr)) return hr;
            held_.push_back(std::move(copy));
        }
        return S_OK;
    }

    std::vector<Held> held_;
    std::size_t next_ = 0;
};

// Traits for interface pointers and other items that are held by a reference.
template <class Item_>
struct ReferencedItems {
    using Held = Item_;
    using Item = Item_;
    static IUnknown* unknown(const Held& h) {
        if constexpr (std::is_pointer_v<Held>)
            return h;
        else
            return h.pUnk;
    }
    static HRESULT hold(const Held& from, Held& to) {
        to = from;
        unknown(to)->AddRef();
        return S_OK;
    }
    static void drop(Held& h) { unknown(h)->Release(); }
    static HRESULT hand_out(const Held& h, Item& to) { return hold(h, to); }
    static void take_back(Item& i) { drop(i); }
};

}  // namespace plat::com
