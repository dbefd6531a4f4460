// The bitmap and icon records: what GetDIBits gives, behind a typed-stream header.
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/qvgdi.h"

namespace {

constexpr std::uint32_t kRecordHeaderSize = 40;
constexpr std::int64_t kMaxColourTable = 1024;      // 256 colours
constexpr std::int64_t kMaxRecordPixels = 1 << 24;  // 4096 by 4096
constexpr std::int64_t kMaxRecordSide = 1 << 16;
constexpr ULONG kPixelChunk = 64 * 1024;

// A header and room for the largest colour table, zeroed.
struct RecordInfo {
    BITMAPINFOHEADER header{};
    std::uint8_t table[kMaxColourTable] = {};
    BITMAPINFO* info() { return reinterpret_cast<BITMAPINFO*>(this); }
};

// Each row is padded to a whole number of 32-bit words; for example width 3 at 24 bits gives (72 +
// 31) / 32 = 3 words, so 12 bytes.
std::int64_t record_stride(std::int64_t width, int bits) { return ((width * bits + 31) / 32) * 4; }

// Running out of data throws the end-of-stream exception, and any other failed read throws a
// stream exception.
void read_record_bytes(CqvInStream& in, void* buffer, ULONG count) {
    HRESULT hr = in.ReadBytes(buffer, count);
    if (hr == STG_E_NOMOREFILES) throw CqvEndOfStreamException();
    if (FAILED(hr)) throw CqvStreamException("unreadable bitmap record");
}

void write_record_bytes(CqvOutStream& out, const void* buffer, ULONG count) {
    if (FAILED(out.WriteBytes(buffer, count))) throw CqvStreamException();
}

[[noreturn]] void bad_bitmap_record() { throw CqvStreamException("bad bitmap record"); }

}  // namespace

// Gives the bytes of colour data that follow the header, or -1 for a format that has no record.
// Depths 1, 4 and 8 always take their full table of 2, 16 or 256 four-byte entries, whatever
// biClrUsed says. Bitfields take three 4-byte masks.
std::int64_t CqvBitmap::ColourTableSize(const BITMAPINFOHEADER& h) {
    switch (h.biBitCount) {
        case 1:
            return 8;
        case 4:
            return 64;
        case 8:
            return 1024;
        case 16:
        case 32:
            if (h.biCompression == BI_BITFIELDS) return 12;
            if (h.biCompression != BI_RGB) return -1;
            break;
        case 24:
            if (h.biCompression != BI_RGB) return -1;
            break;
        default:
            return -1;
    }
    // Uncompressed 16, 24 and 32 bits take biClrUsed entries, for example 3 used gives 12 bytes,
    // and 4 bytes when none is given.
    return h.biClrUsed ? 4 * static_cast<std::int64_t>(h.biClrUsed) : 4;
}

void CqvBitmap::Save(IqvStream* stream) const {
    CqvScreenDC screen;
    HDC dc = screen.GetHandle();
    SetBkColor(dc, 0);
    SetTextColor(dc, 0xFFFFFF);
    RecordInfo info;
    info.header.biSize = kRecordHeaderSize;
    // With no handle the header keeps biBitCount 0, ColourTableSize gives -1 and Save throws.
    if (handle_) GetDIBits(dc, Handle(), 0, 0, nullptr, info.info(), DIB_RGB_COLORS);
    std::int64_t n = ColourTableSize(info.header);
    // Above 1024 is only reachable through a biClrUsed over 256 at 16, 24 or 32 bits.
    if (n < 0 || n > kMaxColourTable) throw CqvStreamException("no record for this bitmap format");
    // The header as the first call gave it asks for the colour table, then the rows.
    GetDIBits(dc, Handle(), 0, 0, nullptr, info.info(), DIB_RGB_COLORS);
    std::vector<std::uint8_t> pixels(info.header.biSizeImage);
    // A negative biHeight marks top-down rows, so the scan-line count is its magnitude.
    GetDIBits(dc, Handle(), 0, static_cast<UINT>(std::abs(static_cast<std::int64_t>(info.header.biHeight))),
              pixels.data(), info.info(), DIB_RGB_COLORS);

    CqvOutStream out(stream, 1, 0, 0);
    // The record is the table size in 4 bytes, then the 40-byte header with the table straight
    // after it, then biSizeImage pixel bytes. Load reads them in the same order.
    std::uint32_t table = static_cast<std::uint32_t>(n);
    write_record_bytes(out, &table, 4);
    write_record_bytes(out, &info, kRecordHeaderSize + table);
    write_record_bytes(out, pixels.data(), static_cast<ULONG>(pixels.size()));
}

