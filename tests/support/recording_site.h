// A host site that stands between a plug-in and the explorer's: it records every item
// notification the plug-in sends, lets a test answer it as a view would, then passes it on.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "com/object.h"
#include "explorer/kx.h"

namespace kxtest {

// One notification as the item sent it: 'B' broadcast, 'X' broadcast of the second form,
// 'R' relay.
struct Notice {
    char way;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool operator==(const Notice&) const = default;
};

// Stands between the plug-in and the explorer's host site: records every notification,
// lets a test answer it as a view would, then passes it on.
class RecordingSite final : public plat::com::Object<IkxHostSite> {
public:
    ~RecordingSite() override {
        if (real_) real_->Release();
    }
    // Takes the explorer's site with its reference, and hands it back.
    void Wrap(IkxHostSite* real) { real_ = real; }
    IkxHostSite* Unwrap() { return std::exchange(real_, nullptr); }

    KX_SITE_RESERVED(KX_SITE_SLOT_OVERRIDE)
    HRESULT STDMETHODCALLTYPE OnCommandObjectChanged(GUID item, GUID command, uint32_t number,
                                                     IUnknown* object) override {
        return real_->OnCommandObjectChanged(item, command, number, object);
    }
    HRESULT STDMETHODCALLTYPE GetContextObjects(uint32_t* count, GUID** ids) override {
        return real_->GetContextObjects(count, ids);
    }
    LRESULT STDMETHODCALLTYPE SendViewMessage(HWND target, UINT message, WPARAM wParam, LPARAM lParam) override {
        Record('R', message, wParam, lParam);
        from.push_back(target);
        return real_->SendViewMessage(target, message, wParam, lParam);
    }
    LRESULT STDMETHODCALLTYPE BroadcastToItemViews(GUID item, UINT message, WPARAM wParam, LPARAM lParam) override {
        Record('B', message, wParam, lParam);
        items.push_back(item);
        return real_->BroadcastToItemViews(item, message, wParam, lParam);
    }
    LRESULT STDMETHODCALLTYPE BroadcastToItemViewsEx(GUID item, UINT message, WPARAM wParam, LPARAM lParam) override {
        Record('X', message, wParam, lParam);
        items.push_back(item);
        return real_->BroadcastToItemViewsEx(item, message, wParam, lParam);
    }
    HRESULT STDMETHODCALLTYPE ShowItemHelp(GUID item, LPCOLESTR topic, uint32_t value) override {
        return real_->ShowItemHelp(item, topic, value);
    }
    HRESULT STDMETHODCALLTYPE ShowItemHelpTopic(GUID item, LPCOLESTR path, uint32_t value) override {
        return real_->ShowItemHelpTopic(item, path, value);
    }
    HRESULT STDMETHODCALLTYPE ShowItemStatus(GUID item, LPCOLESTR text) override {
        return real_->ShowItemStatus(item, text);
    }
    HRESULT STDMETHODCALLTYPE GetExplorerWindow(HWND* out) override { return real_->GetExplorerWindow(out); }

    std::vector<UINT> Messages() const {
        std::vector<UINT> m;
        for (const Notice& n : notices) m.push_back(n.message);
        return m;
    }

    std::vector<Notice> notices;
    std::vector<GUID> items;
    std::vector<HWND> from;
    // Runs on each notification before it goes on, as an answering view would.
    std::function<void(const Notice&)> answer;

private:
    void Record(char way, UINT message, WPARAM wParam, LPARAM lParam) {
        notices.push_back({way, message, wParam, lParam});
        if (answer) answer(notices.back());
    }
    IkxHostSite* real_ = nullptr;
};

}  // namespace kxtest
