// The bridge chip of boards with two memory windows: set-up at start and configuration
// words read through the switched board window (the serial number among them).
#include "driver.h"

namespace {

constexpr ULONG kSetup08 = 0x08, kSetup10 = 0x10, kBoardWindow = 0xC0, kSecondWindow = 0xC4, kControl = 0xF4;
constexpr ULONG kSetup08Value = 0x03000000;
constexpr ULONG kSetup10Value = 0x80000000;
constexpr ULONG kWindowEnable = 0x80;
constexpr ULONG kConfigSpace = 0x8C;
constexpr ULONG kControlConfig = 0x1;
constexpr ULONG kAddressMask = ~0x7Fu;

volatile ULONG* Reg(PUCHAR base, ULONG offset) { return reinterpret_cast<volatile ULONG*>(base + offset); }

ULONG Bridge(MotionDeviceExtension* ext, ULONG offset) { return READ_REGISTER_ULONG(Reg(ext->windowBase[0], offset)); }
void SetBridge(MotionDeviceExtension* ext, ULONG offset, ULONG value) {
    WRITE_REGISTER_ULONG(Reg(ext->windowBase[0], offset), value);
}

// Switches the board window to configuration space for `access`, then restores it.
template <class F>
void ConfigAccess(MotionDeviceExtension* ext, F access) {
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

void InitializeCorlix(MotionDeviceExtension* ext) {
    SetBridge(ext, kSetup08, kSetup08Value);
    SetBridge(ext, kSetup10, kSetup10Value);
    SetBridge(ext, kBoardWindow, (ext->windowPhysicalLow[1] & kAddressMask) | kWindowEnable);
    SetBridge(ext, kSecondWindow, 0);
}

ULONG ReadCfgInfo32(MotionDeviceExtension* ext, ULONG offset) {
    ULONG value = 0;
    ConfigAccess(ext, [&] { value = READ_REGISTER_ULONG(Reg(ext->windowBase[1], offset)); });
    return value;
}

void WriteCfgInfo32(MotionDeviceExtension* ext, ULONG offset, ULONG value) {
    ConfigAccess(ext, [&] { WRITE_REGISTER_ULONG(Reg(ext->windowBase[1], offset), value); });
}

ULONG ReadSerialNumberFromCorlix(MotionDeviceExtension* ext) { return ReadCfgInfo32(ext, CORLIX_SERIAL_OFFSET); }
