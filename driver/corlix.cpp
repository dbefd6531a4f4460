// The bridge chip of boards with two memory windows: set-up at start, configuration
// words read through the switched board window (the serial number among them), and the
// software data protection of the board's configuration EEPROM.
#include "driver.h"

namespace {

// Bridge register offsets within window 0. All of them lie below kEepromByte0, so the window-0
// length check in MotionHasBridge also covers them.
constexpr ULONG kSetup08 = 0x08, kSetup10 = 0x10, kBoardWindow = 0xC0, kSecondWindow = 0xC4, kControl = 0xF4;
constexpr ULONG kSetup08Value = 0x03000000;
constexpr ULONG kSetup10Value = 0x80000000;
constexpr ULONG kWindowEnable = 0x80;
constexpr ULONG kConfigSpace = 0x8C;
constexpr ULONG kControlConfig = 0x1;
// Clears the low seven bits of window 1's physical base, which leaves room for the flag ORed into
// those bits. For example, 0xFE001234 becomes 0xFE001200, and with kConfigSpace it becomes
// 0xFE00128C.
constexpr ULONG kAddressMask = ~0x7Fu;

// EEPROM commands: the bridge switched to the EEPROM, and the command bytes at their two
// alternating addresses.
constexpr ULONG kEepromAddress = 0x330, kEepromMode = 0x348;
constexpr ULONG kControlEeprom = 0x40000001;
constexpr ULONG kEepromWindowOffset = 0x88A;
constexpr ULONG kEepromModeValue = 0x8000008B;
constexpr ULONG kEepromByte0 = 0xD55;  // in window 0
constexpr ULONG kEepromByte1 = 0xAAA;  // in window 1
constexpr KIRQL kEepromIrql = 28;

// Selects the write address: window 0 means windowBase[0] + 0xD55, and window 1 means
// windowBase[1] + 0xAAA.
struct EepromByte {
    int window;
    UCHAR value;
};
// The JEDEC software-data-protection sequences: enable (lock) and disable (unlock).
constexpr EepromByte kLockSequence[] = {{0, 0xAA}, {1, 0x55}, {0, 0xA0}};
constexpr EepromByte kUnlockSequence[] = {{0, 0xAA}, {1, 0x55}, {0, 0x80}, {0, 0xAA}, {1, 0x55}, {0, 0x20}};

constexpr const WCHAR* kParametersKey = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\QuoMotion\\Parameters";

// A REG_DWORD under the service's Parameters key, or `fallback` when it is absent.
ULONG ParameterDword(const WCHAR* name, ULONG fallback) {
    UNICODE_STRING keyName, valueName;
    RtlInitUnicodeString(&keyName, kParametersKey);
    RtlInitUnicodeString(&valueName, name);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &keyName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key = nullptr;
    // If the key cannot be opened, the default is used.
    if (!NT_SUCCESS(ZwOpenKey(&key, KEY_READ, &attributes))) return fallback;
    // The buffer holds the header plus exactly one ULONG. A larger value makes the query fail, and
    // that also falls back.
    union {
        KEY_VALUE_PARTIAL_INFORMATION info;
        UCHAR bytes[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + sizeof(ULONG)];
    } buffer;
    ULONG returned = 0;
    NTSTATUS status = ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, &buffer, sizeof buffer, &returned);
    // Closes the key before checking the status, so the handle is released on every path after a
    // successful open.
    ZwClose(key);
    if (!NT_SUCCESS(status) || buffer.info.Type != REG_DWORD || buffer.info.DataLength != sizeof(ULONG)) return fallback;
    ULONG value = 0;
    RtlCopyMemory(&value, buffer.bytes + offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data), sizeof value);
    return value;
}

volatile ULONG* Reg(PUCHAR base, ULONG offset) { return reinterpret_cast<volatile ULONG*>(base + offset); }

ULONG Bridge(MotionDeviceExtension* ext, ULONG offset) { return READ_REGISTER_ULONG(Reg(ext->windowBase[0], offset)); }
void SetBridge(MotionDeviceExtension* ext, ULONG offset, ULONG value) {
    WRITE_REGISTER_ULONG(Reg(ext->windowBase[0], offset), value);
}

// Switches the board window to configuration space for `access`, then restores it.
template <class F>
void ConfigAccess(MotionDeviceExtension* ext, F access) {
    // Each bridge register is saved before it is changed and restored in reverse order. The board
    // window is disabled while the second window points at configuration space, and both windows
    // are back as they were when `access` returns.
    ULONG c0 = Bridge(ext, kBoardWindow);
    SetBridge(ext, kBoardWindow, 0);
    ULONG c4 = Bridge(ext, kSecondWindow);
    SetBridge(ext, kSecondWindow, (ext->windowPhysicalLow[1] & kAddressMask) | kConfigSpace);
    ULONG f4 = Bridge(ext, kControl);
    SetBridge(ext, kControl, f4 | kControlConfig);
    access();
    SetBridge(ext, kControl, f4 & ~kControlConfig);
    SetBridge(ext, kSecondWindow, c4);
    SetBridge(ext, kBoardWindow, c0);
}

}  // namespace

