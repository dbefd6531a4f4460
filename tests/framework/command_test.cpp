// Command tables of item classes, on items standing alone in the test program, and the
// turning of menu entries into the explorer's records.
#include <gtest/gtest.h>

#include <vector>

#include "com/object.h"
#include "com/testing.h"
#include "kxcommand.h"

namespace kxfwtest {
namespace {

using plat::com::ComPtr;

// {6B1D2C3E-4F50-4A61-8B72-9C8DAEBFC0D1} and {7C2E3D4F-5061-4B72-9C83-ADBEBFC0D1E2}
QV_DEFINE_GUID(KXCMDTEST_START, 0x6B1D2C3E, 0x4F50, 0x4A61, 0x8B, 0x72, 0x9C, 0x8D, 0xAE, 0xBF, 0xC0, 0xD1);
// Two command GUIDs used by the standalone items below.
QV_DEFINE_GUID(KXCMDTEST_OTHER, 0x7C2E3D4F, 0x5061, 0x4B72, 0x9C, 0x83, 0xAD, 0xBE, 0xBF, 0xC0, 0xD1, 0xE2);

// Item class with two commands. Start runs for numbers 10 to 19, through a handler that is given
// the number, with a wrapper-form update. Other answers only number 1, through a handler with no
// number and a record-form update.
class CCmdTestItem : public CkxItemUI {
public:
    KX_DECLARE_COMMAND_TABLE(CCmdTestItem)
    static void DeclareCommands(KxCommandTable<CCmdTestItem>& t) {
        // ExecuteId hands the handler the command number; Execute, as used for Other, does not.
        t.ExecuteId(KXCMDTEST_START, 10, 19, &CCmdTestItem::OnStart);
        t.Update(KXCMDTEST_START, 10, 19, &CCmdTestItem::OnUpdateStart);
        t.Execute(KXCMDTEST_OTHER, 1, 1, &CCmdTestItem::OnOther);
        t.Update(KXCMDTEST_OTHER, 1, 1, &CCmdTestItem::OnUpdateOther);
    }
    void OnStart(uint32_t number) { started.push_back(number); }
    void OnOther() { ++others; }
    // Wrapper-form update: keeps the flags it saw and adds CHECKED to the record's state.
    void OnUpdateStart(CkxCmdUI* ui) {
        seenFlags = ui->record->flags;
        ui->record->state |= KX_COMMAND_CHECKED;
    }
    // Record-form update: only keeps the flags it saw.
    void OnUpdateOther(KxCommandState* record) { seenFlags = record->flags; }

