// Typed readers and writers: the header, byte-order reversal, values and raw transfers.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "common/qvtypedstream.h"

namespace {

// Header values for streams built without explicit values. Each element is atomic on its own, so
// the three are not updated as one.
std::atomic<std::uint32_t> g_default_header[3] = {0, 0, 0};

}  // namespace

void CqvStreamBase::SetDefaultHeader(std::uint32_t value1, std::uint32_t value2, std::uint32_t value3) {
    g_default_header[0] = value1;
    g_default_header[1] = value2;
    g_default_header[2] = value3;
}

// The defaults are read when the stream is built, so a later SetDefaultHeader leaves existing
// streams as they are.
CqvStreamBase::CqvStreamBase(IqvStream* stream)
    : CqvStreamBase(stream, g_default_header[0], g_default_header[1], g_default_header[2]) {}

CqvStreamBase::CqvStreamBase(IqvStream* stream, std::uint32_t value1, std::uint32_t value2, std::uint32_t value3)
    : stream_(stream), header_{value1, value2, value3} {}

// ---------------------------------------------------------------- reader

CqvInStream::CqvInStream(IqvStream* stream) : CqvStreamBase(stream) { ReadHeader(); }

// Only the stream is taken from `other`; the header values then come from the stream itself
// through ReadHeader.
CqvInStream::CqvInStream(const CqvStreamBase& other) : CqvStreamBase(other.GetStream()) { ReadHeader(); }

// The header is one byte order mark, then three 4-byte values. The mark is read first, so the
// values that follow are already reversed to the writer's order. Reversing a single byte changes
// nothing, so the mark reads correctly whatever `order_` held before.
void CqvInStream::ReadHeader() {
    ReadValue(&order_, 1);
    for (std::uint32_t& v : header_) ReadValue(&v, 4);
}

HRESULT CqvInStream::ReadBytes(void* buffer, ULONG count) {
    if (!stream_) return E_POINTER;
    return stream_->Read(buffer, count, nullptr);
}

// Reads into a zeroed 8-byte buffer, and any larger size is clamped to 8. A short successful read
// leaves the remaining bytes zero. When the writer's order differs from the host's, the bytes are
// reversed: 01 02 03 04 comes back as 04 03 02 01.
void CqvInStream::ReadValue(void* value, std::size_t size) {
    std::uint8_t bytes[8] = {};
    size = std::min<std::size_t>(size, sizeof bytes);
    ULONG got = 0;
    HRESULT hr = stream_ ? stream_->Read(bytes, static_cast<ULONG>(size), &got) : E_POINTER;
    // End of stream is the only failure that throws; any other failed read yields a zero value.
    if (hr == STG_E_NOMOREFILES) throw CqvEndOfStreamException();
    if (FAILED(hr)) std::memset(bytes, 0, sizeof bytes);
    if (order_ != kHostByteOrder) std::reverse(bytes, bytes + size);
    std::memcpy(value, bytes, size);
}

CqvInStream& CqvInStream::operator>>(bool& v) {
    std::uint8_t b = 0;
    ReadValue(&b, 1);
    // Any nonzero byte reads as true.
    v = b != 0;
    return *this;
}

CqvInStream& CqvInStream::operator>>(std::uint8_t& v) {
    ReadValue(&v, 1);
    return *this;
}

CqvInStream& CqvInStream::operator>>(std::int8_t& v) {
    ReadValue(&v, 1);
    return *this;
}

CqvInStream& CqvInStream::operator>>(std::int32_t& v) {
    ReadValue(&v, 4);
    return *this;
}

CqvInStream& CqvInStream::operator>>(std::uint32_t& v) {
    ReadValue(&v, 4);
    return *this;
}

// ---------------------------------------------------------------- writer

CqvOutStream::CqvOutStream(IqvStream* stream) : CqvStreamBase(stream) { WriteHeader(); }

CqvOutStream::CqvOutStream(IqvStream* stream, std::uint32_t value1, std::uint32_t value2, std::uint32_t value3)
    : CqvStreamBase(stream, value1, value2, value3) {
    WriteHeader();
}

// Copies the header values of `other` and writes a fresh header at the stream's current position.
CqvOutStream::CqvOutStream(const CqvStreamBase& other)
    : CqvStreamBase(other.GetStream(), other.HeaderValue(0), other.HeaderValue(1), other.HeaderValue(2)) {
    WriteHeader();
}

CqvOutStream::CqvOutStream(const CqvStreamBase& other, std::uint32_t value1, std::uint32_t value2,
                           std::uint32_t value3)
    : CqvStreamBase(other.GetStream(), value1, value2, value3) {
    WriteHeader();
}

// Mirrors ReadHeader: the writer's order mark, then the three values as they stand, unreversed, so
// the reader does any reversal.
void CqvOutStream::WriteHeader() {
    WriteValue(&order_, 1);
    for (const std::uint32_t& v : header_) WriteValue(&v, 4);
}

HRESULT CqvOutStream::WriteBytes(const void* buffer, ULONG count) {
    if (!stream_) return E_POINTER;
    return stream_->Write(buffer, count, nullptr);
}

void CqvOutStream::WriteValue(const void* value, std::size_t size) {
    HRESULT hr = stream_ ? stream_->Write(value, static_cast<ULONG>(size), nullptr) : E_POINTER;
    // A failed write throws, while a failed read zero-fills.
    if (FAILED(hr)) throw CqvStreamException();
}

CqvOutStream& CqvOutStream::operator<<(bool v) {
    // Written as one byte, 1 or 0, which the bool reader takes back as nonzero or zero.
    std::uint8_t b = v ? 1 : 0;
    WriteValue(&b, 1);
    return *this;
}

CqvOutStream& CqvOutStream::operator<<(std::uint8_t v) {
    WriteValue(&v, 1);
    return *this;
}

CqvOutStream& CqvOutStream::operator<<(std::int8_t v) {
    WriteValue(&v, 1);
    return *this;
}

CqvOutStream& CqvOutStream::operator<<(std::int32_t v) {
    WriteValue(&v, 4);
    return *this;
}

CqvOutStream& CqvOutStream::operator<<(std::uint32_t v) {
    WriteValue(&v, 4);
    return *this;
}
