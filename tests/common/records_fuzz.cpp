// Bitmap and icon records from outside bytes: loading must end in a bitmap or icon, an
// empty one, or a stream exception, never a crash or an allocation larger than the record.
//
// The first byte chooses how the rest is used: as a record on its own, or as edits of a
// well-formed record (pairs of offset and value, the last byte a length to cut it to), so
// that truncated records, oversized colour tables and huge dimensions are reached at once.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/qvgdi.h"

namespace {

std::vector<std::uint8_t> saved_record(bool icon) {
    plat::com::ComPtr<CqvMemoryStream> s(CreateMemoryStream());
    const std::uint8_t rows[4] = {0xA0, 0, 0x40, 0};
    CqvBitmap mono(CreateBitmap(3, 2, 1, 1, rows), true);
    HDC screen = GetDC(nullptr);
    CqvBitmap colour(CreateCompatibleBitmap(screen, 3, 2), true);
    ReleaseDC(nullptr, screen);
    if (icon) {
        ICONINFO ii{TRUE, 1, 1, mono.Handle(), colour.Handle()};
        CqvIcon i(CreateIconIndirect(&ii), true);
        i.Save(s.get());
    } else {
        colour.Save(s.get());
    }
    return {s->Data(), s->Data() + s->Position()};
}

void load_record(const std::vector<std::uint8_t>& record, bool icon) {
    plat::com::ComPtr<CqvMemoryStream> s(CreateMemoryStream());
    ULONG n = 0;
    s->Write(record.data(), static_cast<ULONG>(record.size()), &n);
    s->SetSize(ULARGE_INTEGER{{static_cast<ULONG>(record.size()), 0}});
    LARGE_INTEGER zero{};
    s->Seek(zero, 0, nullptr);
    try {
        if (icon) {
            CqvIcon i;
            i.Load(s.get());
        } else {
            CqvBitmap b;
            b.Load(s.get());
        }
    } catch (const CqvStreamException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const std::vector<std::uint8_t> bitmap_record = saved_record(false);
    static const std::vector<std::uint8_t> icon_record = saved_record(true);
    bool icon = data[0] & 1;
    if (data[0] & 2) {
        load_record(std::vector<std::uint8_t>(data + 1, data + size), icon);
        return 0;
    }
    std::vector<std::uint8_t> record = icon ? icon_record : bitmap_record;
    std::size_t i = 1;
    for (; i + 1 < size; i += 2) record[data[i] % record.size()] = data[i + 1];
    if (i < size && data[i] < record.size()) record.resize(data[i]);
    load_record(record, icon);
    return 0;
}
