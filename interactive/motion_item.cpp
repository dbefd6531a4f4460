/*
 * Creates the item's critical section with the item and deletes it with the item; the
 * configuration-change hook does nothing.
 */
#include "motion_item.h"

CMotionItemUI::CMotionItemUI() { InitializeCriticalSection(&m_section); }

CMotionItemUI::~CMotionItemUI() { DeleteCriticalSection(&m_section); }

void CMotionItemUI::OnConfigChange(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
