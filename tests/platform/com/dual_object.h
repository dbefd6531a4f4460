// A test object with the dual interface and events of the test type library
// (server/test_server.qvtl), its IDispatch made from the library, and a sink for its events.
#pragma once

#include <string>
#include <vector>

#include "com/dispatch.h"
#include "fixture.h"
#include "win32/text.h"

// The library, event interface and class identifiers share all bytes but the last; IID_ITestEvents
// names the connection point the object creates, and the library must carry the same values for
// its lookups to succeed.
QV_DEFINE_GUID(LIBID_QvComTestLib, 0x6F1C9A10, 0x2B7D, 0x4E51, 0x9C, 0x3A, 0x5D, 0x8E, 0x0F, 0x1A, 0x2B, 0x10);
QV_DEFINE_GUID(IID_ITestEvents, 0x6F1C9A10, 0x2B7D, 0x4E51, 0x9C, 0x3A, 0x5D, 0x8E, 0x0F, 0x1A, 0x2B, 0x11);
QV_DEFINE_GUID(CLSID_TestDual, 0x6F1C9A10, 0x2B7D, 0x4E51, 0x9C, 0x3A, 0x5D, 0x8E, 0x0F, 0x1A, 0x2B, 0x13);

// In the order of the library's accessors.
struct ITestDual : IDispatch {
    // Properties are get_/put_ or putref_ pairs, and every method that yields a value returns it
    // through a trailing pointer after its inputs.
    virtual HRESULT STDMETHODCALLTYPE get_Gain(double* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Gain(double value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Count(LONG* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Label(BSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Label(BSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Peer(IDispatch** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE putref_Peer(IDispatch* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE Scale(double factor, LONG times, double* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Range(VARIANT minimum, VARIANT maximum) = 0;
    virtual HRESULT STDMETHODCALLTYPE Total(SAFEARRAY* values, double* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Fail(BSTR why) = 0;
    virtual HRESULT STDMETHODCALLTYPE Notify(LONG value) = 0;
    // Fifteen interleaved LONG, double and VARIANT inputs, then the out pointer, so a caller must
    // place each argument by position and type.
    virtual HRESULT STDMETHODCALLTYPE Mix(LONG a, double b, LONG c, double d, LONG e, double f, LONG g, double h,
                                          double i, double j, double k, double l, double m, LONG n, VARIANT o,
                                          double* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Value(VARIANT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Value(VARIANT value) = 0;

protected:
    // With a protected non-virtual destructor, no caller can delete the object through an
    // ITestDual pointer; its lifetime goes through Release.
    ~ITestDual() = default;
};
// Associates ITestDual with the IID that the constructor also passes to GetTypeInfoOfGuid.
QV_INTERFACE_IID(ITestDual, 0x6F1C9A10, 0x2B7D, 0x4E51, 0x9C, 0x3A, 0x5D, 0x8E, 0x0F, 0x1A, 0x2B, 0x12)
QV_INTERFACE_PARENT(ITestDual, IDispatch)

// The test type library, from the test server's TYPELIB resource.
inline ITypeLib* load_test_library() {
    ITypeLib* lib = nullptr;
    // EXPECT_EQ does not stop the test, so a failed load still returns lib; the caller owns the
    // returned reference.
    EXPECT_EQ(LoadTypeLib(u"QvComTestServer", &lib), S_OK);
    return lib;
}

// The fields below are public, so a test can set and read the object's state directly, while
// IConnectionPointContainer hands out its single ITestEvents connection point.
class DualObject final : public plat::com::Object<plat::com::DualDispatch<ITestDual>, IConnectionPointContainer> {
public:
    explicit DualObject(ITypeLib* lib) {
        plat::com::ComPtr<ITypeInfo> info;
        // The type info for IID_ITestDual comes from the loaded library and is handed to
        // set_type_info before the object is used.
        EXPECT_EQ(lib->GetTypeInfoOfGuid(IID_ITestDual, info.put()), S_OK);
        set_type_info(info.get());
        // events_ keeps the connection point, with this object as its container, for
        // FindConnectionPoint, EnumConnectionPoints and Notify.
        EXPECT_EQ(plat::com::create_connection_point(this, IID_ITestEvents, events_.put()), S_OK);
        // value_ starts as VT_EMPTY, so the destructor's VariantClear and get_Value's copy are
        // valid even if put_Value never ran.
        VariantInit(&value_);
    }
    // Frees what the object owns: the VARIANT's contents, the label (SysFreeString accepts null)
    // and the peer reference taken in putref_Peer.
    ~DualObject() override {
        VariantClear(&value_);
        SysFreeString(label_);
        if (peer_) peer_->Release();
    }

    HRESULT STDMETHODCALLTYPE get_Gain(double* v) override {
        *v = gain_;
        return S_OK;
    }
    // The object refuses a negative gain.
    HRESULT STDMETHODCALLTYPE put_Gain(double v) override {
        // A refused value leaves gain_ unchanged, and zero is accepted; put_Gain(-0.1) returns
        // E_FAIL and the gain stays 1.5.
        if (v < 0) return E_FAIL;
        gain_ = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Count(LONG* v) override {
        *v = 7;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Label(BSTR* v) override {
        *v = SysAllocString(label_ ? label_ : u"");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Label(BSTR v) override {
        // SysReAllocString copies v into label_ and frees the old text; the caller keeps ownership
        // of v.
        SysReAllocString(&label_, v);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Peer(IDispatch** v) override {
        // The caller gets its own reference; with no peer it gets null and still S_OK.
        if (peer_) peer_->AddRef();
        *v = peer_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE putref_Peer(IDispatch* v) override {
        // AddRef before Release, so assigning the current peer again never lets its count reach
        // zero in between.
        if (v) v->AddRef();
        if (peer_) peer_->Release();
        peer_ = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Scale(double factor, LONG times, double* result) override {
        *result = gain_ * factor * times;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Range(VARIANT minimum, VARIANT maximum) override {
        // Records the VARTYPE each argument arrived as and its value as a double, reading dblVal
        // for VT_R8 and lVal for any other type: Range(VT_I4 2, VT_R8 4.5) stores {VT_I4, VT_R8}
        // and {2, 4.5}.
        range_ = {minimum.vt, maximum.vt};
        range_values_ = {minimum.vt == VT_R8 ? minimum.dblVal : minimum.lVal,
                         maximum.vt == VT_R8 ? maximum.dblVal : maximum.lVal};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Total(SAFEARRAY* values, double* result) override {
        double* data = nullptr;
        // Access locks the data; the loop sums cElements doubles of the first dimension, so {1,
        // 2.5, 4} gives 7.5.
        if (FAILED(SafeArrayAccessData(values, reinterpret_cast<void**>(&data)))) return E_INVALIDARG;
        *result = 0;
        for (ULONG i = 0; i < values->rgsabound[0].cElements; ++i) *result += data[i];
        SafeArrayUnaccessData(values);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Fail(BSTR why) override {
        // Builds an error object with the given description, source "DualObject" and help context
        // 99 and leaves it on the calling thread for GetErrorInfo.
        plat::com::ComPtr<ICreateErrorInfo> create;
        CreateErrorInfo(create.put());
        create->SetDescription(why);
        create->SetSource(const_cast<LPOLESTR>(u"DualObject"));
        create->SetHelpContext(99);
        plat::com::ComPtr<IErrorInfo> info;
        create.query(info);
        SetErrorInfo(0, info.get());
        return E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE Notify(LONG value) override {
        // Fires DISPID 1 through the connection point with the value as a single VT_I4 argument.
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = value;
        plat::com::fire_event(events_.get(), 1, {v});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Mix(LONG a, double b, LONG c, double d, LONG e, double f, LONG g, double h, double i,
                                  double j, double k, double l, double m, LONG n, VARIANT o, double* result) override {
        // Each argument weighted by its position, so that any misplaced one shows.
        double values[] = {double(a), b, double(c), d, double(e), f, double(g), h, i, j, k, l, m, double(n),
                           o.vt == VT_R8 ? o.dblVal : -1.0};
        *result = 0;
        // Weights run 1 to 15: with every argument 1 and o a VT_R8 of 1 the result is 120, while o
        // of another type adds -15 instead of 15.
        for (int x = 0; x < 15; ++x) *result += (x + 1) * values[x];
        return S_OK;
    }
    // VariantCopy clears its destination first, so get_Value's caller must pass an initialised
    // VARIANT, and put_Value frees value_'s old contents.
    HRESULT STDMETHODCALLTYPE get_Value(VARIANT* v) override { return VariantCopy(v, &value_); }
    HRESULT STDMETHODCALLTYPE put_Value(VARIANT v) override { return VariantCopy(&value_, &v); }

    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** out) override {
        // The enumeration lists only the one events connection point.
        return plat::com::enumerate_connection_points({events_.get()}, out);
    }
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
        // *out is nulled before the IID check, so an unknown IID leaves the caller with null.
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IID_ITestEvents) return CONNECT_E_NOCONNECTION;
        // The caller receives its own reference to the connection point.
        events_->AddRef();
        *out = events_.get();
        return S_OK;
    }

    double gain_ = 1.5;
    BSTR label_ = nullptr;
    IDispatch* peer_ = nullptr;
    VARIANT value_;
    // range_ and range_values_ hold the two types and two values of the latest Range call.
    std::vector<VARTYPE> range_;
    std::vector<double> range_values_;

private:
    plat::com::ComPtr<IConnectionPoint> events_;
};
