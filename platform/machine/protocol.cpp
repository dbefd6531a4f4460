// Encoding and strict decoding of the service's messages.
#include "machine/protocol.h"

#include <cstring>

namespace plat::machine {
namespace {

// Appends fields to a caller's vector in the host's byte order, after whatever it already holds.
// It keeps a reference, so the vector must outlive the writer.
class FieldWriter {
public:
    explicit FieldWriter(std::vector<std::uint8_t>& out) : out_(out) {}
    template <class T>
    void number(T v) {
        // Copies the value's raw bytes, sizeof v of them, so a std::uint64_t adds 8 bytes and a
        // std::uint32_t adds 4.
        const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
        out_.insert(out_.end(), p, p + sizeof v);
    }
    void bytes(const std::uint8_t* p, std::size_t n) {
        // A buffer goes as a 32-bit count followed by its bytes. An empty one is just its
        // four-byte count of zero.
        number(static_cast<std::uint32_t>(n));
        if (n) out_.insert(out_.end(), p, p + n);
    }
    void bytes(const std::vector<std::uint8_t>& v) { bytes(v.data(), v.size()); }
    void text(std::string_view s) { bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }
    // The count is in UTF-16 units, not bytes. For example, u"ab" writes a count of 2 followed by
    // 4 bytes, which is the layout FieldReader::text16 expects.
    void text16(std::u16string_view s) {
        number(static_cast<std::uint32_t>(s.size()));
        const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
        out_.insert(out_.end(), p, p + 2 * s.size());
    }

private:
    std::vector<std::uint8_t>& out_;
};

// Reads fields off a body; any field that would run past it marks the read as failed.
class FieldReader {
public:
    // p must point to n readable bytes. pos_ only moves forward and never passes n_.
    FieldReader(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
    template <class T>
    T number() {
        // A read that runs past the body returns a zero value and leaves ok_ false. Callers can
        // therefore chain several reads and check once, as decode does through finished().
        T v{};
        if (!take(sizeof v)) return v;
        std::memcpy(&v, p_ + pos_ - sizeof v, sizeof v);
        return v;
    }
    bool bytes(std::vector<std::uint8_t>& out, std::uint32_t limit) {
        const auto n = number<std::uint32_t>();
        // The !ok_ test catches a count that itself ran past the body. The limit is checked before
        // take, so a huge announced count fails without touching the bytes.
        if (!ok_ || n > limit || !take(n)) return fail();
        out.assign(p_ + pos_ - n, p_ + pos_);
        return true;
    }
    bool text(std::string& out, std::uint32_t limit) {
        const auto n = number<std::uint32_t>();
        if (!ok_ || n > limit || !take(n)) return fail();
        out.assign(reinterpret_cast<const char*>(p_ + pos_ - n), n);
        return true;
    }
    bool text16(std::u16string& out, std::uint32_t limit) {
        const auto n = number<std::uint32_t>();
        // n is widened before doubling, so 0x80000000 units asks for 2^32 bytes rather than
        // wrapping to 0 in 32 bits.
        if (!ok_ || n > limit || !take(std::size_t{n} * 2)) return fail();
        out.resize(n);
        if (n) std::memcpy(out.data(), p_ + pos_ - 2 * std::size_t{n}, 2 * std::size_t{n});
        return true;
    }
    bool ok() const { return ok_; }
    // This is true only when no read failed and every byte was consumed. Bytes left over make
    // decode reject the message.
    bool finished() const { return ok_ && pos_ == n_; }
    std::size_t left() const { return n_ - pos_; }

private:
    bool take(std::size_t n) {
        // Comparing against the room left (n_ - pos_, with pos_ <= n_) cannot overflow the way
        // pos_ + n could. After one failure, every later take fails too.
        if (!ok_ || n > n_ - pos_) return fail();
        pos_ += n;
        return true;
    }
    bool fail() {
        ok_ = false;
        return false;
    }
    const std::uint8_t* p_;
    std::size_t n_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// Kinds 1 to 6 are the program's and 0x81 to 0x88 the service's. Any other value, such as 7 or
// 0x80, makes body_length reject the header.
bool known(std::uint16_t k) { return (k >= 1 && k <= 6) || (k >= 0x81 && k <= 0x88); }

// Registry texts: key paths and value names are short; values are small.
constexpr std::uint32_t kMaxRegistryText = 4096;
constexpr std::uint32_t kMaxRegistryData = 65536;
constexpr std::uint32_t kMaxNotice = 4096;

// Each case writes its fields in exactly the order decode_body reads them, so a change to one side
// must be made on the other.
void encode_body(const Message& m, FieldWriter& w) {
    switch (m.kind) {
    case Kind::Hello:
        w.number(m.version);
        w.number(static_cast<std::uint32_t>(m.role));
        w.number(m.session);
        w.number(m.lane);
        break;
    case Kind::Open:
        w.number(m.access);
        w.text16(m.path);
        break;
    case Kind::Control:
        w.number(m.file);
        w.number(m.code);
        w.number(m.request);
        w.number(m.output_length);
        w.bytes(m.input);
        w.bytes(m.output);
        break;
    case Kind::Cancel:
    case Kind::Close:
        w.number(m.file);
        break;
    case Kind::Status:
    case Kind::Pending:
        break;
    case Kind::Welcome:
        w.number(m.session);
        w.number(m.lane);
        w.text(m.notice);
        w.number(static_cast<std::uint32_t>(m.registry.size()));
        for (const auto& e : m.registry) {
            w.text(e.key);
            w.text(e.name);
            w.number(e.type);
            w.bytes(e.data);
        }
        break;
    case Kind::Opened:
        w.number(m.status);
        w.number(m.file);
        break;
    case Kind::Completed:
        w.number(m.request);
        // Completed is laid out as Done with the request number in front.
        [[fallthrough]];
    case Kind::Done:
        w.number(m.status);
        w.number(m.information);
        w.bytes(m.output);
        break;
    case Kind::Answer:
        w.number(m.status);
        break;
    case Kind::Refused:
        w.number(m.status);
        w.text(m.notice);
        break;
    case Kind::Report:
        w.number(m.pid);
        w.number(m.sessions);
        w.number(m.files);
        w.number(m.requests);
        break;
    }
}

// A false return here means a value is out of range. A read past the body only clears r's state,
// which decode catches with finished().
bool decode_body(FieldReader& r, Message& m) {
    switch (m.kind) {
    case Kind::Hello: {
        m.version = r.number<std::uint32_t>();
        const auto role = r.number<std::uint32_t>();
        // Roles above Query (2) are rejected, so the cast below always yields a named Role.
        if (role > static_cast<std::uint32_t>(Role::Query)) return false;
        m.role = static_cast<Role>(role);
        m.session = r.number<std::uint64_t>();
        m.lane = r.number<std::uint32_t>();
        // lane is a flag: 0 or 1, and nothing else is accepted.
        return m.lane <= 1;
    }
    case Kind::Open:
        m.access = r.number<std::uint32_t>();
        return r.text16(m.path, kMaxPathUnits);
    case Kind::Control:
        m.file = r.number<std::uint64_t>();
        m.code = r.number<std::uint32_t>();
        m.request = r.number<std::uint64_t>();
        m.output_length = r.number<std::uint32_t>();
        // output_length is bounded on its own because the output contents may travel empty while
        // the length still sizes the buffer.
        if (m.output_length > kMaxBuffer) return false;
        if (!r.bytes(m.input, kMaxBuffer) || !r.bytes(m.output, kMaxBuffer)) return false;
        // The output buffer's contents travel whole or not at all.
        return m.output.empty() || m.output.size() == m.output_length;
    case Kind::Cancel:
    case Kind::Close:
        m.file = r.number<std::uint64_t>();
        return true;
    case Kind::Status:
    case Kind::Pending:
        return true;
    case Kind::Welcome: {
        m.session = r.number<std::uint64_t>();
        m.lane = r.number<std::uint32_t>();
        if (m.lane > 1 || !r.text(m.notice, kMaxNotice)) return false;
        const auto count = r.number<std::uint32_t>();
        // Each entry takes at least its four count and type words.
        if (!r.ok() || count > r.left() / 16) return false;
        // The resize only happens after the bound above: with 160 bytes left, at most 10 entries
        // are allocated.
        m.registry.resize(count);
        for (auto& e : m.registry) {
            if (!r.text(e.key, kMaxRegistryText) || !r.text(e.name, kMaxRegistryText)) return false;
            e.type = r.number<std::uint32_t>();
            if (!r.bytes(e.data, kMaxRegistryData)) return false;
        }
        return true;
    }
    case Kind::Opened:
        m.status = r.number<std::int32_t>();
        m.file = r.number<std::uint64_t>();
        return true;
    case Kind::Completed:
        m.request = r.number<std::uint64_t>();
        [[fallthrough]];
    case Kind::Done:
        m.status = r.number<std::int32_t>();
        m.information = r.number<std::uint32_t>();
        return r.bytes(m.output, kMaxBuffer);
    case Kind::Answer:
        m.status = r.number<std::int32_t>();
        return true;
    case Kind::Refused:
        m.status = r.number<std::int32_t>();
        return r.text(m.notice, kMaxNotice);
    case Kind::Report:
        m.pid = r.number<std::uint32_t>();
        m.sessions = r.number<std::uint32_t>();
        m.files = r.number<std::uint32_t>();
        m.requests = r.number<std::uint32_t>();
        return true;
    }
    // Reached only for a kind value that no case names.
    return false;
}

}  // namespace

// Header room is reserved first and filled in after the body is written, because the length is
// known only then. The starting offset keeps out's earlier contents intact. For example, a Close
// appends 16 bytes: a header announcing 8, then the 8-byte file.
void encode(const Message& m, std::vector<std::uint8_t>& out) {
    const std::size_t start = out.size();
    out.resize(start + kHeaderBytes);
    FieldWriter w(out);
    encode_body(m, w);
    const auto length = static_cast<std::uint32_t>(out.size() - start - kHeaderBytes);
    const auto kind = static_cast<std::uint16_t>(m.kind);
    const std::uint16_t zero = 0;
    std::memcpy(out.data() + start, &length, 4);
    std::memcpy(out.data() + start + 4, &kind, 2);
    // The reserved word is written as zero, which body_length requires.
    std::memcpy(out.data() + start + 6, &zero, 2);
}

// header must point to kHeaderBytes readable bytes.
std::optional<std::uint32_t> body_length(const std::uint8_t* header) {
    std::uint32_t length = 0;
    std::uint16_t kind = 0, zero = 0;
    std::memcpy(&length, header, 4);
    std::memcpy(&kind, header + 4, 2);
    std::memcpy(&zero, header + 6, 2);
    if (zero != 0 || !known(kind)) return std::nullopt;
    // Only a welcome, which carries the registry values, may reach kMaxWelcomeBody. Every other
    // kind is capped at kMaxBody.
    const std::uint32_t limit = kind == static_cast<std::uint16_t>(Kind::Welcome) ? kMaxWelcomeBody : kMaxBody;
    if (length > limit) return std::nullopt;
    return length;
}

std::optional<std::uint32_t> program_body_limit(Kind k) {
    switch (k) {
    // Hello is 4 + 4 + 8 + 4 bytes.
    case Kind::Hello: return 20;                      // version, role, session, lane
    // Open is 4 bytes of access plus a 4-byte count plus 2 bytes per unit, which is 2056 bytes at
    // 1024 units.
    case Kind::Open: return 8 + 2 * kMaxPathUnits;    // access, the name's count and units
    case Kind::Control: return kMaxBody;
    case Kind::Cancel:
    case Kind::Close: return 8;                       // file
    case Kind::Status: return 0;
    default: return std::nullopt;
    }
}

std::optional<Message> decode(const std::uint8_t* bytes, std::size_t size) {
    if (size < kHeaderBytes) return std::nullopt;
    auto length = body_length(bytes);
    // The buffer must hold exactly one message. Trailing bytes or a short body are rejected rather
    // than split off.
    if (!length || *length != size - kHeaderBytes) return std::nullopt;
    Message m;
    std::uint16_t kind = 0;
    std::memcpy(&kind, bytes + 4, 2);
    // This cast names an enum value, since body_length has already checked the kind with known.
    m.kind = static_cast<Kind>(kind);
    FieldReader r(bytes + kHeaderBytes, *length);
    // A message is rejected on either count: a field out of range, or a read that overran or left
    // bytes unread.
    if (!decode_body(r, m) || !r.finished()) return std::nullopt;
    return m;
}

}  // namespace plat::machine
