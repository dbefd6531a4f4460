// Command tables: each item class declares, once, which member executes a command and
// which updates its state, by command GUID and a range of command numbers. A command the
// class's own table does not know goes to the items the node hangs under (the class's
// parent-index list) and then to the class's router objects; the command part then asks
// the command routers the item collected.
//
//   class CAxisItem : public CkxItemUI {
//   public:
//       KX_DECLARE_COMMAND_TABLE(CAxisItem)
//       static void DeclareCommands(KxCommandTable<CAxisItem>& t) {
//           t.Execute(CMD_START, 10, 19, &CAxisItem::OnStart);
//           t.Update(CMD_START, 10, 19, &CAxisItem::OnUpdateStart);
//       }
//   };
//
// Menus, the context menu, the toolbar and the status bar: an item's bar part calls its
// OnBuild... operation with the explorer's builder and a position counter; the item
// describes each entry with a KxCommandUIEntry and hands it to FillCommandUIRecord.
//
//   HRESULT OnBuildPopupMenu(uint32_t flags, IUnknown* builder, uint32_t* position) override {
//       auto* e = new KxCommandUIEntry(CMD_START, 15, IDS_START, 0, IDI_START);
//       FillCommandUIRecord(flags, &e, builder, position);
//       return S_OK;
//   }
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kxitem.h"

// The update wrapper: the record being updated.
struct CkxCmdUI {
    KxCommandState* record;
};

// The flag the framework sets in a record before an update handler of the wrapper form.
#define KX_COMMAND_THROUGH_WRAPPER 0x2u

template <class T>
struct KexCmdEntry {
    virtual ~KexCmdEntry() = default;
    GUID command{};
    uint32_t firstId = 0;
    uint32_t lastId = 0;
    IUnknown* commandObject = nullptr;  // the command's initial object
    void (T::*execute)() = nullptr;
    void (T::*executeId)(uint32_t) = nullptr;
    void (T::*update)(KxCommandState*) = nullptr;
    void (T::*updateWrapper)(CkxCmdUI*) = nullptr;
    void (T::*updateId)(KxCommandState*, uint32_t) = nullptr;
    void (T::*updateWrapperId)(CkxCmdUI*, uint32_t) = nullptr;
};

// One entry of a menu, context menu, toolbar or status bar, as the plug-in describes it.
// Texts and icons: `text`, `statusText` and `icon` when set, else the identifiers (-1
// none; negative values name the explorer's shared resources).
#define KX_ENTRY_NOT_FOR_ROUTERS 0x4u  // left out when the build comes through a router
#define KX_BUILD_THROUGH_ROUTER 0x2u   // the build flag a part gives its routers
struct KxCommandUIEntry {
    // The GUIDs as four 32-bit parts each, in memory order; a zero command makes a
    // separator, a zero group no group.
    KxCommandUIEntry(uint32_t command0, uint32_t command1, uint32_t command2, uint32_t command3, uint32_t number,
                     int32_t textId, uint32_t style, int32_t iconId, uint32_t group0 = 0, uint32_t group1 = 0,
                     uint32_t group2 = 0, uint32_t group3 = 0, uint32_t groupNumber = 0, uint32_t position = 0,
                     int32_t statusTextId = -1, uint32_t extra1 = 0, uint32_t extra2 = 0, uint32_t flags = 0);
    KxCommandUIEntry(const GUID& command, uint32_t number, int32_t textId, uint32_t style, int32_t iconId,
                     const GUID& group = GUID_NULL, uint32_t groupNumber = 0, uint32_t position = 0,
                     int32_t statusTextId = -1, uint32_t extra1 = 0, uint32_t extra2 = 0, uint32_t flags = 0);
    virtual ~KxCommandUIEntry() = default;

    KxCommandId command{};
    KxCommandId group{};
    int32_t textId = -1;
    int32_t statusTextId = -1;
    int32_t iconId = -1;
    uint32_t style = 0;
    uint32_t position = 0;
    uint32_t extra1 = 0;
    uint32_t extra2 = 0;
    uint32_t flags = 0;
    std::string text;        // ANSI (UTF-8)
    std::string statusText;  // ANSI (UTF-8)
    HICON icon = nullptr;
};

