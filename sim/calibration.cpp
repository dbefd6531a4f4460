// The board's self-calibration and its two calibration records.
//
// Command 424 kills every axis, runs for the configured time and then answers with no
// data: the date record takes the clock's date and the counter record counts the run.
// A configured calibration error refuses the command at the end instead and leaves the
// records as they were. Command 419 writes a record's first value; command 420 reads a
// record or the text made from the date record. The records start empty and survive
// resets.
#include "sim/board.h"

#include <cstdio>

namespace sim {

namespace {

constexpr std::size_t kCalibrationTextMax = 64;  // bytes: the text and its count fit one reply

std::vector<std::uint16_t> calibration_words(const std::array<std::uint32_t, calibration::kRecordValues>& record) {
    std::vector<std::uint16_t> words;
    for (std::uint32_t v : record) {
        words.push_back(static_cast<std::uint16_t>(v >> 16));
        words.push_back(static_cast<std::uint16_t>(v & 0xFFFF));
    }
    return words;
}

}  // namespace

std::string Board::calibration_text_locked() const {
    const auto& date = calibration_records_[calibration::kDateRecord];
    bool empty = true;
    for (std::uint32_t v : date) empty = empty && v == 0;
    if (empty) return "Not calibrated";
    char text[96];
    std::snprintf(text, sizeof text, "Calibrated %04u-%02u-%02u %02u:%02u", date[2], date[0] + 1u, date[1], date[3],
                  date[4]);
    std::string s = text;
    if (s.size() > kCalibrationTextMax) s.resize(kCalibrationTextMax);
    return s;
}

std::array<std::uint32_t, calibration::kRecordValues> Board::calibration_record(std::uint16_t selector) {
    Guard g(*this);
    return selector < calibration_records_.size() ? calibration_records_[selector]
                                                  : std::array<std::uint32_t, calibration::kRecordValues>{};
}

std::string Board::calibration_text() {
    Guard g(*this);
    return calibration_text_locked();
}

bool Board::calibrating() {
    Guard g(*this);
    return calibrating_;
}

void Board::install_calibration_handlers() {
    handlers_[cmd::kSelfCalibrate] = [](CommandContext& c) {
        Board& b = c.board();
        if (c.command().data().size() > 1) return c.refuse(err::kPacketLength);
        if (b.calibrating_) return c.refuse(err::kInvalidFunctionData);
        for (auto& component : b.components_) component->kill_all(b);
        b.calibrating_ = true;
        const Command command = c.command();
        b.schedule(Micros{b.config_.calibration_ms} * 1000, [&b, command] {
            b.calibrating_ = false;
            if (b.config_.calibration_error != 0) {
                b.push_error({command.id(), command.resource(), b.config_.calibration_error});
                return;
            }
            const plat::Clock::Date d = plat::Clock::date_of(b.now());
            b.calibration_records_[calibration::kDateRecord] = {
                static_cast<std::uint32_t>(d.month - 1), static_cast<std::uint32_t>(d.day),
                static_cast<std::uint32_t>(d.year), static_cast<std::uint32_t>(d.hour),
                static_cast<std::uint32_t>(d.minute)};
            b.calibration_records_[calibration::kCounterRecord] = {
                ++b.calibration_runs_, b.config_.axes, calibration::kAdcChannels, b.config_.calibration_ms, 0};
            b.queue_reply(command, {});
        });
    };
    handlers_[cmd::kWriteCalibrationInfo] = [](CommandContext& c) {
        const auto d = c.command().data();
        if (d.size() != 3) return c.refuse(err::kPacketLength);
        if (d[0] > calibration::kCounterRecord) return c.refuse(err::kInvalidFunctionData);
        c.board().calibration_records_[d[0]][0] = (std::uint32_t{d[1]} << 16) | d[2];
    };
    // Without a selector the date record answers.
    handlers_[cmd::kCalibrationInfo] = [](CommandContext& c) {
        const auto d = c.command().data();
        if (d.size() > 1) return c.refuse(err::kPacketLength);
        const std::uint16_t selector = d.empty() ? calibration::kDateRecord : d[0];
        if (selector <= calibration::kCounterRecord)
            return c.reply(calibration_words(c.board().calibration_records_[selector]));
        if (selector != calibration::kText) return c.refuse(err::kInvalidFunctionData);
        const std::string text = c.board().calibration_text_locked();
        std::vector<std::uint16_t> words{static_cast<std::uint16_t>(text.size())};
        for (std::size_t i = 0; i < text.size(); i += 2) {
            const auto high = static_cast<std::uint8_t>(text[i]);
            const auto low = i + 1 < text.size() ? static_cast<std::uint8_t>(text[i + 1]) : std::uint8_t{0};
            words.push_back(static_cast<std::uint16_t>((high << 8) | low));
        }
        c.reply(std::move(words));
    };
}

}  // namespace sim
