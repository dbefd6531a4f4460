/*
 * Each driver call becomes one Request handed to a Backend, and a 0 or negative status comes back.
 * The board backend keeps selections in memory, builds command packets and sends them over the
 * installed BoardRoute, then checks and decodes the replies. Driver objects, their interfaces and
 * sessions each hold a Target_: the backend they were made with, the board and the selected
 * resource. Sessions live in a map guarded by StateMutex; the objects carry their own targets. A
 * board must be selected before GetInterface, and an axis, encoder or output before any SELECTED
 * operation; otherwise the call fails before any request is made.
 */
#include "drvif/qvmcdrv.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

#include "drvif/drvif_backend.h"
#include "win32/exports.h"

namespace qvdrv {
namespace {

// Ends every packet that BuildPacket builds, and the error-stack query that StackedError sends.
constexpr std::uint16_t TERMINATOR = 0xFF0A;
// With no route installed, ConvertStatus turns this into -70005, the status of a board that is not
// there.
constexpr std::int32_t DRIVER_STATUS_BOARD_FAILURE = 5;
// The board of a target whose board was never chosen or was above BOARD_LAST; GetInterface refuses
// such a target.
constexpr std::uint8_t NO_BOARD = 0xFF;

// Built from the same list, in the same order, as the Operation enum, so Describe can index it by
// an enumerator's value.
const OperationInfo kOperations[] = {
#define QVDRV_OPERATION(name, command, target, args, reply) {#name, command, Target::target, args, ReplyKind::reply},
#include "drvif/operations.inc"
#undef QVDRV_OPERATION
};

// Guards the installed backend, the installed route, the session map and next_session.
// Function-local statics are built on first use, so the order in which other files start up does
// not matter.
std::mutex& StateMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<Backend>& InstalledBackend() {
    static std::shared_ptr<Backend> backend;
    return backend;
}
std::shared_ptr<BoardRoute>& InstalledRoute() {
    static std::shared_ptr<BoardRoute> route;
    return route;
}

// The board's own error for a read that found no reply: the entry on top of its error
// stack, or `status` when the stack tells nothing.
std::int32_t StackedError(BoardRoute& route, std::uint8_t board, std::int32_t status) {
    // The header 0x0300 has the same form as BuildPacket's: 3 words (header, command, terminator)
    // and resource 0.
    const std::uint16_t packet[3] = {0x0300, READ_ERROR_MESSAGE_COMMAND, TERMINATOR};
    std::uint16_t reply[36] = {};
    // If the error-stack read fails as well, the caller gets the original no-reply status.
    if (route.SendRead(board, packet, 3, reply, 36) != 0) return status;
    // Status word, header, command, then the failed command, its resource and the error.
    if ((reply[1] >> 8) < 5 || reply[2] != READ_ERROR_MESSAGE_COMMAND || reply[5] == 0) return status;
    // reply[5] is 16 bits, so it always lies below 70000 and is converted. For example, a stacked
    // error of 12 becomes -70012.
    return ConvertStatus(reply[5]);
}

// Decodes the data of a checked reply (status word, header, command, data) by its kind.
std::int32_t DecodeReply(ReplyKind kind, const std::uint16_t* reply, Answer* answer) {
    // The header's word count includes the header and the command, so two fewer words are data.
    // The caller has checked that the count lies in 2..35, so count never wraps and data ends
    // inside the 36-word reply.
    const std::size_t words = reply[1] >> 8;
    const std::uint16_t* data = reply + 3;
    const std::size_t count = words - 2;
    Answer decoded;
    switch (kind) {
        case ReplyKind::NONE:
        case ReplyKind::FINISHED: return 0;
        case ReplyKind::TENTHS:
            if (count < 1) return QVDRV_E_WRONG_REPLY;
            // The word is signed and in tenths: 0xFF9C is -100, which gives -10.0.
            decoded.value = static_cast<std::int16_t>(data[0]) / 10.0;
            break;
        case ReplyKind::F64: {
            if (count < 4) return QVDRV_E_WRONG_REPLY;
            std::uint64_t bits = 0;
            // The high word comes first, the same order in which BuildPacket's 'd' writes a
            // double.
            for (int i = 0; i < 4; ++i) bits = (bits << 16) | data[i];
            decoded.value = std::bit_cast<double>(bits);
            break;
        }
        case ReplyKind::RECORD:
            if (count < 2 * CALIBRATION_RECORD_VALUES) return QVDRV_E_WRONG_REPLY;
            for (std::size_t i = 0; i < CALIBRATION_RECORD_VALUES; ++i)
                decoded.record[i] = (std::uint32_t{data[2 * i]} << 16) | data[2 * i + 1];
            break;
        case ReplyKind::TEXT: {
            // A byte count, then the bytes, two a word, high byte first; the count may not
            // claim more bytes than the reply carries.
            if (count < 1 || data[0] > 2 * (count - 1)) return QVDRV_E_WRONG_REPLY;
            // A count of 3 needs at least two text words. Byte 0 is the high half of data[1], byte
            // 1 its low half, and byte 2 the high half of data[2]. The first NUL ends the text
            // early.
            for (std::size_t i = 0; i < data[0]; ++i) {
                const std::uint16_t w = data[1 + i / 2];
                const char c = static_cast<char>(i % 2 == 0 ? w >> 8 : w & 0xFF);
                if (c == '\0') break;
                decoded.text.push_back(c);
            }
            break;
        }
    }
    // Nothing is written on a decoding failure, and a null answer is allowed for callers that only
    // want the status.
    if (answer != nullptr) *answer = std::move(decoded);
    return 0;
}

// The board backend: selections stay here; board operations become command packets.
class BoardBackend final : public Backend {
public:
    // The order matters: selections are settled locally, command-less operations succeed, and only
    // then is a packet built and sent. The reply's header is checked before its data is decoded.
    std::int32_t Perform(const Request& r, Answer* answer) override {
        const OperationInfo& info = Describe(r.op);
        // No board is contacted here. Any number from 0 to BOARD_LAST is accepted, and the board's
        // presence shows only at its first board operation.
        if (r.op == Operation::SelectBoard || r.op == Operation::OpenSession)
            return r.args[0] >= 0 && r.args[0] <= BOARD_LAST ? 0 : QVDRV_E_NO_BOARD;
        // Axis, encoder and stepper output numbers are accepted from 1 to 8. The caller records
        // the resource only when this returns 0.
        if (r.op == Operation::SelectAxis || r.op == Operation::SelectEncoder || r.op == Operation::SelectStepperOutput)
            return r.args[0] >= 1 && r.args[0] <= 8 ? 0 : QVDRV_E_NOT_SELECTED;
        // Operations with no board command in the table succeed without a route.
        if (info.command == 0) return 0;
        std::array<std::uint16_t, 36> packet{};
        const std::size_t count = BuildPacket(r, packet);
        // BuildPacket returns 0 for an unknown argument letter or for arguments too long for a
        // packet.
        if (count == 0) return QVDRV_E_HANDLE;
        std::shared_ptr<BoardRoute> route = CurrentBoardRoute();
        if (!route) return ConvertStatus(DRIVER_STATUS_BOARD_FAILURE);
        // BuildPacket never returns more than 35, so the count fits the uint8 that the route
        // takes.
        const auto words = static_cast<std::uint8_t>(count);
        // Operations that expect no reply return the converted send status and nothing is read
        // back.
        if (info.reply == ReplyKind::NONE) return ConvertStatus(route->SendPacket(r.board, packet.data(), words));

        std::uint16_t reply[36] = {};
        // FINISHED operations run for seconds, so they wait with the long deadline.
        const std::int32_t status = ConvertStatus(
            info.reply == ReplyKind::FINISHED ? route->SendReadLong(r.board, packet.data(), words, reply, 36)
                                              : route->SendRead(r.board, packet.data(), words, reply, 36));
        // A missing reply may mean the board refused the command, so the board's own error stack
        // is asked for the reason.
        if (status == ConvertStatus(DRIVER_STATUS_NO_REPLY)) return StackedError(*route, r.board, status);
        if (status != 0) return status;
        // Status word, header (word count << 8 | resource), command, data.
        if ((reply[1] >> 8) < 2 || (reply[1] >> 8) > 35 || reply[2] != info.command || (reply[1] & 0xFF) != r.resource)
            return QVDRV_E_WRONG_REPLY;
        // The header has passed its checks: a count of 2..35, the echoed command and the request's
        // resource. The reply's resource must match the header that BuildPacket wrote.
        return DecodeReply(info.reply, reply, answer);
    }
};

// An installed backend wins. Otherwise one BoardBackend is made on the first call and shared by
// everyone. Targets keep the backend they got, so a later install does not reach objects or
// sessions that already exist.
std::shared_ptr<Backend> CurrentBackend() {
    std::lock_guard<std::mutex> lock(StateMutex());
    if (auto& installed = InstalledBackend()) return installed;
    static const std::shared_ptr<Backend> board = std::make_shared<BoardBackend>();
    return board;
}

// What an object, interface or session addresses, and the one way its calls go out.
struct Target_ {
    std::shared_ptr<Backend> backend;
    std::uint8_t board = NO_BOARD;
    // Selected resources are 1..8 for an axis, 0x21..0x28 for an encoder and 0x41..0x48 for a
    // stepper output.
    std::uint8_t resource = 0;  // 0: nothing selected

