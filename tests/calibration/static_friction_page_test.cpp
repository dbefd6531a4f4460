// The Static Friction tab on the default board: the board's name and the selected axis's
// stored values in its settings control, Apply's per-axis values, Apply All's store writes
// and sends, a refusal of the board, context help and an unreadable axis count.
#include "static_friction_fixture.h"
#include "testing/auto_tune_testing.h"
#include "../support/text_fit.h"

namespace qvmccalibrationtest {
namespace {

TEST_F(StaticFrictionPage, ShowsTheBoardsNameAndTheSelectedAxissStoredValues) {
    char name[64] = {};
    GetDlgItemTextA(page_, 9021, name, sizeof name);
    EXPECT_STREQ(name, "PCI-H594");
    EXPECT_EQ(Shown(13), 10.9);
    EXPECT_EQ(Shown(11), 2.0);
    EXPECT_EQ(Shown(10), -1.0);
    EXPECT_EQ(Shown(14), 1.0);
    EXPECT_EQ(testsupport::clipped_texts(page_), std::vector<std::string>{}) << "every text shows whole";
    Picture("static_friction_page.png");
    SendMessageA(display_, WM_SERVOTUNE_AXISCHANGED, 3, 0);
    plat::user::pump_until_idle();
    EXPECT_EQ(Shown(13), 20.0);
    EXPECT_EQ(Shown(16), 250.7);
    EXPECT_EQ(Shown(14), 0.0);
    Picture("static_friction_page_axis3.png");
}

TEST_F(StaticFrictionPage, ApplySendsTheCompensationInOrderAndTheBoardKeepsIt) {
    ASSERT_EQ(explorer->invoke_command(kApplyText, 0), S_OK);
    const std::vector<std::pair<int, double>> expected{{3, 10}, {4, 3}, {5, 6553}, {6, 3276}, {0, 1}};
    EXPECT_EQ(AxisValues(1), expected);
    // This board has no lowpass or notch filter: switching them off is nothing to report.
    EXPECT_EQ(FilterParameters(), std::vector<int>{});
    EXPECT_EQ(Reported(), std::vector<int32_t>{});
    // Nothing was written: the control's values were not changed.
    for (const std::string& line : Journal()) EXPECT_NE(line.rfind("Set", 0), 0u) << line;
}

TEST_F(StaticFrictionPage, ApplyAllWritesTheTableForEveryAxisSendsEachAndSavesOnce) {
    ASSERT_EQ(explorer->invoke_command(kApplyAllText, 0), S_OK);
    std::vector<std::string> writes;
    std::vector<std::string> saves;
    for (const std::string& line : Journal()) {
        // "SetF64(1,2,218,3.5)=0" as "SetF64(1,2,218": the operation, board, axis and attribute.
        if (line.rfind("Set", 0) == 0) {
            std::size_t cut = 0;
            for (int comma = 0; comma < 3 && cut != std::string::npos; ++comma) cut = line.find(',', cut + 1);
            writes.push_back(line.substr(0, cut));
        }
        if (line.rfind("Save", 0) == 0) saves.push_back(line);
    }
    ASSERT_EQ(writes.size(), 40u);
    const std::vector<std::string> axisOne(writes.begin(), writes.begin() + 10);
    EXPECT_EQ(axisOne, (std::vector<std::string>{"SetU32(1,1,221", "SetF64(1,1,218", "SetF64(1,1,217",
                                                 "SetF64(1,1,219", "SetF64(1,1,220", "SetU32(1,1,239",
                                                 "SetF64(1,1,240", "SetU32(1,1,238", "SetF64(1,1,26",
                                                 "SetF64(1,1,28"}));
    EXPECT_EQ(writes[39], "SetF64(1,4,28");
    // The Control Loop page, which hears Apply All first, saves once as well.
    EXPECT_EQ(saves.size(), 2u);
    // Axis 1's values went to every axis: each axis received them once, in order.
    for (uint16_t axis = 1; axis <= 4; ++axis)
        EXPECT_EQ(AxisValues(axis), (std::vector<std::pair<int, double>>{{3, 10}, {4, 3}, {5, 6553}, {6, 3276}, {0, 1}}))
            << axis;
    EXPECT_EQ(Reported(), std::vector<int32_t>{});
}

TEST_F(StaticFrictionPage, ALowerBoundTheLibraryRefusesStopsApplyThereAfterAReportedFailedCommit) {
    // -3 typed into the deadzone's lower field of the control: value 4 (1032) takes 0 to 32767.
    HWND face = GetWindow(GetDlgItem(page_, kStictionControl), GW_CHILD);
    IDispatch* lower = nullptr;
    ASSERT_EQ(AtlAxGetDlgControl(face, 538, IID_IDispatch, reinterpret_cast<void**>(&lower)), S_OK);
    VARIANT minus3;
    VariantInit(&minus3);
    minus3.vt = VT_R8;
    minus3.dblVal = -3.0;
    ASSERT_EQ(plat::com::DispatchDriver(lower).put(1, minus3), S_OK);
    lower->Release();
    ASSERT_EQ(Shown(12), -3.0);
    ASSERT_EQ(explorer->invoke_command(kApplyText, 0), S_OK);
    // The store refuses -3 too: the failed commit is reported and the values are sent all
    // the same, up to the refused one.
    EXPECT_EQ(AxisValues(1), (std::vector<std::pair<int, double>>{{3, 10}})) << "nothing after the refused value";
    EXPECT_EQ(FilterParameters(), std::vector<int>{});
    const std::vector<int32_t> reported = Reported();
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_TRUE(FAILED(reported[0])) << reported[0];
    EXPECT_EQ(reported[1], -70078);
    // The Main page's indicator shows the last of them.
    auto tune = reinterpret_cast<QvmcAutoTuneTestHooksFn>(GetProcAddress(plugin, QVMC_AUTO_TUNE_TEST_HOOKS));
    ASSERT_NE(tune, nullptr);
    AutoTunePageState main{};
    ASSERT_TRUE(tune()->page_state(explorer->display(0, nullptr), &main));
    EXPECT_EQ(main.errorCode, -70078);
}

TEST_F(StaticFrictionPage, ContextHelpReachesTheHostAndAnEmptyTopicChangesNothing) {
    const std::size_t before = explorer->help_requests().size();
    // The control tells its topic: the compensation switch under the mouse.
    HWND face = GetWindow(GetDlgItem(page_, kStictionControl), GW_CHILD);
    ASSERT_NE(face, nullptr);
    SendMessageA(face, WM_USER + 1, 0, 224);
    plat::user::pump_until_idle();
    ASSERT_EQ(explorer->help_requests().size(), before + 1);
    const std::u16string& topic = explorer->help_requests().back().topic;
    EXPECT_NE(topic.find(u"::/contexthelp/IDC_ENABLE_STICTON.html"), std::u16string::npos);
    // An empty topic, as a control may send it, goes nowhere.
    IConnectionPointContainer* container = nullptr;
    ASSERT_EQ(control_->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
    IEnumConnectionPoints* points = nullptr;
    ASSERT_EQ(container->EnumConnectionPoints(&points), S_OK);
    IConnectionPoint* point = nullptr;
    int fired = 0;
    while (points->Next(1, &point, nullptr) == S_OK) {
        IEnumConnections* connections = nullptr;
        if (point->EnumConnections(&connections) == S_OK) {
            CONNECTDATA data{};
            while (connections->Next(1, &data, nullptr) == S_OK) {
                IDispatch* sink = nullptr;
                if (data.pUnk->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&sink)) == S_OK) {
                    VARIANT arg;
                    VariantInit(&arg);
                    arg.vt = VT_BSTR;
                    arg.bstrVal = SysAllocString(u"");
                    DISPPARAMS params{&arg, nullptr, 1, 0};
                    if (sink->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr) == S_OK)
                        ++fired;
                    VariantClear(&arg);
                    sink->Release();
                }
                data.pUnk->Release();
            }
            connections->Release();
        }
        point->Release();
    }
    points->Release();
    container->Release();
    EXPECT_GE(fired, 1) << "the page's sink took the event";
    EXPECT_EQ(explorer->help_requests().size(), before + 1);
}

