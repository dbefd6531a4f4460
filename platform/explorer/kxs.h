// The explorer's configuration service (module `kxs`) and the host object of a machine
// (module `KxKex`, ordinal 1).
//
// A configuration holds the objects of one machine: each has a 16-byte identifier, a class
// and typed properties named by 32-bit identifiers (numbers, strings, arrays of numbers,
// references to other objects and arrays of them). The local machine's configuration is
// built from what the board driver publishes and from the settings store:
//
//   computer (the machine's name)
//     motion board "Board N"        class KXS_CLASS_MOTION_BOARD
//       device "<model> (board N)"  class KXS_CLASS_DEVICE
//         "Interactive"             item type of the interactive folder
//           "Axis 1" ... "Axis n"   servo or stepper axis classes, per-axis item type
//           "Vector Space 1"        resource 0x11, two-axis item type
//           (or, while the settings store cannot be read, one note "Axes not read: <why>")
//         "Calibration"             item type of the calibration folder
//           "Servo Tune", "Board Calibration"
//       "Initialization Settings"   class KXS_CLASS_INIT_SETTINGS, shown by the host
//
// Parents list their children in KXS_PROP_CHILDREN and children their parents in
// KXS_PROP_PARENTS. A class names the item types (tree item kinds of the plug-ins) that
// show its objects.
//
// Changes: an object's writes stay with that object until its Commit, which makes them the
// configuration's and tells every change sink registered on the machine's host object
// (OnChange with the object, the number of properties written and their identifiers, in
// the order first written). The configuration's CommitChanges keeps what was committed
// since the last CommitChanges; DiscardChanges brings the objects back as they were then.
//
// Interfaces are declared in the explorer's slot order (position 1 to 3 are IUnknown's).
// Slots that no caller relies on are Reserved<N> and answer E_NOTIMPL. Every failure sets
// the thread's error information (GetErrorInfo: source "kxs", the failing interface's
// identifier and a description); every interface answers ISupportErrorInfo for itself.
// Reads into a caller's buffer never write past the capacity given and report the full
// count; a capacity too small for the whole value answers KXS_E_CAPACITY with as much
// as fitted.
#pragma once

#include <cstdint>

#include "com/com.h"
#include "com/errorinfo.h"

// ---------------------------------------------------------------------------------------
// Results

#define KXS_E_NO_OBJECT QV_HR(0x80040301u)        // no object with that identifier
#define KXS_E_NO_PROPERTY QV_HR(0x80040302u)      // the object's class has no such property
#define KXS_E_TYPE QV_HR(0x80040303u)             // the property is of another type
#define KXS_E_REMOVED QV_HR(0x80040304u)          // the object was removed from its configuration
#define KXS_E_CAPACITY QV_HR(0x80040305u)         // the caller's buffer holds less than the value
#define KXS_E_NO_CLASS QV_HR(0x80040306u)         // no class with that identifier
#define KXS_E_UNKNOWN_MACHINE QV_HR(0x80040307u)  // a machine name that is not this machine
#define KXS_E_NOT_LINKED QV_HR(0x80040308u)       // the object is not in that reference array

// ---------------------------------------------------------------------------------------
// Property types (IkxsPropertyInfo::GetType)

#define KXS_TYPE_U32 3u
#define KXS_TYPE_F64 4u
#define KXS_TYPE_REFERENCE 5u
#define KXS_TYPE_STRING 8u
#define KXS_TYPE_REFERENCE_ARRAY 12u
#define KXS_TYPE_U32_ARRAY 13u

// ---------------------------------------------------------------------------------------
// Properties