    std::int32_t Call(Operation op, std::initializer_list<double> args, Answer* answer = nullptr,
                      std::string detail = {}) const {
        // This check comes before the request is built, so the backend never sees a SELECTED
        // operation without a resource.
        if (Describe(op).target == Target::SELECTED && resource == 0) return QVDRV_E_NOT_SELECTED;
        Request r;
        r.op = op;
        r.board = board;
        // Board-wide operations send resource 0 in the packet header even while something is
        // selected.
        r.resource = Describe(op).target == Target::SELECTED ? resource : 0;
        // Arguments beyond REQUEST_ARGS_MAX are dropped without an error.
        for (double a : args)
            if (r.count < REQUEST_ARGS_MAX) r.args[r.count++] = a;
        r.detail = std::move(detail);
        return backend->Perform(r, answer);
    }
};

// Reference counting and identity shared by every object.
template <class Interface>
class Counted : public Interface {
public:
    // The reference count starts at 1, and that first reference belongs to the caller who receives
    // the new object.
    Counted(Target_ target, const QvmcGuid& id, const char* name) : target_(std::move(target)), id_(id), name_(name) {}

    std::int32_t QueryInterface(const QvmcGuid& id, void** out) override {
        if (out == nullptr) return QVDRV_E_POINTER;
        *out = nullptr;
        // Only the object's own identifier and IQvmcUnknown are answered; any other id leaves *out
        // null.
        if (!(id == id_) && !(id == IID_IQvmcUnknown)) return QVDRV_E_NO_INTERFACE;
        AddRef();
        *out = static_cast<Interface*>(this);
        return 0;
    }
    std::uint32_t AddRef() override { return ++refs_; }
    std::uint32_t Release() override {
        const std::uint32_t left = --refs_;
        // When the last reference goes, the backend is told first, with the interface name as
        // detail, and then the object deletes itself. A pointer used after this Release is
        // dangling.
        if (left == 0) {
            target_.Call(Operation::Release, {}, nullptr, name_);
            delete this;
        }
        return left;
    }

protected:
    Target_ target_;

private:
    QvmcGuid id_;
    const char* name_;
    std::atomic<std::uint32_t> refs_{1};
};

class Temperature final : public Counted<IQvmcTemperature> {
public:
    explicit Temperature(Target_ t) : Counted(std::move(t), IID_IQvmcTemperature, "IQvmcTemperature") {}
    // *celsius is written only on success.
    std::int32_t ReadTemperature(double* celsius) override {
        if (celsius == nullptr) return QVDRV_E_POINTER;
        Answer a;
        const std::int32_t status = target_.Call(Operation::ReadTemperature, {}, &a);
        if (status == 0) *celsius = a.value;
        return status;
    }
};

// An interface whose select calls choose the resource its board operations address.
template <class Interface>
class Selecting : public Counted<Interface> {
public:
    using Counted<Interface>::Counted;

protected:
    // The select request lets the backend check the number. The resource is stored only when it
    // succeeds, so a rejected select keeps the earlier selection. For example,
    // SelectStepperOutput(2) gives 0x42.
    std::int32_t Select(Operation op, std::uint32_t number, std::uint8_t base) {
        const std::int32_t s = this->target_.Call(op, {static_cast<double>(number)});
        if (s == 0) this->target_.resource = static_cast<std::uint8_t>(base + (number & 0x0F));
        return s;
    }
    std::int32_t Do(Operation op, std::initializer_list<double> args) { return this->target_.Call(op, args); }
};

class StepperOutput final : public Selecting<IQvmcStepperOutput> {
public:
    explicit StepperOutput(Target_ t) : Selecting(std::move(t), IID_IQvmcStepperOutput, "IQvmcStepperOutput") {}
    std::int32_t SelectAxis(std::uint32_t axis) override { return Select(Operation::SelectAxis, axis, 0); }
    std::int32_t SelectStepperOutput(std::uint32_t output) override {
        return Select(Operation::SelectStepperOutput, output, STEPPER_OUTPUT_RESOURCE_BASE);
    }
    std::int32_t ConfigureStepperOutput(std::uint16_t mode, std::uint16_t polarity, std::uint16_t drive) override {
        return Do(Operation::ConfigureStepperOutput, {double(mode), double(polarity), double(drive)});
    }
    std::int32_t EnableCommutation(std::uint16_t enable) override {
        return Do(Operation::EnableCommutation, {double(enable)});
    }
    std::int32_t SetCommutationParameter(std::uint16_t parameter, double value) override {
        return Do(Operation::SetCommutationParameter, {double(parameter), value});
    }
};

class Output final : public Selecting<IQvmcOutput> {
public:
    explicit Output(Target_ t) : Selecting(std::move(t), IID_IQvmcOutput, "IQvmcOutput") {}
    std::int32_t SelectAxis(std::uint32_t axis) override { return Select(Operation::SelectAxis, axis, 0); }
    std::int32_t SelectEncoder(std::uint32_t encoder) override {
        return Select(Operation::SelectEncoder, encoder, ENCODER_RESOURCE_BASE);
    }
    std::int32_t ConfigureInhibitOutput(std::uint16_t enable, std::uint16_t polarity, std::uint16_t drive) override {
        return Do(Operation::ConfigureInhibitOutput, {double(enable), double(polarity), double(drive)});
    }
    std::int32_t ConfigureBreakpointOutput(std::uint16_t first, std::uint16_t second) override {
        return Do(Operation::ConfigureBreakpointOutput, {double(first), double(second)});
    }
    std::int32_t LoadLimitFilterFrequency(std::uint16_t frequency) override {
        return Do(Operation::LoadLimitFilterFrequency, {double(frequency)});
    }
};

// The reference-search parameters of an axis, in sets chosen by a selector.
class Reference final : public Selecting<IQvmcReference> {
public:
    explicit Reference(Target_ t) : Selecting(std::move(t), IID_IQvmcReference, "IQvmcReference") {}
    std::int32_t SelectAxis(std::uint32_t axis) override { return Select(Operation::SelectAxis, axis, 0); }
    std::int32_t SelectSet(std::uint32_t selector) override {
        // The selector is cut to 16 bits and kept only on success. Every later SetAttribute sends
        // it as its first argument.
        const std::int32_t s = Do(Operation::SelectReferenceSet, {double(selector & 0xFFFF)});
        if (s == 0) set_ = selector & 0xFFFF;
        return s;
    }
    std::int32_t SetAttribute(std::uint16_t attribute, double value) override {
        return Do(Operation::LoadReferenceParameter, {double(set_), double(attribute), value});
    }
    std::int32_t GetAttribute(std::uint16_t attribute, double* value) override {
        if (value == nullptr) return QVDRV_E_POINTER;
        Answer a;
        const std::int32_t s = target_.Call(Operation::GetReferenceParameter, {double(attribute)}, &a);
        if (s == 0) *value = a.value;
        return s;
    }

private:
    // Stays 0 until a SelectSet succeeds.
    std::uint32_t set_ = 0;
};

// The interfaces an object hands out, by identifier.
struct InterfaceEntry {
    const QvmcGuid* id;
    std::function<IQvmcUnknown*(const Target_&)> make;
};
// Each interface object gets a fresh target with resource 0 on the driver object's board.
// Selections made through one interface therefore do not carry over to another or to the driver
// object.
const InterfaceEntry kInterfaces[] = {
    {&IID_IQvmcTemperature, [](const Target_& t) -> IQvmcUnknown* { return new Temperature(t); }},
    {&IID_IQvmcStepperOutput, [](const Target_& t) -> IQvmcUnknown* { return new StepperOutput(t); }},
    {&IID_IQvmcOutput, [](const Target_& t) -> IQvmcUnknown* { return new Output(t); }},
    {&IID_IQvmcReference, [](const Target_& t) -> IQvmcUnknown* { return new Reference(t); }},
};

class DriverObject final : public Counted<IQvmcDrv> {
public:
    explicit DriverObject(Target_ t) : Counted(std::move(t), IID_IQvmcDrv, "IQvmcDrv") {}

