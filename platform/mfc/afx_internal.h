// What the files of the MFC-shaped layer share.
#pragma once

#include "mfc/afxwin.h"

// Frees the payloads posted to a window that is going (its WM_NCDESTROY).
void afx_free_payloads_of(HWND hwnd);

// The private parts of CWnd that the window procedure and the dialog code use.
struct AfxWndAccess {
    static WNDPROC& super(CWnd& w) { return w.m_pfnSuper; }
    static bool& temporary(CWnd& w) { return w.m_bTemporary; }
    static bool& created(CWnd& w) { return w.m_bCreated; }
    static bool& post_nc_destroy_due(CWnd& w) { return w.m_bPostNcDestroyDue; }
};

// The handle lookup of attached objects.
bool afx_map_insert(HWND hwnd, CWnd* w);
void afx_map_remove(HWND hwnd);

// The calling thread's next window of this layer's classes, or dialog, attaches to `w`.
void afx_set_creating(CWnd* w);
CWnd* afx_take_creating();

// While it lives, `w` counts as handling a message: its PostNcDestroy waits.
class AfxHandlingFrame {
public:
    explicit AfxHandlingFrame(CWnd* w);
    ~AfxHandlingFrame();
    AfxHandlingFrame(const AfxHandlingFrame&) = delete;
    AfxHandlingFrame& operator=(const AfxHandlingFrame&) = delete;
    // The object was deleted while the frame lived.
    bool deleted() const { return deleted_; }

private:
    friend void afx_mark_deleted(CWnd* w);
    friend bool afx_is_handling(const CWnd* w);
    CWnd* w_;
    bool deleted_ = false;
    AfxHandlingFrame* outer_;
};
// Marks the calling thread's frames of `w` deleted (its destructor).
void afx_mark_deleted(CWnd* w);
bool afx_is_handling(const CWnd* w);
// Runs PostNcDestroy when WM_NCDESTROY has come and no frame holds the object.
void afx_post_nc_destroy_if_due(CWnd* w);
// WM_NCDESTROY has been handled: the object leaves the lookup and PostNcDestroy is due.
void afx_after_nc_destroy(CWnd* w);
