// The change sink of a display: registered on the explorer's host object of the local
// machine for every object's changes, it hands each committed change to its display while
// the display's window lives.
#pragma once

#include <cstdint>

#include "com/object.h"
#include "explorer/kxs.h"
#include "win32/sync.h"

class CMotionDisplay;

class CMotionKexObserver : public plat::com::Object<IkxChangeNotify> {
public:
    CMotionKexObserver();

    // Gets the host object of the local machine from KxKex's first ordinal and registers
    // this sink with it for every object (event mask 7). S_FALSE, with nothing registered,
    // when KxKex gives no host object; E_OUTOFMEMORY when the machine's name cannot be made.
    HRESULT Advise();
    // Unregisters, lets the host object go and forgets the display.
    void Unadvise();
    void SetDisplay(CMotionDisplay* display) { m_display = display; }
    bool IsAdvised() const { return m_host != nullptr; }

    // The display's OnConfigChange while its window lives; always 0.
    HRESULT STDMETHODCALLTYPE OnChange(GUID object, uint32_t count, const uint32_t* properties) override;
    HRESULT STDMETHODCALLTYPE OnCreate(GUID) override { return 0; }
    HRESULT STDMETHODCALLTYPE OnRemove(GUID) override { return 0; }

protected:
    ~CMotionKexObserver() override;

private:
    CRITICAL_SECTION m_section;
    CMotionDisplay* m_display = nullptr;
    IkxHostObject* m_host = nullptr;  // one reference while advised
    HMODULE m_kxkex = nullptr;        // kept while the host object is held
};
