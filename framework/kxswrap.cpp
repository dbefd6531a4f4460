/*
 * Implements the throwing wrappers over the configuration service and three composite operations
 * on object references. Each wrapper method gets its pointer through Checked, makes the call and
 * hands the HRESULT to Check, which turns a failure into a CkxsException carrying the thread's
 * error information. The composites run their work inside kx_composite, which turns a
 * CkxsException or bad_alloc back into an HRESULT unless rethrow is set. RemoveObjectTree calls
 * the other composites with rethrow set, so the first failure anywhere in its recursion ends the
 * whole walk with a single result.
 */
#include "kxswrap.h"

#include <memory>
#include <new>

#include "com/errorinfo.h"

namespace {

std::u16string kx_take_bstr(BSTR text) {
    // The length comes from SysStringLen, so embedded zero units are kept. A null BSTR gives an
    // empty string, and the BSTR is freed in every case.
    std::u16string r = text ? std::u16string(text, SysStringLen(text)) : std::u16string();
    SysFreeString(text);
    return r;
}

}  // namespace

CkxsException::CkxsException(const char* name, IUnknown* object, const IID& iid, HRESULT hr_)
    : std::runtime_error(name), hr(hr_) {
    // Checked passes no object when it throws E_POINTER, so that exception carries only the name
    // and the HRESULT.
    if (!object) return;
    ISupportErrorInfo* support = nullptr;
    if (FAILED(object->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support))) || !support)
        return;
    IErrorInfo* info = nullptr;
    // Only S_OK counts as support for this interface. GetErrorInfo also takes the error object off
    // the thread.
    if (support->InterfaceSupportsErrorInfo(iid) == S_OK && GetErrorInfo(0, &info) == S_OK && info) {
        BSTR desc = nullptr, file = nullptr, src = nullptr;
        DWORD context = 0;
        GUID guid{};
        bool all = false;
        if (SUCCEEDED(info->GetDescription(&desc)) && SUCCEEDED(info->GetGUID(&guid))) {
            // errorGuid and helpContext are stored as soon as they are read, even when the strings
            // are later dropped because a later read failed.
            errorGuid = guid;
            if (SUCCEEDED(info->GetHelpContext(&context))) {
                helpContext = context;
                all = SUCCEEDED(info->GetHelpFile(&file)) && SUCCEEDED(info->GetSource(&src));
            }
        }
        // All three BSTRs are taken and freed whatever `all` turns out to be, so a partial read
        // leaks nothing.
        std::u16string d = kx_take_bstr(desc), f = kx_take_bstr(file), s = kx_take_bstr(src);
        if (all) {
            description = std::move(d);
            helpFile = std::move(f);
            source = std::move(s);
        }
    }
    if (info) info->Release();
    support->Release();
}

CkxsException::~CkxsException() = default;

// ---------------------------------------------------------------------------------------
// Wrappers

GUID IkxsClassPtr::GetID() const {
    GUID id{};
    Check("IkxsClass::GetID", Checked("IkxsClass::GetID")->GetID(&id));
    return id;
}

HRESULT IkxsEnumIDPtr::Next(uint32_t count, GUID* ids, uint32_t* fetched) const {
    // S_FALSE is not a failure, so it reaches the caller, which can then tell the end of the
    // enumeration.
    HRESULT hr = Checked("IkxsEnumID::Next")->Next(count, ids, fetched);
    Check("IkxsEnumID::Next", hr);
    return hr;
}

void IkxsQueryPtr::AddU32Term(uint32_t property, uint32_t value) const {
    Check("IkxsQuery::AddU32Term", Checked("IkxsQuery::AddU32Term")->AddU32Term(property, value));
}

void IkxsQueryPtr::AddStringTerm(uint32_t property, const std::u16string& value) const {
    IkxsQuery* q = Checked("IkxsQuery::AddStringTerm");
    // The explicit length keeps embedded zeros, and an empty value still allocates a BSTR.
    BSTR text = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
    // Check throws here, so the query is never called with a null text.
    if (!text) Check("IkxsQuery::AddStringTerm", E_OUTOFMEMORY);
    HRESULT hr = q->AddStringTerm(property, text);
    // The text is freed before the result is checked, so a failed call still releases it.
    SysFreeString(text);
    Check("IkxsQuery::AddStringTerm", hr);
}

GUID IkxsObjectPtr::GetID() const {
    GUID id{};
    Check("IkxsObject::GetID", Checked("IkxsObject::GetID")->GetID(&id));
    return id;
}

IkxsClassPtr IkxsObjectPtr::GetClass() const {
    IkxsClassPtr cls;
    Check("IkxsObject::GetClass", Checked("IkxsObject::GetClass")->GetClass(cls.put()));
    return cls;
}

IkxsObjectPtr IkxsObjectPtr::Commit() const {
    IkxsObjectPtr back;
    Check("IkxsObject::Commit", Checked("IkxsObject::Commit")->Commit(back.put()));
    return back;
}

