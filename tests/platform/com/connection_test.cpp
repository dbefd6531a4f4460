// Connection points: sinks get events in the order they were advised; a sink that
// unadvises while an event is fired stops getting later events, and is never called once
// released.
#include "dual_object.h"

using plat::com::ComPtr;

namespace {

// An events sink that records what it was told and may act inside its handler.
class Sink final : public plat::com::Object<IDispatch> {
public:
    // log_ refers to a vector owned by the test fixture, which must outlive the sink.
    Sink(std::vector<std::string>& log, std::string name) : log_(log), name_(std::move(name)) {}
    // Answers the events IID with the sink's IDispatch side, adding a reference as QueryInterface
    // requires. Advise relies on this answer to accept the sink.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_ITestEvents) {
            AddRef();
            *out = static_cast<IDispatch*>(this);
            return S_OK;
        }
        return Object::QueryInterface(iid, out);
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
        *n = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** out) override {
        *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    // Checks the shape of call the connection point makes: a method, the user default locale and
    // one argument. It then logs name:dispid:value and runs on_event, which may unadvise or
    // release sinks in the middle of a firing.
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT*,
                                     EXCEPINFO*, UINT*) override {
        EXPECT_EQ(flags, DISPATCH_METHOD);
        EXPECT_EQ(lcid, static_cast<LCID>(LOCALE_USER_DEFAULT));
        EXPECT_EQ(params->cArgs, 1u);
        log_.push_back(name_ + ":" + std::to_string(id) + ":" + std::to_string(params->rgvarg[0].lVal));
        if (on_event) on_event();
        return E_FAIL;  // results are ignored
    }
    // Runs inside Invoke after the entry is logged. It is empty unless a test sets it.
    std::function<void()> on_event;

private:
    std::vector<std::string>& log_;
    std::string name_;
};

class ConnectionTest : public ComTest {
protected:
    // obj_ keeps the reference from make_object. point_ is found through the object's container
    // for the events IID.
    void SetUp() override {
        ComTest::SetUp();
        lib_ = ComPtr<ITypeLib>(load_test_library());
        obj_ = plat::com::make_object<DualObject>(lib_.get());
        ComPtr<IConnectionPointContainer> container;
        ASSERT_EQ(obj_->QueryInterface(IID_IConnectionPointContainer, container.put_void()), S_OK);
        ASSERT_EQ(container->FindConnectionPoint(IID_ITestEvents, point_.put()), S_OK);
    }
    // Releases in the reverse order of SetUp: the point, then the object, then the library.
    void TearDown() override {
        point_.reset();
        obj_->Release();
        lib_.reset();
        ComTest::TearDown();
    }
    ComPtr<ITypeLib> lib_;
    DualObject* obj_ = nullptr;
    ComPtr<IConnectionPoint> point_;
    std::vector<std::string> log_;
};

TEST_F(ConnectionTest, SinksGetEventsInOrderAndOneUnadvisingStopsOnlyItsOwn) {
    auto* first = plat::com::make_object<Sink>(log_, "first");
    auto* second = plat::com::make_object<Sink>(log_, "second");
    DWORD first_cookie = 0, second_cookie = 0;
    ASSERT_EQ(point_->Advise(first, &first_cookie), S_OK);
    ASSERT_EQ(point_->Advise(second, &second_cookie), S_OK);
    EXPECT_NE(first_cookie, second_cookie);
    // The first sink unadvises itself from inside its own handler, during the first Notify.
    first->on_event = [&] { EXPECT_EQ(point_->Unadvise(first_cookie), S_OK); };

    obj_->Notify(1);
    obj_->Notify(2);
    // Notify(1) reaches the sinks in the order they were advised. Notify(2) reaches only the
    // second, because the first unadvised during the earlier firing.
    EXPECT_EQ(log_, (std::vector<std::string>{"first:1:1", "second:1:1", "second:1:2"}));
    // The cookie is already gone, so a second Unadvise of it fails.
    EXPECT_EQ(point_->Unadvise(first_cookie), CONNECT_E_NOCONNECTION);

    ComPtr<IEnumConnections> e;
    ASSERT_EQ(point_->EnumConnections(e.put()), S_OK);
    CONNECTDATA cd[2] = {};
    ULONG fetched = 0;
    // Asking for two connections when one remains gives S_FALSE with fetched 1. The returned pUnk
    // carries a reference that the caller releases.
    EXPECT_EQ(e->Next(2, cd, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(cd[0].dwCookie, second_cookie);
    cd[0].pUnk->Release();
    EXPECT_EQ(point_->Unadvise(second_cookie), S_OK);
    first->Release();
    second->Release();
}

TEST_F(ConnectionTest, SinkUnadvisedAndReleasedDuringAFiringIsNotCalledAfterItsRelease) {
    auto* first = plat::com::make_object<Sink>(log_, "first");
    auto* second = plat::com::make_object<Sink>(log_, "second");
    DWORD first_cookie = 0, second_cookie = 0;
    ASSERT_EQ(point_->Advise(first, &first_cookie), S_OK);
    ASSERT_EQ(point_->Advise(second, &second_cookie), S_OK);
    // The first sink's handler drops the second sink altogether: its advice and its owner's
    // reference. The firing's own reference keeps it alive, and it is not called.
    first->on_event = [&] {
        // The lambda captures second by reference. Setting it to null means a second run of the
        // handler skips the Release.
        point_->Unadvise(second_cookie);
        if (second) {
            second->Release();
            second = nullptr;
        }
    };
    obj_->Notify(5);
    // Only the first sink logged, because the second was unadvised and released before its turn
    // came.
    EXPECT_EQ(log_, (std::vector<std::string>{"first:1:5"}));
    EXPECT_EQ(point_->Unadvise(first_cookie), S_OK);
    first->Release();
}

TEST_F(ConnectionTest, AdviseRefusesWhatCannotConnect) {
    auto* plain = plat::com::make_object<plat::com::Object<IUnknown>>();
    DWORD cookie = 7;
    // The plain IUnknown object cannot answer the events IID, so Advise refuses it and resets the
    // cookie from 7 to 0.
    EXPECT_EQ(point_->Advise(plain, &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(point_->Advise(nullptr, &cookie), E_POINTER);
    EXPECT_EQ(point_->Unadvise(12345), CONNECT_E_NOCONNECTION);
    plain->Release();

    IID iid{};
    EXPECT_EQ(point_->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, IID_ITestEvents);
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(point_->GetConnectionPointContainer(container.put()), S_OK);
    ComPtr<IConnectionPoint> none;
    EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, none.put()), CONNECT_E_NOCONNECTION);
    ComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(container->EnumConnectionPoints(points.put()), S_OK);
    IConnectionPoint* p = nullptr;
    // The container's enumeration yields the same point that FindConnectionPoint returned, with a
    // reference that is released below.
    EXPECT_EQ(points->Next(1, &p, nullptr), S_OK);
    EXPECT_EQ(p, point_.get());
    p->Release();
}

}  // namespace
