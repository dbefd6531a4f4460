// Recording fake of the driver interface: every step of every object, interface and
// session is logged as one line ("SelectBoard[1,0](1)": operation, board and addressed
// resource, arguments), any step can be made to fail, and reads answer from the script.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "drvif/drvif_backend.h"

namespace qvdrv::testing {

class FakeQvmcDrv final : public Backend {
public:
    // Installs itself as the backend of objects and sessions made from now on; the
    // destructor of the returned holder restores the board backend.
    static std::shared_ptr<FakeQvmcDrv> Install();
    static void Uninstall();

    // The status an operation returns (by its name, "SelectBoard"); 0 when unscripted.
    void Fail(const std::string& operation, std::int32_t status);
    double temperature = 0.0;  // ReadTemperature, degrees Celsius
    double referenceParameter = 0.0;  // GetReferenceParameter
    // ReadCalibrationRecord answers the record of its selector; SetCalibrationItem writes
    // the record's first value.
    std::array<std::array<std::uint32_t, CALIBRATION_RECORD_VALUES>, 2> calibrationRecords{};
    std::string calibrationText;  // ReadCalibrationText

    std::vector<std::string> log() const;
    void ClearLog();
    // Objects and interfaces handed out and not yet released.
    int liveObjects() const;

    std::int32_t Perform(const Request& request, Answer* answer) override;

private:
    mutable std::mutex m_;
    std::map<std::string, std::int32_t> statuses_;
    std::vector<std::string> log_;
    int live_ = 0;
};

}  // namespace qvdrv::testing