    // The first argument is not used.
    std::int32_t GetInterface(std::uint32_t, const QvmcGuid& id, void** out) override {
        if (out == nullptr) return QVDRV_E_POINTER;
        *out = nullptr;
        // A driver object starts without a board, so SelectBoard must succeed before any interface
        // is handed out.
        if (target_.board == NO_BOARD) return QVDRV_E_NO_BOARD;
        for (const InterfaceEntry& e : kInterfaces) {
            if (!(*e.id == id)) continue;
            // The backend receives the interface's identifier as text in the detail. If it
            // refuses, no interface object is made.
            if (const std::int32_t s = target_.Call(Operation::GetInterface, {}, nullptr, FormatGuid(id)); s != 0)
                return s;
            *out = e.make(Target_{target_.backend, target_.board, 0});
            return 0;
        }
        return QVDRV_E_NO_INTERFACE;
    }

    // The board is stored only when the backend accepts it. With the board backend,
    // SelectBoard(40) returns QVDRV_E_NO_BOARD and leaves the earlier board in place.
    std::int32_t SelectBoard(std::uint32_t board) override {
        const std::int32_t status = target_.Call(Operation::SelectBoard, {static_cast<double>(board)});
        if (status == 0) target_.board = static_cast<std::uint8_t>(board);
        return status;
    }
};

// ---- Sessions -----------------------------------------------------------------------

std::map<QvmcDrvSession, Target_>& Sessions() {
    // Session ids come from next_session, which starts at 1, so 0 is never a session; a failed
    // open writes 0.
    static std::map<QvmcDrvSession, Target_> sessions;
    return sessions;
}
QvmcDrvSession next_session = 1;

// Runs `fn` on a copy of the session's target, then stores the selection it made.
std::int32_t WithSession(QvmcDrvSession session, const std::function<std::int32_t(Target_&)>& fn) {
    // The target is copied so that the backend call runs without StateMutex held. Only the
    // resource is written back, and only on success and while the session is still open. A close
    // in between discards the selection.
    Target_ target;
    {
        std::lock_guard<std::mutex> lock(StateMutex());
        auto it = Sessions().find(session);
        if (it == Sessions().end()) return QVDRV_E_HANDLE;
        target = it->second;
    }
    const std::int32_t status = fn(target);
    if (status == 0) {
        std::lock_guard<std::mutex> lock(StateMutex());
        if (auto it = Sessions().find(session); it != Sessions().end()) it->second.resource = target.resource;
    }
    return status;
}

// Works like Selecting::Select, but on the session's stored target. Encoder 3 is stored as 0x23.
std::int32_t Select(QvmcDrvSession session, Operation op, std::uint32_t number, std::uint8_t base) {
    return WithSession(session, [&](Target_& t) {
        const std::int32_t s = t.Call(op, {static_cast<double>(number)});
        if (s == 0) t.resource = static_cast<std::uint8_t>(base + (number & 0x0F));
        return s;
    });
}

}  // namespace

Backend::~Backend() = default;
BoardRoute::~BoardRoute() = default;

// op must be a real enumerator, because the table has no entry beyond the last one.
const OperationInfo& Describe(Operation op) { return kOperations[static_cast<std::size_t>(op)]; }

// Replaces the route without condition, and null removes it.
void SetBoardRoute(std::shared_ptr<BoardRoute> route) {
    std::lock_guard<std::mutex> lock(StateMutex());
    InstalledRoute() = std::move(route);
}

// Also returns true when this same route was already installed, so a module may call it twice.
bool InstallBoardRoute(std::shared_ptr<BoardRoute> route) {
    std::lock_guard<std::mutex> lock(StateMutex());
    if (!InstalledRoute()) InstalledRoute() = route;
    return InstalledRoute() == route;
}

void RemoveBoardRoute(const BoardRoute* route) {
    // Declared before the lock, so it is destroyed after the lock is released and a route's
    // destructor runs without StateMutex held.
    std::shared_ptr<BoardRoute> removed;  // destroyed outside the lock
    std::lock_guard<std::mutex> lock(StateMutex());
    if (InstalledRoute().get() == route) removed = std::move(InstalledRoute());
}

// A copy is returned, so a route removed in the middle of a call lives until that call's reference
// is dropped.
std::shared_ptr<BoardRoute> CurrentBoardRoute() {
    std::lock_guard<std::mutex> lock(StateMutex());
    return InstalledRoute();
}

std::string FormatGuid(const QvmcGuid& id) {
    // The formatted identifier takes 38 characters, which fits with its NUL.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", id.data1, id.data2,
                  id.data3, id.data4[0], id.data4[1], id.data4[2], id.data4[3], id.data4[4], id.data4[5], id.data4[6],
                  id.data4[7]);
    return text;
}