// Every object
#define KXS_PROP_NAME 0xB8C0000Bu      // string: the name shown in the tree
#define KXS_PROP_CHILDREN 0xEEC0000Cu  // reference array
#define KXS_PROP_PARENTS 0xEEC001A4u   // reference array
#define KXS_PROP_ROUTERS 0xE2C0400Fu   // u32 array: properties whose objects route commands to this one
// Every object below a motion board
#define KXS_PROP_BOARD 0xE5C00018u     // reference: the motion board object
// Motion board, device and axis objects
#define KXS_PROP_TYPE_CODE 0x58C00013u      // device: board type code; motion board: board number; axis: axis type
#define KXS_PROP_BOARD_TYPE 0x58C00014u     // motion board: board type code
#define KXS_PROP_DEVICE_BOARD 0x58C00015u   // device: board number
#define KXS_PROP_SERIAL_NUMBER 0x58C00016u  // device: the serial number the driver published
#define KXS_PROP_BOARD_NUMBER 0x58C00017u   // motion board: board number
#define KXS_PROP_MACHINE_NAME 0xB8C00015u   // motion board: the machine's name
#define KXS_PROP_LOOP_MODE 0x58C00038u      // axis: stepper loop mode (0 open, 1 closed)
#define KXS_PROP_AXIS_NUMBER 0x58C0004Cu    // axis: 1-based axis number
#define KXS_PROP_RESOURCE 0x58C0004Du       // vector space: its resource (0x11 ...); axes: axis number
#define KXS_PROP_VELOCITY_UNITS 0x58C00070u // axis: the settings store's velocity units
#define KXS_PROP_X_AXIS 0x58C00071u         // vector space: X axis
#define KXS_PROP_Y_AXIS 0x58C00072u         // vector space: Y axis
#define KXS_PROP_SETTINGS_STATUS 0x58C00073u // settings note: the settings store's status (its bits)

// ---------------------------------------------------------------------------------------
// Classes and the item types that show their objects

// {322FCB35-8C24-4599-8940-901B676E14A2}
QV_DEFINE_GUID(KXS_CLASS_COMPUTER, 0x322FCB35, 0x8C24, 0x4599, 0x89, 0x40, 0x90, 0x1B, 0x67, 0x6E, 0x14, 0xA2);
// {CEBA81E0-F47C-4FDB-A090-11E2EA0D7F37}
QV_DEFINE_GUID(KXS_CLASS_MOTION_BOARD, 0xCEBA81E0, 0xF47C, 0x4FDB, 0xA0, 0x90, 0x11, 0xE2, 0xEA, 0x0D, 0x7F, 0x37);
// {BA565289-AC56-4BE3-9579-B9C5E115E161}
QV_DEFINE_GUID(KXS_CLASS_DEVICE, 0xBA565289, 0xAC56, 0x4BE3, 0x95, 0x79, 0xB9, 0xC5, 0xE1, 0x15, 0xE1, 0x61);
// {D3DF0490-96D2-4556-8F57-A041A700C1B1}
QV_DEFINE_GUID(KXS_CLASS_INTERACTIVE_FOLDER, 0xD3DF0490, 0x96D2, 0x4556, 0x8F, 0x57, 0xA0, 0x41, 0xA7, 0x00, 0xC1, 0xB1);
// {0949729F-918A-42BD-AF81-95879B9274CF}
QV_DEFINE_GUID(KXS_CLASS_CALIBRATION_FOLDER, 0x0949729F, 0x918A, 0x42BD, 0xAF, 0x81, 0x95, 0x87, 0x9B, 0x92, 0x74, 0xCF);
// {70C5D5EF-6404-4B54-BD7F-7C936712D82B}
QV_DEFINE_GUID(KXS_CLASS_SERVO_AXIS, 0x70C5D5EF, 0x6404, 0x4B54, 0xBD, 0x7F, 0x7C, 0x93, 0x67, 0x12, 0xD8, 0x2B);
// {17536536-6DCD-4D66-A747-4AF32E916F65}
QV_DEFINE_GUID(KXS_CLASS_STEPPER_AXIS, 0x17536536, 0x6DCD, 0x4D66, 0xA7, 0x47, 0x4A, 0xF3, 0x2E, 0x91, 0x6F, 0x65);
// {50963EB1-C027-475E-B0B3-DC4F8E9EB048}
QV_DEFINE_GUID(KXS_CLASS_VECTOR_SPACE, 0x50963EB1, 0xC027, 0x475E, 0xB0, 0xB3, 0xDC, 0x4F, 0x8E, 0x9E, 0xB0, 0x48);
// {C3819604-A137-48D5-88D4-BADCBE044EFB}
QV_DEFINE_GUID(KXS_CLASS_SERVO_TUNE, 0xC3819604, 0xA137, 0x48D5, 0x88, 0xD4, 0xBA, 0xDC, 0xBE, 0x04, 0x4E, 0xFB);
// {F1C95BD3-3ADE-4A4F-A959-419267872F26}
QV_DEFINE_GUID(KXS_CLASS_BOARD_CALIBRATION, 0xF1C95BD3, 0x3ADE, 0x4A4F, 0xA9, 0x59, 0x41, 0x92, 0x67, 0x87, 0x2F, 0x26);
// {B6D4CC8C-B36D-47D3-BA8C-157F2A4B833E}: an axis's loop settings, the gains and static
// friction values that the Servo Tune pages follow.
QV_DEFINE_GUID(KXS_CLASS_AXIS_SETTINGS, 0xB6D4CC8C, 0xB36D, 0x47D3, 0xBA, 0x8C, 0x15, 0x7F, 0x2A, 0x4B, 0x83, 0x3E);