void CqvBitmap::Load(IqvStream* stream) {
    CqvInStream in(stream);
    std::uint32_t n = 0;
    read_record_bytes(in, &n, 4);
    // This rejects an oversized table before the header is read.
    if (n > kMaxColourTable) bad_bitmap_record();
    RecordInfo info;
    read_record_bytes(in, &info.header, kRecordHeaderSize);
    const BITMAPINFOHEADER& h = info.header;
    std::int64_t width = h.biWidth, rows = std::abs(static_cast<std::int64_t>(h.biHeight));
    // The table size must be the one the header's format needs, and biSizeImage must be exactly
    // stride times rows, so SetDIBits reads only bytes that were read in. For example width 100 at
    // 8 bits gives a stride of 100, and 50 rows need 5000.
    if (h.biSize != kRecordHeaderSize || h.biPlanes != 1 || ColourTableSize(h) != n || width <= 0 || rows <= 0 ||
        width > kMaxRecordSide || rows > kMaxRecordSide || width * rows > kMaxRecordPixels ||
        static_cast<std::int64_t>(h.biSizeImage) != record_stride(width, h.biBitCount) * rows)
        bad_bitmap_record();
    read_record_bytes(in, info.table, n);
    // The rows grow with the data that arrive, so a record that claims more than it holds
    // allocates no more than it holds.
    std::vector<std::uint8_t> pixels;
    for (ULONG left = h.biSizeImage; left > 0;) {
        ULONG chunk = std::min(left, kPixelChunk);
        std::size_t at = pixels.size();
        pixels.resize(at + chunk);
        read_record_bytes(in, pixels.data() + at, chunk);
        left -= chunk;
    }

    CqvScreenDC screen;
    HBITMAP made = nullptr;
    if (h.biBitCount == 1) {
        CqvMemoryDC mono(screen);  // its first bitmap is monochrome, and so is one made like it
        // When the bitmap cannot be made, nothing is copied into it and the object is left holding
        // null.
        made = CreateCompatibleBitmap(mono.GetHandle(), static_cast<int>(width), static_cast<int>(rows));
        if (made) SetDIBits(mono.GetHandle(), made, 0, static_cast<UINT>(rows), pixels.data(), info.info(), DIB_RGB_COLORS);
    } else {
        // The bitmap takes the screen's format, not the record's, and SetDIBits converts the rows
        // into it.
        made = CreateCompatibleBitmap(screen.GetHandle(), static_cast<int>(width), static_cast<int>(rows));
        if (made)
            SetDIBits(screen.GetHandle(), made, 0, static_cast<UINT>(rows), pixels.data(), info.info(), DIB_RGB_COLORS);
    }
    // The old bitmap goes only after the new one is made. Any throw above leaves the object as it
    // was.
    if (owns_ && handle_) DeleteObject(handle_);
    handle_ = made;
    owns_ = true;
}

void CqvIcon::Save(IqvStream* stream) const {
    ICONINFO ii{};
    // With no icon, ii stays zeroed, so mask and colour wrap null handles and are never saved.
    if (handle_ && !GetIconInfo(Handle(), &ii)) throw CqvStreamException("unreadable icon");
    CqvBitmap mask(ii.hbmMask, true), colour(ii.hbmColor, true);
    CqvOutStream out(stream, 1, 0, 0);
    // A presence flag comes first, and a missing icon writes nothing else. A present one is
    // followed by fIcon, the hotspot, then the mask record and the colour record.
    out << (handle_ != nullptr);
    if (!handle_) return;
    out << static_cast<std::int32_t>(ii.fIcon) << static_cast<std::uint32_t>(ii.xHotspot)
        << static_cast<std::uint32_t>(ii.yHotspot);
    mask.Save(stream);
    colour.Save(stream);
}

void CqvIcon::Load(IqvStream* stream) {
    CqvInStream in(stream);
    bool present = false;
    in >> present;
    HICON made = nullptr;
    if (present) {
        std::int32_t is_icon = 0;
        std::uint32_t hot_x = 0, hot_y = 0;
        in >> is_icon >> hot_x >> hot_y;
        CqvBitmap mask, colour;
        mask.Load(stream);
        colour.Load(stream);
        ICONINFO ii{is_icon, hot_x, hot_y, mask.Handle(), colour.Handle()};
        // CreateIconIndirect makes its own copies of the bitmaps, so the icon does not depend on
        // mask and colour once they go.
        made = CreateIconIndirect(&ii);
    }
    // Failures that throw above leave the old icon in place. A failed CreateIconIndirect still
    // replaces it, with null and without ownership.
    if (own_icon_ && handle_) DestroyIcon(Handle());
    handle_ = made;
    own_icon_ = made != nullptr;
}
