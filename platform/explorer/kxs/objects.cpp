// The COM objects of the configuration service over the shared Store.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "com/object.h"
#include "store.h"
#include "win32/text.h"

namespace kxs {
namespace {

// Every method starts here: a failure a test injected for it comes out first.
#define KXS_ENTER(iface, method)                                         \
    static constexpr const char* kxs_method_ = #iface "::" #method;      \
    static constexpr const IID& kxs_iid_ = IID_##iface;                  \
    if (HRESULT injected_ = take_injected(kxs_method_); injected_ != S_OK) \
    return fail(injected_, kxs_iid_, kxs_method_, "the call failed")
// Usable only after KXS_ENTER in the same method, since it relies on the kxs_iid_ and kxs_method_
// that KXS_ENTER declares; the error is recorded under that interface and method name.
#define KXS_FAIL(hr, text) fail(hr, kxs_iid_, kxs_method_, text)
// Like KXS_FAIL, this needs KXS_ENTER first; a null out pointer becomes E_POINTER with its error
// info set.
#define KXS_CHECK_OUT(p) \
    if (!(p)) return KXS_FAIL(E_POINTER, "a required pointer is null")

// Base of every object handed out here: it adds ISupportErrorInfo to the main interface I. Callers
// can then ask whether the text recorded by fail applies to the interface they called.
template <class I>
class ServiceObject : public plat::com::Object<I, ISupportErrorInfo> {
public:
    // Only the object's own interface reports error info; any other IID, IUnknown included, gets
    // S_FALSE.
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override {
        return iid == plat::com::iid_of<I>() ? S_OK : S_FALSE;
    }
};

// Takes the length from the u16string rather than scanning for a terminator, so embedded nulls are
// kept. A null result means the allocation failed, and callers report that as out of memory.
BSTR alloc_bstr(const std::u16string& s) { return SysAllocStringLen(s.data(), static_cast<UINT>(s.size())); }

// A new object (null when it could not be made) handed out as `iid`.
template <class T>
HRESULT hand_out_new(T* obj, REFIID iid, void** out) {
    // A null from make_object is taken as an allocation failure, so nothing reaches hand_out.
    if (!obj) return E_OUTOFMEMORY;
    return plat::com::hand_out(obj, iid, out);
}

// ---------------------------------------------------------------------------------------

class PropertyInfoImpl final : public ServiceObject<IkxsPropertyInfo> {
public:
    // def_ is a reference, so the PropertyDef passed in must outlive this object.
    explicit PropertyInfoImpl(const PropertyDef& def) : def_(def) {}
    HRESULT STDMETHODCALLTYPE GetID(std::uint32_t* out) override {
        KXS_ENTER(IkxsPropertyInfo, GetID);
        KXS_CHECK_OUT(out);
        *out = def_.id;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetName(BSTR* out) override {
        KXS_ENTER(IkxsPropertyInfo, GetName);
        KXS_CHECK_OUT(out);
        *out = SysAllocString(def_.name);
        return *out ? S_OK : KXS_FAIL(E_OUTOFMEMORY, "out of memory");
    }
    HRESULT STDMETHODCALLTYPE GetType(std::uint32_t* out) override {
        KXS_ENTER(IkxsPropertyInfo, GetType);
        KXS_CHECK_OUT(out);
        *out = def_.type;
        return S_OK;
    }

private:
    const PropertyDef& def_;
};

class ClassImpl final : public ServiceObject<IkxsClass> {
public:
    explicit ClassImpl(const ClassDef& cls) : cls_(cls) {}
    HRESULT STDMETHODCALLTYPE GetID(GUID* out) override {
        KXS_ENTER(IkxsClass, GetID);
        KXS_CHECK_OUT(out);
        *out = *cls_.id;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetName(BSTR* out) override {
        KXS_ENTER(IkxsClass, GetName);
        KXS_CHECK_OUT(out);
        *out = SysAllocString(cls_.name);
        return *out ? S_OK : KXS_FAIL(E_OUTOFMEMORY, "out of memory");
    }
    // Two-call pattern: passing capacity 0 and a null buffer asks only for the count. *count is
    // set before the capacity check, so a too-small buffer still reports the size needed. With 3
    // item types and capacity 2, *count becomes 3, KXS_E_CAPACITY is returned and nothing is
    // copied.
    HRESULT STDMETHODCALLTYPE GetItemTypes(std::uint32_t capacity, GUID* types, std::uint32_t* count) override {
        KXS_ENTER(IkxsClass, GetItemTypes);
        KXS_CHECK_OUT(count);
        const auto n = static_cast<std::uint32_t>(cls_.item_types.size());
        *count = n;
        if (capacity == 0 && !types) return S_OK;
        KXS_CHECK_OUT(types);
        if (capacity < n) return KXS_FAIL(KXS_E_CAPACITY, "the buffer is too small");
        std::copy(cls_.item_types.begin(), cls_.item_types.end(), types);
        return S_OK;
    }
    KXS_CLASS_RESERVED(KXS_RESERVED_OVERRIDE)
    HRESULT STDMETHODCALLTYPE GetPropertyInfo(std::uint32_t property, IkxsPropertyInfo** out) override {
        KXS_ENTER(IkxsClass, GetPropertyInfo);
        KXS_CHECK_OUT(out);
        *out = nullptr;
        // find returns null for a property id the class does not define.
        const PropertyDef* p = cls_.find(property);
        if (!p) return KXS_FAIL(KXS_E_NO_PROPERTY, "the class has no such property");
        // The new PropertyInfoImpl refers to the PropertyDef inside cls_'s class, not to a copy.
        HRESULT hr = hand_out_new(plat::com::make_object<PropertyInfoImpl>(*p), IID_IkxsPropertyInfo,
                                  reinterpret_cast<void**>(out));
        return FAILED(hr) ? KXS_FAIL(hr, "out of memory") : hr;
    }

private:
    const ClassDef& cls_;
};

// ---------------------------------------------------------------------------------------

GUID id_of(IkxsObject* object) {
    // A null object, or one whose GetID fails, yields GUID_NULL because GetID's result is ignored.
    // Callers decide by testing the id with store_->contains.
    GUID id = GUID_NULL;
    if (object) object->GetID(&id);
    return id;
}

// A handle on one object in the shared Store, named by its id. Set calls are buffered in pending_
// and reach the store only on Commit, and reads through read see those buffered values first. Any
// number of handles may name the same id, and each has its own buffer. The shared_ptr keeps the
// store alive for as long as any handle exists.
class ObjectImpl final : public ServiceObject<IkxsObject> {
public:
    ObjectImpl(std::shared_ptr<Store> store, const GUID& id) : store_(std::move(store)), id_(id) {}

