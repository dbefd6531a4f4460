// Typed streams: the header's bytes, byte-order reversal, end of data and failed writes,
// and reads that fail for another reason.
#include <gtest/gtest.h>

#include <vector>

#include "common/qvtypedstream.h"

namespace {

using plat::com::ComPtr;

// Copies from the start of the buffer up to the current position, so after writes it holds exactly
// the bytes written so far.
std::vector<std::uint8_t> bytes_of(CqvMemoryStream* s) { return {s->Data(), s->Data() + s->Position()}; }

// Writes the bytes, trims the size to exactly their count so reads past them meet the end of data,
// and seeks back to the start so a reader begins at the header's first byte.
ComPtr<CqvMemoryStream> stream_holding(const std::vector<std::uint8_t>& bytes) {
    ComPtr<CqvMemoryStream> s(CreateMemoryStream());
    ULONG n = 0;
    s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &n);
    s->SetSize(ULARGE_INTEGER{{static_cast<ULONG>(bytes.size()), 0}});
    LARGE_INTEGER zero{};
    s->Seek(zero, 0, nullptr);
    return s;
}

TEST(TypedStreams, AWriterWithOneZeroZeroWritesItsThirteenHeaderBytesThenValuesInHostOrder) {
    ComPtr<CqvMemoryStream> s(CreateMemoryStream());
    {
        CqvOutStream out(s.get(), 1, 0, 0);
        out << std::int32_t(-2) << true << std::uint8_t(0x7F);
    }
    // Thirteen header bytes: order byte 0, then 1, 0 and 0 as little-endian 32-bit values; then -2
    // as FE FF FF FF, true as 01, and the byte 7F unchanged.
    std::vector<std::uint8_t> want = {0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0x01, 0x7F};
    EXPECT_EQ(bytes_of(s.get()), want);
}

TEST(TypedStreams, WritersTakeTheDefaultsOrAnotherStreamsHeader) {
    ComPtr<CqvMemoryStream> s(CreateMemoryStream());
    // The default header is static state shared by every writer made after it, so it is put back
    // to zeros before the copy, which shows that a copy takes the source writer's header and not
    // the default.
    CqvStreamBase::SetDefaultHeader(7, 8, 9);
    CqvOutStream first(s.get());
    CqvStreamBase::SetDefaultHeader(0, 0, 0);
    CqvOutStream second(first);             // 7, 8, 9 again
    CqvOutStream third(first, 4, 5, 6);
    LARGE_INTEGER zero{};
    s->Seek(zero, 0, nullptr);
    // The stream now holds three headers back to back, and each reader, c copied from a included,
    // reads the next one, which is why c sees 4, 5, 6.
    CqvInStream a(s.get()), b(s.get()), c(a);
    EXPECT_EQ(a.HeaderValue(0), 7u);
    EXPECT_EQ(a.HeaderValue(2), 9u);
    EXPECT_EQ(b.HeaderValue(1), 8u);
    EXPECT_EQ(c.HeaderValue(0), 4u);
    EXPECT_EQ(c.HeaderValue(2), 6u);
}

TEST(TypedStreams, AReaderOfABigEndianHeaderReversesEveryMultiByteValue) {
    // Order byte 1 marks big-endian: 00 00 00 01 reads as 1 and 12 34 56 78 as 0x12345678; FF FF
    // FF FE becomes -2, while the single byte AB needs no reversal.
    ComPtr<CqvMemoryStream> s = stream_holding({0x01, 0, 0, 0, 1, 0, 0, 0, 2, 0x12, 0x34, 0x56, 0x78,  // header
                                                0xFF, 0xFF, 0xFF, 0xFE, 0x80, 0, 0, 0, 0xAB});
    CqvInStream in(s.get());
    EXPECT_EQ(in.ByteOrder(), 1);
    EXPECT_EQ(in.HeaderValue(0), 1u);
    EXPECT_EQ(in.HeaderValue(1), 2u);
    EXPECT_EQ(in.HeaderValue(2), 0x12345678u);
    std::int32_t negative = 0;
    std::uint32_t big = 0;
    std::uint8_t single = 0;
    in >> negative >> big >> single;
    EXPECT_EQ(negative, -2);
    EXPECT_EQ(big, 0x80000000u);
    EXPECT_EQ(single, 0xAB);
}

TEST(TypedStreams, RunningOutOfDataThrowsEndOfStreamInTheHeaderOrAValue) {
    // Four bytes are nine short of the thirteen-byte header, so the constructor itself throws.
    ComPtr<CqvMemoryStream> shortHeader = stream_holding({0, 1, 0, 0});
    EXPECT_THROW(CqvInStream{shortHeader.get()}, CqvEndOfStreamException);

    // A full header plus two value bytes: the four-byte read runs out after two.
    ComPtr<CqvMemoryStream> s = stream_holding({0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAA, 0xBB});
    CqvInStream in(s.get());
    std::uint32_t v = 5;
    EXPECT_THROW(in >> v, CqvEndOfStreamException);
    try {
        in >> v;
    } catch (const CqvStreamException& e) {  // an end-of-stream exception is a stream exception
        EXPECT_STREQ(e.what(), "");
    }
}

TEST(TypedStreams, TheNullStreamTakesWritesAndFailsReadsWithoutThrowingLeavingZero) {
    ComPtr<IqvStream> null(CreateNULLStream());
    EXPECT_NO_THROW({
        CqvOutStream out(null.get(), 1, 0, 0);
        out << std::uint32_t(5);
    });
    std::int32_t v = 77;
    EXPECT_NO_THROW({
        CqvInStream in(null.get());
        EXPECT_EQ(in.HeaderValue(0), 0u);
        in >> v;
    });
    // A failed read on the null stream stores zero in the target instead of leaving 77.
    EXPECT_EQ(v, 0);  // not the caller's old value
}

TEST(TypedStreams, AFailedWriteThrowsAStreamExceptionAndRawTransfersOnlyAnswer) {
    ComPtr<CqvMemoryStream> s(CreateMemoryStream());
    CqvOutStream out(s.get(), 1, 0, 0);
    // Trimming the size to the header leaves no spare room, so the next value's write must grow
    // the buffer and meets the armed failure.
    s->SetSize(ULARGE_INTEGER{{13, 0}});
    plat::com::fail_allocation();  // the next growth fails
    EXPECT_THROW(out << std::uint32_t(1), CqvStreamException);
    // Armed again so the raw write also meets a failing growth; it reports E_FAIL where the typed
    // write threw.
    plat::com::fail_allocation();
    EXPECT_EQ(out.WriteBytes("abcd", 4), E_FAIL);
    // Cleared here so the reader below and later tests allocate normally.
    plat::com::clear_allocation_failure();

    LARGE_INTEGER zero{};
    s->Seek(zero, 0, nullptr);
    CqvInStream in(s.get());
    char c[2];
    // The stream ends right after the header, so a raw read of two bytes returns this code and
    // throws nothing.
    EXPECT_EQ(in.ReadBytes(c, 2), STG_E_NOMOREFILES);  // raw: no exception
}

}  // namespace