// The store cannot give the axis count when the page is made.
class StaticFrictionWithoutAxisCount : public StaticFrictionPage {
protected:
    void BeforeSelect() override {
        ASSERT_EQ(store->inject_fault(4, 1, 0, SETTING_NUM_AXES, -5, -1), QVMCINIT_OK);
    }
};

TEST_F(StaticFrictionWithoutAxisCount, ApplyAllWritesAndSendsNothingSavesOnceAndReportsOnlyAFailingSave) {
    ASSERT_EQ(explorer->invoke_command(kApplyAllText, 0), S_OK);
    // One save of each page that applies to every axis (the Control Loop page's first).
    EXPECT_EQ(Journal(), (std::vector<std::string>{"Save(1)=0", "Save(1)=0"}));
    EXPECT_EQ(AxisValues(0), (std::vector<std::pair<int, double>>{}));
    EXPECT_EQ(Reported(), std::vector<int32_t>{});
    // A failing save is reported once.
    ASSERT_EQ(store->inject_fault(19, 1, QVMCINIT_TEST_ANY, QVMCINIT_TEST_ANY, -6, 1), QVMCINIT_OK);
    ASSERT_EQ(explorer->invoke_command(kApplyAllText, 0), S_OK);
    EXPECT_EQ(Reported(), std::vector<int32_t>{-6});
}

}  // namespace
}  // namespace qvmccalibrationtest
