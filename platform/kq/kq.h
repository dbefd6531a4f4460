// The KQ user-interface controls: numeric edit, slide and button (shown as a status light),
// one in-process server (module "KqControls") registered under HKEY_CLASSES_ROOT by its
// registration scripts, its type library carried as data. Hosts create the controls by
// class identifier (from a dialog template, or an "AtlAxWin" host window: com/axhost.h)
// and drive them through IDispatch by DISPID.
#pragma once

#include "com/automation.h"
#include "win32/winuser.h"

// The library's identifiers (LIBID_KqControls, CLSID_KqNumEdit, CLSID_KqSlide,
// CLSID_KqButton, the events interfaces DIID_KqNumEditEvents and DIID_KqSlideEvents) and its
// dual interfaces, declared from the type library.
#include "kq_typelib.h"

// DISPIDs of the numeric edit.
enum KqNumEditDispid : DISPID {
    kqNumEditValue = 0,          // VARIANT: the value (VT_R8, VT_I4, VT_I2 ... read as a double)
    kqNumEditValueCopy = 1,      // VARIANT: the same value
    kqNumEditSetMinMax = 4,      // method (VARIANT minimum, VARIANT maximum)
    kqNumEditIncrement = 5,      // VARIANT: the spin buttons' step
    kqNumEditMinimum = 6,        // double
    kqNumEditMaximum = 7,        // double
    kqNumEditRangeChecking = 16, // bool: typed entries outside the range are refused
    kqNumEditFormat = 17,        // BSTR: "." then one '#' per decimal shown
    kqNumEditText = -517,        // BSTR, read only: the text shown
    kqNumEditEventChange = 1,    // (VARIANT* value, VARIANT* previous, bool out of range)
    kqNumEditEventTextEdit = 3,  // () the user changed the text, not yet entered
};
// DISPIDs of the slide, its pointer collection and its pointers.
enum KqSlideDispid : DISPID {
    kqSlideValue = 257,           // VARIANT: the value of pointer 1
    kqSlideMinimum = 258,         // double
    kqSlideMaximum = 259,         // double
    kqSlidePointers = 260,        // IDispatch*: the pointer collection
    kqSlideSelectedPointer = 261, // IDispatch*: the pointer the user moves (last moved)
    kqSlideTicks = 262,           // long: scale intervals marked (0 none)
    kqPointersItem = 0,           // method (VARIANT index or name) -> IDispatch*
    kqPointersCount = 1,          // long
    kqPointersAdd = 2,            // method (BSTR name) -> IDispatch*
    kqPointerValue = 0,           // VARIANT
    kqPointerValueCopy = 1,       // VARIANT: the same value
    kqPointerName = 2,            // BSTR
    kqPointerFillColor = 4,       // long: 0x00BBGGRR
    kqSlideEventMoved = 1,        // (long pointer index, VARIANT* value): the handler may change it
};
// DISPIDs of the button.
enum KqButtonDispid : DISPID {
    kqButtonValue = 2,  // bool: the light on or off
};