// {5B7E2D41-9C3A-4E6F-8A1D-3F2C7B9E4D65}: a board's initialization settings, which the
// explorer host shows itself with the settings controls.
QV_DEFINE_GUID(KXS_CLASS_INIT_SETTINGS, 0x5B7E2D41, 0x9C3A, 0x4E6F, 0x8A, 0x1D, 0x3F, 0x2C, 0x7B, 0x9E, 0x4D, 0x65);

// {3289FF7E-C19F-4AF7-931C-9F39F58C570C}: a note in a board's Interactive folder in place of
// its axes while the settings store cannot be read (another program holds its database, it
// cannot be opened or read): its name says why, KXS_PROP_SETTINGS_STATUS holds the store's
// status. No plug-in shows it; the explorer shows it from its object.
QV_DEFINE_GUID(KXS_CLASS_SETTINGS_NOTE, 0x3289FF7E, 0xC19F, 0x4AF7, 0x93, 0x1C, 0x9F, 0x39, 0xF5, 0x8C, 0x57, 0x0C);

// Item types of the two plug-ins' tree items.
// {FFF5C0DD-D5DA-4AA8-B876-98AEC070F818}
QV_DEFINE_GUID(KX_ITEM_INTERACTIVE_FOLDER, 0xFFF5C0DD, 0xD5DA, 0x4AA8, 0xB8, 0x76, 0x98, 0xAE, 0xC0, 0x70, 0xF8, 0x18);
// {DE7B8C70-9821-476B-817F-02CDCB7DEE96}
QV_DEFINE_GUID(KX_ITEM_PER_AXIS, 0xDE7B8C70, 0x9821, 0x476B, 0x81, 0x7F, 0x02, 0xCD, 0xCB, 0x7D, 0xEE, 0x96);
// {3461FE07-A421-4D53-A405-59BDB3BA6CF9}
QV_DEFINE_GUID(KX_ITEM_VECTOR_SPACE, 0x3461FE07, 0xA421, 0x4D53, 0xA4, 0x05, 0x59, 0xBD, 0xB3, 0xBA, 0x6C, 0xF9);
// {3D8D8F3D-F041-4829-8F44-7587397F3AFC}
QV_DEFINE_GUID(KX_ITEM_CALIBRATION_FOLDER, 0x3D8D8F3D, 0xF041, 0x4829, 0x8F, 0x44, 0x75, 0x87, 0x39, 0x7F, 0x3A, 0xFC);
// {4036241A-12DD-4C95-95BA-D01FC49177EC}
QV_DEFINE_GUID(KX_ITEM_BOARD_CALIBRATION, 0x4036241A, 0x12DD, 0x4C95, 0x95, 0xBA, 0xD0, 0x1F, 0xC4, 0x91, 0x77, 0xEC);
// {848476F2-6BCD-4567-BDF8-16313C9B9E59}
QV_DEFINE_GUID(KX_ITEM_SERVO_TUNE, 0x848476F2, 0x6BCD, 0x4567, 0xBD, 0xF8, 0x16, 0x31, 0x3C, 0x9B, 0x9E, 0x59);

// ---------------------------------------------------------------------------------------
// Change events (the mask a sink registers with)

