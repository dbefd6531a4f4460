// What crosses the machine service's socket.
//
// A message is an 8-byte header (the body's length as a 32-bit word, the message kind as
// a 16-bit word, then a zero word) and a body of fields in the host's byte order: both
// ends run on one machine. Numbers are fixed-width; buffers and texts are a 32-bit count
// followed by their bytes (texts in UTF-16 units). A receiver takes a message only when
// it is whole and well formed: a header with a wrong kind or a body longer than kMaxBody,
// a field that runs past the body, or bytes left over, and the connection is dropped.
//
// A program holds one session connection, which the service answers with the machine's
// published registry values and on which it later sends the completions of requests that
// pended, and one channel connection per thread that makes device calls: the calls of a
// thread go, and are answered, on its own channel, so that the service issues them on a
// thread of its own and cancelling "the calling thread's requests" means what it means
// in the process.
//
// A channel may carry its messages through a lane (place.h) instead: memory shared by the
// two ends, which the service passes with its welcome when the hello asks for one. The
// messages in a lane are the same bytes as on the socket; one too large for the lane goes
// on the socket, the lane saying so.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/kernel.h"

namespace plat::machine {

inline constexpr std::uint32_t kProtocolVersion = 3;
// The largest buffer one device-control request carries each way.
inline constexpr std::uint32_t kMaxBuffer = 1u << 20;
// The longest device name of an open, in UTF-16 units.
inline constexpr std::uint32_t kMaxPathUnits = 1024;
// The largest body: a control request with both buffers at their largest, and its fields.
inline constexpr std::uint32_t kMaxBody = 2 * kMaxBuffer + 64;
// The largest welcome: the machine's registry values and its notice.
inline constexpr std::uint32_t kMaxWelcomeBody = 4u << 20;
inline constexpr std::size_t kHeaderBytes = 8;

enum class Kind : std::uint16_t {
    // Program to service.
    Hello = 1,    // version, role, session (a channel names its program's session), lane wanted
    Open = 2,     // access, device name
    Control = 3,  // file, code, request (0: the caller waits), output length, input, output contents
    Cancel = 4,   // file: the channel's own requests on it
    Close = 5,    // file
    Status = 6,
    // Service to program.
    Welcome = 0x81,    // session, lane given (its memory passed with the message), notice, registry values
    Opened = 0x82,     // status, file
    Done = 0x83,       // status, bytes returned, output
    Pending = 0x84,    // the request pends; its completion comes on the session connection
    Completed = 0x85,  // request, status, bytes returned, output
    Answer = 0x86,     // status of a cancel or close
    Report = 0x87,     // process id, sessions, open devices, requests in progress
    Refused = 0x88,    // status, notice: the service takes no more connections (sent instead of a welcome)
};

enum class Role : std::uint32_t { Session = 0, Channel = 1, Query = 2 };

// One value the machine published: key path below HKEY_LOCAL_MACHINE, value name, type, data.
struct RegistryEntry {
    std::string key;
    std::string name;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    bool operator==(const RegistryEntry&) const = default;
};

// Every field of every kind; each kind uses its own (see Kind).
struct Message {
    Kind kind = Kind::Hello;
    std::uint32_t version = 0;
    Role role = Role::Session;
    std::uint64_t session = 0;
    std::uint32_t lane = 0;  // hello: 1 asks for a lane; welcome: 1 when one comes with it
    std::uint32_t access = 0;
    std::u16string path;
    std::uint64_t file = 0;
    std::uint32_t code = 0;
    std::uint64_t request = 0;
    std::uint32_t output_length = 0;
    std::vector<std::uint8_t> input;
    std::vector<std::uint8_t> output;
    std::int32_t status = 0;
    std::uint32_t information = 0;
    std::string notice;
    std::vector<RegistryEntry> registry;
    std::uint32_t pid = 0, sessions = 0, files = 0, requests = 0;
};

// Appends the message, header and body, to `out`.
QV_KERNEL_CXX void encode(const Message& m, std::vector<std::uint8_t>& out);
// The body length a header announces, or nothing when the header is not one of a message
// the protocol has (unknown kind, non-zero reserved word, body over its kind's limit).
QV_KERNEL_CXX std::optional<std::uint32_t> body_length(const std::uint8_t* header);
// Decodes a whole message (header and body); nothing when it is malformed.
QV_KERNEL_CXX std::optional<Message> decode(const std::uint8_t* bytes, std::size_t size);

// True for the kinds a program sends.
inline bool from_program(Kind k) { return static_cast<std::uint16_t>(k) < 0x80; }
// The largest body of a kind a program sends, by what it may carry; nothing for the kinds
// only the service sends.
QV_KERNEL_CXX std::optional<std::uint32_t> program_body_limit(Kind k);

}  // namespace plat::machine
