// QuoMotion: the board driver. One device object per board, named by the board's device
// number; the board's registers are reached through the windows its resources grant.
#pragma once

#include <cstdint>

#include "drev_constants.h"  // BOARD_TYPE_UNKNOWN, the status-register bits of the current boards
#include "kernel/ntkernel.h"

#define QUOMOTION_API extern "C" __attribute__((visibility("default")))

// ---- board types and their classes

inline constexpr ULONG MOTION_MAX_DEVICE_NUMBER = 64;
inline constexpr ULONG MOTION_DEVICE_TYPE = 0x9C40;

enum MotionBusType : ULONG {
    BUS_TYPE_ISA = 0,
    BUS_TYPE_PCI = 1,
    BUS_TYPE_PXI = 2,
    BUS_TYPE_OTHER = 3,
    BUS_TYPE_IEEE1394 = 4,
    BUS_TYPE_ETHERNET = 5,
    BUS_TYPE_SERIAL = 6,
};

ULONG GetBusType(ULONG type);
bool IsBoardTypeISA(ULONG type);
bool IsBoardTypeOrbaMotion(ULONG type);  // older family: data-port words byte-swapped
bool Has2MemoryWindows(ULONG type);
bool IsBoardTypeDrevH520(ULONG type);  // register-core family
bool IsBoardTypeDrevH5xx(ULONG type);  // current family
bool IsBoardTypeEarlyIsa(ULONG type);  // types 0, 1 and 2

// The Plug and Play description table: 41 rows, matched without regard to case.
inline constexpr unsigned MOTION_BOARD_ROWS = 41;
inline constexpr unsigned MOTION_BOARD_NAME_SLOT = 200;
extern const char motionBoardNames[MOTION_BOARD_ROWS][MOTION_BOARD_NAME_SLOT];
extern const ULONG motionBoardTypes[MOTION_BOARD_ROWS];
ULONG GetBoardTypeFromDeviceDescription(PCANSI_STRING description);

// ---- name tables, indexed by device number 0..64

enum class MotionName {
    GPD_DEVICE_NAME,  // \Device\QuoMotionN
    DOS_DEVICE_NAME,  // \DosDevices\QuoMtnN
    BOARDADDR,
    P1BOARDADDR,
    V1BOARDADDR,
    P2BOARDADDR,
    V2BOARDADDR,
    BOARDTYPE,
    BOARDIRQ,
    SYMBLINK,
    SERIALNUMBER,
};
inline constexpr unsigned MOTION_NAME_CHARS = 32;
// Writes entry N of the table, terminated, into `out` (MOTION_NAME_CHARS characters).
// False for N above 64.
bool MotionNameOf(MotionName table, ULONG number, WCHAR (&out)[MOTION_NAME_CHARS]);

// Relative services key of the published values.
inline constexpr const WCHAR* MOTION_PLUGIN_KEY = u"QuoMotion\\PlugInClass";
// Device interface class of the boards.
extern const GUID MOTION_DEVICE;

// ---- the device extension

inline constexpr ULONG MOTION_REGISTER_LIST_WORDS = 35;
inline constexpr LONG MOTION_DEADLINE_DEFAULT = 10000000;  // 1 s in 100-ns units
inline constexpr LONG MOTION_DEADLINE_LONG = 100000000;    // 10 s

struct MotionDeviceExtension {
    BOOLEAN started;
    BOOLEAN removed;
    BOOLEAN holdRequests;
    LIST_ENTRY heldQueue;
    KSPIN_LOCK heldLock;
    PDEVICE_OBJECT deviceObject;
    PDEVICE_OBJECT physicalDeviceObject;
    PDEVICE_OBJECT lowerDeviceObject;
    KEVENT removeEvent;
    KEVENT stopEvent;
    LONG outstanding;
    SYSTEM_POWER_STATE systemPower;
    DEVICE_POWER_STATE devicePower;

    // Windows 0 and 1. A memory window's base is its mapping (kept as a pointer); a port
    // window's base is the port number. Only the low 32 bits are ever published.
    PHYSICAL_ADDRESS windowPhysical[2];
    ULONG windowPhysicalLow[2];
    ULONG windowLength[2];
    PUCHAR windowBase[2];
    // Mappings this device made and must unmap.
    PVOID mapping[2];
    SIZE_T mappingLength[2];
    BOOLEAN memoryMapped;

    BOOLEAN hasInterrupt;
    KIRQL interruptLevel;
    ULONG interruptVector;
    KAFFINITY interruptAffinity;
    ULONG interruptMode;
    ULONG interruptNumber;
    PKINTERRUPT interruptObject;

    ULONG boardType;
    ULONG deviceNumber;
    WCHAR dosLinkName[MOTION_NAME_CHARS];
    UNICODE_STRING interfaceLinkName;
    ULONG serialNumber;
    BOOLEAN hardwareReleased;
    BOOLEAN interfaceDisabled;