// Example: letters "wl" with args {5, 70000} give packet[2]=5, then packet[3]=0x0001 and
// packet[4]=0x1170, and the terminator at index 5. That makes n=6 and the header 0x0600|resource.
std::size_t BuildPacket(const Request& r, std::array<std::uint16_t, 36>& packet) {
    const OperationInfo& info = Describe(r.op);
    if (info.command == 0) return 0;
    // Words 0 and 1 are kept for the header and the command, which are filled in once the length
    // is known.
    std::size_t n = 2;
    std::size_t arg = 0;
    for (const char* k = info.args; *k != '\0'; ++k, ++arg) {
        // Letters without a matching argument send 0.
        const double v = arg < r.count ? r.args[arg] : 0.0;
        switch (*k) {
            // The value goes through int64 so that negative values wrap: -1 is sent as 0xFFFF.
            case 'w': packet[n++] = static_cast<std::uint16_t>(static_cast<std::int64_t>(v)); break;
            case 'l': {
                const auto u = static_cast<std::uint32_t>(static_cast<std::int64_t>(v));
                packet[n++] = static_cast<std::uint16_t>(u >> 16);
                packet[n++] = static_cast<std::uint16_t>(u);
                break;
            }
            case 'd': {
                const auto bits = std::bit_cast<std::uint64_t>(v);
                for (int shift = 48; shift >= 0; shift -= 16) packet[n++] = static_cast<std::uint16_t>(bits >> shift);
                break;
            }
            default: return 0;
        }
        // Keeping n at 34 or less leaves room for the terminator, so a packet has at most 35
        // words, the most the reply check accepts.
        if (n > 34) return 0;
    }
    packet[n++] = TERMINATOR;
    // The word count includes the header, the command and the terminator.
    packet[0] = static_cast<std::uint16_t>((n << 8) | r.resource);
    packet[1] = info.command;
    return n;
}

