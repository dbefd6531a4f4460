// Typed readers and writers over an IqvStream.
//
// Every typed stream begins with a 13-byte header: the writer's byte-order flag (0 for a
// little-endian writer, which every writer here is) and three 32-bit header values whose
// meaning belongs to the record that follows. A reader reverses the bytes of every
// multi-byte value when the writer's flag differs from its own. Running out of data while
// reading a value throws CqvEndOfStreamException; a failed value write throws
// CqvStreamException. Raw transfers return the stream's HRESULT and throw nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/qvstream.h"

class CqvStreamException {
public:
    CqvStreamException() = default;
    explicit CqvStreamException(std::string message) : message_(std::move(message)) {}
    virtual ~CqvStreamException() = default;
    virtual const char* what() const { return message_.c_str(); }

private:
    std::string message_;
};

class CqvEndOfStreamException : public CqvStreamException {
public:
    using CqvStreamException::CqvStreamException;
};

class CqvStreamBase {
public:
    // The byte-order flag of this host.
    static constexpr std::uint8_t kHostByteOrder = 0;

    virtual ~CqvStreamBase() = default;
    // The header values that later streams made without their own take.
    static void SetDefaultHeader(std::uint32_t value1, std::uint32_t value2, std::uint32_t value3);

    IqvStream* GetStream() const { return stream_; }
    std::uint32_t HeaderValue(int index) const { return header_[index]; }
    std::uint8_t ByteOrder() const { return order_; }

protected:
    // The stream is borrowed: no reference is taken.
    explicit CqvStreamBase(IqvStream* stream);
    CqvStreamBase(IqvStream* stream, std::uint32_t value1, std::uint32_t value2, std::uint32_t value3);

    IqvStream* stream_;
    std::uint32_t header_[3];
    std::uint8_t order_ = kHostByteOrder;
};

class CqvInStream : public CqvStreamBase {
public:
    // Both read the header.
    explicit CqvInStream(IqvStream* stream);
    explicit CqvInStream(const CqvStreamBase& other);
    // A reader made from another reader reads a header of its own, like the form above.
    CqvInStream(const CqvInStream& other) : CqvInStream(static_cast<const CqvStreamBase&>(other)) {}
    CqvInStream& operator=(const CqvInStream&) = delete;

    CqvInStream& operator>>(bool& v);
    CqvInStream& operator>>(std::uint8_t& v);
    CqvInStream& operator>>(std::int8_t& v);
    CqvInStream& operator>>(std::int32_t& v);
    CqvInStream& operator>>(std::uint32_t& v);

    HRESULT ReadBytes(void* buffer, ULONG count);
    // Reads `size` bytes (1 to 8) into `value`, reversed when the writer's byte order
    // differs. End of data throws CqvEndOfStreamException; any other failure of the stream
    // leaves the value 0.
    void ReadValue(void* value, std::size_t size);

private:
    void ReadHeader();
};

class CqvOutStream : public CqvStreamBase {
public:
    // Each writes the header: the module-wide defaults, the given values, or the values of
    // another typed stream (whose IqvStream it uses).
    explicit CqvOutStream(IqvStream* stream);
    CqvOutStream(IqvStream* stream, std::uint32_t value1, std::uint32_t value2, std::uint32_t value3);
    explicit CqvOutStream(const CqvStreamBase& other);
    // A writer made from another writer writes a header of its own, like the form above.
    CqvOutStream(const CqvOutStream& other) : CqvOutStream(static_cast<const CqvStreamBase&>(other)) {}
    CqvOutStream& operator=(const CqvOutStream&) = delete;
    CqvOutStream(const CqvStreamBase& other, std::uint32_t value1, std::uint32_t value2, std::uint32_t value3);

    CqvOutStream& operator<<(bool v);
    CqvOutStream& operator<<(std::uint8_t v);
    CqvOutStream& operator<<(std::int8_t v);
    CqvOutStream& operator<<(std::int32_t v);
    CqvOutStream& operator<<(std::uint32_t v);

    HRESULT WriteBytes(const void* buffer, ULONG count);
    // Writes the value's bytes as they lie in memory; a failure throws CqvStreamException.
    void WriteValue(const void* value, std::size_t size);

private:
    void WriteHeader();
};