    HRESULT STDMETHODCALLTYPE GetID(GUID* out) override {
        KXS_ENTER(IkxsObject, GetID);
        KXS_CHECK_OUT(out);
        *out = id_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetClass(IkxsClass** out) override {
        KXS_ENTER(IkxsObject, GetClass);
        KXS_CHECK_OUT(out);
        *out = nullptr;
        // get returns nothing once the object has left the store; every method that needs its data
        // reports that as KXS_E_REMOVED.
        auto data = store_->get(id_);
        if (!data) return KXS_FAIL(KXS_E_REMOVED, "the object was removed");
        HRESULT hr =
            hand_out_new(plat::com::make_object<ClassImpl>(*data->cls), IID_IkxsClass, reinterpret_cast<void**>(out));
        return FAILED(hr) ? KXS_FAIL(hr, "out of memory") : hr;
    }
    // The sense is inverted from a plain getter: S_OK means the id is no longer in the store,
    // S_FALSE means it is still there.
    HRESULT STDMETHODCALLTYPE IsRemoved() override {
        KXS_ENTER(IkxsObject, IsRemoved);
        return store_->contains(id_) ? S_FALSE : S_OK;
    }
    // Only this handle's buffered writes are dropped; the store and other handles on the same
    // object are unaffected.
    HRESULT STDMETHODCALLTYPE Discard() override {
        KXS_ENTER(IkxsObject, Discard);
        std::lock_guard<std::mutex> lock(m_);
        pending_.clear();
        return S_OK;
    }
    // The commit and the clearing of pending_ happen under m_, so no Set call can slip in between
    // them and be lost. On failure pending_ is kept, and the caller can still Discard it.
    HRESULT STDMETHODCALLTYPE Commit(IkxsObject** out) override {
        KXS_ENTER(IkxsObject, Commit);
        if (out) *out = nullptr;
        std::vector<Event> events;
        HRESULT hr;
        {
            std::lock_guard<std::mutex> lock(m_);
            hr = store_->commit(id_, pending_, &events);
            if (SUCCEEDED(hr)) pending_.clear();
        }
        if (FAILED(hr)) return KXS_FAIL(hr, "the object was removed");
        // Events are reported after m_ is released, so a sink that calls back into this handle
        // does not block on the non-recursive mutex.
        store_->report(events);
        // The caller gets this same handle with one added reference, which it must release.
        if (out) {
            AddRef();
            *out = this;
        }
        return S_OK;
    }
    // Each setter builds a typed Value and passes it to write, which checks it against the class.
    // SetU32 on a property declared as F64 fails with KXS_E_TYPE and buffers nothing.
    HRESULT STDMETHODCALLTYPE SetU32(std::uint32_t property, std::uint32_t value) override {
        KXS_ENTER(IkxsObject, SetU32);
        Value v = empty_value(KXS_TYPE_U32);
        v.number = value;
        return write(property, std::move(v), kxs_method_);
    }
    HRESULT STDMETHODCALLTYPE SetF64(std::uint32_t property, double value) override {
        KXS_ENTER(IkxsObject, SetF64);
        Value v = empty_value(KXS_TYPE_F64);
        v.real = value;
        return write(property, std::move(v), kxs_method_);
    }
    HRESULT STDMETHODCALLTYPE SetU32Array(std::uint32_t property, std::uint32_t count, const std::uint32_t* values) override {
        KXS_ENTER(IkxsObject, SetU32Array);
        // A count of 0 with a null pointer is allowed and buffers an empty array.
        if (count && !values) return KXS_FAIL(E_POINTER, "a required pointer is null");
        Value v = empty_value(KXS_TYPE_U32_ARRAY);
        if (count) v.numbers.assign(values, values + count);
        return write(property, std::move(v), kxs_method_);
    }
    // A null object buffers an empty reference, which clears the property. A non-null one must
    // already be in the store.
    HRESULT STDMETHODCALLTYPE SetReference(std::uint32_t property, IkxsObject* object) override {
        KXS_ENTER(IkxsObject, SetReference);
        Value v = empty_value(KXS_TYPE_REFERENCE);
        if (object) {
            GUID target = id_of(object);
            if (!store_->contains(target)) return KXS_FAIL(KXS_E_NO_OBJECT, "the referenced object is not in the configuration");
            v.refs.push_back(target);
        }
        return write(property, std::move(v), kxs_method_);
    }
    // A single target missing from the store fails the whole call before anything is buffered; a
    // null entry in the array fails the same way through id_of.
    HRESULT STDMETHODCALLTYPE SetReferenceArray(std::uint32_t property, std::uint32_t count,
                                                IkxsObject* const* objects) override {
        KXS_ENTER(IkxsObject, SetReferenceArray);
        if (count && !objects) return KXS_FAIL(E_POINTER, "a required pointer is null");
        Value v = empty_value(KXS_TYPE_REFERENCE_ARRAY);
        for (std::uint32_t i = 0; i < count; ++i) {
            GUID target = id_of(objects[i]);
            if (!store_->contains(target)) return KXS_FAIL(KXS_E_NO_OBJECT, "a referenced object is not in the configuration");
            v.refs.push_back(target);
        }
        return write(property, std::move(v), kxs_method_);
    }
    // This counts the properties the class defines, not the ones that have been set.
    HRESULT STDMETHODCALLTYPE GetPropertyCount(std::uint32_t* out) override {
        KXS_ENTER(IkxsObject, GetPropertyCount);
        KXS_CHECK_OUT(out);
        auto data = store_->get(id_);
        if (!data) return KXS_FAIL(KXS_E_REMOVED, "the object was removed");
        *out = static_cast<std::uint32_t>(data->cls->properties.size());
        return S_OK;
    }
    // text is copied up to its first null, and a null text is rejected rather than taken as empty.
    HRESULT STDMETHODCALLTYPE SetString(std::uint32_t property, LPCOLESTR text) override {
        KXS_ENTER(IkxsObject, SetString);
        KXS_CHECK_OUT(text);
        Value v = empty_value(KXS_TYPE_STRING);
        v.text = text;
        return write(property, std::move(v), kxs_method_);
    }
    KXS_OBJECT_RESERVED(KXS_RESERVED_OVERRIDE)
    HRESULT STDMETHODCALLTYPE GetU32(std::uint32_t property, std::uint32_t* out) override {
        KXS_ENTER(IkxsObject, GetU32);
        KXS_CHECK_OUT(out);
        Value v;
        if (HRESULT hr = read(property, KXS_TYPE_U32, &v, kxs_method_); FAILED(hr)) return hr;
        *out = v.number;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetF64(std::uint32_t property, double* out) override {
        KXS_ENTER(IkxsObject, GetF64);
        KXS_CHECK_OUT(out);
        Value v;
        if (HRESULT hr = read(property, KXS_TYPE_F64, &v, kxs_method_); FAILED(hr)) return hr;
        *out = v.real;
        return S_OK;
    }
    // capacity counts the terminator but *count does not. For "Axis 12", *count is 7 and the
    // buffer needs capacity 8; capacity 7 fails with KXS_E_CAPACITY after *count is set.
    HRESULT STDMETHODCALLTYPE GetStringBuffer(std::uint32_t property, std::uint32_t capacity, OLECHAR* buffer,
                                              std::uint32_t* count) override {
        KXS_ENTER(IkxsObject, GetStringBuffer);
        KXS_CHECK_OUT(count);
        Value v;
        if (HRESULT hr = read(property, KXS_TYPE_STRING, &v, kxs_method_); FAILED(hr)) return hr;
        const auto n = static_cast<std::uint32_t>(v.text.size());
        *count = n;
        if (capacity == 0 && !buffer) return S_OK;
        KXS_CHECK_OUT(buffer);
        if (capacity < n + 1) return KXS_FAIL(KXS_E_CAPACITY, "the buffer is too small");
        std::copy(v.text.begin(), v.text.end(), buffer);
        buffer[n] = 0;
        return S_OK;
    }
    // The string is allocated with CoTaskMemAlloc, so the caller frees it with CoTaskMemFree.
    HRESULT STDMETHODCALLTYPE GetString(std::uint32_t property, LPOLESTR* out) override {
        KXS_ENTER(IkxsObject, GetString);
        KXS_CHECK_OUT(out);
        *out = nullptr;
        Value v;
        if (HRESULT hr = read(property, KXS_TYPE_STRING, &v, kxs_method_); FAILED(hr)) return hr;
        auto* text = static_cast<OLECHAR*>(CoTaskMemAlloc((v.text.size() + 1) * sizeof(OLECHAR)));
        if (!text) return KXS_FAIL(E_OUTOFMEMORY, "out of memory");
        std::copy(v.text.begin(), v.text.end(), text);
        text[v.text.size()] = 0;
        *out = text;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetReference(std::uint32_t property, IkxsObject** out) override {
        KXS_ENTER(IkxsObject, GetReference);
        KXS_CHECK_OUT(out);
        *out = nullptr;
        Value v;
        if (HRESULT hr = read(property, KXS_TYPE_REFERENCE, &v, kxs_method_); FAILED(hr)) return hr;
        // S_FALSE with *out null means no target: either the reference is empty or its object has
        // since been removed.
        if (v.refs.empty() || !store_->contains(v.refs[0])) return S_FALSE;
        HRESULT hr = make_object(store_, v.refs[0], out);
        return FAILED(hr) ? KXS_FAIL(hr, "out of memory") : hr;
    }
    // Targets that have left the store are not counted. Three stored references, one of them to a
    // removed object, give 2. This matches what GetReferenceArray returns.
    HRESULT STDMETHODCALLTYPE GetReferenceCount(std::uint32_t property, std::uint32_t* out) override {
        KXS_ENTER(IkxsObject, GetReferenceCount);
        KXS_CHECK_OUT(out);
        std::vector<GUID> refs;
        if (HRESULT hr = live_references(property, &refs, kxs_method_); FAILED(hr)) return hr;
        *out = static_cast<std::uint32_t>(refs.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetU32Array(std::uint32_t property, std::uint32_t capacity, std::uint32_t* values,
                                          std::uint32_t* count) override {
        KXS_ENTER(IkxsObject, GetU32Array);
        KXS_CHECK_OUT(count);
        Value v;
        if (HRESULT hr = read(property, KXS_TYPE_U32_ARRAY, &v, kxs_method_); FAILED(hr)) return hr;
        const auto n = static_cast<std::uint32_t>(v.numbers.size());
        *count = n;
        if (capacity == 0 && !values) return S_OK;
        KXS_CHECK_OUT(values);
        if (capacity < n) return KXS_FAIL(KXS_E_CAPACITY, "the buffer is too small");
        std::copy(v.numbers.begin(), v.numbers.end(), values);
        return S_OK;
    }
    // Handles are first made into a local vector, so a failure part way leaves the caller's array
    // untouched and releases every handle already made. On success the caller owns one reference
    // per returned object.
    HRESULT STDMETHODCALLTYPE GetReferenceArray(std::uint32_t property, std::uint32_t capacity, IkxsObject** objects,
                                                std::uint32_t* count) override {
        KXS_ENTER(IkxsObject, GetReferenceArray);
        KXS_CHECK_OUT(count);
        std::vector<GUID> refs;
        if (HRESULT hr = live_references(property, &refs, kxs_method_); FAILED(hr)) return hr;
        const auto n = static_cast<std::uint32_t>(refs.size());
        *count = n;
        if (capacity == 0 && !objects) return S_OK;
        KXS_CHECK_OUT(objects);
        if (capacity < n) return KXS_FAIL(KXS_E_CAPACITY, "the buffer is too small");
        std::vector<IkxsObject*> made(n, nullptr);
        for (std::uint32_t i = 0; i < n; ++i)
            if (FAILED(make_object(store_, refs[i], &made[i]))) {
                for (IkxsObject* o : made)
                    if (o) o->Release();
                return KXS_FAIL(E_OUTOFMEMORY, "out of memory");
            }
        std::copy(made.begin(), made.end(), objects);
        return S_OK;
    }
    // This is a read-modify-write of the buffered value; a target already in the array is appended
    // again. The read includes targets that have since been removed.
    HRESULT STDMETHODCALLTYPE AddToReferenceArray(std::uint32_t property, IkxsObject* object) override {
        KXS_ENTER(IkxsObject, AddToReferenceArray);
        KXS_CHECK_OUT(object);
        GUID target = id_of(object);
        if (!store_->contains(target)) return KXS_FAIL(KXS_E_NO_OBJECT, "the referenced object is not in the configuration");
        Value v;
        if (HRESULT hr = read(property, KXS_TYPE_REFERENCE_ARRAY, &v, kxs_method_); FAILED(hr)) return hr;
        v.refs.push_back(target);
        return write(property, std::move(v), kxs_method_);
    }
    // Only the first matching entry is erased. The target is compared by id, so an object already
    // removed from the store can still be taken out.
    HRESULT STDMETHODCALLTYPE RemoveFromReferenceArray(std::uint32_t property, IkxsObject* object) override {
        KXS_ENTER(IkxsObject, RemoveFromReferenceArray);
        KXS_CHECK_OUT(object);
        GUID target = id_of(object);
        Value v;
        if (HRESULT hr = read(property, KXS_TYPE_REFERENCE_ARRAY, &v, kxs_method_); FAILED(hr)) return hr;
        auto it = std::find(v.refs.begin(), v.refs.end(), target);
        if (it == v.refs.end()) return KXS_FAIL(KXS_E_NOT_LINKED, "the object is not in the array");
        v.refs.erase(it);
        return write(property, std::move(v), kxs_method_);
    }
    // Each call makes a new configuration object over the same store.
    HRESULT STDMETHODCALLTYPE GetConfiguration(IkxsConfiguration** out) override {
        KXS_ENTER(IkxsObject, GetConfiguration);
        KXS_CHECK_OUT(out);
        HRESULT hr = make_configuration(store_, out);
        return FAILED(hr) ? KXS_FAIL(hr, "out of memory") : hr;
    }

private:
    // The property's current value as this object sees it: its own uncommitted write,
    // else the configuration's.
    HRESULT read(std::uint32_t property, std::uint32_t type, Value* out, const char* method) {
        auto data = store_->get(id_);
        if (!data) return fail(KXS_E_REMOVED, IID_IkxsObject, method, "the object was removed");
        const PropertyDef* p = data->cls->find(property);
        if (!p) return fail(KXS_E_NO_PROPERTY, IID_IkxsObject, method, "the object's class has no such property");
        if (p->type != type) return fail(KXS_E_TYPE, IID_IkxsObject, method, "the property is of another type");
        // Only pending_ is guarded by m_; the class checks above run on the store's own copy,
        // outside this lock.
        std::lock_guard<std::mutex> lock(m_);
        for (const auto& [id, value] : pending_)
            if (id == property) {
                *out = value;
                return S_OK;
            }
        *out = data->props[property];
        return S_OK;
    }
    // Removed targets are dropped and the order of the rest is kept, so counts and arrays agree
    // with each other.
    HRESULT live_references(std::uint32_t property, std::vector<GUID>* refs, const char* method) {
        Value v;
        if (HRESULT hr = read(property, KXS_TYPE_REFERENCE_ARRAY, &v, method); FAILED(hr)) return hr;
        for (const GUID& g : v.refs)
            if (store_->contains(g)) refs->push_back(g);
        return S_OK;
    }
    // The property and its type are checked against the class before buffering, so Commit only
    // receives properties the class knows, each with its declared type. A second write to the same
    // property replaces the first: SetU32(p, 1) then SetU32(p, 2) leaves the single entry (p, 2).
    HRESULT write(std::uint32_t property, Value value, const char* method) {
        auto data = store_->get(id_);
        if (!data) return fail(KXS_E_REMOVED, IID_IkxsObject, method, "the object was removed");
        const PropertyDef* p = data->cls->find(property);
        if (!p) return fail(KXS_E_NO_PROPERTY, IID_IkxsObject, method, "the object's class has no such property");
        if (p->type != value.type) return fail(KXS_E_TYPE, IID_IkxsObject, method, "the property is of another type");
        std::lock_guard<std::mutex> lock(m_);
        for (auto& [id, v] : pending_)
            if (id == property) {
                v = std::move(value);
                return S_OK;
            }
        pending_.emplace_back(property, std::move(value));
        return S_OK;
    }

    // Shared with every other handle and configuration object; id_ never changes, even after the
    // object is removed.
    const std::shared_ptr<Store> store_;
    const GUID id_;
    // Guards pending_ only; store_ and id_ are const and need no lock.
    std::mutex m_;
    // Writes in the order first made, with at most one entry per property.
    std::vector<std::pair<std::uint32_t, Value>> pending_;
};

// ---------------------------------------------------------------------------------------

struct Term {
    // One condition of a query. number is compared for KXS_TYPE_U32 terms and text for
    // KXS_TYPE_STRING terms; the other field is unused.
    std::uint32_t property;
    std::uint32_t type;
    std::uint32_t number;
    std::u16string text;
};

// A filter used by EnumObjects: an optional class match plus a list of terms, all of which must
// hold. Terms may be added at any time, and each EnumObjects call uses the terms present at that
// moment.
class QueryImpl final : public ServiceObject<IkxsQuery> {
public:
    QueryImpl(const GUID& cls, bool by_class) : cls_(cls), by_class_(by_class) {}
    HRESULT STDMETHODCALLTYPE AddU32Term(std::uint32_t property, std::uint32_t value) override {
        KXS_ENTER(IkxsQuery, AddU32Term);
        std::lock_guard<std::mutex> lock(m_);
        terms_.push_back(Term{property, KXS_TYPE_U32, value, {}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddStringTerm(std::uint32_t property, BSTR value) override {
        KXS_ENTER(IkxsQuery, AddStringTerm);
        std::lock_guard<std::mutex> lock(m_);
        // A null BSTR becomes an empty string. SysStringLen gives the length, so embedded nulls
        // are kept.
        terms_.push_back(Term{property, KXS_TYPE_STRING, 0, value ? std::u16string(value, SysStringLen(value)) : u""});
        return S_OK;
    }
    // The class test reads only const members, so it runs before the lock. A term whose property
    // the object's class lacks, or declares with another type, rejects the object; with no terms,
    // every object passing the class test matches.
    bool matches(const ObjectData& d) const {
        if (by_class_ && *d.cls->id != cls_) return false;
        std::lock_guard<std::mutex> lock(m_);
        for (const Term& t : terms_) {
            const PropertyDef* p = d.cls->find(t.property);
            if (!p || p->type != t.type) return false;
            const Value& v = d.props.at(t.property);
            if (t.type == KXS_TYPE_U32 ? v.number != t.number : !equal_names(v.text, t.text)) return false;
        }
        return true;
    }

private:
    const GUID cls_;
    const bool by_class_;
    mutable std::mutex m_;
    std::vector<Term> terms_;
};

// Walks a fixed list of ids taken when it was made; objects added or removed later are not seen.
class EnumImpl final : public ServiceObject<IkxsEnumID> {
public:
    explicit EnumImpl(std::vector<GUID> ids, std::size_t pos = 0) : ids_(std::move(ids)), pos_(pos) {}
    // Follows the usual enumerator rules: fetched may be null only when count is 1, and S_FALSE
    // means fewer ids than asked for were returned. With 5 ids, pos_ 3 and count 4, two ids are
    // copied, *fetched is 2 and the result is S_FALSE.
    HRESULT STDMETHODCALLTYPE Next(std::uint32_t count, GUID* ids, std::uint32_t* fetched) override {
        KXS_ENTER(IkxsEnumID, Next);
        if (fetched) *fetched = 0;
        if (count && !ids) return KXS_FAIL(E_POINTER, "a required pointer is null");
        if (!fetched && count != 1) return KXS_FAIL(E_POINTER, "a count other than 1 needs the fetched count");
        std::lock_guard<std::mutex> lock(m_);
        std::uint32_t n = 0;
        while (n < count && pos_ < ids_.size()) ids[n++] = ids_[pos_++];
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(std::uint32_t count) override {
        KXS_ENTER(IkxsEnumID, Skip);
        std::lock_guard<std::mutex> lock(m_);
        // Comparing with the remaining count avoids the overflow pos_ + count could hit. With 5
        // ids, pos_ 4 and Skip(3), 3 > 1, so pos_ becomes 5 and S_FALSE is returned.
        if (count > ids_.size() - pos_) {
            pos_ = ids_.size();
            return S_FALSE;
        }
        pos_ += count;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        KXS_ENTER(IkxsEnumID, Reset);
        std::lock_guard<std::mutex> lock(m_);
        pos_ = 0;
        return S_OK;
    }
    // The clone copies the ids and the current position under the lock, so it continues from where
    // this enumerator stands.
    HRESULT STDMETHODCALLTYPE Clone(IkxsEnumID** out) override {
        KXS_ENTER(IkxsEnumID, Clone);
        KXS_CHECK_OUT(out);
        *out = nullptr;
        std::lock_guard<std::mutex> lock(m_);
        HRESULT hr = hand_out_new(plat::com::make_object<EnumImpl>(ids_, pos_), IID_IkxsEnumID,
                                  reinterpret_cast<void**>(out));
        return FAILED(hr) ? KXS_FAIL(hr, "out of memory") : hr;
    }

private:
    const std::vector<GUID> ids_;
    std::mutex m_;
    std::size_t pos_;
};

// ---------------------------------------------------------------------------------------

class ConfigurationImpl final : public ServiceObject<IkxsConfiguration> {
public:
    // Unlike ObjectImpl, nothing is buffered here: each call acts on the shared store directly.
    explicit ConfigurationImpl(std::shared_ptr<Store> store) : store_(std::move(store)) {}

    HRESULT STDMETHODCALLTYPE GetMachineName(BSTR* out) override {
        KXS_ENTER(IkxsConfiguration, GetMachineName);
        KXS_CHECK_OUT(out);
        *out = alloc_bstr(store_->machine_name());
        return *out ? S_OK : KXS_FAIL(E_OUTOFMEMORY, "out of memory");
    }
    // The object is created and its events reported before the handle is made. If the handle
    // cannot be made, the object stays in the store.
    HRESULT STDMETHODCALLTYPE CreateObject(GUID classId, IkxsObject** out) override {
        KXS_ENTER(IkxsConfiguration, CreateObject);
        KXS_CHECK_OUT(out);
        *out = nullptr;
        const ClassDef* cls = find_class(classId);
        if (!cls) return KXS_FAIL(KXS_E_NO_CLASS, "no class with that identifier");
        GUID id;
        std::vector<Event> events;
        store_->create(*cls, &id, &events);
        store_->report(events);
        HRESULT hr = make_object(store_, id, out);
        return FAILED(hr) ? KXS_FAIL(hr, "out of memory") : hr;
    }
    HRESULT STDMETHODCALLTYPE GetClass(GUID classId, IkxsClass** out) override {
        KXS_ENTER(IkxsConfiguration, GetClass);
        KXS_CHECK_OUT(out);
        *out = nullptr;
        const ClassDef* cls = find_class(classId);
        if (!cls) return KXS_FAIL(KXS_E_NO_CLASS, "no class with that identifier");
        HRESULT hr = hand_out_new(plat::com::make_object<ClassImpl>(*cls), IID_IkxsClass, reinterpret_cast<void**>(out));
        return FAILED(hr) ? KXS_FAIL(hr, "out of memory") : hr;
    }
    HRESULT STDMETHODCALLTYPE GetObjectCount(std::uint32_t* out) override {
        KXS_ENTER(IkxsConfiguration, GetObjectCount);
        KXS_CHECK_OUT(out);
        *out = static_cast<std::uint32_t>(store_->objects().size());
        return S_OK;
    }
    // Only bit 0 is defined: set, it limits the query to classId, and an unknown class is
    // rejected; clear, classId is ignored. flags 3 fails with E_INVALIDARG, and flags 1 with an
    // unknown class fails with KXS_E_NO_CLASS.
    HRESULT STDMETHODCALLTYPE CreateObjectQuery(GUID classId, std::uint32_t flags, std::uint32_t reserved,
                                                IkxsQuery** out) override {
        KXS_ENTER(IkxsConfiguration, CreateObjectQuery);
        KXS_CHECK_OUT(out);
        *out = nullptr;
        if (reserved != 0 || (flags & ~1u) != 0) return KXS_FAIL(E_INVALIDARG, "unknown query flags");
        const bool by_class = (flags & 1u) != 0;
        if (by_class && !find_class(classId)) return KXS_FAIL(KXS_E_NO_CLASS, "no class with that identifier");
        HRESULT hr = hand_out_new(plat::com::make_object<QueryImpl>(classId, by_class), IID_IkxsQuery,
                                  reinterpret_cast<void**>(out));
        return FAILED(hr) ? KXS_FAIL(hr, "out of memory") : hr;
    }
    // Both arguments are ignored; the store's changes are kept.
    HRESULT STDMETHODCALLTYPE CommitChanges(std::uint32_t, std::uint32_t) override {
        KXS_ENTER(IkxsConfiguration, CommitChanges);
        store_->keep_changes();
        return S_OK;
    }
    // The store decides what is undone, and the events it returns are reported to the registered
    // sinks.
    HRESULT STDMETHODCALLTYPE DiscardChanges() override {
        KXS_ENTER(IkxsConfiguration, DiscardChanges);
        std::vector<Event> events;
        store_->discard_changes(&events);
        store_->report(events);
        return S_OK;
    }
    // The handle is made before the removal, so running out of memory fails the call with the
    // store untouched. If the removal then fails, the handle is released again.
    HRESULT STDMETHODCALLTYPE RemoveObject(GUID id, IkxsObject** out) override {
        KXS_ENTER(IkxsConfiguration, RemoveObject);
        if (out) *out = nullptr;
        IkxsObject* removed = nullptr;
        if (out && FAILED(make_object(store_, id, &removed))) return KXS_FAIL(E_OUTOFMEMORY, "out of memory");
        std::vector<Event> events;
        HRESULT hr = store_->remove(id, &events);
        if (FAILED(hr)) {
            if (removed) removed->Release();
            return KXS_FAIL(hr, "no object with that identifier");
        }
        store_->report(events);
        if (out) *out = removed;
        return S_OK;
    }
    // The existence check is made here because make_object itself accepts any id.
    HRESULT STDMETHODCALLTYPE GetObject(GUID id, IkxsObject** out) override {
        KXS_ENTER(IkxsConfiguration, GetObject);
        KXS_CHECK_OUT(out);
        *out = nullptr;
        if (!store_->contains(id)) return KXS_FAIL(KXS_E_NO_OBJECT, "no object with that identifier");
        HRESULT hr = make_object(store_, id, out);
        return FAILED(hr) ? KXS_FAIL(hr, "out of memory") : hr;
    }
    // Only queries made by this code can be used; a query from any other implementation is
    // rejected. The matching ids are collected once, and the enumerator does not follow later
    // changes.
    HRESULT STDMETHODCALLTYPE EnumObjects(IkxsQuery* query, IkxsEnumID** out) override {
        KXS_ENTER(IkxsConfiguration, EnumObjects);
        KXS_CHECK_OUT(out);
        *out = nullptr;
        KXS_CHECK_OUT(query);
        auto* ours = dynamic_cast<QueryImpl*>(query);
        if (!ours) return KXS_FAIL(E_INVALIDARG, "the query was not made by this configuration service");
        std::vector<GUID> found;
        for (const GUID& id : store_->objects())
            if (auto d = store_->get(id); d && ours->matches(*d)) found.push_back(id);
        HRESULT hr = hand_out_new(plat::com::make_object<EnumImpl>(std::move(found)), IID_IkxsEnumID,
                                  reinterpret_cast<void**>(out));
        return FAILED(hr) ? KXS_FAIL(hr, "out of memory") : hr;
    }
    KXS_CONFIGURATION_RESERVED(KXS_RESERVED_OVERRIDE)

private:
    const std::shared_ptr<Store> store_;
};

// ---------------------------------------------------------------------------------------

class HostObjectImpl final : public ServiceObject<IkxHostObject> {
public:
    // The destructor drops every sink this host registered, since each sink is stored with this
    // object as its owner.
    explicit HostObjectImpl(std::shared_ptr<Store> store) : store_(std::move(store)) {}
    ~HostObjectImpl() override { store_->remove_owner(this); }

    HRESULT STDMETHODCALLTYPE GetMachineName(BSTR* out) override {
        KXS_ENTER(IkxHostObject, GetMachineName);
        KXS_CHECK_OUT(out);
        *out = alloc_bstr(store_->machine_name());
        return *out ? S_OK : KXS_FAIL(E_OUTOFMEMORY, "out of memory");
    }
    HRESULT STDMETHODCALLTYPE GetConfiguration(IkxsConfiguration** out) override {
        KXS_ENTER(IkxHostObject, GetConfiguration);
        KXS_CHECK_OUT(out);
        HRESULT hr = make_configuration(store_, out);
        return FAILED(hr) ? KXS_FAIL(hr, "out of memory") : hr;
    }
    // The mask must be non-zero and use only the change, create and remove bits. KX_EVENT_CHANGE
    // combined with any other bit fails with E_INVALIDARG.
    HRESULT STDMETHODCALLTYPE RegisterChangeNotify(IkxChangeNotify* sink, GUID object, std::uint32_t mask) override {
        KXS_ENTER(IkxHostObject, RegisterChangeNotify);
        KXS_CHECK_OUT(sink);
        if (mask == 0 || (mask & ~(KX_EVENT_CHANGE | KX_EVENT_CREATE | KX_EVENT_REMOVE)) != 0)
            return KXS_FAIL(E_INVALIDARG, "unknown event mask");
        store_->add_sink(this, sink, object, mask);
        return S_OK;
    }
    // S_FALSE means this host had no such sink registered.
    HRESULT STDMETHODCALLTYPE UnregisterChangeNotify(IkxChangeNotify* sink) override {
        KXS_ENTER(IkxHostObject, UnregisterChangeNotify);
        KXS_CHECK_OUT(sink);
        return store_->remove_sink(this, sink) ? S_OK : S_FALSE;
    }
    // These two skip KXS_ENTER, so no injected failure or error info applies to them.
    HRESULT STDMETHODCALLTYPE Reserved8() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved9() override { return E_NOTIMPL; }
    // record->size must equal sizeof(KxItemRecord) exactly. The node's parents are edited first,
    // then the node's subtree is removed deepest first, the changes are kept and all events are
    // reported together. For node A with child B, which has child C, the removal order is C, B, A.
    HRESULT STDMETHODCALLTYPE RemoveNode(const KxItemRecord* record) override {
        KXS_ENTER(IkxHostObject, RemoveNode);
        KXS_CHECK_OUT(record);
        if (record->size != sizeof(KxItemRecord)) return KXS_FAIL(E_INVALIDARG, "the record's size is wrong");
        if (!store_->contains(record->objectId)) return KXS_FAIL(KXS_E_NO_OBJECT, "no object with that identifier");
        // Below the node first, then the node; its parents forget it.
        std::vector<GUID> doomed;
        collect(record->objectId, &doomed);
        std::vector<Event> events;
        auto node = store_->get(record->objectId);
        // Only the node's own parents are edited; the results of these commits are not checked.
        for (const GUID& parent : node->props[KXS_PROP_PARENTS].refs) {
            auto p = store_->get(parent);
            if (!p) continue;
            Value children = p->props[KXS_PROP_CHILDREN];
            children.refs.erase(std::remove(children.refs.begin(), children.refs.end(), record->objectId),
                                children.refs.end());
            store_->commit(parent, {{KXS_PROP_CHILDREN, children}}, &events);
        }
        for (const GUID& g : doomed) store_->remove(g, &events);
        // The removal is kept at once, with no separate CommitChanges needed.
        store_->keep_changes();
        store_->report(events);
        return S_OK;
    }

private:
    // Post-order: children are listed before their parent. The duplicate check stops a child
    // reachable through two parents, or a cycle, from being visited twice.
    void collect(const GUID& id, std::vector<GUID>* out) {
        if (std::find(out->begin(), out->end(), id) != out->end()) return;
        auto d = store_->get(id);
        if (!d) return;
        for (const GUID& child : d->props[KXS_PROP_CHILDREN].refs) collect(child, out);
        out->push_back(id);
    }

    const std::shared_ptr<Store> store_;
};

#undef KXS_ENTER
#undef KXS_FAIL
#undef KXS_CHECK_OUT

}  // namespace

// *out is written before anything else, so callers must pass a non-null pointer, as local_entry
// ensures for the entry points below.
HRESULT make_configuration(std::shared_ptr<Store> store, IkxsConfiguration** out) {
    *out = nullptr;
    return hand_out_new(plat::com::make_object<ConfigurationImpl>(std::move(store)), IID_IkxsConfiguration,
                        reinterpret_cast<void**>(out));
}

// The id is not checked here, so a handle can name an object that is not in the store; its methods
// then report KXS_E_REMOVED.
HRESULT make_object(std::shared_ptr<Store> store, const GUID& id, IkxsObject** out) {
    *out = nullptr;
    return hand_out_new(plat::com::make_object<ObjectImpl>(std::move(store), id), IID_IkxsObject,
                        reinterpret_cast<void**>(out));
}

// The host object is handed out as IUnknown; callers query it for its own interface.
HRESULT make_host_object(std::shared_ptr<Store> store, IUnknown** out) {
    *out = nullptr;
    return hand_out_new(plat::com::make_object<HostObjectImpl>(std::move(store)),
                        IID_IUnknown, reinterpret_cast<void**>(out));
}

}  // namespace kxs

namespace {
// Checks shared by the entry points. *out is cleared right after the pointer check, so every later
// failure leaves it null; S_OK means every check passed.
HRESULT local_entry(LPCOLESTR machine, std::uint32_t reserved, void** out, const IID& iid, const char* method) {
    if (!out) return kxs::fail(E_POINTER, iid, method, "a required pointer is null");
    *out = nullptr;
    if (reserved != 0) return kxs::fail(E_INVALIDARG, iid, method, "the reserved value must be 0");
    if (!kxs::is_local_name(machine)) return kxs::fail(KXS_E_UNKNOWN_MACHINE, iid, method, "unknown machine name");
    return S_OK;
}
}  // namespace

HRESULT kxsGetConfiguration(LPCOLESTR machine, std::uint32_t reserved, IkxsConfiguration** out) {
    HRESULT hr = local_entry(machine, reserved, reinterpret_cast<void**>(out), IID_IkxsConfiguration,
                             "kxsGetConfiguration");
    if (hr != S_OK) return hr;
    return kxs::make_configuration(kxs::local_store(), out);
}

// S_OK means every matching Interactive folder could be read; S_FALSE means at least one still
// shows its note. A board of 0 covers every board.
HRESULT kxsReadSettingsAgain(LPCOLESTR machine, std::uint32_t board) {
    if (!kxs::is_local_name(machine))
        return kxs::fail(KXS_E_UNKNOWN_MACHINE, IID_IkxsConfiguration, "kxsReadSettingsAgain", "unknown machine name");
    return kxs::read_settings_again(*kxs::local_store(), board) ? S_OK : S_FALSE;
}

// Each call makes a new host object, and its sinks go away when it is released.
HRESULT kxsGetHostObject(LPCOLESTR machine, std::uint32_t reserved, IUnknown** out) {
    HRESULT hr = local_entry(machine, reserved, reinterpret_cast<void**>(out), IID_IkxHostObject, "KxGetHostObject");
    if (hr != S_OK) return hr;
    return kxs::make_host_object(kxs::local_store(), out);
}