namespace testing {
// Only objects and sessions made after this call use the new backend.
void InstallBackend(std::shared_ptr<Backend> backend) {
    std::lock_guard<std::mutex> lock(StateMutex());
    InstalledBackend() = std::move(backend);
}
}  // namespace testing

}  // namespace qvdrv

using namespace qvdrv;

std::int32_t qvmcDrvGetInterface(IQvmcDrv** object) {
    if (object == nullptr) return QVDRV_E_POINTER;
    *object = nullptr;
    // The driver object's target starts with no board and nothing selected.
    Target_ target{CurrentBackend()};
    if (const std::int32_t s = target.Call(Operation::GetObject, {}); s != 0) return s;
    *object = new DriverObject(std::move(target));
    return 0;
}

std::int32_t qvmcDrvOpenSession(std::uint32_t board, std::uint32_t flags, QvmcDrvSession* session) {
    if (session == nullptr) return QVDRV_E_POINTER;
    *session = 0;
    // Board numbers above BOARD_LAST are kept as NO_BOARD, but the open request still carries the
    // number asked for, so the backend can refuse it.
    Target_ target{CurrentBackend(), static_cast<std::uint8_t>(board)};
    if (board > BOARD_LAST) target.board = NO_BOARD;
    if (const std::int32_t s =
            target.Call(Operation::OpenSession, {static_cast<double>(board), static_cast<double>(flags)});
        s != 0)
        return s;
    std::lock_guard<std::mutex> lock(StateMutex());
    // An id is used up only after the backend has accepted the open.
    const QvmcDrvSession id = next_session++;
    Sessions()[id] = std::move(target);
    *session = id;
    return 0;
}

