// The board calibration item's IBoardCalibration: self-calibration, the virtual-board test,
// the two calibration records and the calibration text, over the driver-interface library
// bound by ordinal and the motion library.
#include <cstring>
#include <string>

#include "calibration_items.h"
#include "calibration_resource.h"
#include "common/qvtext.h"
#include "error_description.h"
#include "qvmcdrv_binding.h"
#include "win32/dialogs.h"
#include "win32/modules.h"
#include "win32/resources.h"
#include "win32/text.h"

namespace {

// What the driver interface reads of a record, and the size of its text buffer.
constexpr size_t kCalibrationRecordValues = 5;
constexpr uint32_t kCalibrationTextBytes = 100;
// The task memory handed out for a text: 200 wide characters.
constexpr size_t kCalibrationTextChars = 200;

// Record kinds of the interface and the driver's selectors.
constexpr uint32_t kCalibrationKindCounters = 0;
constexpr uint32_t kCalibrationKindDate = 1;
constexpr uint32_t kCalibrationSelectorOfKind[2] = {1, 0};

bool KnownCalibrationKind(uint32_t kind) { return kind == kCalibrationKindCounters || kind == kCalibrationKindDate; }

// String `id` of the plug-in's own module, whole.
std::string CalibrationString(UINT id) { return QvLoadString(GetModuleHandleA(CALIBRATION_MODULE_NAME), id); }

// Owned by the window the user asked from (the explorer's, whose page runs the
// calibration), so that it stays over that window and keeps it off while it is up.
int CalibrationBox(const std::string& text, UINT caption, UINT type) {
    return MessageBoxA(GetActiveWindow(), text.c_str(), CalibrationString(caption).c_str(), type);
}

// The motion library's type-0 description of `status` in the error box.
void ShowCalibrationError(int32_t status) {
    const std::string text = DescribeError(MotionLibraryErrorBoard(), 0, status, 0, 0);
    CalibrationBox(text, IDS_CALIBRATION_ERROR_CAPTION, MB_OK | MB_ICONERROR);
}

// One driver-interface session on a board, closed when it goes; not open when the library
// cannot be bound or the open fails.
class CalibrationSession {
public:
    explicit CalibrationSession(uint32_t board) : calls_(qvmccalibration::DriverInterface()) {
        if (calls_) open_ = calls_->open_session(board, 0, &handle_) == 0;
    }
    ~CalibrationSession() { Close(); }
    CalibrationSession(const CalibrationSession&) = delete;
    CalibrationSession& operator=(const CalibrationSession&) = delete;

    bool IsOpen() const { return open_; }
    const qvmccalibration::DriverInterfaceCalls& Calls() const { return *calls_; }
    QvmcDrvSession Handle() const { return handle_; }
    // Closes the handle as the open left it (a failed open too).
    void Close() {
        if (!calls_) return;
        calls_->close_session(handle_);
        calls_ = nullptr;
        open_ = false;
    }

private:
    const qvmccalibration::DriverInterfaceCalls* calls_;
    QvmcDrvSession handle_ = 0;
    bool open_ = false;
};

// `text` as a zero-terminated wide string in task memory of `chars` characters, cut to
// fit; null when there is no memory.
LPOLESTR CalibrationTaskText(const std::string& text, size_t chars) {
    std::u16string wide = plat::utf8_to_utf16(text);
    if (wide.size() >= chars) wide.resize(chars - 1);
    auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc(chars * sizeof(OLECHAR)));
    if (!out) return nullptr;
    std::memcpy(out, wide.data(), wide.size() * sizeof(OLECHAR));
    out[wide.size()] = 0;
    return out;
}

}  // namespace

