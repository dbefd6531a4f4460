// The ATL test server module QvAtlTestServer: two classes registered by the module's
// registration scripts. The gauge can be aggregated; the meter cannot, and its map
// answers one identifier from two of its bases.
#pragma once

#include "com/automation.h"

QV_DEFINE_GUID(CLSID_AtlGauge, 0x7A2E5C40, 0x1D3B, 0x4F62, 0x8A, 0x71, 0x3C, 0x9D, 0x0E, 0x5F, 0x60, 0x01);
QV_DEFINE_GUID(CLSID_AtlMeter, 0x7A2E5C40, 0x1D3B, 0x4F62, 0x8A, 0x71, 0x3C, 0x9D, 0x0E, 0x5F, 0x60, 0x02);
QV_DEFINE_GUID(LIBID_AtlTestLib, 0x7A2E5C40, 0x1D3B, 0x4F62, 0x8A, 0x71, 0x3C, 0x9D, 0x0E, 0x5F, 0x60, 0x10);

struct IAtlGauge : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetLevel(LONG level) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLevel(LONG* level) = 0;

protected:
    ~IAtlGauge() = default;
};
QV_INTERFACE_IID(IAtlGauge, 0x7A2E5C40, 0x1D3B, 0x4F62, 0x8A, 0x71, 0x3C, 0x9D, 0x0E, 0x5F, 0x60, 0x03)

// A second interface of the gauge, to see that an aggregated gauge keeps one identity.
struct IAtlLabel : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Describe(LONG* words) = 0;

protected:
    ~IAtlLabel() = default;
};
QV_INTERFACE_IID(IAtlLabel, 0x7A2E5C40, 0x1D3B, 0x4F62, 0x8A, 0x71, 0x3C, 0x9D, 0x0E, 0x5F, 0x60, 0x04)

struct IAtlMeter : IUnknown {
    // The module's lock count and its live gauges and meters.
    virtual HRESULT STDMETHODCALLTYPE ModuleState(LONG* locks, LONG* live) = 0;

protected:
    ~IAtlMeter() = default;
};
QV_INTERFACE_IID(IAtlMeter, 0x7A2E5C40, 0x1D3B, 0x4F62, 0x8A, 0x71, 0x3C, 0x9D, 0x0E, 0x5F, 0x60, 0x05)

// Two bases of the meter answer IID_IAtlProbe; Which tells them apart (1 or 2).
struct IAtlProbe : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Which(LONG* which) = 0;

protected:
    ~IAtlProbe() = default;
};
QV_INTERFACE_IID(IAtlProbe, 0x7A2E5C40, 0x1D3B, 0x4F62, 0x8A, 0x71, 0x3C, 0x9D, 0x0E, 0x5F, 0x60, 0x06)

// The gauge's dual interface, described by the module's type library.
struct IAtlDial : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Level(LONG* level) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Level(LONG level) = 0;

protected:
    ~IAtlDial() = default;
};
QV_INTERFACE_IID(IAtlDial, 0x7A2E5C40, 0x1D3B, 0x4F62, 0x8A, 0x71, 0x3C, 0x9D, 0x0E, 0x5F, 0x60, 0x11)

inline constexpr const char kAtlGaugeProgId[] = "QvAtlTest.Gauge.1";
inline constexpr const char kAtlGaugeIndependentProgId[] = "QvAtlTest.Gauge";
inline constexpr const char kAtlMeterProgId[] = "QvAtlTest.Meter.1";
inline constexpr const char kAtlMeterIndependentProgId[] = "QvAtlTest.Meter";