std::int32_t qvmcDrvCloseSession(QvmcDrvSession session) {
    Target_ target;
    {
        std::lock_guard<std::mutex> lock(StateMutex());
        auto it = Sessions().find(session);
        if (it == Sessions().end()) return QVDRV_E_HANDLE;
        // The session is erased before CloseSession is sent, so the handle is gone even when the
        // close request fails.
        target = std::move(it->second);
        Sessions().erase(it);
    }
    return target.Call(Operation::CloseSession, {});
}

std::int32_t qvmcDrvSelectAxis(QvmcDrvSession session, std::uint32_t axis) {
    return Select(session, Operation::SelectAxis, axis, 0);
}

std::int32_t qvmcDrvSelectEncoder(QvmcDrvSession session, std::uint32_t encoder) {
    return Select(session, Operation::SelectEncoder, encoder, ENCODER_RESOURCE_BASE);
}

std::int32_t qvmcDrvSetAxisValue(QvmcDrvSession session, std::uint32_t index, double value) {
    return WithSession(session, [&](Target_& t) {
        return t.Call(Operation::SetAxisValue, {static_cast<double>(index), value});
    });
}

namespace {
// A board operation on the session's selected axis or encoder.
std::int32_t OnSelected(QvmcDrvSession session, Operation op, std::initializer_list<double> args) {
    // Fails with QVDRV_E_NOT_SELECTED when no axis or encoder has been selected on the session.
    return WithSession(session, [&](Target_& t) { return t.Call(op, args); });
}
}  // namespace

