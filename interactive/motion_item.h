// The common base of the explorer items of both motion plug-ins: the framework's item with
// a critical section of its own and the configuration-change hook that the displays' observer
// calls.
#pragma once

#include <cstdint>

#include "kxitem.h"
#include "win32/sync.h"

class CMotionItemUI : public CkxItemUI {
public:
    CMotionItemUI();
    ~CMotionItemUI() override;

    // The six values of a configuration-change notice; the items of the interactive plug-in
    // take no action on them.
    virtual void OnConfigChange(uint32_t kind, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e);

protected:
    CRITICAL_SECTION m_section;
};
