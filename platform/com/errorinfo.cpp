// BSTRs and the per-thread error object.
#include "com/errorinfo.h"

#include <cstring>
#include <string>

#include "com/object.h"
#include "com_internal.h"

namespace plat::com {
namespace {

// Bytes of a BSTR's length prefix.
constexpr std::size_t kBstrPrefix = sizeof(std::uint32_t);
// The most characters a BSTR may hold: its byte length must fit the 32-bit prefix.
constexpr UINT kBstrMaxChars = (0xFFFFFFFFu - 8u) / 2u;

// The text must not be null; SysAllocString checks for that before calling.
std::size_t wide_length(const OLECHAR* text) {
    std::size_t n = 0;
    while (text[n]) ++n;
    return n;
}

// The same object takes values through its setters and returns them through its getters; strings
// are kept as u16string until a getter copies them into a new BSTR.
class ErrorObject final : public Object<ICreateErrorInfo, IErrorInfo> {
public:
    HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guid) override {
        guid_ = guid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR text) override { return assign(source_, text); }
    HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR text) override { return assign(description_, text); }
    HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR text) override { return assign(help_file_, text); }
    HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD context) override {
        help_context_ = context;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetGUID(GUID* out) override {
        if (!out) return E_INVALIDARG;
        *out = guid_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSource(BSTR* out) override { return copy_out(source_, out); }
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR* out) override { return copy_out(description_, out); }
    HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* out) override { return copy_out(help_file_, out); }
    HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* out) override {
        if (!out) return E_INVALIDARG;
        *out = help_context_;
        return S_OK;
    }

private:
    // A null text is stored as an empty string. An allocation failure, or a test that denies
    // allocation, returns E_OUTOFMEMORY and leaves the field unchanged.
    static HRESULT assign(std::u16string& field, const OLECHAR* text) {
        if (!allocation_allowed()) return E_OUTOFMEMORY;
        try {
            field = text ? std::u16string(text) : std::u16string();
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    // The caller owns the new BSTR. An empty field yields an empty BSTR rather than null.
    static HRESULT copy_out(const std::u16string& field, BSTR* out) {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        BSTR s = SysAllocStringLen(field.data(), static_cast<UINT>(field.size()));
        if (!s) return E_OUTOFMEMORY;
        *out = s;
        return S_OK;
    }

    GUID guid_ = GUID_NULL;
    std::u16string source_, description_, help_file_;
    DWORD help_context_ = 0;
};

// The thread's error object; released when the thread ends.
struct ThreadError {
    IErrorInfo* info = nullptr;
    ~ThreadError() {
        if (info) info->Release();
    }
};
// Each thread has its own slot, and its destructor releases any remaining object when the thread
// exits.
thread_local ThreadError t_error;

}  // namespace

// The slot is emptied before Release, so code run during the release sees no error object.
void release_thread_error() {
    IErrorInfo* old = t_error.info;
    t_error.info = nullptr;
    if (old) old->Release();
}

}  // namespace plat::com

BSTR SysAllocString(const OLECHAR* text) {
    if (!text) return nullptr;
    std::size_t n = plat::com::wide_length(text);
    // Longer text would overflow the 32-bit byte-length prefix, so null is returned instead.
    if (n > plat::com::kBstrMaxChars) return nullptr;
    return SysAllocStringLen(text, static_cast<UINT>(n));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
    if (length > plat::com::kBstrMaxChars) return nullptr;
    std::size_t bytes = std::size_t{length} * sizeof(OLECHAR);
    // Layout: a 4-byte byte count, the characters, then a terminating zero. For length 3, 6 bytes
    // of text take 4 + 6 + 2 = 12 bytes, and the prefix holds 6.
    auto* block = static_cast<unsigned char*>(CoTaskMemAlloc(plat::com::kBstrPrefix + bytes + sizeof(OLECHAR)));
    if (!block) return nullptr;
    auto prefix = static_cast<std::uint32_t>(bytes);
    std::memcpy(block, &prefix, sizeof prefix);
    auto* chars = reinterpret_cast<OLECHAR*>(block + plat::com::kBstrPrefix);
    // A null text yields a zero-filled string of the requested length.
    if (text)
        std::memcpy(chars, text, bytes);
    else
        std::memset(chars, 0, bytes);
    chars[length] = 0;
    // The returned pointer points past the prefix, at the first character.
    return chars;
}

INT SysReAllocString(BSTR* str, const OLECHAR* text) {
    if (!str) return FALSE;
    BSTR copy = nullptr;
    if (text) {
        // The new string is built before the old one is freed, so a failure leaves *str unchanged.
        // A null text sets *str to null.
        copy = SysAllocString(text);
        if (!copy) return FALSE;
    }
    SysFreeString(*str);
    *str = copy;
    return TRUE;
}

void SysFreeString(BSTR str) {
    // Steps back over the prefix to reach the start of the allocated block.
    if (str) CoTaskMemFree(reinterpret_cast<unsigned char*>(str) - plat::com::kBstrPrefix);
}

UINT SysStringByteLen(BSTR str) {
    if (!str) return 0;
    std::uint32_t bytes = 0;
    std::memcpy(&bytes, reinterpret_cast<unsigned char*>(str) - plat::com::kBstrPrefix, sizeof bytes);
    return bytes;
}

// A prefix of 6 bytes gives 3 characters.
UINT SysStringLen(BSTR str) { return SysStringByteLen(str) / sizeof(OLECHAR); }

HRESULT CreateErrorInfo(ICreateErrorInfo** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    auto* obj = plat::com::make_object<plat::com::ErrorObject>();
    if (!obj) return E_OUTOFMEMORY;
    *out = obj;
    return S_OK;
}

HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info) {
    if (reserved != 0) return E_INVALIDARG;
    // The new object is referenced before the old one is released, so setting the same object
    // again never drops its count to zero.
    if (info) info->AddRef();
    IErrorInfo* old = plat::com::t_error.info;
    plat::com::t_error.info = info;
    if (old) old->Release();
    return S_OK;
}

HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (reserved != 0) return E_INVALIDARG;
    IErrorInfo* info = plat::com::t_error.info;
    // The reference passes to the caller and the slot is emptied, so a second call returns
    // S_FALSE.
    plat::com::t_error.info = nullptr;
    *out = info;
    return info ? S_OK : S_FALSE;
}