std::int32_t qvmcDrvEnableCommutation(QvmcDrvSession session, std::uint32_t enable) {
    // Values are cut to 16 bits, the width of the same calls on the interface objects.
    return OnSelected(session, Operation::EnableCommutation, {double(enable & 0xFFFF)});
}

std::int32_t qvmcDrvSetCommutationParameter(QvmcDrvSession session, std::uint32_t parameter, double value) {
    return OnSelected(session, Operation::SetCommutationParameter, {double(parameter & 0xFFFF), value});
}

std::int32_t qvmcConfigureStepperOutput(QvmcDrvSession session, std::uint32_t mode, std::uint32_t polarity,
                                        std::uint32_t drive) {
    return OnSelected(session, Operation::ConfigureStepperOutput,
                      {double(mode & 0xFFFF), double(polarity & 0xFFFF), double(drive & 0xFFFF)});
}

std::int32_t qvmcDrvConfigureInhibitOutput(QvmcDrvSession session, std::uint32_t enable, std::uint32_t polarity,
                                           std::uint32_t drive) {
    return OnSelected(session, Operation::ConfigureInhibitOutput,
                      {double(enable & 0xFFFF), double(polarity & 0xFFFF), double(drive & 0xFFFF)});
}

std::int32_t qvmcDrvConfigureBreakpointOutput(QvmcDrvSession session, std::uint32_t polarity, std::uint32_t mode) {
    return OnSelected(session, Operation::ConfigureBreakpointOutput,
                      {double(polarity & 0xFFFF), double(mode & 0xFFFF)});
}

