// GDI: device contexts and drawing into 32-bit pixel surfaces, exact pixels (no
// anti-aliasing), text through FreeType and fontconfig, and the paint cycle of windows.
//
// A null or stale handle fails cleanly: creation that fails gives null, and drawing with a
// null DC or object draws nothing. Objects live in a table of their own; a handle is never
// reused. A bitmap selected into a DC cannot be deleted until it is selected out.
#pragma once

#include "win32/menus.h"
#include "win32/winuser.h"

// The bytes are stored blue, green, red, reserved, so a 32-bit pixel read as one little-endian
// word has blue in bits 0-7, green in 8-15 and red in 16-23.
typedef struct tagRGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
} RGBQUAD;

// With these field widths the header is 40 bytes (nine 4-byte fields and two 2-byte ones), which
// is the value biSize is meant to carry.
typedef struct tagBITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
} BITMAPINFOHEADER, *LPBITMAPINFOHEADER;

// bmiColors has one element but opens a table of any length: a caller wanting n entries allocates
// sizeof(BITMAPINFOHEADER) plus n times sizeof(RGBQUAD) and indexes past element 0.
typedef struct tagBITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
} BITMAPINFO, *LPBITMAPINFO;

// bmWidthBytes is the byte length of one row; for a 32-bit surface it is four times the width, so
// a 10-pixel-wide bitmap gives 40.
typedef struct tagBITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
} BITMAP;

// The pen's width is a POINT, so the width travels in lopnWidth.x.
typedef struct tagLOGPEN {
    UINT lopnStyle;
    POINT lopnWidth;
    COLORREF lopnColor;
} LOGPEN;

typedef struct tagLOGBRUSH {
    UINT lbStyle;
    COLORREF lbColor;
    ULONG_PTR lbHatch;
} LOGBRUSH;

// lfFaceName holds at most 31 characters, since one of the 32 bytes is needed for the terminating
// null.
#define LF_FACESIZE 32
// lfWeight takes the FW_ values defined below, 400 for normal and 700 for bold.
typedef struct tagLOGFONTA {
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    CHAR lfFaceName[LF_FACESIZE];
} LOGFONTA, *LPLOGFONTA;

typedef struct tagTEXTMETRICA {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
    LONG tmOverhang;
    LONG tmDigitizedAspectX;
    LONG tmDigitizedAspectY;
    BYTE tmFirstChar;
    BYTE tmLastChar;
    BYTE tmDefaultChar;
    BYTE tmBreakChar;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
} TEXTMETRICA, *LPTEXTMETRICA;

// BeginPaint fills this structure, and the same structure is handed back to EndPaint; rcPaint
// gives the area that needs repainting.
typedef struct tagPAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
} PAINTSTRUCT, *LPPAINTSTRUCT;

// hbmMask and hbmColor are bitmap handles, so they go through the same object table and deletion
// rules as other bitmaps.
typedef struct _ICONINFO {
    BOOL fIcon;
    DWORD xHotspot;
    DWORD yHotspot;
    HBITMAP hbmMask;
    HBITMAP hbmColor;
} ICONINFO, *PICONINFO;

// Only the ANSI forms exist; the unsuffixed names are aliases for the A variants.
#define LOGFONT LOGFONTA
#define TEXTMETRIC TEXTMETRICA

// ---------------------------------------------------------------- constants
#define CLR_INVALID 0xFFFFFFFF
// HGDI_ERROR is -1 cast to a handle, all bits set, so it differs from the null handle.
#define HGDI_ERROR ((HGDIOBJ)(LONG_PTR)-1)

// GetDeviceCaps
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14
#define NUMCOLORS 24
#define LOGPIXELSX 88
#define LOGPIXELSY 90
#define RASTERCAPS 38
// RC_BITBLT is a bit to test in the value GetDeviceCaps returns for RASTERCAPS.
#define RC_BITBLT 1

// Stock objects
#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
// HOLLOW_BRUSH and NULL_BRUSH are the same index, 5, so both name one stock object.
#define HOLLOW_BRUSH NULL_BRUSH
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8
#define SYSTEM_FONT 13
#define DEFAULT_GUI_FONT 17

// Object kinds (GetObjectType)
#define OBJ_PEN 1
#define OBJ_BRUSH 2
#define OBJ_DC 3
#define OBJ_FONT 6
#define OBJ_BITMAP 7
#define OBJ_REGION 8
// OBJ_DC and OBJ_MEMDC are separate kinds, so code that expects a DC should accept either.
#define OBJ_MEMDC 10

#define PS_SOLID 0
#define PS_DASH 1
#define PS_DOT 2
#define PS_NULL 5
#define BS_SOLID 0
#define BS_NULL 1
// BS_HOLLOW equals BS_NULL, both 1.
#define BS_HOLLOW BS_NULL