#define KX_EVENT_CHANGE 0x1u  // committed property writes
#define KX_EVENT_CREATE 0x2u  // an object joined the configuration
#define KX_EVENT_REMOVE 0x4u  // an object left it

// ---------------------------------------------------------------------------------------
// Interfaces

#define KXS_RESERVED_SLOT(n) virtual HRESULT STDMETHODCALLTYPE Reserved##n() = 0;
#define KXS_RESERVED_OVERRIDE(n) \
    HRESULT STDMETHODCALLTYPE Reserved##n() override { return E_NOTIMPL; }

struct IkxsObject;
struct IkxsConfiguration;

// A property of a class.
struct IkxsPropertyInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetID(uint32_t* out) = 0;    // 4
    virtual HRESULT STDMETHODCALLTYPE GetName(BSTR* out) = 0;      // 5
    virtual HRESULT STDMETHODCALLTYPE GetType(uint32_t* out) = 0;  // 6: KXS_TYPE_...

protected:
    ~IkxsPropertyInfo() = default;
};
QV_INTERFACE_IID(IkxsPropertyInfo, 0xD6282939, 0x52B9, 0x4D97, 0xB4, 0x57, 0x5D, 0xAF, 0x9B, 0xF1, 0x48, 0xDE)

#define KXS_CLASS_RESERVED(X)                                                                  \
    X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15) X(16) X(17) X(18) X(19) X(20) X(21)     \
    X(22) X(23) X(24) X(25) X(26) X(27) X(28) X(29) X(30) X(31) X(32) X(33) X(34) X(35) X(36) \
    X(37) X(38) X(39) X(40) X(41) X(42) X(43) X(44) X(45)

struct IkxsClass : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetID(GUID* out) = 0;    // 4
    virtual HRESULT STDMETHODCALLTYPE GetName(BSTR* out) = 0;  // 5
    // 6: the item types that show objects of the class (the first is the main one).
    virtual HRESULT STDMETHODCALLTYPE GetItemTypes(uint32_t capacity, GUID* types, uint32_t* count) = 0;
    KXS_CLASS_RESERVED(KXS_RESERVED_SLOT)
    // 46: KXS_E_NO_PROPERTY for a property the class does not have.
    virtual HRESULT STDMETHODCALLTYPE GetPropertyInfo(uint32_t property, IkxsPropertyInfo** out) = 0;

protected:
    ~IkxsClass() = default;
};
QV_INTERFACE_IID(IkxsClass, 0xF43DF303, 0xFF3D, 0x11D2, 0xBF, 0xF4, 0x00, 0x60, 0x97, 0xB7, 0x80, 0x02)

#define KXS_OBJECT_RESERVED_A(X) X(16) X(17) X(18) X(19) X(20) X(21) X(22) X(23) X(24)
#define KXS_OBJECT_RESERVED_B(X) X(29)
#define KXS_OBJECT_RESERVED_C(X) X(33) X(34) X(35)
#define KXS_OBJECT_RESERVED_D(X) X(39) X(40) X(41) X(42)
#define KXS_OBJECT_RESERVED(X) \
    KXS_OBJECT_RESERVED_A(X) KXS_OBJECT_RESERVED_B(X) KXS_OBJECT_RESERVED_C(X) KXS_OBJECT_RESERVED_D(X)