HRESULT CBoardCalibrationItem::SelfCalibrate(uint32_t, uint32_t) {
    uint16_t csr = 0;
    const int32_t read = qvmcdrev::drev_read_csr_rtn(static_cast<int32_t>(m_board & 0xFF), &csr);
    if (read != 0) {
        // Without the status register the board's state is unknown: nothing is calibrated.
        ShowCalibrationError(read);
        return E_FAIL;
    }
    if (csr & CSR_POWER_UP_RESET) {
        CalibrationBox(CalibrationString(IDS_CALIBRATION_INITIALIZE_FIRST), IDS_CALIBRATION_ERROR_CAPTION,
                       MB_OK | MB_ICONINFORMATION);
        return S_OK;
    }
    if (CalibrationBox(CalibrationString(IDS_CALIBRATION_CONFIRM), IDS_CALIBRATION_MESSAGE_CAPTION,
                       MB_YESNO | MB_ICONQUESTION) != IDYES)
        return S_OK;
    CalibrationSession session(m_board);
    if (!session.IsOpen()) return E_FAIL;
    const int32_t status = session.Calls().self_calibrate(session.Handle(), 0);
    session.Close();
    if (status == 0) return S_OK;
    ShowCalibrationError(status);
    return E_FAIL;
}

int32_t CBoardCalibrationItem::IsVirtual() {
    return qvmcdrev::drev_is_board_virtual(static_cast<int32_t>(m_board & 0xFF)) != 0 ? 1 : 0;
}

HRESULT CBoardCalibrationItem::ReadRecord(uint32_t kind, uint32_t* values[kCalibrationRecordValues], uint32_t* flag,
                                          bool dated) {
    for (size_t i = 0; i < kCalibrationRecordValues; ++i)
        if (!values[i]) return E_POINTER;
    if (!flag) return E_POINTER;
    if (!KnownCalibrationKind(kind)) return E_INVALIDARG;
    CalibrationSession session(m_board);
    if (!session.IsOpen()) return E_FAIL;
    // The driver writes the values only when it succeeds; a failed read hands out zeros.
    uint32_t record[kCalibrationRecordValues] = {};
    const int32_t status = session.Calls().read_calibration_record(
        session.Handle(), kCalibrationSelectorOfKind[kind], &record[0], &record[1], &record[2], &record[3],
        &record[4]);
    session.Close();
    bool empty = true;
    for (uint32_t v : record) empty = empty && v == 0;
    if (!empty && dated) record[0] += 1;
    for (size_t i = 0; i < kCalibrationRecordValues; ++i) *values[i] = record[i];
    if (empty) return E_FAIL;
    *flag = 0;
    return status != 0 ? E_FAIL : S_OK;
}

HRESULT CBoardCalibrationItem::GetCalibrationInfo(uint32_t kind, uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d,
                                                  uint32_t* e, uint32_t* flag) {
    uint32_t* values[kCalibrationRecordValues] = {a, b, c, d, e};
    return ReadRecord(kind, values, flag, false);
}

HRESULT CBoardCalibrationItem::GetCalibrationDate(uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d, uint32_t* e,
                                                  uint32_t* flag) {
    uint32_t* values[kCalibrationRecordValues] = {a, b, c, d, e};
    return ReadRecord(kCalibrationKindDate, values, flag, true);
}

HRESULT CBoardCalibrationItem::SetCalibrationInfo(uint32_t kind, uint32_t value) {
    if (!KnownCalibrationKind(kind)) return E_INVALIDARG;
    CalibrationSession session(m_board);
    if (!session.IsOpen()) return E_FAIL;
    const int32_t status =
        session.Calls().set_calibration_item(session.Handle(), kCalibrationSelectorOfKind[kind], value);
    session.Close();
    return status != 0 ? E_FAIL : S_OK;
}

HRESULT CBoardCalibrationItem::GetCalibrationText(LPOLESTR* out) {
    if (!out) return E_POINTER;
    if (IsVirtual()) {
        *out = CalibrationTaskText(CalibrationString(IDS_CALIBRATION_VIRTUAL_CONTROLLER), kCalibrationTextChars);
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    CalibrationSession session(m_board);
    if (!session.IsOpen()) return E_FAIL;
    char text[kCalibrationTextBytes] = {};
    uint32_t size = kCalibrationTextBytes;
    const int32_t status = session.Calls().read_calibration_text(session.Handle(), text, &size);
    session.Close();
    // Within the buffer and terminated, whatever the driver left; nothing of a failed read.
    text[kCalibrationTextBytes - 1] = '\0';
    if (status != 0) text[0] = '\0';
    *out = CalibrationTaskText(text, kCalibrationTextChars);
    if (!*out) return E_OUTOFMEMORY;
    return status != 0 ? E_FAIL : S_OK;
}