// Mapping modes
#define MM_TEXT 1
#define MM_ANISOTROPIC 8

// Background modes
#define TRANSPARENT 1
// These are SetBkMode's two choices.
#define OPAQUE 2

// Regions
#define ERROR 0
#define NULLREGION 1
#define SIMPLEREGION 2
#define COMPLEXREGION 3
// These modes choose how CombineRgn joins its two sources; RGN_COPY copies the first source.
#define RGN_AND 1
#define RGN_OR 2
#define RGN_XOR 3
#define RGN_DIFF 4
#define RGN_COPY 5

// Raster operations
#define SRCCOPY 0x00CC0020u
#define SRCPAINT 0x00EE0086u
#define SRCAND 0x008800C6u
#define SRCINVERT 0x00660046u
#define PATCOPY 0x00F00021u
#define DSTINVERT 0x00550009u
#define BLACKNESS 0x00000042u
#define WHITENESS 0x00FF0062u

// DIBs
#define BI_RGB 0
#define BI_BITFIELDS 3
#define DIB_RGB_COLORS 0

// Text
#define TA_LEFT 0
#define TA_RIGHT 2
// TA_CENTER is 6, which includes the TA_RIGHT bit 2, so testing (align & TA_RIGHT) is also true
// for centred text; compare the masked horizontal bits instead.
#define TA_CENTER 6
#define TA_TOP 0
#define TA_BOTTOM 8
// TA_BASELINE is 24, which includes the TA_BOTTOM bit 8, so the same care applies to the vertical
// bits.
#define TA_BASELINE 24
#define ETO_OPAQUE 0x0002
#define ETO_CLIPPED 0x0004
#define FW_NORMAL 400
#define FW_BOLD 700
#define DEFAULT_CHARSET 1
#define ANSI_CHARSET 0

// DT_TOP and DT_LEFT are 0: they are what you get when no vertical or horizontal flag is set, and
// testing them with & is always false.
#define DT_TOP 0x00000000
#define DT_LEFT 0x00000000
#define DT_CENTER 0x00000001
#define DT_RIGHT 0x00000002
#define DT_VCENTER 0x00000004
#define DT_BOTTOM 0x00000008
#define DT_WORDBREAK 0x00000010
#define DT_SINGLELINE 0x00000020
#define DT_EXPANDTABS 0x00000040
#define DT_NOCLIP 0x00000100
#define DT_CALCRECT 0x00000400
#define DT_NOPREFIX 0x00000800

// Edges and frame controls
#define BDR_RAISEDOUTER 0x0001
#define BDR_SUNKENOUTER 0x0002
#define BDR_RAISEDINNER 0x0004
#define BDR_SUNKENINNER 0x0008
// Outer borders use bits 1 and 2 and inner ones bits 4 and 8, so EDGE_RAISED is 5, EDGE_SUNKEN 10,
// EDGE_ETCHED 6 and EDGE_BUMP 9.
#define EDGE_RAISED (BDR_RAISEDOUTER | BDR_RAISEDINNER)
#define EDGE_SUNKEN (BDR_SUNKENOUTER | BDR_SUNKENINNER)
#define EDGE_ETCHED (BDR_SUNKENOUTER | BDR_RAISEDINNER)
#define EDGE_BUMP (BDR_RAISEDOUTER | BDR_SUNKENINNER)
#define BF_LEFT 0x0001
#define BF_TOP 0x0002
#define BF_RIGHT 0x0004
#define BF_BOTTOM 0x0008
// BF_RECT is 15, all four sides.
#define BF_RECT (BF_LEFT | BF_TOP | BF_RIGHT | BF_BOTTOM)
#define BF_MIDDLE 0x0800
#define BF_ADJUST 0x2000
#define DFC_BUTTON 4
// DFCS_BUTTONCHECK is 0, so a button state with neither RADIO nor PUSH set draws a check box.
#define DFCS_BUTTONCHECK 0x0000
#define DFCS_BUTTONRADIO 0x0004
#define DFCS_BUTTONPUSH 0x0010
#define DFCS_CHECKED 0x0400
#define DFCS_PUSHED 0x0200
#define DFCS_INACTIVE 0x0100

