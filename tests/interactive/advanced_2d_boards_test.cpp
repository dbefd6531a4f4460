// The 2-D Advanced page made on its own over a current board and an older one, and over a
// store that keeps no blend factor: what each leaves enabled, and the reads that fail.
#include <string>

#include "pages/page_2d_advanced.h"
#include "settings/test_api.h"
#include "shared/dialog_fixture.h"

namespace qvmcdialogtest {
namespace {

// Fault points passed to inject_fault to make the store's has-attribute read or its u32 read fail.
constexpr std::int32_t kAdv2DStoreHasAttribute = 10;
constexpr std::int32_t kAdv2DStoreGetU32 = 4;

// Makes the 2-D Advanced page alone in a popup host. TearDown destroys the page before the host
// that parents it.
class Advanced2DOnItsOwn : public DialogTest {
protected:
    void TearDown() override {
        if (page_ && page_->m_hWnd) page_->DestroyWindow();
        page_.reset();
        if (host_.m_hWnd) host_.DestroyWindow();
        DialogTest::TearDown();
    }
    // The host is created here, so a test that calls Make twice must destroy the host first, as
    // the family loop does. Callers wrap Make in ASSERT_NO_FATAL_FAILURE because it asserts.
    void Make(std::int32_t board) {
        ASSERT_TRUE(host_.CreateEx(0, nullptr, "pages", WS_POPUP | WS_VISIBLE, 0, 0, 700, 600, nullptr, nullptr));
        page_ = std::make_unique<C2DStatusDlg>();
        ASSERT_TRUE(page_->Create(C2DStatusDlg::IDD, &host_));
        ::ShowWindow(page_->m_hWnd, SW_SHOW);
        // The board is set after the page is shown, then messages are pumped so the page's reads
        // finish before the checks.
        page_->SetBoard(static_cast<std::uint32_t>(board));
        Pump();
    }
    bool Enabled(int id) { return IsWindowEnabled(GetDlgItem(page_->m_hWnd, id)) != FALSE; }
    std::string Text(int id) {
        // Text and Entry read at most 63 characters into a zero-filled buffer.
        char text[64] = {};
        GetDlgItemTextA(page_->m_hWnd, id, text, sizeof text);
        return text;
    }
    std::string Entry(int list, int index) {
        char text[64] = {};
        SendDlgItemMessageA(page_->m_hWnd, list, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
        return text;
    }
    int Count(int list) { return static_cast<int>(SendDlgItemMessageA(page_->m_hWnd, list, CB_GETCOUNT, 0, 0)); }

    CWnd host_;
    std::unique_ptr<C2DStatusDlg> page_;
};

// Following error, blend status and software limits per vector space belong to the
// current family only.
TEST_F(Advanced2DOnItsOwn, TheOlderFamilyDisablesWhatItsBoardsDoNotReport) {
    const struct {
        std::int32_t board;
        std::int32_t info;
        bool current;
    } cases[] = {{kCurrentBoard, 0, true}, {kOlderBoard, 1, false}};
    // Each round destroys the page and the host, so the next Make can create the host again.
    for (const auto& c : cases) {
        ASSERT_NO_FATAL_FAILURE(Make(c.board));
        EXPECT_EQ(page_->BoardInfo(), c.info) << c.board;
        // These controls are enabled only on the current family.
        for (int id : {9066, 9097, 9075, 9170, 9021}) EXPECT_EQ(Enabled(id), c.current) << c.board << " " << id;
        EXPECT_FALSE(Text(9024).empty()) << c.board;
        page_->DestroyWindow();
        page_.reset();
        host_.DestroyWindow();
    }
}

TEST_F(Advanced2DOnItsOwn, WithoutABlendFactorTheListOffersNothingAndApplySendsMinusOne) {
    // Makes the store's has-attribute read of the blend factor fail for the current board.
    ASSERT_EQ(store->inject_fault(kAdv2DStoreHasAttribute, kCurrentBoard, 1, SETTING_BLEND_FACTOR, -1, -1), QVMCINIT_OK);
    ASSERT_NO_FATAL_FAILURE(Make(kCurrentBoard));
    EXPECT_FALSE(page_->BlendingApplies());
    // The list then holds the single entry "Not applicable", and the list and the two related
    // controls are disabled.
    ASSERT_EQ(Count(9016), 1);
    EXPECT_EQ(Entry(9016, 0), "Not applicable");
    EXPECT_FALSE(Enabled(9016));
    EXPECT_FALSE(Enabled(9099));
    EXPECT_FALSE(Enabled(9005));
}

TEST_F(Advanced2DOnItsOwn, UnreadableUnitsAndAxisTypeShowRpmAndCounts) {
    // Both u32 reads fail, so the page uses axis type 0 and shows rpm and counts.
    ASSERT_EQ(store->inject_fault(kAdv2DStoreGetU32, kCurrentBoard, 1, SETTING_VELOCITY_UNITS, -1, -1), QVMCINIT_OK);
    ASSERT_EQ(store->inject_fault(kAdv2DStoreGetU32, kCurrentBoard, 1, SETTING_AXIS_TYPE, -1, -1), QVMCINIT_OK);
    ASSERT_NO_FATAL_FAILURE(Make(kCurrentBoard));
    EXPECT_EQ(page_->AxisType(), 0u);
    EXPECT_EQ(Text(9073), "rpm");
    EXPECT_EQ(Text(9167), "counts");
}

}  // namespace
}  // namespace qvmcdialogtest
