// Owning wrappers of device contexts and GDI objects, two value types, and the records
// in which bitmaps and icons are saved to and loaded from byte streams.
//
// Every wrapper owns at most one handle and releases it in its destructor in the way that
// matches how it was obtained; a failed creation leaves a null handle, which the
// destructors skip.
//
// Bitmap record: a typed-stream header (1, 0, 0); the colour-table size n (4 bytes, host
// order); a BITMAPINFOHEADER (size field 40) followed by n bytes of colour table; the
// pixels as GetDIBits gives them. Icon record: a typed-stream header (1, 0, 0); a present
// flag (1 byte); when present fIcon, xHotspot and yHotspot (4 bytes each) and the records
// of the mask and colour bitmaps.
#pragma once

#include <cstdint>
#include <vector>

#include "common/qvtypedstream.h"
#include "gdi/wingdi.h"

struct CqvPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const CqvPoint&) const = default;
};

struct CqvRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    std::int32_t Width() const { return right > left ? right - left : left - right; }
    std::int32_t Height() const { return bottom > top ? bottom - top : top - bottom; }
    CqvPoint Size() const { return {Width(), Height()}; }
    // Swaps left with right and top with bottom where needed.
    void Normalize();
    // Keeps the part shared with `other`; an empty rectangle (all zero) when none is.
    bool Intersect(const CqvRect& other);
    RECT ToRECT() const { return {left, top, right, bottom}; }
    bool operator==(const CqvRect&) const = default;
};

class CqvDC;

// Something attached to a device context: told to detach and deleted with it.
class CqvDCEntry {
public:
    virtual ~CqvDCEntry() = default;
    virtual std::uint8_t Flag() const { return 0; }
    virtual void Detach(CqvDC& dc) = 0;
};

class CqvDC {
public:
    // Owned (deleted with DeleteDC) when the handle is non-null and `owns` is set.
    explicit CqvDC(HDC dc = nullptr, bool owns = false) : dc_(dc), owns_(dc && owns) {}
    CqvDC(const CqvDC&) = delete;
    CqvDC& operator=(const CqvDC&) = delete;
    virtual ~CqvDC();
    virtual std::uint8_t Flag() const { return flag_; }

    HDC GetHandle() const { return dc_; }
    // Takes ownership of `entry`.
    void Attach(CqvDCEntry* entry) { entries_.push_back(entry); }

    CqvPoint SetWindowOrg(CqvPoint p);
    CqvPoint SetWindowOrg(int x, int y) { return SetWindowOrg(CqvPoint{x, y}); }
    CqvPoint SetViewportOrg(CqvPoint p);
    CqvPoint OffsetViewportOrg(CqvPoint p);
    CqvPoint OffsetViewportOrg(int x, int y) { return OffsetViewportOrg(CqvPoint{x, y}); }
    CqvPoint SetWindowExt(CqvPoint size);
    CqvPoint SetViewportExt(CqvPoint size);
    CqvPoint GetWindowOrg() const;
    CqvPoint GetViewportOrg() const;
    CqvPoint GetWindowExt() const;
    CqvPoint GetViewportExt() const;
    void DPtoLP(CqvRect& r) const;
    void LPtoDP(CqvRect& r) const;
    CqvRect GetClipBox() const;
    int GetDeviceCaps(int index) const;

protected:
    // Detaches and deletes the entries; each derived destructor calls it before it lets its
    // handle go.
    void ReleaseEntries();

    HDC dc_;
    std::uint8_t flag_ = 0;
    bool owns_;
    std::vector<CqvDCEntry*> entries_;
};

class CqvPaintDC : public CqvDC {
public:
    explicit CqvPaintDC(HWND hwnd);
    ~CqvPaintDC() override;
    const PAINTSTRUCT& Paint() const { return ps_; }

private:
    HWND hwnd_;
    PAINTSTRUCT ps_{};
};

class CqvMemoryDC : public CqvDC {
public:
    explicit CqvMemoryDC(const CqvDC& compatible) : CqvDC(::CreateCompatibleDC(compatible.GetHandle()), true) {}
    // Deletes a context it owns and makes one compatible with `dc`.
    void CreateCompatibleDC(HDC dc);
};

class CqvWindowDC : public CqvDC {
public:
    explicit CqvWindowDC(HWND hwnd) : CqvDC(GetWindowDC(hwnd)), hwnd_(hwnd) {}
    ~CqvWindowDC() override;

private:
    HWND hwnd_;
};

class CqvScreenDC : public CqvWindowDC {
public:
    CqvScreenDC() : CqvWindowDC(GetDesktopWindow()) {}
};

class CqvGDIObj {
public:
    CqvGDIObj() = default;
    CqvGDIObj(HGDIOBJ handle, bool owns) : handle_(handle), owns_(owns) {}
    CqvGDIObj(const CqvGDIObj&) = delete;
    CqvGDIObj& operator=(const CqvGDIObj&) = delete;
    virtual ~CqvGDIObj();
    HGDIOBJ GetHandle() const { return handle_; }

protected:
    HGDIOBJ handle_ = nullptr;
    bool owns_ = true;
};

class CqvBrush : public CqvGDIObj {
public:
    explicit CqvBrush(COLORREF colour) : CqvGDIObj(CreateSolidBrush(colour), true) {}
};

class CqvRgn : public CqvGDIObj {
public:
    explicit CqvRgn(const CqvRect& r);
};

class CqvBitmap : public CqvGDIObj {
public:
    CqvBitmap() = default;
    CqvBitmap(HBITMAP bitmap, bool owns) : CqvGDIObj(bitmap, owns) {}
    // A bitmap compatible with `dc`, size.x by size.y.
    CqvBitmap(const CqvDC& dc, CqvPoint size);
    HBITMAP Handle() const { return static_cast<HBITMAP>(handle_); }

    // Reads a bitmap record. Every size is checked before anything is allocated from it:
    // a record that does not hold together throws CqvStreamException, one cut short throws
    // CqvEndOfStreamException; either way the bitmap is left as it was.
    void Load(IqvStream* stream);
    // Writes the bitmap's record; a bitmap whose format has no colour-table size (an empty
    // one among them) throws CqvStreamException before anything is written.
    void Save(IqvStream* stream) const;

    // The colour-table size n of a format, or -1 when the format has none.
    static std::int64_t ColourTableSize(const BITMAPINFOHEADER& h);
};

class CqvIcon : public CqvGDIObj {
public:
    CqvIcon() : CqvGDIObj(nullptr, false) {}
    // With `own_icon` the destructor destroys the icon.
    CqvIcon(HICON icon, bool own_icon) : CqvGDIObj(icon, false), own_icon_(icon && own_icon) {}
    ~CqvIcon() override;
    HICON Handle() const { return static_cast<HICON>(handle_); }

    // A record's icon replaces the held one only once it has been read whole.
    void Load(IqvStream* stream);
    void Save(IqvStream* stream) const;

private:
    bool own_icon_ = false;
};