// Paint cycle
#define RDW_INVALIDATE 0x0001
#define RDW_INTERNALPAINT 0x0002
#define RDW_ERASE 0x0004
#define RDW_VALIDATE 0x0008
#define RDW_NOINTERNALPAINT 0x0010
#define RDW_NOERASE 0x0020
#define RDW_NOCHILDREN 0x0040
#define RDW_ALLCHILDREN 0x0080
#define RDW_UPDATENOW 0x0100
#define RDW_ERASENOW 0x0200
#define RDW_FRAME 0x0400
#define RDW_NOFRAME 0x0800
// These bits choose which parts of a window a print request draws.
#define PRF_CHECKVISIBLE 0x00000001
#define PRF_NONCLIENT 0x00000002
#define PRF_CLIENT 0x00000004
#define PRF_ERASEBKGND 0x00000008
#define PRF_CHILDREN 0x00000010

// ---------------------------------------------------------------- calls
WINAPI_EXPORT HDC GetDC(HWND hwnd);
WINAPI_EXPORT HDC GetWindowDC(HWND hwnd);
WINAPI_EXPORT int ReleaseDC(HWND hwnd, HDC hdc);
// A DC from CreateCompatibleDC is freed with DeleteDC.
WINAPI_EXPORT HDC CreateCompatibleDC(HDC hdc);
WINAPI_EXPORT BOOL DeleteDC(HDC hdc);
// SaveDC returns a level that RestoreDC takes back to return the DC to that state.
WINAPI_EXPORT int SaveDC(HDC hdc);
WINAPI_EXPORT BOOL RestoreDC(HDC hdc, int saved);
WINAPI_EXPORT int GetDeviceCaps(HDC hdc, int index);
WINAPI_EXPORT HWND WindowFromDC(HDC hdc);

WINAPI_EXPORT HGDIOBJ GetStockObject(int index);
WINAPI_EXPORT HPEN CreatePen(int style, int width, COLORREF color);
WINAPI_EXPORT HBRUSH CreateSolidBrush(COLORREF color);
WINAPI_EXPORT HBRUSH GetSysColorBrush(int index);
WINAPI_EXPORT HFONT CreateFontIndirectA(const LOGFONTA* lf);
WINAPI_EXPORT HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height);
WINAPI_EXPORT HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bits_per_pixel, const void* bits);
WINAPI_EXPORT HRGN CreateRectRgn(int left, int top, int right, int bottom);
WINAPI_EXPORT HRGN CreateRectRgnIndirect(const RECT* rect);
WINAPI_EXPORT int CombineRgn(HRGN dest, HRGN a, HRGN b, int mode);
WINAPI_EXPORT int GetRgnBox(HRGN rgn, LPRECT rect);
WINAPI_EXPORT BOOL PtInRegion(HRGN rgn, int x, int y);
// SelectObject returns the object it replaced; because a selected bitmap cannot be deleted, select
// the returned object back before DeleteObject.
WINAPI_EXPORT HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);
WINAPI_EXPORT HGDIOBJ GetCurrentObject(HDC hdc, UINT type);
WINAPI_EXPORT BOOL DeleteObject(HGDIOBJ object);
WINAPI_EXPORT int GetObjectA(HGDIOBJ object, int size, LPVOID out);
WINAPI_EXPORT DWORD GetObjectType(HGDIOBJ object);
WINAPI_EXPORT HICON CreateIconIndirect(PICONINFO info);
WINAPI_EXPORT BOOL GetIconInfo(HICON icon, PICONINFO info);
// DI_NORMAL is DI_MASK | DI_IMAGE, 3.
#define DI_MASK 0x0001
#define DI_IMAGE 0x0002
#define DI_NORMAL 0x0003
WINAPI_EXPORT BOOL DrawIconEx(HDC hdc, int x, int y, HICON icon, int width, int height, UINT step, HBRUSH flicker,
                              UINT flags);

// Window and viewport extents only scale coordinates in MM_ANISOTROPIC; MM_TEXT maps one logical
// unit to one device pixel.
WINAPI_EXPORT int SetMapMode(HDC hdc, int mode);
WINAPI_EXPORT int GetMapMode(HDC hdc);
WINAPI_EXPORT BOOL SetWindowOrgEx(HDC hdc, int x, int y, LPPOINT old);
WINAPI_EXPORT BOOL SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT old);
WINAPI_EXPORT BOOL OffsetViewportOrgEx(HDC hdc, int dx, int dy, LPPOINT old);
WINAPI_EXPORT BOOL SetWindowExtEx(HDC hdc, int x, int y, LPSIZE old);
WINAPI_EXPORT BOOL SetViewportExtEx(HDC hdc, int x, int y, LPSIZE old);
WINAPI_EXPORT BOOL GetWindowOrgEx(HDC hdc, LPPOINT out);
WINAPI_EXPORT BOOL GetViewportOrgEx(HDC hdc, LPPOINT out);
WINAPI_EXPORT BOOL GetWindowExtEx(HDC hdc, LPSIZE out);
WINAPI_EXPORT BOOL GetViewportExtEx(HDC hdc, LPSIZE out);
// With window origin 0, window extent 100, viewport extent 200 and viewport origin 10, LPtoDP maps
// logical x 5 to (5 - 0) * 200 / 100 + 10 = 20, and DPtoLP maps 20 back to 5.
WINAPI_EXPORT BOOL DPtoLP(HDC hdc, LPPOINT points, int count);
WINAPI_EXPORT BOOL LPtoDP(HDC hdc, LPPOINT points, int count);
// These return one of the region codes above, ERROR on failure.
WINAPI_EXPORT int SelectClipRgn(HDC hdc, HRGN rgn);
WINAPI_EXPORT int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom);
WINAPI_EXPORT int GetClipBox(HDC hdc, LPRECT rect);