uint32_t IkxsObjectPtr::GetU32(uint32_t property) const {
    uint32_t value = 0;
    Check("IkxsObject::GetU32", Checked("IkxsObject::GetU32")->GetU32(property, &value));
    return value;
}

IkxsQueryPtr IkxsConfigurationPtr::CreateObjectQuery(const GUID& classId, uint32_t flags, uint32_t reserved) const {
    IkxsQueryPtr query;
    Check("IkxsConfiguration::CreateObjectQuery",
          Checked("IkxsConfiguration::CreateObjectQuery")->CreateObjectQuery(classId, flags, reserved, query.put()));
    return query;
}

IkxsObjectPtr IkxsConfigurationPtr::RemoveObject(const GUID& id) const {
    IkxsObjectPtr removed;
    Check("IkxsConfiguration::RemoveObject",
          Checked("IkxsConfiguration::RemoveObject")->RemoveObject(id, removed.put()));
    return removed;
}

IkxsObjectPtr IkxsConfigurationPtr::GetObject(const GUID& id) const {
    IkxsObjectPtr object;
    Check("IkxsConfiguration::GetObject", Checked("IkxsConfiguration::GetObject")->GetObject(id, object.put()));
    return object;
}

IkxsEnumIDPtr IkxsConfigurationPtr::EnumObjects(const IkxsQueryPtr& query) const {
    IkxsEnumIDPtr ids;
    Check("IkxsConfiguration::EnumObjects",
          Checked("IkxsConfiguration::EnumObjects")->EnumObjects(query.get(), ids.put()));
    return ids;
}

// ---------------------------------------------------------------------------------------
// Composite operations

namespace {

void kx_read_array(const IkxsObjectPtr& object, uint32_t property, std::vector<IkxsObjectPtr>& list) {
    const char* name = "IkxsObject::GetReferenceArray";
    IkxsObject* o = object.Checked(name);
    uint32_t count = 0;
    // The first call passes no buffer and asks only for the count.
    object.Check(name, o->GetReferenceArray(property, 0, nullptr, &count));
    if (count == 0) return;
    // The () value-initializes every slot to null. The nothrow allocation followed by an explicit
    // throw makes kx_composite report E_OUTOFMEMORY.
    std::unique_ptr<IkxsObject*[]> raw(new (std::nothrow) IkxsObject*[count]());
    if (!raw) throw std::bad_alloc();
    uint32_t got = 0;
    object.Check(name, o->GetReferenceArray(property, count, raw.get(), &got));
    // A second answer that reports more than the buffer holds reads only the buffer.
    if (got > count) got = count;
    // Each wrapper adopts the reference the call handed back, so the vector's elements release
    // them.
    for (uint32_t i = 0; i < got; ++i) list.emplace_back(raw[i]);
}

void kx_unlink(const IkxsObjectPtr& object, uint32_t property, IkxsObject* other) {
    const char* name = "IkxsObject::RemoveFromReferenceArray";
    object.Check(name, object.Checked(name)->RemoveFromReferenceArray(property, other));
}

template <class Body>
HRESULT kx_composite(bool rethrow, Body&& body) {
    try {
        body();
        return S_OK;
    } catch (const CkxsException& e) {
        if (rethrow) throw;
        return e.hr;
    } catch (const std::bad_alloc&) {
        if (rethrow) throw;
        return E_OUTOFMEMORY;
    }
}

}  // namespace

HRESULT GetReferenceArray(IkxsObjectPtr object, uint32_t property, std::vector<IkxsObjectPtr>& list, bool rethrow) {
    return kx_composite(rethrow, [&] { kx_read_array(object, property, list); });
}

HRESULT RemoveReferences(IkxsObjectPtr parent, IkxsObjectPtr child, bool commit, bool rethrow) {
    return kx_composite(rethrow, [&] {
        // The parent's side is unlinked first, so a failure here leaves the child's parent link in
        // place.
        kx_unlink(parent, KXS_PROP_CHILDREN, child.get());
        kx_unlink(child, KXS_PROP_PARENTS, parent.get());
        // The parent is committed before the child, so a failed parent commit leaves the child
        // uncommitted.
        if (commit) {
            parent.Commit();
            child.Commit();
        }
    });
}

HRESULT RemoveObjectTree(IkxsConfigurationPtr configuration, IkxsObjectPtr object, bool rethrow) {
    return kx_composite(rethrow, [&] {
        std::vector<IkxsObjectPtr> children;
        GetReferenceArray(object, KXS_PROP_CHILDREN, children, true);
        for (const IkxsObjectPtr& child : children) {
            // Null entries in the children array are skipped.
            if (!child) continue;
            RemoveReferences(object, child, false, true);
            RemoveObjectTree(configuration, child, true);
        }
        object.Commit();
        // The object's ID is read after the commit, and the object is removed by that ID.
        configuration.RemoveObject(object.GetID());
    });
}