// Turns *entry into the explorer's record and gives it to the builder, whose answer is
// ignored. The entry is consumed (deleted, *entry set null) whatever happens, except when
// it is kept from routers: an entry with KX_ENTRY_NOT_FOR_ROUTERS in a build whose `flags`
// have KX_BUILD_THROUGH_ROUTER stays with the caller (S_FALSE). Grouped entries take the
// position *counter + position and advance the counter; ungrouped ones keep their own.
// S_OK given; S_FALSE nothing to do (null *entry, or kept from routers); E_POINTER for a
// null entry pointer, builder or counter; E_NOINTERFACE for a builder that takes no records.
HRESULT FillCommandUIRecord(uint32_t flags, KxCommandUIEntry** entry, IUnknown* builder, uint32_t* counter);

// Keys: the GUID as 16 bytes in memory order, then the range; a number looks up the entry
// whose range holds it.
struct KxCommandKey {
    GUID command;
    uint32_t first, last;
};
struct KxCommandKeyLess {
    bool operator()(const KxCommandKey& a, const KxCommandKey& b) const;
};

// "range 15 to 25 of {GUID} overlaps range 10 to 19": why a command table failed.
std::string KxDescribeOverlap(const GUID& command, uint32_t first, uint32_t last, uint32_t heldFirst,
                              uint32_t heldLast);
// Writes a failed table's reason to the standard error stream.
void KxReportCommandTableFailure(const std::string& failure);

// A router object of class T: offers execute and update on a T.
template <class T>
struct KxClassRouter {
    virtual ~KxClassRouter() = default;
    virtual HRESULT Execute(T* object, const GUID& command, uint32_t number) = 0;
    virtual HRESULT Update(T* object, KxCommandState* record) = 0;
};

template <class T>
class KxCommandTable {
public:
    using Entry = KexCmdEntry<T>;

    // Each answers false (and the table fails) when the range overlaps another of the GUID.
    bool Execute(const GUID& command, uint32_t first, uint32_t last, void (T::*fn)(), IUnknown* object = nullptr) {
        auto e = std::make_unique<Entry>();
        e->execute = fn;
        e->commandObject = object;
        return Add(m_execute, command, first, last, std::move(e));
    }
    bool ExecuteId(const GUID& command, uint32_t first, uint32_t last, void (T::*fn)(uint32_t),
                   IUnknown* object = nullptr) {
        auto e = std::make_unique<Entry>();
        e->executeId = fn;
        e->commandObject = object;
        return Add(m_execute, command, first, last, std::move(e));
    }
    template <class Fn>
    bool Update(const GUID& command, uint32_t first, uint32_t last, Fn fn) {
        auto e = std::make_unique<Entry>();
        if constexpr (std::is_same_v<Fn, void (T::*)(KxCommandState*)>)
            e->update = fn;
        else if constexpr (std::is_same_v<Fn, void (T::*)(CkxCmdUI*)>)
            e->updateWrapper = fn;
        else if constexpr (std::is_same_v<Fn, void (T::*)(KxCommandState*, uint32_t)>)
            e->updateId = fn;
        else
            e->updateWrapperId = fn;
        return Add(m_update, command, first, last, std::move(e));
    }
    void ParentIndex(uint32_t index) { m_parents.push_back(index); }
    void Router(std::unique_ptr<KxClassRouter<T>> router) { m_routers.push_back(std::move(router)); }

    bool Failed() const { return m_failed; }
    // What failed the table: the first range that overlapped another; empty while it holds.
    const std::string& Failure() const { return m_failure; }
    const Entry* FindExecute(const GUID& command, uint32_t number) const { return Find(m_execute, command, number); }
    const Entry* FindUpdate(const GUID& command, uint32_t number) const { return Find(m_update, command, number); }
    const std::vector<uint32_t>& Parents() const { return m_parents; }
    const std::vector<std::unique_ptr<KxClassRouter<T>>>& Routers() const { return m_routers; }
    template <class F>
    void ForEachExecute(F&& f) const {
        for (auto& [key, entry] : m_execute) f(key.command, *entry);
    }

private:
    using Map = std::map<KxCommandKey, std::unique_ptr<Entry>, KxCommandKeyLess>;
    bool Add(Map& map, const GUID& command, uint32_t first, uint32_t last, std::unique_ptr<Entry> e) {
        if (first > last) std::swap(first, last);
        if (m_failed) return false;  // a failed table stays empty
        e->command = command;
        e->firstId = first;
        e->lastId = last;
        auto [held, added] = map.emplace(KxCommandKey{command, first, last}, std::move(e));
        if (!added) {
            // Overlapping ranges would hide one handler: the class handles no command.
            m_failure = KxDescribeOverlap(command, first, last, held->second->firstId, held->second->lastId);
            m_failed = true;
            m_execute.clear();
            m_update.clear();
        }
        return !m_failed;
    }
    static const Entry* Find(const Map& map, const GUID& command, uint32_t number) {
        auto it = map.find(KxCommandKey{command, number, number});
        return it == map.end() ? nullptr : it->second.get();
    }