// The Set calls return the previous value, so a caller can save it and restore it afterwards.
WINAPI_EXPORT COLORREF SetTextColor(HDC hdc, COLORREF color);
WINAPI_EXPORT COLORREF GetTextColor(HDC hdc);
WINAPI_EXPORT COLORREF SetBkColor(HDC hdc, COLORREF color);
WINAPI_EXPORT COLORREF GetBkColor(HDC hdc);
WINAPI_EXPORT int SetBkMode(HDC hdc, int mode);
WINAPI_EXPORT UINT SetTextAlign(HDC hdc, UINT align);

WINAPI_EXPORT COLORREF GetPixel(HDC hdc, int x, int y);
WINAPI_EXPORT COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color);
WINAPI_EXPORT BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT old);
WINAPI_EXPORT BOOL LineTo(HDC hdc, int x, int y);
WINAPI_EXPORT BOOL Polyline(HDC hdc, const POINT* points, int count);
// In the GDI convention right and bottom are exclusive, so Rectangle(hdc, 0, 0, 4, 4) covers
// pixels 0 to 3.
WINAPI_EXPORT BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom);
WINAPI_EXPORT BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom);
WINAPI_EXPORT int FillRect(HDC hdc, const RECT* rect, HBRUSH brush);
WINAPI_EXPORT int FrameRect(HDC hdc, const RECT* rect, HBRUSH brush);
WINAPI_EXPORT BOOL DrawFocusRect(HDC hdc, const RECT* rect);
WINAPI_EXPORT BOOL DrawEdge(HDC hdc, LPRECT rect, UINT edge, UINT flags);
WINAPI_EXPORT BOOL DrawFrameControl(HDC hdc, LPRECT rect, UINT type, UINT state);
// rop takes one of the raster operations above.
WINAPI_EXPORT BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int sx, int sy, DWORD rop);

WINAPI_EXPORT int GetDIBits(HDC hdc, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO info,
                            UINT usage);
WINAPI_EXPORT int SetDIBits(HDC hdc, HBITMAP bitmap, UINT start, UINT lines, const void* bits,
                            const BITMAPINFO* info, UINT usage);

WINAPI_EXPORT BOOL TextOutA(HDC hdc, int x, int y, LPCSTR text, int length);
WINAPI_EXPORT BOOL ExtTextOutA(HDC hdc, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT length,
                               const INT* dx);
// In the Win32 convention a length of -1 means the text is null-terminated; DT_CALCRECT measures
// into rect rather than drawing.
WINAPI_EXPORT int DrawTextA(HDC hdc, LPCSTR text, int length, LPRECT rect, UINT format);
WINAPI_EXPORT BOOL GetTextExtentPoint32A(HDC hdc, LPCSTR text, int length, LPSIZE size);
WINAPI_EXPORT BOOL GetTextMetricsA(HDC hdc, LPTEXTMETRICA tm);

WINAPI_EXPORT BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
WINAPI_EXPORT BOOL InvalidateRgn(HWND hwnd, HRGN rgn, BOOL erase);
WINAPI_EXPORT BOOL ValidateRect(HWND hwnd, const RECT* rect);
WINAPI_EXPORT BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL erase);
WINAPI_EXPORT BOOL UpdateWindow(HWND hwnd);
WINAPI_EXPORT BOOL RedrawWindow(HWND hwnd, const RECT* rect, HRGN rgn, UINT flags);
// BeginPaint and EndPaint come in pairs, with the PAINTSTRUCT the first one filled.
WINAPI_EXPORT HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT ps);
WINAPI_EXPORT BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps);

#define CreateFontIndirect CreateFontIndirectA
#define GetObject GetObjectA
#define TextOut TextOutA
#define ExtTextOut ExtTextOutA
#define DrawText DrawTextA
#define GetTextExtentPoint32 GetTextExtentPoint32A
#define GetTextMetrics GetTextMetricsA
