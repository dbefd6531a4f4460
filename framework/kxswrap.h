// The configuration service through wrappers that throw: each wrapper holds one interface
// pointer with a reference, and a failed call (a negative HRESULT) leaves as a
// CkxsException naming the method ("IkxsObject::GetU32") with the service's error
// information. A wrapper holding no pointer throws E_POINTER instead of calling through.
// The composite operations catch the exception and answer its HRESULT unless asked to
// throw it on.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "explorer/kxs.h"

class CkxsException : public std::runtime_error {
public:
    // Reads the error object of the calling thread when `object` supports error
    // information for `iid`; the strings are kept only when every field could be read.
    CkxsException(const char* name, IUnknown* object, const IID& iid, HRESULT hr);
    CkxsException(const CkxsException&) = default;
    CkxsException& operator=(const CkxsException&) = default;
    ~CkxsException() override;

    HRESULT hr;
    std::u16string description;
    GUID errorGuid{};
    uint32_t helpContext = 0;
    std::u16string helpFile;
    std::u16string source;
};

// Holds an HRESULT; assigning a failure throws it as a 32-bit integer.
class ThrowIfFailed {
public:
    ThrowIfFailed() = default;
    explicit ThrowIfFailed(HRESULT hr) { *this = hr; }
    ThrowIfFailed& operator=(HRESULT hr) {
        m_hr = hr;
        if (FAILED(hr)) throw static_cast<int32_t>(hr);
        return *this;
    }
    operator HRESULT() const { return m_hr; }

private:
    HRESULT m_hr = S_OK;
};

// The reference-holding pointer behind every wrapper.
template <class I>
class CkxsPtrBase {
public:
    CkxsPtrBase() = default;
    explicit CkxsPtrBase(I* p) : m_p(p) {  // takes a reference of the caller's
    }
    CkxsPtrBase(const CkxsPtrBase& o) : m_p(o.m_p) {
        if (m_p) m_p->AddRef();
    }
    CkxsPtrBase(CkxsPtrBase&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    CkxsPtrBase& operator=(CkxsPtrBase o) noexcept {
        std::swap(m_p, o.m_p);
        return *this;
    }
    ~CkxsPtrBase() { Release(); }

    // Stores `p` with a reference of its own.
    void Attach(I* p) {
        if (p) p->AddRef();
        Release();
        m_p = p;
    }
    void Release() {
        if (I* p = m_p) {
            m_p = nullptr;
            p->Release();
        }
    }
    I* get() const { return m_p; }
    I** put() {
        Release();
        return &m_p;
    }
    explicit operator bool() const { return m_p != nullptr; }

    // The held pointer, or a CkxsException (E_POINTER) naming `method` when there is none.
    I* Checked(const char* method) const;
    // Throws for a failed `hr` of `method`.
    void Check(const char* method, HRESULT hr) const {
        if (FAILED(hr)) throw CkxsException(method, m_p, plat::com::iid_of<I>(), hr);
    }

protected:
    I* m_p = nullptr;
};

template <class I>
I* CkxsPtrBase<I>::Checked(const char* method) const {
    if (!m_p) throw CkxsException(method, nullptr, plat::com::iid_of<I>(), E_POINTER);
    return m_p;
}

class IkxsClassPtr : public CkxsPtrBase<IkxsClass> {
public:
    using CkxsPtrBase::CkxsPtrBase;
    GUID GetID() const;
};

class IkxsEnumIDPtr : public CkxsPtrBase<IkxsEnumID> {
public:
    using CkxsPtrBase::CkxsPtrBase;
    HRESULT Next(uint32_t count, GUID* ids, uint32_t* fetched) const;  // S_OK or S_FALSE
};

class IkxsQueryPtr : public CkxsPtrBase<IkxsQuery> {
public:
    using CkxsPtrBase::CkxsPtrBase;
    void AddU32Term(uint32_t property, uint32_t value) const;
    void AddStringTerm(uint32_t property, const std::u16string& value) const;
};

class IkxsObjectPtr : public CkxsPtrBase<IkxsObject> {
public:
    using CkxsPtrBase::CkxsPtrBase;
    GUID GetID() const;
    IkxsClassPtr GetClass() const;
    // The object handed back by the commit (callers drop it at once).
    IkxsObjectPtr Commit() const;
    uint32_t GetU32(uint32_t property) const;
};

class IkxsConfigurationPtr : public CkxsPtrBase<IkxsConfiguration> {
public:
    using CkxsPtrBase::CkxsPtrBase;
    IkxsQueryPtr CreateObjectQuery(const GUID& classId, uint32_t flags, uint32_t reserved) const;
    IkxsObjectPtr RemoveObject(const GUID& id) const;
    IkxsObjectPtr GetObject(const GUID& id) const;
    IkxsEnumIDPtr EnumObjects(const IkxsQueryPtr& query) const;
};

// Appends the objects of `object`'s reference array `property` to `list`.
HRESULT GetReferenceArray(IkxsObjectPtr object, uint32_t property, std::vector<IkxsObjectPtr>& list, bool rethrow);
// Unlinks `child` from `parent`'s children and `parent` from `child`'s parents; with
// `commit`, commits the parent and then the child.
HRESULT RemoveReferences(IkxsObjectPtr parent, IkxsObjectPtr child, bool commit, bool rethrow);
// Removes `object` and everything below it from `configuration`: the deepest first.
HRESULT RemoveObjectTree(IkxsConfigurationPtr configuration, IkxsObjectPtr object, bool rethrow);
