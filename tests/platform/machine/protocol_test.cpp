// The machine service's messages: every kind comes back as it was sent, and bytes that
// are no whole, well-formed message are refused, never read past their end.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "machine/protocol.h"

namespace {

using plat::machine::Kind;
using plat::machine::Message;

// Gives each message its own fresh byte vector, so the same helper serves both for decoding and
// for comparing a re-encoding with the first encoding.
std::vector<std::uint8_t> Encoded(const Message& m) {
    std::vector<std::uint8_t> out;
    plat::machine::encode(m, out);
    return out;
}

// The output contents are exactly output_length bytes (4). The refusal case that sets the output
// length to 5 depends on this. The file value has eight distinct bytes, so a field read at the
// wrong offset would show.
Message Control() {
    Message m;
    m.kind = Kind::Control;
    m.file = 0x1122334455667788ull;
    m.code = 0x9C40E410u;
    m.request = 7;
    m.output_length = 4;
    m.input = {1, 2, 3, 4, 5, 6};
    m.output = {9, 8, 7, 6};
    return m;
}

// Re-encoding the decoded message and comparing it with the sent bytes checks every field the
// encoding carries. The named expectations then point at the variable-length ones when that
// comparison fails.
TEST(MachineProtocol, EveryKindComesBackAsItWasSent) {
    std::vector<Message> all;
    Message m;
    m.kind = Kind::Hello;
    m.version = plat::machine::kProtocolVersion;
    m.role = plat::machine::Role::Channel;
    m.session = 42;
    m.lane = 1;
    all.push_back(m);
    // Clears every field before the next kind, so nothing set for an earlier kind travels in this
    // one's encoding.
    m = {};
    m.kind = Kind::Open;
    m.access = 0xC0000000u;
    m.path = u"\\\\.\\QuoMtn1";
    all.push_back(m);
    all.push_back(Control());
    for (Kind k : {Kind::Cancel, Kind::Close}) {
        m = {};
        m.kind = k;
        m.file = 5;
        all.push_back(m);
    }
    for (Kind k : {Kind::Status, Kind::Pending}) {
        m = {};
        m.kind = k;
        all.push_back(m);
    }
    m = {};
    m.kind = Kind::Welcome;
    m.session = 3;
    m.notice = "machine description \"x\": cannot be read";
    // One entry names only the key, with type 0xFFFFFFFF and no data. The other carries a 4-byte
    // value, so both shapes of entry are round-tripped.
    m.registry = {{"System\\CurrentControlSet\\Services\\QuoMotion\\PlugInClass", "", 0xFFFFFFFFu, {}},
                  {"System\\CurrentControlSet\\Services\\QuoMotion\\PlugInClass", "BoardType1", 4, {28, 0, 0, 0}}};
    all.push_back(m);
    m = {};
    m.kind = Kind::Opened;
    m.status = static_cast<std::int32_t>(0xC0000034);
    m.file = 9;
    all.push_back(m);
    for (Kind k : {Kind::Done, Kind::Completed}) {
        m = {};
        m.kind = k;
        m.request = k == Kind::Completed ? 11 : 0;
        m.status = static_cast<std::int32_t>(0xC0000120);
        m.information = 2;
        m.output = {0x21, 0};
        all.push_back(m);
    }
    m = {};
    m.kind = Kind::Answer;
    m.status = 0;
    all.push_back(m);
    m = {};
    m.kind = Kind::Report;
    m.pid = 1234;
    m.sessions = 2;
    m.files = 3;
    m.requests = 1;
    all.push_back(m);

    for (const Message& sent : all) {
        SCOPED_TRACE(static_cast<int>(sent.kind));
        auto bytes = Encoded(sent);
        auto got = plat::machine::decode(bytes.data(), bytes.size());
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(Encoded(*got), bytes);
        EXPECT_EQ(got->kind, sent.kind);
        EXPECT_EQ(got->path, sent.path);
        EXPECT_EQ(got->input, sent.input);
        EXPECT_EQ(got->output, sent.output);
        EXPECT_EQ(got->registry, sent.registry);
        EXPECT_EQ(got->status, sent.status);
    }
}

TEST(MachineProtocol, BytesThatAreNoWholeWellFormedMessageAreRefused) {
    const auto control = Encoded(Control());
    // Copies the well-formed control encoding and applies one edit. Each case then differs from a
    // decodable message in one place only, and the refusal can be laid to that edit.
    auto edited = [&](std::function<void(std::vector<std::uint8_t>&)> edit) {
        auto bytes = control;
        edit(bytes);
        return bytes;
    };
    auto set32 = [](std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); };
    // Body of a control request: file 8, code 4, request 8, output length 4, input count 4 at 24.
    const std::size_t body = plat::machine::kHeaderBytes;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    // From the edits, the header is a 4-byte body length at 0, a 2-byte kind at 4 and a 2-byte
    // reserved word at 6. Setting the input count to 1000 announces far more than the 6 input
    // bytes present. Setting the output length to 5 leaves the 4 output bytes one short.
    const Case cases[] = {
        {"no bytes", {}},
        {"half a header", {control.begin(), control.begin() + 5}},
        {"a body shorter than its header says", {control.begin(), control.end() - 1}},
        {"bytes past the body", edited([](auto& b) { b.push_back(0); })},
        {"an unknown kind", edited([](auto& b) { b[4] = 0x7F; })},
        {"a kind with its high byte set", edited([](auto& b) { b[5] = 1; })},
        {"a reserved word that is not zero", edited([](auto& b) { b[6] = 1; })},
        {"a body over the largest", edited([&](auto& b) { set32(b, 0, plat::machine::kMaxBody + 1); })},
        {"an input count past the body", edited([&](auto& b) { set32(b, body + 24, 1000); })},
        {"an input count over the largest buffer",
         edited([&](auto& b) { set32(b, body + 24, plat::machine::kMaxBuffer + 1); })},
        {"an output length over the largest buffer",
         edited([&](auto& b) { set32(b, body + 20, plat::machine::kMaxBuffer + 1); })},
        {"output contents of another size than the output", edited([&](auto& b) { set32(b, body + 20, 5); })},
    };
    // Each case is decoded from its own data and size; the empty case passes a size of zero.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(plat::machine::decode(c.bytes.data(), c.bytes.size()).has_value());
    }

    // A hello of a role that does not exist or asking for a lane of a kind that does not,
    // an open naming more units than it carries or more than a device name may have.
    Message hello;
    hello.kind = Kind::Hello;
    auto h = Encoded(hello);
    // In a hello body the word at 4 is the role, here set to 3.
    set32(h, body + 4, 3);
    EXPECT_FALSE(plat::machine::decode(h.data(), h.size()).has_value());
    h = Encoded(hello);
    // The word at 16 is the lane, here set to 2.
    set32(h, body + 16, 2);
    EXPECT_FALSE(plat::machine::decode(h.data(), h.size()).has_value());
    Message open;
    open.kind = Kind::Open;
    open.path = u"\\\\.\\QuoMtn1";
    auto o = Encoded(open);
    // The word at 4 of an open body counts the path's units. The path written here is 11 units
    // long, so 12 asks for one more than the body carries.
    set32(o, body + 4, 12);
    EXPECT_FALSE(plat::machine::decode(o.data(), o.size()).has_value());
    // Here the count matches the units carried, but it is one past the largest a device name may
    // have.
    open.path.assign(plat::machine::kMaxPathUnits + 1, u'a');
    o = Encoded(open);
    EXPECT_FALSE(plat::machine::decode(o.data(), o.size()).has_value());
    // A welcome that counts more registry entries than its body could hold.
    Message welcome;
    welcome.kind = Kind::Welcome;
    auto w = Encoded(welcome);
    // The word at 16 counts registry entries. 0x10000000 entries could not fit in any body the
    // decoder accepts, even at one byte each.
    set32(w, body + 16, 0x10000000u);
    EXPECT_FALSE(plat::machine::decode(w.data(), w.size()).has_value());
}

TEST(MachineProtocol, AHeaderTellsItsBodyLengthOnlyForAKnownKindWithinItsLimit) {
    auto bytes = Encoded(Control());
    // Reads the header alone. For a whole control message, the result equals the encoding's size
    // less the header bytes.
    auto length = plat::machine::body_length(bytes.data());
    ASSERT_TRUE(length.has_value());
    EXPECT_EQ(*length, bytes.size() - plat::machine::kHeaderBytes);
    bytes[4] = 0x80;  // between the program's kinds and the service's
    EXPECT_FALSE(plat::machine::body_length(bytes.data()).has_value());
}

}  // namespace
