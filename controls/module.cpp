// The QVMotionInitControls module: process attach and detach, the object map of the
// seventeen settings controls, their registration and the server's entry points.
#include <string>

#include "adc_settings.h"
#include "axis_configuration.h"
#include "control_loop.h"
#include "device_settings.h"
#include "encoder_settings.h"
#include "gearing_settings.h"
#include "home_index_settings.h"
#include "mc_criteria_settings.h"
#include "motion_io.h"
#include "stiction_compensation.h"
#include "misc_axis_settings.h"
#include "digital_io_settings.h"
#include "pwm_settings.h"
#include "bp_hsc_settings.h"
#include "trajectory_parameters.h"
#include "sinusoidal_commutation.h"
#include "signal_routing.h"
#include "settings_control.h"
#include "win32/exports.h"
#include "win32/winuser.h"

namespace qvmic {
namespace {

// Set once, by the ControlsLibrary constructor at process attach, and read back through
// pretranslate_message(); it stays 0 until then, and is 0 as well if RegisterWindowMessageA fails.
UINT g_pretranslate_message = 0;
// Set beside g_pretranslate_message by the same constructor and read through edits_message(), with
// the same 0 before attach or on a failed registration.
UINT g_edits_message = 0;

// A control class over its row whose members wait for the control's own behaviour.
#define QVMIC_PENDING_CLASS(name, dialog, script, bitmap, display, events)                      \
    class Pending##name : public PendingControl<Pending##name, k##name##Row, I##name> {         \
    public:                                                                                     \
        I##name##_MEMBERS(QVMIC_PENDING_PROPERTY, QVMIC_PENDING_READONLY, QVMIC_PENDING_METHOD) \
    };
// Expands to one Pending class per QVMIC_CONTROLS row. Each member of the row's interface goes
// through PendingControl, so BoardID works and every other member answers E_NOTIMPL.
QVMIC_CONTROLS(QVMIC_PENDING_CLASS)
#undef QVMIC_PENDING_CLASS

}  // namespace

// The class of each row: the control's own once it is built, else its pending stand-in.
template <std::size_t kRow, class Pending>
struct ControlClass {
    using type = Pending;
};
// One specialization per built control. A row without one keeps its Pending class, so wiring in a
// finished control takes one more specialization for its row and nothing else.
template <class Pending>
struct ControlClass<kADCSettingsRow, Pending> {
    using type = CADCSettings;
};
template <class Pending>
struct ControlClass<kControlLoopRow, Pending> {
    using type = CControlLoop;
};
template <class Pending>
struct ControlClass<kStictionCompensationRow, Pending> {
    using type = CStictionCompensation;
};
template <class Pending>
struct ControlClass<kGearingSettingsRow, Pending> {
    using type = CGearingSettings;
};
template <class Pending>
struct ControlClass<kMotionIORow, Pending> {
    using type = CMotionIO;
};
template <class Pending>
struct ControlClass<kMiscAxisSettingsRow, Pending> {
    using type = CMiscAxisSettings;
};
template <class Pending>
struct ControlClass<kMCCriteriaSettingsRow, Pending> {
    using type = CMCCriteriaSettings;
};
template <class Pending>
struct ControlClass<kDigitalIOSettingsRow, Pending> {
    using type = CDigitalIOSettings;
};
template <class Pending>
struct ControlClass<kPWMSettingsRow, Pending> {
    using type = CPWMSettings;
};
template <class Pending>
struct ControlClass<kDeviceSettingsRow, Pending> {
    using type = CDeviceSettings;
};
template <class Pending>
struct ControlClass<kAxisConfigurationRow, Pending> {
    using type = CAxisConfiguration;
};
template <class Pending>
struct ControlClass<kEncoderSettingsRow, Pending> {
    using type = CEncoderSettings;
};
template <class Pending>
struct ControlClass<kBPandHSCSettingsRow, Pending> {
    using type = CBPandHSCSettings;
};
template <class Pending>
struct ControlClass<kHomeIndexSettingsRow, Pending> {
    using type = CHomeIndexSettings;
};
template <class Pending>
struct ControlClass<kTrajectoryParametersRow, Pending> {
    using type = CTrajectoryParameters;
};
template <class Pending>
struct ControlClass<kSinusoidalCommutationRow, Pending> {
    using type = CSinusoidalCommutation;
};
template <class Pending>
struct ControlClass<kSignalRoutingRow, Pending> {
    using type = CSignalRouting;
};
// Object<name> is what the object map below registers for each row: the built class where a
// specialization exists, otherwise Pending<name>.
#define QVMIC_CONTROL_CLASS(name, dialog, script, bitmap, display, events) \
    using Object##name = ControlClass<k##name##Row, Pending##name>::type;
