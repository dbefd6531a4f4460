// The interactive plug-in's item notifications: window messages that an item sends to the
// display windows of its views, which pass them to their pages. A broadcast reaches every
// view of the item and returns after all have handled it, so a receiver may fill the record
// that wParam points to; a relay reaches the views of the item that owns the sending
// display. Inside a page dialog the number 1025 means WM_CONTEXT_HELP_HOVER instead: item
// notifications go to display windows only.
#pragma once

#include <cstdint>

// Broadcast by Start and Blend first: pages with an Apply command run it. wParam the address
// of an int32_t, 0 until a page's Apply fails and then that page's code: the page has shown
// the failure, the pages after it apply nothing and the move is not started (0 wParam: each
// page applies on its own).
#define WM_INTERACTIVE_APPLY 1025u
// Relay: wParam the vector-space resource the 2-D Main page selected; always followed by
// WM_INTERACTIVE_CLEARPLOTS.
#define WM_INTERACTIVE_VECTORSPACE 1029u
// Accepted by the 2-D Main display: writes its active vector space to the int32_t that
// wParam points to. Nothing in the plug-in sends it.
#define WM_INTERACTIVE_GETVECTORSPACE 1030u
// Relay: the plot pages discard their recorded data.
#define WM_INTERACTIVE_CLEARPLOTS 1031u
// Relay: wParam the X axis, lParam the Y axis.
#define WM_INTERACTIVE_VECTORAXES 1032u
// Relay: wParam 0 straight line, 1 circular arc, 2 contouring.
#define WM_INTERACTIVE_MOVETYPE 1033u
// Relay: wParam the velocity units (the SETTING_VELOCITY_UNITS value).
#define WM_INTERACTIVE_VELUNITS 1034u
// Broadcast: wParam a negative error code of a command that failed; the Main pages show it.
#define WM_INTERACTIVE_CMDFAILED 1035u
// Broadcast: wParam the address of an InteractiveResourceQuery that the Main view fills.
#define WM_INTERACTIVE_GETRESOURCE 1036u
// Relay: wParam the axis the per-axis Main page selected.
#define WM_INTERACTIVE_AXIS 1037u
// Accepted by the advanced and plot displays: wParam a value, lParam an axis. Nothing in
// the plug-in sends it.
#define WM_INTERACTIVE_AXISTYPE 1038u
// Broadcast after a successful Start or Blend.
#define WM_INTERACTIVE_STARTED 1039u
// Broadcast after a successful Halt, Decelerate or Kill.
#define WM_INTERACTIVE_STOPPED 1040u
// Broadcast: wParam the address of an int32_t; the per-axis Main view writes its axis.
#define WM_INTERACTIVE_GETAXIS 1041u
// Broadcast: wParam the address of an int32_t; the per-axis Main view writes its units.
#define WM_INTERACTIVE_GETVELUNITS 1042u
// Relay: wParam the address of an InteractiveMoveParams the 2-D Main page applied.
#define WM_INTERACTIVE_MOVEPARAMS 1043u
// Relay: wParam the address of a double, the S-curve time in update periods.
#define WM_INTERACTIVE_SCURVE 1044u
// Broadcast (second form): wParam the address of an InteractiveMoveParams that the 2-D Main
// page fills from its controls.
#define WM_INTERACTIVE_GETMOVEPARAMS 1045u
// Broadcast (second form), right after WM_INTERACTIVE_GETMOVEPARAMS: wParam the address of
// a double that the 2-D Advanced page sets to its S-curve time.
#define WM_INTERACTIVE_GETSCURVE 1046u
// Relay: wParam 0 open loop, 1 closed loop of a stepper axis.
#define WM_INTERACTIVE_LOOPMODE 1048u

// The move types of a two-axis item.
#define INTERACTIVE_MOVE_STRAIGHT_LINE 0
#define INTERACTIVE_MOVE_CIRCULAR_ARC 1
#define INTERACTIVE_MOVE_CONTOURING 2

// What a command asks the Main view before it acts (WM_INTERACTIVE_GETRESOURCE). The
// sender sets the first four fields to its item's defaults; the answering view overwrites
// them.
struct InteractiveResourceQuery {
    // Two-axis item: the vector-space resource (default 0x11). Per-axis item: the axis (1).
    int32_t resource;
    // Two-axis: the X axis (1). Per-axis: non-zero when several axes are selected (0).
    int32_t xAxisOrMultiple;
    // Two-axis: the Y axis (2). Per-axis: the bitmap of the selected axes, bit n = axis n (0).
    int32_t yAxisOrAxisMap;
    // Two-axis: the move type (0). Per-axis: the length of the selection behind the bitmap.
    int32_t moveTypeOrSelectionLength;
    // Two-axis only: the velocity units, written by the 2-D Main view.
    int32_t velocityUnits;
    // Two-axis only: 1 when the 2-D Main view answered.
    int32_t answered;
};

// The 2-D Main page's trajectory parameters (WM_INTERACTIVE_MOVEPARAMS and
// WM_INTERACTIVE_GETMOVEPARAMS).
struct InteractiveMoveParams {
    double velocity;
    double acceleration;
    double deceleration;
    double velocityUnits;  // the "Load velocity in:" selection
};
