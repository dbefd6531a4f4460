// A thread's last few lookups of records by key, for the request paths that look up the same
// few devices call after call.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

namespace plat::kernel::detail {

// The records a thread looked up last, kept for as long as no record of their kind has been
// closed since (`closes`: a count that every close moves on). A program sends request after
// request to one device, and a thread of the machine service serves a few programs' devices
// in turn. The kept lookups live on the heap, so that the thread's own storage for them is
// one pointer that the request path reaches without a call; they go when the thread ends. A
// call borrows a kept reference rather than taking one of its own; while any does, that
// lookup stays as it is.
template <class Key, class Record, unsigned N = 4>
class KeptLookups {
    struct Kept {
        Key key{};
        std::uint64_t closes = 0;
        std::shared_ptr<Record> record;
        int borrowers = 0;
    };

public:
    // A call's hold on a record: borrowed from the thread's kept lookups, or its own.
    class Ref {
    public:
        Ref() = default;
        explicit Ref(Kept* kept) : kept_(kept) { ++kept_->borrowers; }
        explicit Ref(std::shared_ptr<Record> own) : own_(std::move(own)) {}
        ~Ref() {
            if (kept_) --kept_->borrowers;
        }
        Ref(const Ref&) = delete;
        Ref& operator=(const Ref&) = delete;

        Record* get() const { return kept_ ? kept_->record.get() : own_.get(); }
        Record* operator->() const { return get(); }
        explicit operator bool() const { return get() != nullptr; }
        // A reference of its own, for what may outlive the call.
        std::shared_ptr<Record> share() const { return kept_ ? kept_->record : own_; }

    private:
        Kept* kept_ = nullptr;
        std::shared_ptr<Record> own_;
    };

    // The record of `key`: a kept one, or what `lookup(key)` gives (a shared_ptr, null when
    // there is none), kept in turn. `closes` is read by the caller before the lookup, so a
    // close meanwhile makes the next call look again.
    template <class Lookup>
    static Ref find(Key key, std::uint64_t closes, Lookup&& lookup) {
        Slot& slot = t_slot;
        Lookups* kept = slot.lookups;
        if (kept)
            for (Kept& k : kept->kept)
                if (k.record && k.key == key && k.closes == closes) return Ref(&k);
        std::shared_ptr<Record> found = lookup(key);
        if (!kept && !slot.gone) {
            // Local: one at namespace scope would register this source's other thread objects
            // with it, putting their ends at thread end after this one's.
            thread_local Release release;  // frees the lookups at thread end
            (void)release;
            kept = slot.lookups = new (std::nothrow) Lookups;
        }
        if (!kept) return Ref(std::move(found));
        // Records kept from before a close go at the first lookup after it.
        for (Kept& k : kept->kept)
            if (k.closes != closes && !k.borrowers) k = Kept{};
        if (!found) return Ref();
        // The next in turn that no outer call borrows; when every one is borrowed, the call
        // holds a reference of its own.
        Kept* into = nullptr;
        for (unsigned i = 0; i < N && !into; ++i) {
            Kept& k = kept->kept[(kept->next + i) % N];
            if (!k.borrowers) into = &k;
        }
        if (!into) return Ref(std::move(found));
        kept->next = static_cast<unsigned>(into - kept->kept + 1) % N;
        *into = Kept{key, closes, std::move(found), 0};
        return Ref(into);
    }

private:
    struct Lookups {
        Kept kept[N];
        unsigned next = 0;  // the one a new lookup replaces, in turn
    };
    struct Slot {
        Lookups* lookups = nullptr;
        bool gone = false;  // the thread is ending: it keeps nothing more
    };
    struct Release {
        ~Release() {
            delete t_slot.lookups;
            t_slot = Slot{nullptr, true};
        }
    };
    [[gnu::tls_model("initial-exec")]] static inline thread_local Slot t_slot{};
};

}  // namespace plat::kernel::detail
