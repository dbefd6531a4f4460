/*
 * Routes every driver step through Perform, which formats the step as one log line, then under the
 * mutex logs it, applies any scripted failure and answers reads from the public script fields.
 * live_ counts successful GetObject and GetInterface steps minus releases, so a test can check
 * that everything handed out was given back.
 */
#include "drvif/testing/fake_qvmcdrv.h"

#include <cstdio>

namespace qvdrv::testing {
namespace {

// %g keeps at most six significant digits, so 0.1 logs as 0.1 and 1234567 as 1.23457e+06; the
// 32-byte buffer holds any such form.
std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

}  // namespace

std::shared_ptr<FakeQvmcDrv> FakeQvmcDrv::Install() {
    auto fake = std::make_shared<FakeQvmcDrv>();
    InstallBackend(fake);
    return fake;
}

void FakeQvmcDrv::Uninstall() { InstallBackend(nullptr); }

void FakeQvmcDrv::Fail(const std::string& operation, std::int32_t status) {
    std::lock_guard<std::mutex> lock(m_);
    statuses_[operation] = status;
}

std::vector<std::string> FakeQvmcDrv::log() const {
    std::lock_guard<std::mutex> lock(m_);
    return log_;
}

void FakeQvmcDrv::ClearLog() {
    std::lock_guard<std::mutex> lock(m_);
    log_.clear();
}

int FakeQvmcDrv::liveObjects() const {
    std::lock_guard<std::mutex> lock(m_);
    return live_;
}

std::int32_t FakeQvmcDrv::Perform(const Request& r, Answer* answer) {
    const OperationInfo& info = Describe(r.op);
    // The line is built from the request alone, before the lock: SelectBoard on board 1, resource
    // 0, with argument 1 gives SelectBoard[1,0](1), and a detail text follows the numbers after a
    // comma, or stands alone.
    std::string line = std::string(info.name) + "[" + std::to_string(r.board) + "," + std::to_string(r.resource) + "](";
    for (std::size_t i = 0; i < r.count; ++i) line += (i ? ", " : "") + Number(r.args[i]);
    if (!r.detail.empty()) line += (r.count ? ", " : "") + r.detail;
    line += ")";

    std::lock_guard<std::mutex> lock(m_);
    log_.push_back(line);
    // A release always happens; its status is not reported to anyone.
    if (r.op == Operation::Release) {
        --live_;
        return 0;
    }
    // Failures are keyed by operation name only, so a scripted status hits every board and
    // resource; a failing GetObject or GetInterface is not counted live, and a failing read leaves
    // the answer untouched.
    auto it = statuses_.find(info.name);
    const std::int32_t status = it == statuses_.end() ? 0 : it->second;
    if (status != 0) return status;
    if (r.op == Operation::GetObject || r.op == Operation::GetInterface) ++live_;
    if (r.op == Operation::ReadTemperature && answer != nullptr) answer->value = temperature;
    if (r.op == Operation::GetReferenceParameter && answer != nullptr) answer->value = referenceParameter;
    // Only the two calibration operations use the selector; a selector of 2 or more matches no
    // record, so the read answers nothing and the write changes nothing, yet both return 0.
    const auto selector = static_cast<std::size_t>(r.args[0]);
    if (r.op == Operation::ReadCalibrationRecord && selector < calibrationRecords.size() && answer != nullptr)
        answer->record = calibrationRecords[selector];
    if (r.op == Operation::SetCalibrationItem && selector < calibrationRecords.size())
        calibrationRecords[selector][0] = static_cast<std::uint32_t>(r.args[1]);
    if (r.op == Operation::ReadCalibrationText && answer != nullptr) answer->text = calibrationText;
    return 0;
}

}  // namespace qvdrv::testing