    // IEEE 1394 transport (the FW-H594 board).
    struct _IRB* irb;            // reused for every bus request; null when not started
    ULONG generation;
    USHORT boardNode, hostNode;  // node addresses of the board and of the host
    PIRP heartbeatIrp;
    KMUTEX requestMutex;         // one register request on the bus at a time
    UCHAR toggle;                // flipped by every register request
    KTIMER heartbeatTimer;
    KEVENT heartbeatStopEvent;   // signalled by the heartbeat thread as it ends
    KEVENT heartbeatWake;        // wakes the heartbeat thread for a stop
    KEVENT heartbeatControl;     // one heartbeat start or stop at a time (an event: no IRQL change)
    UCHAR heartbeatRunning, heartbeatStop;
    PVOID heartbeatThread;       // referenced thread object

    USHORT registerList[MOTION_REGISTER_LIST_WORDS];
    LONG dataPendingDeadline;
    ULONG ownerKey;

    // Serialises packet-level work on the board: no two requests interleave words.
    FAST_MUTEX transferLock;

    // The device's current interrupt wait once StartIo has armed it, with its event mask.
    // Whoever takes the request out of `armedWait` (the interrupt routine, the cancel
    // routine or the release of the hardware) owns its completion.
    PIRP armedWait;
    USHORT armedMask;
    // Set while the release of the hardware completes the queued waits.
    BOOLEAN flushingWaits;
};

inline MotionDeviceExtension* MotionExtension(PDEVICE_OBJECT device) {
    return static_cast<MotionDeviceExtension*>(device->DeviceExtension);
}

// ---- entry points (Nt50, PnpRoutines, POWER)