// One configuration object. Writes (slots 9 to 15, 37, 38) stay with this interface
// pointer's object until Commit; its own reads see them.
struct IkxsObject : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetID(GUID* out) = 0;              // 4
    virtual HRESULT STDMETHODCALLTYPE GetClass(IkxsClass** out) = 0;     // 5
    virtual HRESULT STDMETHODCALLTYPE IsRemoved() = 0;                   // 6: S_OK removed, S_FALSE not
    virtual HRESULT STDMETHODCALLTYPE Discard() = 0;                     // 7: drops uncommitted writes
    // 8: makes the writes the configuration's and reports them; `out` (may be null) gets
    // the object again.
    virtual HRESULT STDMETHODCALLTYPE Commit(IkxsObject** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetU32(uint32_t property, uint32_t value) = 0;  // 9
    virtual HRESULT STDMETHODCALLTYPE SetF64(uint32_t property, double value) = 0;    // 10
    virtual HRESULT STDMETHODCALLTYPE SetU32Array(uint32_t property, uint32_t count, const uint32_t* values) = 0;  // 11
    virtual HRESULT STDMETHODCALLTYPE SetReference(uint32_t property, IkxsObject* object) = 0;  // 12 (null clears)
    virtual HRESULT STDMETHODCALLTYPE SetReferenceArray(uint32_t property, uint32_t count, IkxsObject* const* objects) = 0;  // 13
    virtual HRESULT STDMETHODCALLTYPE GetPropertyCount(uint32_t* out) = 0;  // 14: properties of its class
    virtual HRESULT STDMETHODCALLTYPE SetString(uint32_t property, LPCOLESTR text) = 0;  // 15
    KXS_OBJECT_RESERVED_A(KXS_RESERVED_SLOT)
    virtual HRESULT STDMETHODCALLTYPE GetU32(uint32_t property, uint32_t* out) = 0;   // 25
    virtual HRESULT STDMETHODCALLTYPE GetF64(uint32_t property, double* out) = 0;     // 26
    // 27: the text with its terminating zero into `buffer`; *count = characters without it.
    virtual HRESULT STDMETHODCALLTYPE GetStringBuffer(uint32_t property, uint32_t capacity, OLECHAR* buffer,
                                                      uint32_t* count) = 0;
    // 28: the text in task memory (CoTaskMemFree).
    virtual HRESULT STDMETHODCALLTYPE GetString(uint32_t property, LPOLESTR* out) = 0;
    KXS_OBJECT_RESERVED_B(KXS_RESERVED_SLOT)
    // 30: the referenced object, or S_FALSE with null when the reference is empty.
    virtual HRESULT STDMETHODCALLTYPE GetReference(uint32_t property, IkxsObject** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetReferenceCount(uint32_t property, uint32_t* out) = 0;  // 31
    // 32: up to `capacity` values; a null buffer with capacity 0 asks for the count only.
    virtual HRESULT STDMETHODCALLTYPE GetU32Array(uint32_t property, uint32_t capacity, uint32_t* values,
                                                  uint32_t* count) = 0;
    KXS_OBJECT_RESERVED_C(KXS_RESERVED_SLOT)
    // 36: up to `capacity` objects, each with a reference for the caller; capacity 0 and a
    // null buffer ask for the count only. Objects removed from the configuration are left out.
    virtual HRESULT STDMETHODCALLTYPE GetReferenceArray(uint32_t property, uint32_t capacity, IkxsObject** objects,
                                                        uint32_t* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddToReferenceArray(uint32_t property, IkxsObject* object) = 0;  // 37
    // 38: KXS_E_NOT_LINKED when `object` is not in the array.
    virtual HRESULT STDMETHODCALLTYPE RemoveFromReferenceArray(uint32_t property, IkxsObject* object) = 0;
    KXS_OBJECT_RESERVED_D(KXS_RESERVED_SLOT)
    virtual HRESULT STDMETHODCALLTYPE GetConfiguration(IkxsConfiguration** out) = 0;  // 43

protected:
    ~IkxsObject() = default;
};
QV_INTERFACE_IID(IkxsObject, 0xF43DF302, 0xFF3D, 0x11D2, 0xBF, 0xF4, 0x00, 0x60, 0x97, 0xB7, 0x80, 0x02)

// A query: objects of one class whose properties equal every term added.
struct IkxsQuery : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE AddU32Term(uint32_t property, uint32_t value) = 0;  // 4
    // 5: compared without regard to the case of ASCII letters.
    virtual HRESULT STDMETHODCALLTYPE AddStringTerm(uint32_t property, BSTR value) = 0;

protected:
    ~IkxsQuery() = default;
};
QV_INTERFACE_IID(IkxsQuery, 0x3629FCC1, 0x04B7, 0x11D3, 0xBF, 0xF4, 0x00, 0x60, 0x97, 0xB7, 0x80, 0x02)

// The identifiers a query matched when it was enumerated, in the configuration's order.
struct IkxsEnumID : IUnknown {
    // 4: S_OK when `count` came, else S_FALSE; `fetched` may be null only for a count of 1.
    virtual HRESULT STDMETHODCALLTYPE Next(uint32_t count, GUID* ids, uint32_t* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(uint32_t count) = 0;  // 5
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;               // 6
    virtual HRESULT STDMETHODCALLTYPE Clone(IkxsEnumID** out) = 0;  // 7

protected:
    ~IkxsEnumID() = default;
};
QV_INTERFACE_IID(IkxsEnumID, 0xF43DF307, 0xFF3D, 0x11D2, 0xBF, 0xF4, 0x00, 0x60, 0x97, 0xB7, 0x80, 0x02)

#define KXS_CONFIGURATION_RESERVED_A(X) X(9) X(10) X(11) X(12)
#define KXS_CONFIGURATION_RESERVED_B(X) X(15) X(16) X(17) X(18) X(19) X(20)
#define KXS_CONFIGURATION_RESERVED_C(X) X(22)
#define KXS_CONFIGURATION_RESERVED_D(X) X(24) X(25) X(26) X(27) X(28) X(29) X(30)
#define KXS_CONFIGURATION_RESERVED(X)                                                  \
    KXS_CONFIGURATION_RESERVED_A(X) KXS_CONFIGURATION_RESERVED_B(X) KXS_CONFIGURATION_RESERVED_C(X) \
    KXS_CONFIGURATION_RESERVED_D(X)

// The objects of one machine.
struct IkxsConfiguration : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetMachineName(BSTR* out) = 0;  // 4
    // 5: a new object of the class with every property empty; it joins the configuration
    // (and is reported) at once.
    virtual HRESULT STDMETHODCALLTYPE CreateObject(GUID classId, IkxsObject** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetClass(GUID classId, IkxsClass** out) = 0;  // 6
    virtual HRESULT STDMETHODCALLTYPE GetObjectCount(uint32_t* out) = 0;            // 7
    // 8: objects of `classId` (flags bit 0 set) or of any class (flags 0); `reserved` must be 0.
    virtual HRESULT STDMETHODCALLTYPE CreateObjectQuery(GUID classId, uint32_t flags, uint32_t reserved,
                                                        IkxsQuery** out) = 0;
    KXS_CONFIGURATION_RESERVED_A(KXS_RESERVED_SLOT)
    virtual HRESULT STDMETHODCALLTYPE CommitChanges(uint32_t reserved1, uint32_t reserved2) = 0;  // 13
    virtual HRESULT STDMETHODCALLTYPE DiscardChanges() = 0;                                      // 14
    KXS_CONFIGURATION_RESERVED_B(KXS_RESERVED_SLOT)
    // 21: takes the object out of the configuration; `out` (may be null) gets it.
    virtual HRESULT STDMETHODCALLTYPE RemoveObject(GUID id, IkxsObject** out) = 0;
    KXS_CONFIGURATION_RESERVED_C(KXS_RESERVED_SLOT)
    virtual HRESULT STDMETHODCALLTYPE GetObject(GUID id, IkxsObject** out) = 0;  // 23
    KXS_CONFIGURATION_RESERVED_D(KXS_RESERVED_SLOT)
    virtual HRESULT STDMETHODCALLTYPE EnumObjects(IkxsQuery* query, IkxsEnumID** out) = 0;  // 31

protected:
    ~IkxsConfiguration() = default;
};
QV_INTERFACE_IID(IkxsConfiguration, 0x016A1C62, 0x19F1, 0x11D3, 0xBF, 0xFD, 0x00, 0x60, 0x97, 0xB7, 0x80, 0x02)

// A sink of configuration changes, registered on a machine's host object.
struct IkxChangeNotify : IUnknown {
    // 4: after a committed change of `object`: `count` property identifiers at `properties`.
    virtual HRESULT STDMETHODCALLTYPE OnChange(GUID object, uint32_t count, const uint32_t* properties) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnCreate(GUID object) = 0;  // 5
    virtual HRESULT STDMETHODCALLTYPE OnRemove(GUID object) = 0;  // 6

protected:
    ~IkxChangeNotify() = default;
};
QV_INTERFACE_IID(IkxChangeNotify, 0x16A14AE2, 0x138E, 0x11D3, 0x9E, 0x89, 0x00, 0x60, 0x97, 0xB7, 0x7F, 0xC1)

struct KxItemRecord;

// The explorer's host object of one machine.
struct IkxHostObject : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetMachineName(BSTR* out) = 0;                  // 4
    virtual HRESULT STDMETHODCALLTYPE GetConfiguration(IkxsConfiguration** out) = 0;  // 5
    // 6: `sink` hears of changes to `object` (GUID_NULL: every object) of the kinds in
    // `mask` (KX_EVENT_...) until unregistered or until this host object goes. A sink
    // registered again replaces its earlier registration.
    virtual HRESULT STDMETHODCALLTYPE RegisterChangeNotify(IkxChangeNotify* sink, GUID object, uint32_t mask) = 0;
    // 7: S_FALSE when the sink was not registered here.
    virtual HRESULT STDMETHODCALLTYPE UnregisterChangeNotify(IkxChangeNotify* sink) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved8() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved9() = 0;
    // 10: removes the node's object with everything below it from the configuration and
    // keeps the change.
    virtual HRESULT STDMETHODCALLTYPE RemoveNode(const KxItemRecord* record) = 0;

protected:
    ~IkxHostObject() = default;
};
QV_INTERFACE_IID(IkxHostObject, 0x91F7E4C2, 0x5CE4, 0x487D, 0xBF, 0xB8, 0x5C, 0x90, 0x61, 0xF0, 0x74, 0xC4)

// The explorer's identification of a tree node, passed by pointer between the explorer
// and its plug-ins. Pointer fields are pointer-sized; `size` is sizeof(KxItemRecord).
struct KxItemRecord {
    uint32_t size;
    BSTR name;          // machine name; null for nodes of the local machine
    GUID objectId;      // the configuration object (a provider's root: its class identifier)
    int32_t number;     // instance number
    GUID typeId;        // item type; GUID_NULL when none is given
    GUID* alternates;   // CoTaskMemAlloc array of further item types, or null
    uint32_t alternateCount;
};

// ---------------------------------------------------------------------------------------
// Entry points

// The textual loopback address: the local machine's name for callers that have no other.
#define KX_LOOPBACK_NAME u"127.0.0.1"

// kxs: the configuration of `machine`: "local", the loopback address, "localhost" or this
// machine's own name (KXS_E_UNKNOWN_MACHINE for any other); `reserved` must be 0. The same
// configuration is handed out to every caller of the process.
extern "C" __attribute__((visibility("default"))) HRESULT kxsGetConfiguration(LPCOLESTR machine, uint32_t reserved,
                                                                              IkxsConfiguration** out);

// kxs: reads the settings store again for the Interactive folders of `machine` (names as
// above) that hold a settings note (KXS_CLASS_SETTINGS_NOTE) in place of their axes: those of
// board `board`, or of every board for 0. Where the settings can be read now, the note leaves
// the folder and the axes and the vector space join it; where they still cannot, a note with
// the reason of now takes its place. The change is reported to the sinks (the objects created
// and removed, the folder's children) and is the configuration's own: no CommitChanges or
// DiscardChanges keeps or drops it. S_OK when no such folder is left with a note, S_FALSE
// when one still is. The read waits as long as any read of the store (another program's
// hold: 2 s at most per board).
extern "C" __attribute__((visibility("default"))) HRESULT kxsReadSettingsAgain(LPCOLESTR machine, uint32_t board);

// The host object of `machine` (names as above), as IUnknown; KxKex hands it out as its
// ordinal 1.
extern "C" __attribute__((visibility("default"))) HRESULT kxsGetHostObject(LPCOLESTR machine, uint32_t reserved,
                                                                           IUnknown** out);

// KxKex ordinal 1: the host object of `machine` (names as above), as IUnknown.
typedef HRESULT (*KxGetHostObjectFn)(LPCOLESTR machine, uint32_t reserved, IUnknown** out);
#define KXKEX_ORDINAL_GET_HOST_OBJECT 1