    Map m_execute, m_update;
    std::vector<uint32_t> m_parents;
    std::vector<std::unique_ptr<KxClassRouter<T>>> m_routers;
    bool m_failed = false;
    std::string m_failure;
};

// The table-driven operations of class T (an item class).
template <class T>
HRESULT KxTableExec(T* self, const KxCommandTable<T>& table, const GUID& command, uint32_t number) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (const auto* e = table.FindExecute(command, number)) {
        if (e->execute)
            (self->*(e->execute))();
        else if (e->executeId)
            (self->*(e->executeId))(number);
        return S_OK;
    }
    for (uint32_t index : table.Parents()) {
        if (IkxItemUI* parent = self->FindCommandParent(index)) {
            HRESULT hr = static_cast<CkxItemUI*>(static_cast<IkxItemUI3*>(parent))->OnExec(command, number);
            parent->Release();
            if (hr == S_OK) return S_OK;
        }
    }
    for (const auto& router : table.Routers())
        if (router->Execute(self, command, number) == S_OK) return S_OK;
    return S_FALSE;
}

template <class T>
HRESULT KxTableQueryStatus(T* self, const KxCommandTable<T>& table, KxCommandState* record) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!record) return E_POINTER;
    if (const auto* e = table.FindUpdate(record->command, record->number)) {
        CkxCmdUI wrapper{record};
        if (e->update) {
            (self->*(e->update))(record);
        } else if (e->updateWrapper) {
            record->flags |= KX_COMMAND_THROUGH_WRAPPER;
            (self->*(e->updateWrapper))(&wrapper);
        } else if (e->updateId) {
            (self->*(e->updateId))(record, record->number);
        } else if (e->updateWrapperId) {
            record->flags |= KX_COMMAND_THROUGH_WRAPPER;
            (self->*(e->updateWrapperId))(&wrapper, record->number);
        }
        return S_OK;
    }
    for (uint32_t index : table.Parents()) {
        if (IkxItemUI* parent = self->FindCommandParent(index)) {
            IkxCommand* cmd = nullptr;
            HRESULT hr = S_FALSE;
            if (SUCCEEDED(parent->QueryInterface(IID_IkxCommand, reinterpret_cast<void**>(&cmd))) && cmd) {
                hr = cmd->QueryStatus(record);
                cmd->Release();
            }
            parent->Release();
            if (hr == S_OK) return S_OK;
        }
    }
    for (const auto& router : table.Routers())
        if (router->Update(self, record) == S_OK) return S_OK;
    return S_FALSE;
}

// Class T's command table as T::DeclareCommands declares it; a table that failed is
// reported on the standard error stream.
template <class T>
KxCommandTable<T> KxBuildCommandTable() {
    KxCommandTable<T> t;
    T::DeclareCommands(t);
    if (t.Failed()) KxReportCommandTableFailure(t.Failure());
    return t;
}

// Declares class T's command table (built once, by KxBuildCommandTable) and answers the
// command part's operations from it.
#define KX_DECLARE_COMMAND_TABLE(T)                                                                        \
public:                                                                                                    \
    static const KxCommandTable<T>& GetCommandTable() {                                                   \
        static const KxCommandTable<T> table = KxBuildCommandTable<T>();                                    \
        return table;                                                                                      \
    }                                                                                                      \
    HRESULT OnExec(GUID command, uint32_t number) override {                                               \
        return KxTableExec<T>(this, GetCommandTable(), command, number);                                   \
    }                                                                                                      \
    HRESULT OnQueryStatus(KxCommandState* record) override {                                               \
        return KxTableQueryStatus<T>(this, GetCommandTable(), record);                                     \
    }                                                                                                      \
    const std::vector<uint32_t>& CommandParentIndexes() override { return GetCommandTable().Parents(); }   \
    void BuildCommandObjects() override {                                                                  \
        GetCommandTable().ForEachExecute(                                                                  \
            [this](const GUID& command, const KexCmdEntry<T>& e) { SeedCommandObject(command, e.commandObject); }); \
    }
