// Each settings page made on its own lets go of the settings store once when it closes, so
// the store reads the board's values afresh for the next page.
#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "pages/page_2d_advanced.h"
#include "pages/page_2d_main.h"
#include "pages/page_axis_advanced.h"
#include "pages/page_axis_main.h"
#include "shared/dialog_fixture.h"

namespace qvmcdialogtest {
namespace {

// The host window is a member so that TearDown destroys it even when an assertion ends the loop
// early; every page is created as a child of it.
class PageStoreRelease : public DialogTest {
protected:
    void TearDown() override {
        if (host_.m_hWnd) host_.DestroyWindow();
        DialogTest::TearDown();
    }
    CWnd host_;
};

// Gives the table one factory type for page classes of different types, each returned as the
// common base so the loop can drive them all the same way.
template <class Page>
std::unique_ptr<CInteractivePage> MakeReleasePage() {
    return std::make_unique<Page>();
}

TEST_F(PageStoreRelease, EachPageReleasesTheStoreOnceWhenItCloses) {
    const struct {
        const char* name;
        UINT idd;
        std::function<std::unique_ptr<CInteractivePage>()> make;
    } pages[] = {
        {"axis Main", CPerAxisInteractiveDlg::IDD, MakeReleasePage<CPerAxisInteractiveDlg>},
        {"axis Advanced", CPerAxisInteractiveAdvDlg::IDD, MakeReleasePage<CPerAxisInteractiveAdvDlg>},
        {"2-D Main", C2DMainDlg::IDD, MakeReleasePage<C2DMainDlg>},
        {"2-D Advanced", C2DStatusDlg::IDD, MakeReleasePage<C2DStatusDlg>},
    };
    ASSERT_TRUE(host_.CreateEx(0, nullptr, "pages", WS_POPUP | WS_VISIBLE, 0, 0, 700, 600, nullptr, nullptr));
    for (const auto& p : pages) {
        std::unique_ptr<CInteractivePage> page = p.make();
        ASSERT_TRUE(page->Create(p.idd, &host_)) << p.name;
        page->SetBoard(kCurrentBoard);
        Pump();
        // The journal is cleared after the page is created, given its board and pumped, so that
        // only what closing does is counted and a Release() made during setup is not.
        store->journal_clear();
        page->DestroyWindow();
        // The window goes first and the object second, and the second Pump runs whatever the close
        // posted, so a release made in any of these steps reaches the journal before it is read.
        page.reset();
        Pump();
        const Journal lines = journal();
        // The count must be exactly one, so both a page that never releases the store and one that
        // releases it twice fail.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("Release()")), 1) << p.name;
    }
}

}  // namespace
}  // namespace qvmcdialogtest
