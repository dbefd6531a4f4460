// What the host's own views (a board's settings control, a note in place of a folder's items)
// share: a reference count, a display window made on first use and moved to the parent the
// explorer gives, and no kind, icon, help or notices of their own.
#pragma once

#include <atomic>

#include "internal.h"

namespace kxhost {

class HostView : public IkxItemView {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IkxItemView) return E_NOINTERFACE;
        *out = static_cast<IkxItemView*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE Unnamed4(uint32_t) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE GetKind(uint32_t* out) override {
        if (!out) return E_POINTER;
        *out = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetIcon(HICON* out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE SetParentWindow(HWND parent, HWND* window) override {
        if (!window) return E_POINTER;
        *window = nullptr;
        if (display_ && IsWindow(display_)) {
            if (GetParent(display_) != parent) SetParent(display_, parent);
        } else if (!make_display(parent)) {
            return E_FAIL;
        }
        *window = display_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unnamed11(uint32_t, uint32_t) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE DisplayQuery() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE ShowHelp() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE DisplayNotify() override { return S_FALSE; }

protected:
    // Made with one reference, which its maker takes.
    HostView() = default;
    virtual ~HostView() = default;
    HostView(const HostView&) = delete;
    HostView& operator=(const HostView&) = delete;

    // Makes display_ as a child of `parent`; false when it cannot.
    virtual bool make_display(HWND parent) = 0;

    HWND display_ = nullptr;

private:
    std::atomic<ULONG> references_{1};
};

}  // namespace kxhost
