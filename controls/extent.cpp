// The persisted extent of a settings control: the version word, then `_cx` and `_cy`.
#include <cstring>

#include "settings_control.h"

namespace qvmic {
namespace {

void put_u32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t get_u32(const std::uint8_t* at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(at[i]) << (8 * i);
    return v;
}

// Reads one 32-bit word; a stream that ends before it gives its own failure, or
// STG_E_READFAULT when it reported none.
HRESULT read_word(IStream* stream, std::uint32_t& value) {
    std::uint8_t bytes[4] = {};
    ULONG got = 0;
    HRESULT hr = stream->Read(bytes, sizeof bytes, &got);
    if (FAILED(hr)) return hr;
    if (got != sizeof bytes) return STG_E_READFAULT;
    value = get_u32(bytes);
    return S_OK;
}

}  // namespace

HRESULT save_extent(IStream* stream, const Extent& extent) {
    if (!stream) return E_POINTER;
    std::uint8_t bytes[kExtentBytes];
    put_u32(bytes, kExtentVersion);
    put_u32(bytes + 4, extent.cx);
    put_u32(bytes + 8, extent.cy);
    ULONG put = 0;
    HRESULT hr = stream->Write(bytes, sizeof bytes, &put);
    if (FAILED(hr)) return hr;
    return put == sizeof bytes ? S_OK : STG_E_WRITEFAULT;
}

HRESULT load_extent(IStream* stream, Extent& extent) {
    if (!stream) return E_POINTER;
    std::uint32_t version = 0;
    HRESULT hr = read_word(stream, version);
    if (FAILED(hr)) return hr;
    if (version > kExtentVersion) return E_FAIL;
    Extent read;
    hr = read_word(stream, read.cx);
    if (SUCCEEDED(hr)) hr = read_word(stream, read.cy);
    if (FAILED(hr)) return hr;
    extent = read;
    return S_OK;
}

}  // namespace qvmic
