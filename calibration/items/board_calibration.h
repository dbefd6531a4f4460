// The interface of the board calibration item through which callers outside the system
// run the board's self-calibration and read or write its calibration records.
#pragma once

#include <cstdint>

#include "com/com.h"

struct IBoardCalibration : IUnknown {
    // Runs the board's self-calibration; the two values are not used.
    virtual HRESULT STDMETHODCALLTYPE SelfCalibrate(uint32_t first, uint32_t second) = 0;
    // 1 for a virtual controller, else 0 (not an HRESULT).
    virtual int32_t STDMETHODCALLTYPE IsVirtual() = 0;
    // The five values of record `kind` and a flag.
    virtual HRESULT STDMETHODCALLTYPE GetCalibrationInfo(uint32_t kind, uint32_t* a, uint32_t* b, uint32_t* c,
                                                         uint32_t* d, uint32_t* e, uint32_t* flag) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCalibrationInfo(uint32_t kind, uint32_t value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCalibrationDate(uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d,
                                                         uint32_t* e, uint32_t* flag) = 0;
    // The board's calibration text in task memory (CoTaskMemFree).
    virtual HRESULT STDMETHODCALLTYPE GetCalibrationText(LPOLESTR* out) = 0;

protected:
    ~IBoardCalibration() = default;
};
QV_INTERFACE_IID(IBoardCalibration, 0xCE6173D0, 0x6FE9, 0x4626, 0x81, 0x76, 0xB0, 0xBC, 0x14, 0xC5, 0xDD, 0xD5)