    std::vector<uint32_t> started;
    int others = 0;
    uint32_t seenFlags = 0;
};

// Item class whose table fails. Start 10 to 19 is declared first, and then 25 to 15. The error
// text reads that second range as 15 to 25, which overlaps the first. The two static flags start
// true so the tests can see the table turn them false.
class CCmdOverlapping : public CkxItemUI {
public:
    KX_DECLARE_COMMAND_TABLE(CCmdOverlapping)
    static void DeclareCommands(KxCommandTable<CCmdOverlapping>& t) {
        t.Execute(KXCMDTEST_START, 10, 19, &CCmdOverlapping::OnAny);
        t.Update(KXCMDTEST_START, 30, 30, &CCmdOverlapping::OnUpdate);
        // Overlaps 10 to 19, so it is refused and the table is marked failed.
        overlapAccepted = t.Execute(KXCMDTEST_START, 25, 15, &CCmdOverlapping::OnAny);
        // Refused too, even though it overlaps nothing, because the table had already failed.
        laterAccepted = t.Execute(KXCMDTEST_OTHER, 1, 1, &CCmdOverlapping::OnAny);
    }
    void OnUpdate(KxCommandState*) {}
    static inline bool laterAccepted = true;
    void OnAny() {}
    static inline bool overlapAccepted = true;
};

// Target for routing: it answers Other for numbers 5 and 6 only.
class CCmdRouterTarget : public CkxItemUI {
public:
    KX_DECLARE_COMMAND_TABLE(CCmdRouterTarget)
    static void DeclareCommands(KxCommandTable<CCmdRouterTarget>& t) {
        t.Execute(KXCMDTEST_OTHER, 5, 6, &CCmdRouterTarget::OnRouted);
    }
    void OnRouted() { ++routed; }
    int routed = 0;
};

// One command number per update form: the record, the wrapper, each with the number.
class CCmdUpdateForms : public CkxItemUI {
public:
    KX_DECLARE_COMMAND_TABLE(CCmdUpdateForms)
    static void DeclareCommands(KxCommandTable<CCmdUpdateForms>& t) {
        t.Update(KXCMDTEST_START, 1, 1, &CCmdUpdateForms::OnRecord);
        t.Update(KXCMDTEST_START, 2, 2, &CCmdUpdateForms::OnWrapper);
        t.Update(KXCMDTEST_START, 3, 3, &CCmdUpdateForms::OnRecordNumber);
        t.Update(KXCMDTEST_START, 4, 4, &CCmdUpdateForms::OnWrapperNumber);
    }
    void OnRecord(KxCommandState* record) { Seen(record, 0); }
    void OnWrapper(CkxCmdUI* ui) { Seen(ui->record, 0); }
    void OnRecordNumber(KxCommandState* record, uint32_t number) { Seen(record, number); }
    void OnWrapperNumber(CkxCmdUI* ui, uint32_t number) { Seen(ui->record, number); }
    // Clears ENABLED so the test can see that the handler's state, and not the caller's, is what
    // comes back.
    void Seen(KxCommandState* record, uint32_t number) {
        seenFlags = record->flags;
        seenNumber = number;
        record->state &= ~KX_COMMAND_ENABLED;
    }
    uint32_t seenFlags = 0, seenNumber = 0;
};

// Creates T as a non-aggregated CComPolyObject and writes a pointer to the contained T into item.
// The returned IUnknown owns the object, so item is valid only while that pointer is held.
template <class T>
ComPtr<IUnknown> MakeStandalone(T** item) {
    ComPtr<IUnknown> unknown;
    EXPECT_EQ((ATL::CComCreator<ATL::CComPolyObject<T>>::CreateInstance(nullptr, IID_IUnknown, unknown.put_void())),
              S_OK);
    *item = &static_cast<ATL::CComPolyObject<T>*>(unknown.get())->m_contained;
    return unknown;
}

// A status record as the explorer fills it: its size, the command and number, ENABLED state, flags
// 0.
KxCommandState Record(const GUID& command, uint32_t number) {
    return KxCommandState{sizeof(KxCommandState), command, number, KX_COMMAND_ENABLED, 0};
}

// Both ends, 10 and 19, are inside the range; 9 and 20 are not. Other answers only 1, and
// GUID_NULL matches nothing.
TEST(CommandTable, AnEntryAnswersTheNumbersOfItsRangeOnly) {
    CCmdTestItem* item = nullptr;
    ComPtr<IUnknown> holder = MakeStandalone(&item);
    ComPtr<IkxItemUI> ui;
    ASSERT_EQ(holder.query(ui), S_OK);
    const struct {
        GUID command;
        uint32_t number;
        HRESULT expected;
    } cases[] = {{KXCMDTEST_START, 15, S_OK},  {KXCMDTEST_START, 10, S_OK},  {KXCMDTEST_START, 19, S_OK},
                 {KXCMDTEST_START, 20, S_FALSE}, {KXCMDTEST_START, 9, S_FALSE}, {KXCMDTEST_OTHER, 1, S_OK},
                 {KXCMDTEST_OTHER, 2, S_FALSE},  {GUID_NULL, 15, S_FALSE}};
    for (const auto& c : cases) EXPECT_EQ(ui->Exec(c.command, c.number), c.expected) << c.number;
    // Only the three accepted Start numbers reached the handler, in the order they were run.
    EXPECT_EQ(item->started, (std::vector<uint32_t>{15, 10, 19}));
    EXPECT_EQ(item->others, 1);
}

// Start 12 goes to the wrapper-form update: the wrapper bit is set and CHECKED is added to
// ENABLED. Other 1 goes to the record form, which sees flags 0.
TEST(CommandTable, UpdatesTellWhetherTheyCameThroughTheWrapper) {
    CCmdTestItem* item = nullptr;
    ComPtr<IUnknown> holder = MakeStandalone(&item);
    ComPtr<IkxCommand> cmd;
    ASSERT_EQ(holder.query(cmd), S_OK);
    KxCommandState start = Record(KXCMDTEST_START, 12);
    EXPECT_EQ(cmd->QueryStatus(&start), S_OK);
    EXPECT_EQ(item->seenFlags & KX_COMMAND_THROUGH_WRAPPER, KX_COMMAND_THROUGH_WRAPPER);
    EXPECT_EQ(start.state, KX_COMMAND_ENABLED | KX_COMMAND_CHECKED);
    KxCommandState other = Record(KXCMDTEST_OTHER, 1);
    EXPECT_EQ(cmd->QueryStatus(&other), S_OK);
    EXPECT_EQ(item->seenFlags, 0u);
    // Number 7 of Other has no entry, so S_FALSE; a null record is E_POINTER.
    KxCommandState unknown = Record(KXCMDTEST_OTHER, 7);
    EXPECT_EQ(cmd->QueryStatus(&unknown), S_FALSE);
    EXPECT_EQ(cmd->QueryStatus(nullptr), E_POINTER);
}

TEST(CommandTable, EachUpdateFormUpdatesItsRecordAndOnlyTheWrapperFormsSetFlagBitOne) {
    CCmdUpdateForms* item = nullptr;
    ComPtr<IUnknown> holder = MakeStandalone(&item);
    ComPtr<IkxCommand> cmd;
    ASSERT_EQ(holder.query(cmd), S_OK);
    const struct {
        uint32_t number;
        bool wrapper;
        uint32_t handedNumber;
    } cases[] = {{1, false, 0}, {2, true, 0}, {3, false, 3}, {4, true, 4}};
    for (const auto& c : cases) {
        KxCommandState record = Record(KXCMDTEST_START, c.number);
        // Preset so that the handler's own write of the flags shows, whatever the previous case
        // left.
        item->seenFlags = 0xFFFF;
        ASSERT_EQ(cmd->QueryStatus(&record), S_OK) << c.number;
        EXPECT_EQ(item->seenFlags, c.wrapper ? KX_COMMAND_THROUGH_WRAPPER : 0u) << c.number;
        EXPECT_EQ(record.flags, c.wrapper ? KX_COMMAND_THROUGH_WRAPPER : 0u) << c.number;
        EXPECT_EQ(item->seenNumber, c.handedNumber) << c.number;
        EXPECT_EQ(record.state, 0u) << c.number << ": the handler's state is the answer";
    }
}

TEST(CommandTable, OverlappingRangesOfOneGuidFailTheTable) {
    CCmdOverlapping* item = nullptr;
    ComPtr<IUnknown> holder = MakeStandalone(&item);
    // GetCommandTable is the class's shared table, built from DeclareCommands.
    EXPECT_TRUE(CCmdOverlapping::GetCommandTable().Failed());
    EXPECT_FALSE(CCmdOverlapping::overlapAccepted);
    ComPtr<IkxItemUI> ui;
    ASSERT_EQ(holder.query(ui), S_OK);
    EXPECT_EQ(ui->Exec(KXCMDTEST_START, 12), S_FALSE);  // no handler silently chosen
    EXPECT_FALSE(CCmdOverlapping::laterAccepted) << "a failed table stays empty";
    EXPECT_EQ(ui->Exec(KXCMDTEST_OTHER, 1), S_FALSE);
    KxCommandState update = Record(KXCMDTEST_START, 30);
    EXPECT_EQ(ui->QueryStatus(&update), S_FALSE) << "the update table is emptied too";
}

// Builds the table anew while capturing stderr, so the failure message can be checked word for
// word.
TEST(CommandTable, AFailedTableSaysWhichRangesOverlapOnTheErrorStream) {
    testing::internal::CaptureStderr();
    const KxCommandTable<CCmdOverlapping> table = KxBuildCommandTable<CCmdOverlapping>();
    const std::string reported = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(table.Failed());
    // The range named first is the later, reversed declaration, read low to high; the range named
    // second is the one it overlaps.
    const std::string why = "range 15 to 25 of {6B1D2C3E-4F50-4A61-8B72-9C8DAEBFC0D1} overlaps range 10 to 19";
    EXPECT_EQ(table.Failure(), why);
    EXPECT_EQ(reported, "command table left empty: " + why + "\n");
    // A table that built without error has an empty failure text.
    EXPECT_TRUE(CCmdTestItem::GetCommandTable().Failure().empty());
}

TEST(CommandTable, ARouterTakesWhatNoTableKnows) {
    CCmdTestItem* first = nullptr;
    CCmdRouterTarget* second = nullptr;
    ComPtr<IUnknown> a = MakeStandalone(&first), b = MakeStandalone(&second);
    ComPtr<IkxCommand> routed;
    ASSERT_EQ(b.query(routed), S_OK);
    // The router is added through the item's CkxRouter<IkxCommand> base.
    static_cast<CkxRouter<IkxCommand>*>(first)->AddRouter(routed.get());
    ComPtr<IkxItemUI> ui;
    ASSERT_EQ(a.query(ui), S_OK);
    EXPECT_EQ(ui->Exec(KXCMDTEST_OTHER, 1), S_OK);  // its own table first
    EXPECT_EQ(second->routed, 0);
    EXPECT_EQ(ui->Exec(KXCMDTEST_OTHER, 5), S_OK);  // then the router
    EXPECT_EQ(second->routed, 1);
    // Number 9 is known neither to the item's table nor to the router.
    EXPECT_EQ(ui->Exec(KXCMDTEST_OTHER, 9), S_FALSE);
    first->Detach();  // lets the router go
    EXPECT_EQ(ui->Exec(KXCMDTEST_OTHER, 5), S_FALSE);
    EXPECT_EQ(second->routed, 1);
}

// Checks the references command objects take and give out.
TEST(CommandObjects, AreKeptWithAReferenceAndHandedOutWithOne) {
    CCmdTestItem* item = nullptr;
    ComPtr<IUnknown> holder = MakeStandalone(&item);
    ComPtr<IkxCommand> cmd;
    ASSERT_EQ(holder.query(cmd), S_OK);
    IUnknown* out = reinterpret_cast<IUnknown*>(1);
    // Number 0 lies outside Start's 10 to 19 and is still S_OK. The object is looked up by command
    // GUID.
    EXPECT_EQ(cmd->GetCommandObject(KXCMDTEST_START, 0, &out), S_OK);  // in the table, no object
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(cmd->GetCommandObject(KXCMDTEST_START, 0, nullptr), E_POINTER);
    EXPECT_EQ(cmd->GetCommandObject(GUID_NULL, 0, &out), S_FALSE);

    const auto objects = plat::com::counters().objects;
    CCmdTestItem *object1 = nullptr, *object2 = nullptr;
    ComPtr<IUnknown> one = MakeStandalone(&object1), two = MakeStandalone(&object2);
    IUnknown* previous = reinterpret_cast<IUnknown*>(1);
    // Set under number 15 and read back below under number 3: the same object either way.
    EXPECT_EQ(cmd->SetCommandObject(KXCMDTEST_START, 15, one.get(), &previous), S_OK);
    EXPECT_EQ(previous, nullptr);
    ASSERT_EQ(cmd->GetCommandObject(KXCMDTEST_START, 3, &out), S_OK);
    EXPECT_EQ(out, one.get());
    out->Release();
    EXPECT_EQ(cmd->SetCommandObject(KXCMDTEST_START, 15, two.get(), &previous), S_OK);
    EXPECT_EQ(previous, one.get());
    previous->Release();
    EXPECT_EQ(cmd->SetCommandObject(KXCMDTEST_START, 15, nullptr, nullptr), S_OK);  // releases the one kept
    // An unknown GUID is refused and keeps nothing.
    EXPECT_EQ(cmd->SetCommandObject(GUID_NULL, 0, two.get(), &previous), S_FALSE);
    one.reset();
    two.reset();
    EXPECT_EQ(plat::com::counters().objects, objects);  // every reference came back
}

// A builder that keeps a copy of each record, its texts as they came.
class RecordingBuilder : public plat::com::Object<IkxCommandUIBuilder> {
public:
    struct Got {
        KxCommandUIRecord record;
        std::u16string text, statusText;
    };
    // Copies the record and the characters of its BSTR texts, measured with SysStringLen, since
    // the record's BSTRs stay the caller's. The E_FAIL it returns does not change
    // FillCommandUIRecord's S_OK in the tests.
    HRESULT STDMETHODCALLTYPE AddRecord(const KxCommandUIRecord* record) override {
        Got g{*record, {}, {}};
        if (record->text) g.text.assign(record->text, SysStringLen(record->text));
        if (record->statusText) g.statusText.assign(record->statusText, SysStringLen(record->statusText));
        got.push_back(g);
        return E_FAIL;  // ignored
    }
    std::vector<Got> got;
};

// An entry that tells when it goes.
struct CountedEntry : KxCommandUIEntry {
    // An ungrouped entry with extra1 0 and the given flags. The destructor bumps *gone, so the
    // tests can count deletions.
    CountedEntry(const GUID& command, int* gone, uint32_t flags = 0)
        : KxCommandUIEntry(command, 1, -1, 0, -1, GUID_NULL, 0, 0, -1, 0, 0, flags), gone_(gone) {}
    ~CountedEntry() override { ++*gone_; }
    int* gone_;
};

class CommandUIRecords : public ::testing::Test {
protected:
    // The builder is handed over as the IUnknown of its IkxCommandUIBuilder side.
    IUnknown* Builder() { return static_cast<IkxCommandUIBuilder*>(builderObject.get()); }
    ComPtr<RecordingBuilder> builderObject{plat::com::make_object<RecordingBuilder>()};
};

TEST_F(CommandUIRecords, TheConsumedEntryIsDeletedAndOneKeptFromRoutersStaysWithTheCaller) {
    uint32_t counter = 0;
    int gone = 0;
    KxCommandUIEntry* entry = new CountedEntry(KXCMDTEST_START, &gone);
    // Built through a router, a plain entry is consumed: the pointer is nulled and the entry is
    // deleted once.
    EXPECT_EQ(FillCommandUIRecord(KX_BUILD_THROUGH_ROUTER, &entry, Builder(), &counter), S_OK);
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(gone, 1);

    entry = new CountedEntry(KXCMDTEST_START, &gone, KX_ENTRY_NOT_FOR_ROUTERS);
    // An entry flagged not for routers is refused with S_FALSE. It is neither deleted nor passed
    // to the builder.
    EXPECT_EQ(FillCommandUIRecord(KX_BUILD_THROUGH_ROUTER, &entry, Builder(), &counter), S_FALSE);
    ASSERT_NE(entry, nullptr);  // still the caller's
    EXPECT_EQ(gone, 1);
    EXPECT_EQ(builderObject->got.size(), 1u);
    EXPECT_EQ(FillCommandUIRecord(0, &entry, Builder(), &counter), S_OK);  // the item's own build
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(gone, 2);
    EXPECT_EQ(builderObject->got.size(), 2u);

    // Bad arguments: nothing reaches a builder, and the entry does not leak.
    EXPECT_EQ(FillCommandUIRecord(0, nullptr, Builder(), &counter), E_POINTER);
    entry = nullptr;
    // A null entry is S_FALSE; a null slot for the entry is E_POINTER.
    EXPECT_EQ(FillCommandUIRecord(0, &entry, Builder(), &counter), S_FALSE);
    const struct {
        IUnknown* builder;
        uint32_t* counter;
        HRESULT expected;
    } bad[] = {{nullptr, &counter, E_POINTER}, {Builder(), nullptr, E_POINTER}};
    for (const auto& b : bad) {
        entry = new CountedEntry(KXCMDTEST_START, &gone);
        // A missing builder or counter is E_POINTER, but the entry is still deleted and nulled.
        EXPECT_EQ(FillCommandUIRecord(0, &entry, b.builder, b.counter), b.expected);
        EXPECT_EQ(entry, nullptr);
    }
    CCmdTestItem* item = nullptr;
    ComPtr<IUnknown> notABuilder = MakeStandalone(&item);
    entry = new CountedEntry(KXCMDTEST_START, &gone);
    EXPECT_EQ(FillCommandUIRecord(0, &entry, notABuilder.get(), &counter), E_NOINTERFACE);
    // Five deletions in all: the first entry, the own build, the two in the loop, and this one,
    // which is deleted even though E_NOINTERFACE is returned.
    EXPECT_EQ(gone, 5);
    EXPECT_EQ(builderObject->got.size(), 2u);
}

// A grouped record's position is the entry's position plus the counter, and the counter then rises
// by one. An ungrouped record keeps its position and leaves the counter alone. Traced: 0+0 gives 0
// and the counter becomes 1; the ungrouped 7 stays 7 with the counter still 1; 0+1 gives 1 and the
// counter becomes 2; 10+2 gives 12 and the counter becomes 3.
TEST_F(CommandUIRecords, GroupedEntriesCountPositionsAndUngroupedKeepTheirOwn) {
    const struct {
        const GUID* group;
        uint32_t position;
        uint32_t expectedPosition, expectedCounter;
    } cases[] = {{&KXCMDTEST_OTHER, 0, 0, 1}, {&GUID_NULL, 7, 7, 1}, {&KXCMDTEST_OTHER, 0, 1, 2},
                 {&KXCMDTEST_OTHER, 10, 12, 3}};
    uint32_t counter = 0;
    for (const auto& c : cases) {
        auto* entry = new KxCommandUIEntry(KXCMDTEST_START, 1, -1, 0, -1, *c.group, 0, c.position);
        ASSERT_EQ(FillCommandUIRecord(0, &entry, Builder(), &counter), S_OK);
        const KxCommandUIRecord& r = builderObject->got.back().record;
        EXPECT_EQ(r.position, c.expectedPosition) << c.position;
        EXPECT_EQ(counter, c.expectedCounter);
        EXPECT_EQ((r.mask & KX_RECORD_NO_GROUP) != 0, *c.group == GUID_NULL);
    }
}

TEST_F(CommandUIRecords, TheGuidPartsAndTheFieldsPassThrough) {
    // {6B1D2C3E-4F50-4A61-8B72-9C8DAEBFC0D1} as four parts in memory order.
    auto* entry = new KxCommandUIEntry(0x6B1D2C3Eu, 0x4A614F50u, 0x8D9C728Bu, 0xD1C0BFAEu, 12, -1, 0x55, -1,
                                       0x6B1D2C3Eu, 0x4A614F50u, 0x8D9C728Bu, 0xD1C0BFAEu, 3, 4, -1, 9, 10, 0);
    // The entry's position 4 plus this counter of 5 gives the 9 expected below, and the counter
    // becomes 6.
    uint32_t counter = 5;
    ASSERT_EQ(FillCommandUIRecord(0, &entry, Builder(), &counter), S_OK);
    const KxCommandUIRecord& r = builderObject->got.back().record;
    EXPECT_EQ(r.command.command, KXCMDTEST_START);
    EXPECT_EQ(r.command.number, 12u);
    EXPECT_EQ(r.group.command, KXCMDTEST_START);
    EXPECT_EQ(r.group.number, 3u);
    EXPECT_EQ(r.position, 9u);
    EXPECT_EQ(counter, 6u);
    EXPECT_EQ(r.style, 0x55u);
    // No text, icon or status text was given, and the entry is grouped, so only BASE and EXTRA are
    // set.
    EXPECT_EQ(r.mask, KX_RECORD_BASE | KX_RECORD_EXTRA);
    EXPECT_EQ(r.extra1, 9u);
    EXPECT_EQ(r.extra2, 10u);
    EXPECT_EQ(r.kind, 0u);
    // extra1 of 0 leaves both extras out.
    entry = new KxCommandUIEntry(KXCMDTEST_START, 1, -1, 0, -1, GUID_NULL, 0, 0, -1, 0, 8);
    ASSERT_EQ(FillCommandUIRecord(0, &entry, Builder(), &counter), S_OK);
    EXPECT_EQ(builderObject->got.back().record.mask & KX_RECORD_EXTRA, 0u);
    EXPECT_EQ(builderObject->got.back().record.extra2, 0u);
}

TEST_F(CommandUIRecords, ATextThatCannotBecomeABstrLeavesItsMaskBitClear) {
    // Snapshot of the task-memory blocks, checked at the end to show nothing was left allocated.
    const auto blocks = plat::com::counters().task_blocks;
    auto* entry = new KxCommandUIEntry(KXCMDTEST_START, 1, -1, 0, -1);
    entry->text = "Start";
    entry->statusText = "Starts the move";
    uint32_t counter = 0;
    plat::com::fail_allocation();  // the text's BSTR
    ASSERT_EQ(FillCommandUIRecord(0, &entry, Builder(), &counter), S_OK);
    const auto& got = builderObject->got.back();
    EXPECT_EQ(got.record.mask & KX_RECORD_TEXT, 0u);
    EXPECT_EQ(got.record.text, nullptr);
    EXPECT_EQ(got.record.mask & KX_RECORD_STATUS_TEXT, KX_RECORD_STATUS_TEXT);
    EXPECT_EQ(got.statusText, u"Starts the move");
    // The status text's BSTR was freed after the builder saw it.
    EXPECT_EQ(plat::com::counters().task_blocks, blocks);  // the status text was freed
}

}  // namespace
}  // namespace kxfwtest