// Sets up the bridge: the board window gets window 1's aligned base with the enable bit, and the
// second window is cleared. ConfigAccess and LockUnlockEEPROM later restore these values after
// each switch.
void InitializeCorlix(MotionDeviceExtension* ext) {
    SetBridge(ext, kSetup08, kSetup08Value);
    SetBridge(ext, kSetup10, kSetup10Value);
    SetBridge(ext, kBoardWindow, (ext->windowPhysicalLow[1] & kAddressMask) | kWindowEnable);
    SetBridge(ext, kSecondWindow, 0);
}

ULONG ReadCfgInfo32(MotionDeviceExtension* ext, ULONG offset) {
    ULONG value = 0;
    // The read goes through window 1 while the bridge has it switched to configuration space, so
    // `offset` is counted from there.
    ConfigAccess(ext, [&] { value = READ_REGISTER_ULONG(Reg(ext->windowBase[1], offset)); });
    return value;
}

void WriteCfgInfo32(MotionDeviceExtension* ext, ULONG offset, ULONG value) {
    ConfigAccess(ext, [&] { WRITE_REGISTER_ULONG(Reg(ext->windowBase[1], offset), value); });
}

ULONG ReadSerialNumberFromCorlix(MotionDeviceExtension* ext) { return ReadCfgInfo32(ext, CORLIX_SERIAL_OFFSET); }

bool MotionHasBridge(const MotionDeviceExtension* ext) {
    // The length checks ensure that every write made by LockUnlockEEPROM falls inside the mapped
    // windows. The +3 covers the four bytes of the 32-bit mode register at 0x348.
    return Has2MemoryWindows(ext->boardType) && ext->mapping[0] && ext->mapping[1] &&
           ext->windowLength[0] > kEepromByte0 && ext->windowLength[0] > kEepromMode + 3 &&
           ext->windowLength[1] > kEepromByte1;
}

void LockUnlockEEPROM(MotionDeviceExtension* ext, ULONG command) {
    const EepromByte* sequence;
    ULONG length;
    // Any command other than 0 or 1 returns here, before any bridge register is touched.
    if (command == 0) sequence = kLockSequence, length = sizeof kLockSequence / sizeof *kLockSequence;
    else if (command == 1) sequence = kUnlockSequence, length = sizeof kUnlockSequence / sizeof *kUnlockSequence;
    else return;

    // The board window, control, second window, mode and address registers are saved in this order
    // and restored in reverse after the command bytes.
    const ULONG c0 = Bridge(ext, kBoardWindow);
    SetBridge(ext, kBoardWindow, 0);
    const ULONG f4 = Bridge(ext, kControl);
    SetBridge(ext, kControl, kControlEeprom);
    const ULONG c4 = Bridge(ext, kSecondWindow);
    SetBridge(ext, kSecondWindow, ext->windowPhysicalLow[0] + kEepromWindowOffset);
    const ULONG mode = Bridge(ext, kEepromMode);
    SetBridge(ext, kEepromMode, kEepromModeValue);
    const ULONG address = Bridge(ext, kEepromAddress);
    SetBridge(ext, kEepromAddress, ext->windowPhysicalLow[1] + 1);

    // The EEPROM takes the sequence only when its bytes follow each other closely.
    KIRQL old;
    // Raising the IRQL keeps lower-level interrupts and thread switches from separating the
    // writes. For example, the lock sequence is three writes alternating between window 0, window
    // 1 and window 0.
    KeRaiseIrql(kEepromIrql, &old);
    for (ULONG i = 0; i < length; ++i) {
        PUCHAR target = sequence[i].window == 0 ? ext->windowBase[0] + kEepromByte0 : ext->windowBase[1] + kEepromByte1;
        WRITE_REGISTER_UCHAR(target, sequence[i].value);
    }
    KeLowerIrql(old);

    SetBridge(ext, kEepromAddress, address);
    SetBridge(ext, kEepromMode, mode);
    SetBridge(ext, kControl, f4);
    SetBridge(ext, kSecondWindow, c4);
    SetBridge(ext, kBoardWindow, c0);
}

// Reads the registry on every call, so it must run where ZwOpenKey may be called (PASSIVE_LEVEL).
ULONG MotionEepromGuard() { return ParameterDword(u"EepromGuard", MOTION_EEPROM_GUARD_DEFAULT); }

USHORT MotionEepromUnlockWord() {
    // Only the low 16 bits of the setting are used; for example, a stored 0x1C0DE gives 0xC0DE.
    return static_cast<USHORT>(ParameterDword(u"EepromUnlockWord", MOTION_EEPROM_UNLOCK_DEFAULT));
}