QVMIC_CONTROLS(QVMIC_CONTROL_CLASS)
#undef QVMIC_CONTROL_CLASS

namespace {

// CHARS_IN_GUID counts the braces, hyphens and terminator, so the buffer holds exactly one braced
// GUID string.
std::u16string guid_text(REFGUID guid) {
    OLECHAR text[CHARS_IN_GUID];
    StringFromGUID2(guid, text, CHARS_IN_GUID);
    return text;
}

}  // namespace

// Fills the registration script of `row` with the row's own names, class id, type library id and
// bitmap number. It answers E_UNEXPECTED while no ATL module exists yet.
HRESULT update_control_registry(const ControlRow& row, BOOL do_register) {
    if (!ATL::_pAtlModule) return E_UNEXPECTED;
    const std::u16string name = plat::utf8_to_utf16(row.coclass);
    const std::u16string description = plat::utf8_to_utf16(row.display_name);
    const std::u16string clsid = guid_text(*row.clsid);
    const std::u16string libid = guid_text(LIBID_QVMOTIONINITCONTROLSLib);
    // The bitmap resource number goes in as decimal text; for example, 7 becomes "7".
    const std::u16string bitmap = plat::utf8_to_utf16(std::to_string(row.bitmap));
    // The entries point into the strings above, so those must outlive the call; the null pair ends
    // the table.
    const ATL::_ATL_REGMAP_ENTRY replacements[] = {
        {u"NAME", name.c_str()},   {u"DESCRIPTION", description.c_str()}, {u"CLSID", clsid.c_str()},
        {u"LIBID", libid.c_str()}, {u"BITMAP", bitmap.c_str()},           {nullptr, nullptr},
    };
    return ATL::_pAtlModule->UpdateRegistryFromResource(row.script, do_register, replacements);
}

UINT pretranslate_message() { return g_pretranslate_message; }
UINT edits_message() { return g_edits_message; }

}  // namespace qvmic

// The module object that ControlsLibrary initializes with ObjectMap and ends at detach.
CComModule _Module;

#define QVMIC_OBJECT_ENTRY(name, dialog, script, bitmap, display, events) \
    OBJECT_ENTRY(CLSID_##name, qvmic::Object##name)
// One entry per QVMIC_CONTROLS row, so class objects and registration cover every row, built or
// pending alike.
BEGIN_OBJECT_MAP(ObjectMap)
QVMIC_CONTROLS(QVMIC_OBJECT_ENTRY)
END_OBJECT_MAP()
#undef QVMIC_OBJECT_ENTRY

namespace {

// Process attach sets the module up with its object map and type library and registers
// the pre-translate and edits messages once for every control; detach ends the module.
// There are no thread attach and detach notifications to turn off.
struct ControlsLibrary {
    // The module is initialized first, before the two window messages are registered.
    ControlsLibrary() {
        _Module.Init(ObjectMap, nullptr, &LIBID_QVMOTIONINITCONTROLSLib);
        qvmic::g_pretranslate_message = RegisterWindowMessageA(qvmic::kPretranslateMessageName);
        qvmic::g_edits_message = RegisterWindowMessageA(qvmic::kEditsMessageName);
    }
    ~ControlsLibrary() { _Module.Term(); }
};
// A namespace-scope object, so its constructor runs during the library's static initialization and
// its destructor during static destruction.
const ControlsLibrary g_controls_library;

}  // namespace

QV_ATL_SERVER_ENTRY_POINTS(_Module, TRUE)

namespace {
// The four functions named in the export directory that QV_EXPORT_DIRECTORY builds under the
// library's name.
const plat::ExportEntry kControlsExports[] = {
    QV_EXPORT_ENTRY(DllGetClassObject),
    QV_EXPORT_ENTRY(DllCanUnloadNow),
    QV_EXPORT_ENTRY(DllRegisterServer),
    QV_EXPORT_ENTRY(DllUnregisterServer),
};
}  // namespace

QV_EXPORT_DIRECTORY("QVMotionInitControls", kControlsExports)
