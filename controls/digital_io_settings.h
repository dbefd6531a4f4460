// The digital I/O settings control: the stored start-up direction, polarity and output
// state of the eight lines of one digital I/O port, or of every port ("All"), as three
// matrices of radio buttons with "All" buttons. On the Hall-sensor board type, lines of
// ports 4 and 8 that axes commutating with Hall sensors use are held as active-high
// inputs.
#pragma once

#include <array>

#include "settings_frame.h"

namespace qvmic {

// Children of dialog 162. Line b's radios: direction input 300 - 2b, output 301 - 2b;
// polarity active low 336 - 2b, active high 337 - 2b; output state active 374 - 3b,
// inactive 375 - 3b, no change 376 - 3b.
enum DioDialogId : int {
    kDioAllInput = 302,
    kDioAllOutput = 303,
    kDioAllActiveLow = 338,
    kDioAllActiveHigh = 339,
    kDioAllActive = 377,
    kDioAllInactive = 378,
    kDioAllNoChange = 379,
    kDioPortSelector = 285,
    kDioPortLabel = 380,
    kDioDirectionGroup = 428,
    kDioPolarityGroup = 429,
    kDioOutputGroup = 430,
};
inline constexpr int kDioLines = 8;
inline constexpr std::uint32_t kDioNoChange = 2;

constexpr int dio_direction_radio(int line, bool input) { return (input ? 300 : 301) - 2 * line; }
constexpr int dio_polarity_radio(int line, bool low) { return (low ? 336 : 337) - 2 * line; }
constexpr int dio_output_radio(int line, std::uint32_t state) {
    return (state == 1 ? 374 : state == 0 ? 375 : 376) - 3 * line;
}

// The radios of each line, in the order value 1, 0 (and 2): a value of no button shows on
// the last, so a direction or polarity other than 1 shows as output or active high and an
// output state other than 0 and 1 as no change.
using DioPair = std::array<RadioButton, 2>;
using DioTriple = std::array<RadioButton, 3>;
inline constexpr auto kDioDirectionRadios = [] {
    std::array<DioPair, kDioLines> r{};
    for (int b = 0; b < kDioLines; ++b) r[b] = {{{dio_direction_radio(b, true), 1}, {dio_direction_radio(b, false), 0}}};
    return r;
}();
inline constexpr auto kDioPolarityRadios = [] {
    std::array<DioPair, kDioLines> r{};
    for (int b = 0; b < kDioLines; ++b) r[b] = {{{dio_polarity_radio(b, true), 1}, {dio_polarity_radio(b, false), 0}}};
    return r;
}();
inline constexpr auto kDioOutputRadios = [] {
    std::array<DioTriple, kDioLines> r{};
    for (int b = 0; b < kDioLines; ++b)
        r[b] = {{{dio_output_radio(b, 1), 1}, {dio_output_radio(b, 0), 0}, {dio_output_radio(b, 2), 2}}};
    return r;
}();

class CDigitalIOSettings : public SettingsFrame<CDigitalIOSettings, kDigitalIOSettingsRow, IDigitalIOSettings> {
public:
    // The 24 line fields: direction lines 0 to 7, polarity lines 0 to 7, output state
    // lines 0 to 7, the order of showing and committing.
    enum Group : std::size_t { kDirection, kPolarity, kOutputState, kGroups };
#define QVMIC_DIO_LINE(group, b, first, table)                                                             \
    FieldSpec {                                                                                             \
        .property = "IOPort" #group "Bit" #b, .kind = FieldKind::Radio, .type = StoreType::U32,            \
        .attribute = (first) + (b), .radios = table[b], .zero_when_unread = true                          \
    }
#define QVMIC_DIO_GROUP(group, first, table)                                                             \
    QVMIC_DIO_LINE(group, 0, first, table), QVMIC_DIO_LINE(group, 1, first, table),                     \
        QVMIC_DIO_LINE(group, 2, first, table), QVMIC_DIO_LINE(group, 3, first, table),                 \
        QVMIC_DIO_LINE(group, 4, first, table), QVMIC_DIO_LINE(group, 5, first, table),                 \
        QVMIC_DIO_LINE(group, 6, first, table), QVMIC_DIO_LINE(group, 7, first, table)
    static constexpr FieldSpec kFields[] = {
        QVMIC_DIO_GROUP(Direction, SETTING_DIO_DIRECTION_BIT0, kDioDirectionRadios),
        QVMIC_DIO_GROUP(Polarity, SETTING_DIO_POLARITY_BIT0, kDioPolarityRadios),
        QVMIC_DIO_GROUP(OutputState, SETTING_DIO_OUTPUT_STATE_BIT0, kDioOutputRadios),
    };
#undef QVMIC_DIO_GROUP
#undef QVMIC_DIO_LINE
    // The radios and buttons give help through their group.
    static constexpr HelpHook kHelpHooks[] = {
        {kDioDirectionGroup, "::/contexthelp/IDC_DIOGPBOX1.html"},
        {kDioPolarityGroup, "::/contexthelp/IDC_DIOGPBOX2.html"},
        {kDioOutputGroup, "::/contexthelp/IDC_DIOGPBOX3.html"},
    };
    // The selector's count is the board's line count; each port has eight lines.
    static constexpr std::uint32_t kCounts[] = {SETTING_NUM_IO_LINES, SETTING_NUM_AXES};
    static constexpr std::uint32_t kCountPerResource = kDioLines;
    static constexpr const char* kResourceProperty = "IOPortNumber";
    static constexpr int kSelectorId = kDioPortSelector;
    static constexpr int kSelectorLabelId = kDioPortLabel;
    static constexpr bool kSelectorSetsModified = true;

    BEGIN_MSG_MAP(CDigitalIOSettings)
    COMMAND_CODE_HANDLER(BN_CLICKED, OnAllClicked)
    CHAIN_MSG_MAP(Frame)
    END_MSG_MAP()

    QVMIC_FRAME_MEMBERS(IDigitalIOSettings)

    void OnValuesShown(std::uint32_t selector);
    void OnFieldEdited(std::size_t f);
    std::int32_t CommitResource(std::uint32_t port, bool all);
    template <class V>
    HRESULT OwnProperty(std::string_view name, V* value, bool put) {
        if constexpr (std::is_same_v<V, LONG>) {
            for (std::size_t g = 0; g < kGroups; ++g)
                if (name == kAllProperties[g]) return put ? PutAll(g, *value) : GetAll(g, value);
        }
        return DISP_E_MEMBERNOTFOUND;
    }
    void FocusCommand(UINT command);

    LRESULT OnAllClicked(WORD, WORD id, HWND, BOOL& handled);

private:
    static constexpr const char* kAllProperties[kGroups] = {"IOPortDirectionAll", "IOPortPolarityAll",
                                                            "IOPortOutputStateAll"};
    static constexpr std::size_t field_of(std::size_t group, int line) {
        return group * kDioLines + static_cast<std::size_t>(line);
    }
    HRESULT GetAll(std::size_t group, LONG* value);
    HRESULT PutAll(std::size_t group, LONG value);
    // Every line of `group` takes `value`, as the user's choice or a put.
    void SetGroup(std::size_t group, std::uint32_t value);
    // Support of each line and port-wide attribute on the shown port, and the enabled radios.
    void EnableControls();
    // The "All" buttons, the No Change column and the Hall-line rule over the shown values.
    void UpdatePortDisplay();
    void ApplyHallLineRule();

    std::array<bool, kGroups> all_supported_{};
};

}  // namespace qvmic