QUOMOTION_API NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);
void MotionUnload(PDRIVER_OBJECT driver);
NTSTATUS MotionAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice);
NTSTATUS MotionCreateClose(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS MotionCleanup(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS MotionPass(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS MotionDispatchPnp(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS MotionDispatchPower(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS MotionIOCTLDispatch(PDEVICE_OBJECT device, PIRP irp);
BOOLEAN MotionFastIoDeviceControl(PFILE_OBJECT file, BOOLEAN wait, PVOID input, ULONG inputLength, PVOID output,
                                  ULONG outputLength, ULONG code, PIO_STATUS_BLOCK status, PDEVICE_OBJECT device);
void MotionStartIoRoutine(PDEVICE_OBJECT device, PIRP irp);

// ---- frame helpers

NTSTATUS GetMotionBoardID(PDEVICE_OBJECT physicalDevice, ULONG* number);
LONG MotionIoIncrement(MotionDeviceExtension* ext);
LONG MotionIoDecrement(MotionDeviceExtension* ext);
NTSTATUS MotionQueueRequest(MotionDeviceExtension* ext, PIRP irp);
void MotionProcessQueuedRequests(MotionDeviceExtension* ext);
void MotionCancelQueued(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS MotionCompleteRequest(PIRP irp, NTSTATUS status, ULONG_PTR information = 0);
NTSTATUS MotionPassDown(MotionDeviceExtension* ext, PIRP irp);
// Waits until no request but the initial count is outstanding. The calling request must
// not be counted while it waits.
void MotionWaitForDrain(MotionDeviceExtension* ext);

void GetMotionBoardType(MotionDeviceExtension* ext);
NTSTATUS MotionPnpStartScanCmResourceList(MotionDeviceExtension* ext, PIRP irp);
NTSTATUS MotionStartDevice(MotionDeviceExtension* ext, PIRP irp);
void MotionReleaseHardware(MotionDeviceExtension* ext);
NTSTATUS WriteConfigurationToRegistry(MotionDeviceExtension* ext);
void RemoveConfigurationInformation(MotionDeviceExtension* ext);
void RemoveAllConfigInformation();

// ---- hooks of the parts built later (interrupts, IEEE 1394)

NTSTATUS MotionConnectInterrupt(MotionDeviceExtension* ext);
void MotionDisconnectInterrupt(MotionDeviceExtension* ext);

// ---- board interrupts and the wait queue

// Tells a current-family board to signal its events by host interrupt.
void SendInterruptNumberToDrevMotion(MotionDeviceExtension* ext, PIRP irp);
// Marks a wait-for-interrupt request pending and hands it to the device queue.
NTSTATUS MotionQueueInterruptWait(PDEVICE_OBJECT device, PIRP irp);
BOOLEAN MotionIsrRoutine(PKINTERRUPT interrupt, PVOID context);
// 1: an interrupt word is ready at the data port; 2: the board shows failure; 0 otherwise.
ULONG IsInterruptToBeServiced(MotionDeviceExtension* ext);
void MotionDpcRoutine(PKDPC dpc, PDEVICE_OBJECT device, PIRP irp, PVOID context);
void MotionCancelIrp(PDEVICE_OBJECT device, PIRP irp);
// Completes the current and the queued waits with STATUS_DELETE_PENDING.
void MotionCompleteInterruptWaits(MotionDeviceExtension* ext);
NTSTATUS Motion1394Start(MotionDeviceExtension* ext, PIRP irp);
void Motion1394Stop(MotionDeviceExtension* ext);

// ---- IEEE 1394 transport and heartbeat (Motion1394, 1394Watchdog)

struct Setup1394Record {
    ULONG lowAddress;  // a read stores the value read here
    USHORT highAddress;
    UCHAR size;        // 1, 2 or 4 in the low four bits
    UCHAR flags;
    ULONG data;
};
inline constexpr UCHAR SETUP_OWN_HIGH = 0x10;  // own high part, data most significant byte first
inline constexpr UCHAR SETUP_PLUS_0200 = 0x20;
inline constexpr UCHAR SETUP_PCI_SIDE = 0x40;
inline constexpr ULONG MOTION_1394_REGISTERS = 0xFFFF1000;
inline constexpr ULONG MOTION_1394_HEARTBEAT = 0xF0010020;
inline constexpr ULONG MOTION_1394_ATTEMPTS = 6;

NTSTATUS MotionGet1394Resources(MotionDeviceExtension* ext, PIRP irp);
NTSTATUS _1394PnPInitDevice(MotionDeviceExtension* ext, PIRP irp, struct _IRB* irb);
NTSTATUS _1394SubmitIrpSynch(MotionDeviceExtension* ext, PIRP irp, struct _IRB* irb);
NTSTATUS _1394SynchCompletionRoutine(PDEVICE_OBJECT device, PIRP irp, PVOID context);
NTSTATUS _1394RW(MotionDeviceExtension* ext, ULONG kind, Setup1394Record* record);
NTSTATUS _1394_Read(MotionDeviceExtension* ext, PIRP irp, ULONG offset, USHORT* value);
NTSTATUS _1394_Write(MotionDeviceExtension* ext, PIRP irp, USHORT value, ULONG offset);
NTSTATUS _1394_Read_u32(MotionDeviceExtension* ext, PIRP irp, ULONG location, ULONG* value);
NTSTATUS _1394_Write_u32(MotionDeviceExtension* ext, PIRP irp, ULONG value, ULONG location);
NTSTATUS _1394InitTavrel(MotionDeviceExtension* ext);
NTSTATUS _1394InitializePCIDevice(MotionDeviceExtension* ext);
NTSTATUS Motion1394ResetDevice(MotionDeviceExtension* ext, PIRP irp);
NTSTATUS Motion1394StartWatchDog(MotionDeviceExtension* ext);
void Motion1394StopWatchDog(MotionDeviceExtension* ext);
void whackTheDoggy(PVOID context);
NTSTATUS disableHWTimer(MotionDeviceExtension* ext);
PIRP watchdogBuildIrp(MotionDeviceExtension* ext);
// The heartbeat control code: 1 starts the heartbeat unless it runs, 0 stops it when it
// runs. Answers 0, or 39 when a start fails (and on a board without the bus transport).
USHORT enable_watchdog(MotionDeviceExtension* ext, USHORT on);
inline constexpr USHORT DRIVER_STATUS_HEARTBEAT_FAILED = 39;

// ---- bridge window (corlix)

void InitializeCorlix(MotionDeviceExtension* ext);
ULONG ReadCfgInfo32(MotionDeviceExtension* ext, ULONG offset);
void WriteCfgInfo32(MotionDeviceExtension* ext, ULONG offset, ULONG value);
ULONG ReadSerialNumberFromCorlix(MotionDeviceExtension* ext);
inline constexpr ULONG CORLIX_SERIAL_OFFSET = 4;
// True when both windows are mapped and large enough for the bridge's registers and the
// EEPROM command bytes.
bool MotionHasBridge(const MotionDeviceExtension* ext);
// Command 0 enables the EEPROM's software data protection, 1 disables it, any other does
// nothing.
void LockUnlockEEPROM(MotionDeviceExtension* ext, ULONG command);

// The EEPROM request's guard value and the register-core unlock word: settings under the
// service's Parameters key ("EepromGuard", "EepromUnlockWord"), these values by default.
inline constexpr ULONG MOTION_EEPROM_GUARD_DEFAULT = 0x51EE9A7Du;
inline constexpr USHORT MOTION_EEPROM_UNLOCK_DEFAULT = 0xC0DE;
inline constexpr ULONG MOTION_UNLOCK_REGISTER = 24;
ULONG MotionEepromGuard();
USHORT MotionEepromUnlockWord();

// Waits `milliseconds` (a relative delay on the kernel clock).
void Delay(ULONG milliseconds);