std::int32_t qvmcDrvLoadReferenceParameters(QvmcDrvSession session, std::uint32_t flags) {
    return WithSession(session, [&](Target_& t) {
        return t.Call(Operation::LoadReferenceParameters, {static_cast<double>(flags & 0xFFFF)});
    });
}

std::int32_t qvmcDrvSelfCalibrate(QvmcDrvSession session, std::uint32_t flags) {
    return WithSession(session, [&](Target_& t) {
        return t.Call(Operation::SelfCalibrate, {static_cast<double>(flags & 0xFFFF)});
    });
}

std::int32_t qvmcDrvReadCalibrationRecord(QvmcDrvSession session, std::uint32_t selector, std::uint32_t* value1,
                                          std::uint32_t* value2, std::uint32_t* value3, std::uint32_t* value4,
                                          std::uint32_t* value5) {
    // All five pointers are checked before the selector and before any request, so a failure never
    // writes a partial record.
    std::uint32_t* const values[CALIBRATION_RECORD_VALUES] = {value1, value2, value3, value4, value5};
    for (std::uint32_t* v : values)
        if (v == nullptr) return QVDRV_E_POINTER;
    // Only the two records' selectors are allowed here; CALIBRATION_TEXT_SELECTOR belongs to the
    // text.
    if (selector > 1) return QVDRV_E_SELECTOR;
    Answer a;
    const std::int32_t status = WithSession(session, [&](Target_& t) {
        return t.Call(Operation::ReadCalibrationRecord, {static_cast<double>(selector)}, &a);
    });
    // The outputs are written only when the read and the decoding both succeed.
    if (status == 0)
        for (std::size_t i = 0; i < CALIBRATION_RECORD_VALUES; ++i) *values[i] = a.record[i];
    return status;
}

std::int32_t qvmcDrvSetCalibrationItem(QvmcDrvSession session, std::uint32_t selector, std::uint32_t value) {
    if (selector > 1) return QVDRV_E_SELECTOR;
    return WithSession(session, [&](Target_& t) {
        return t.Call(Operation::SetCalibrationItem, {static_cast<double>(selector), static_cast<double>(value)});
    });
}

std::int32_t qvmcDrvReadCalibrationText(QvmcDrvSession session, char* text, std::uint32_t* size) {
    if (text == nullptr || size == nullptr) return QVDRV_E_POINTER;
    // *size is in and out: the buffer's capacity on entry, the byte count without the NUL on
    // return.
    const std::uint32_t capacity = *size;
    if (capacity == 0) return QVDRV_E_SIZE;
    // The text and size are emptied first, so a failed read leaves an empty string.
    text[0] = '\0';
    *size = 0;
    Answer a;
    const std::int32_t status = WithSession(session, [&](Target_& t) {
        return t.Call(Operation::ReadCalibrationText, {static_cast<double>(CALIBRATION_TEXT_SELECTOR)}, &a);
    });
    if (status != 0) return status;
    // Long text is cut to fit with its NUL: capacity 8 and a 12-character text give 7 bytes and
    // *size 7.
    const std::size_t n = std::min<std::size_t>(a.text.size(), capacity - 1);
    std::memcpy(text, a.text.data(), n);
    text[n] = '\0';
    *size = static_cast<std::uint32_t>(n);
    return 0;
}

// Loaded as the module "QVMCDrv", the calls that programs bind by ordinal.
namespace {
// Only these six calls are bound by ordinal; the other calls in this file are not listed.
const plat::ExportEntry kQvmcDrvOrdinals[] = {
    QV_EXPORT_ORDINAL(qvmcDrvOpenSession, 2),
    QV_EXPORT_ORDINAL(qvmcDrvCloseSession, 6),
    QV_EXPORT_ORDINAL(qvmcDrvSelfCalibrate, 105),
    QV_EXPORT_ORDINAL(qvmcDrvSetCalibrationItem, 107),
    QV_EXPORT_ORDINAL(qvmcDrvReadCalibrationRecord, 108),
    QV_EXPORT_ORDINAL(qvmcDrvReadCalibrationText, 111),
};
}  // namespace
QV_EXPORT_DIRECTORY("QVMCDrv", kQvmcDrvOrdinals)
