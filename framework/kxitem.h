// The item base: what the explorer asks of the item of a tree node, with working
// defaults. A plug-in derives its item classes from CkxItemUI (its root item from
// CkxProviderItem), overrides the virtual operations it needs and registers the classes
// in its item map. An item lives inside the explorer's node (aggregated), is attached
// once by its item-type record and registered as the node's live item until it detaches
// or goes.
//
// The command, menu, pop-up menu, toolbar and status-bar parts each keep a list of router
// objects: the matching interfaces of other items, found through the node's configuration
// object (its KXS_PROP_ROUTERS properties), which contribute to this item's commands and
// bars.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "com/ole.h"
#include "kxprovider.h"
#include "kxswrap.h"

#ifndef CF_TEXT
#define CF_TEXT 1
#endif
#ifndef CF_UNICODETEXT
#define CF_UNICODETEXT 13
#endif

// The clipboard formats an item offers besides the two texts.
#define KX_FORMAT_OWN "QvKEX"
#define KX_FORMAT_SORVINTA "QvSorvinta"
#define KX_FORMAT_OPC "QvOPC"

// Item flags.
#define KX_ITEM_HAS_CHILDREN 0x1u
#define KX_ITEM_DELETE_KEY 0x2u  // the Delete key deletes the item
#define KX_ITEM_INITIAL_FLAGS 0x10u

// Shared default bodies of the framework's and the plug-ins' tables.
inline int KxReturnZero() { return 0; }
inline void KxDoNothing(uint32_t) {}
inline void KxDoNothingNoArgs() {}
inline int KxReturnZeroThreeArgs(uint32_t, uint32_t, uint32_t) { return 0; }
inline int KxReturnTrue() { return 1; }
inline int KxReturnTrueFiveArgs(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { return 1; }
inline void KxEmptyVirtual() {}
inline HRESULT KxReturnSFalseTwoArgs(uint32_t, uint32_t) { return S_FALSE; }

// A list of router objects of interface I, each held with a reference.
template <class I>
class CkxRouter {
public:
    CkxRouter() = default;
    ~CkxRouter() { ClearRouters(); }
    CkxRouter(const CkxRouter&) = delete;
    CkxRouter& operator=(const CkxRouter&) = delete;

    void AddRouter(I* router) {
        if (!router) return;
        std::lock_guard<std::recursive_mutex> lock(m_routerLock);
        m_routers.reserve(m_routers.size() + 1);  // may throw before the reference is taken
        router->AddRef();
        m_routers.push_back(router);
    }
    void ClearRouters() {
        std::vector<I*> gone;
        {
            std::lock_guard<std::recursive_mutex> lock(m_routerLock);
            gone.swap(m_routers);
        }
        for (I* r : gone) r->Release();
    }
    const std::vector<I*>& GetRouters() const { return m_routers; }
    // Held while the list is walked (a build), so that no other thread changes it meanwhile.
    std::recursive_mutex& RouterLock() { return m_routerLock; }

protected:
    std::vector<I*> m_routers;
    std::recursive_mutex m_routerLock;
};

// The command part: IkxCommand and IkxCommand2 with the command router list. A class
// with a command table (kxcommand.h) answers OnExec and OnQueryStatus from it and seeds
// the instance's command objects; every object kept holds a reference.
class CkxCommand : public IkxCommand2, public CkxRouter<IkxCommand> {
public:
    CkxCommand() = default;
    virtual ~CkxCommand();
    CkxCommand(const CkxCommand&) = delete;
    CkxCommand& operator=(const CkxCommand&) = delete;

    HRESULT STDMETHODCALLTYPE Exec(GUID command, uint32_t number) override;
    HRESULT STDMETHODCALLTYPE QueryStatus(KxCommandState* state) override;
    // The command's object with a reference for the caller (null when it has none).
    HRESULT STDMETHODCALLTYPE GetCommandObject(GUID command, uint32_t number, IUnknown** out) override;
    // Keeps `object` (with a reference), hands the one it replaces to `previous` (with its
    // reference) and tells the explorer.
    HRESULT STDMETHODCALLTYPE SetCommandObject(GUID command, uint32_t number, IUnknown* object,
                                               IUnknown** previous) override;
    HRESULT STDMETHODCALLTYPE CommandHookA(uint32_t value) override { return OnCommandHookA(value); }
    HRESULT STDMETHODCALLTYPE CommandHookB(uint32_t value) override { return OnCommandHookB(value); }

    virtual HRESULT OnExec(GUID, uint32_t) { return S_FALSE; }
    virtual HRESULT OnQueryStatus(KxCommandState*) { return S_FALSE; }
    virtual HRESULT OnCommandHookA(uint32_t) { return S_FALSE; }
    virtual HRESULT OnCommandHookB(uint32_t) { return S_FALSE; }

    // The class's parent-index list (empty without a table), and the parent item at one
    // index of it, with a reference (null when there is none).
    virtual const std::vector<uint32_t>& CommandParentIndexes();
    virtual IkxItemUI* FindCommandParent(uint32_t) { return nullptr; }

protected:
    // Fills the command-object map from the class's table (none without a table).
    virtual void BuildCommandObjects() {}
    // The build hook, after the map is built.
    virtual void OnCommandObjectsBuilt() {}
    // The GUID the explorer knows the holder by.
    virtual GUID GetCommandHolderGuid() { return GUID_NULL; }
    void SeedCommandObject(const GUID& command, IUnknown* object);

private:
    void EnsureCommandObjects();
    // Offers a command-object call to each parent item (by the parent-index list), then to
    // each command router: S_OK from the first that takes it, else S_FALSE.
    template <class Call>
    HRESULT OfferCommandObjectCall(Call&& call);
    std::map<GUID, IUnknown*, KxGuidLess> m_commandObjects;
    bool m_commandObjectsBuilt = false;
};

// The four bar parts. Build: E_POINTER for a null builder; otherwise the owning class adds
// its entries (the part's OnBuild... operation, with a position counter from 0, usually
// through FillCommandUIRecord), then each router of the part's list, in order, gets Build
// with KX_BUILD_THROUGH_ROUTER added to the flags; S_OK whatever they answered. Each part's
// operation has a name of its own, as one class (an item, a view) holds all four parts.
#define KX_BAR_PART_CLASS(Part, Interface, OnBuildPart)                                           \
    class Part : public Interface, public CkxRouter<Interface> {                                  \
    public:                                                                                       \
        HRESULT STDMETHODCALLTYPE Build(uint32_t flags, IUnknown* builder) override;              \
        virtual HRESULT OnBuildPart(uint32_t, IUnknown*, uint32_t*) { return S_FALSE; }           \
    };
KX_BAR_PART_CLASS(CkxMenu, IkxMenu, OnBuildMenu)
KX_BAR_PART_CLASS(CkxPopupMenu, IkxPopupMenu, OnBuildPopupMenu)
KX_BAR_PART_CLASS(CkxToolbar, IkxToolbar, OnBuildToolbar)
KX_BAR_PART_CLASS(CkxStatusbar, IkxStatusbar, OnBuildStatusbar)
#undef KX_BAR_PART_CLASS

class CkxItemUI : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                  public IkxItemUI3,
                  public IkxBindable,
                  public IkxPersistableItem,
                  public CkxCommand,
                  public CkxMenu,
                  public CkxPopupMenu,
                  public CkxToolbar,
                  public CkxStatusbar,
                  public CkxRouter<IkxItemUI> {
public:
    BEGIN_COM_MAP(CkxItemUI)
    COM_INTERFACE_ENTRY2(IkxItemUI, IkxItemUI3)
    COM_INTERFACE_ENTRY2(IkxItemUI2, IkxItemUI3)
    COM_INTERFACE_ENTRY(IkxItemUI3)
    COM_INTERFACE_ENTRY(IkxBindable)
    COM_INTERFACE_ENTRY(IkxPersistableItem)
    COM_INTERFACE_ENTRY(IkxCommand)
    COM_INTERFACE_ENTRY(IkxCommand2)
    COM_INTERFACE_ENTRY(IkxPopupMenu)
    COM_INTERFACE_ENTRY(IkxMenu)
    COM_INTERFACE_ENTRY(IkxToolbar)
    COM_INTERFACE_ENTRY(IkxStatusbar)
    END_COM_MAP()

    CkxItemUI();
    virtual ~CkxItemUI();
    CkxItemUI(const CkxItemUI&) = delete;
    CkxItemUI& operator=(const CkxItemUI&) = delete;

    // IkxItemUI3
    HRESULT STDMETHODCALLTYPE GetName(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE SetName(LPCOLESTR name) override;
    HRESULT STDMETHODCALLTYPE GetIcon(uint32_t kind, HICON* out) override;
    HRESULT STDMETHODCALLTYPE GetItemGuid(GUID* out) override;
    HRESULT STDMETHODCALLTYPE GetRoutedChildren(uint32_t flags, uint32_t* count, KxItemRecord** records) override;
    HRESULT STDMETHODCALLTYPE RoutedQuery(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f,
                                          uint32_t* out) override;
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override;
    HRESULT STDMETHODCALLTYPE EnumFormats(uint32_t direction, IEnumFORMATETC** out) override;
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override;
    HRESULT STDMETHODCALLTYPE Exec(GUID command, uint32_t number) override { return CkxCommand::Exec(command, number); }
    HRESULT STDMETHODCALLTYPE BuildPopupMenu(uint32_t flags, IUnknown* builder) override {
        return CkxPopupMenu::Build(flags, builder);
    }
    HRESULT STDMETHODCALLTYPE BuildMenu(uint32_t flags, IUnknown* builder) override {
        return CkxMenu::Build(flags, builder);
    }
    HRESULT STDMETHODCALLTYPE BuildStatusbar(uint32_t flags, IUnknown* builder) override {
        return CkxStatusbar::Build(flags, builder);
    }
    HRESULT STDMETHODCALLTYPE BuildToolbar(uint32_t flags, IUnknown* builder) override {
        return CkxToolbar::Build(flags, builder);
    }
    HRESULT STDMETHODCALLTYPE GetFlags(uint32_t* out) override;
    HRESULT STDMETHODCALLTYPE SetFlags(uint32_t value) override;
    HRESULT STDMETHODCALLTYPE OnHostEvent(uint32_t kind, uint32_t value) override;
    HRESULT STDMETHODCALLTYPE OnKey(uint32_t message, uint32_t key, uint32_t value) override;
    HRESULT STDMETHODCALLTYPE GetHelpInfo(uint32_t kind, BSTR* text, uint32_t* number) override;
    HRESULT STDMETHODCALLTYPE QueryStatus(KxCommandState* state) override { return CkxCommand::QueryStatus(state); }
    HRESULT STDMETHODCALLTYPE Unnamed24(uint32_t) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Delete(uint32_t value) override;
    HRESULT STDMETHODCALLTYPE GetParent(IUnknown** out) override;
    HRESULT STDMETHODCALLTYPE Unnamed27(uint32_t* first, uint32_t* second) override;
    HRESULT STDMETHODCALLTYPE Unnamed28(uint32_t* first, uint32_t* second) override;
    HRESULT STDMETHODCALLTYPE Unnamed29(uint32_t, uint32_t, uint32_t) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE GetViews(uint32_t value, IkxItemView*** views, uint32_t* count) override;
    HRESULT STDMETHODCALLTYPE GetItemRecord(KxItemRecord* out) override;
    HRESULT STDMETHODCALLTYPE Unnamed32(uint32_t* out) override;
    HRESULT STDMETHODCALLTYPE Unnamed33(uint32_t* out) override;
    HRESULT STDMETHODCALLTYPE Unnamed34(uint32_t) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Unnamed35(uint32_t, uint32_t) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Unnamed36(uint32_t, uint32_t) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Unnamed37(uint32_t) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Unnamed38(uint32_t, uint32_t) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Unnamed39(uint32_t* out) override;
    HRESULT STDMETHODCALLTYPE Detach() override;

    // IkxBindable
    HRESULT STDMETHODCALLTYPE GetBindingValue(uint32_t* out) override;
    HRESULT STDMETHODCALLTYPE SetBindingValue(uint32_t) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE BindingDone() override { return S_OK; }

    // IkxPersistableItem
    HRESULT STDMETHODCALLTYPE PersistQuery() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE PersistSave() override { return E_FAIL; }

    // What the item-type records call.
    HRESULT SetItemRecord(const KxItemRecord& record) { return m_record.CopyFrom(record); }
    void SetParentItem(IkxItemUI* parent) { m_parent = parent; }

    // Virtual operations.
    virtual HRESULT Attach(const GUID* itemGuid, IkxsObject* object, IkxsConfiguration* configuration,
                           IkxHostSite* site, CkxProvider* provider);
    virtual void OnHostEventKind0(uint32_t) {}
    virtual void OnHostEventKind8(uint32_t) {}
    virtual void OnHostEventKind1(uint32_t) {}
    virtual void OnHostEventKind2(uint32_t) {}
    virtual void OnHostEventKind3(uint32_t) {}
    virtual void OnHostEventKind4(uint32_t) {}
    virtual void OnHostEventKind5(uint32_t) {}
    virtual bool AcceptHostEventKind6(uint32_t) { return true; }
    virtual void OnHostEventKind7(uint32_t) {}
    virtual HRESULT DeleteItem(bool value);
    virtual void OnNotifyA(uint32_t) {}
    virtual void OnNotifyB(uint32_t) {}
    // A copy of the module's help path, allocated with new[] (the caller deletes it).
    virtual char* GetModuleHelpPath();
    virtual void OnAttachedDone() {}
    virtual bool HandlesKeys() { return false; }
    virtual HRESULT OnKeyEx(uint32_t message, uint32_t key, uint32_t modifiers);
    // Adds the item's views (each with a reference for the caller).
    virtual HRESULT CreateViews(uint32_t value, std::vector<IkxItemView*>& views);
    // Collects the router objects named by the object's KXS_PROP_ROUTERS.
    virtual HRESULT OnAttached();
    virtual HRESULT GetOwnData(FORMATETC* format, STGMEDIUM* medium);
    virtual HRESULT GetSorvintaData(FORMATETC* format, STGMEDIUM* medium);
    virtual HRESULT GetOpcData(FORMATETC* format, STGMEDIUM* medium);
    virtual HRESULT GetTextData(FORMATETC* format, STGMEDIUM* medium);
    virtual HRESULT GetUnicodeTextData(FORMATETC* format, STGMEDIUM* medium);
    virtual HRESULT GetText(BSTR* out) { return GetName(out); }
    virtual bool GetSorvintaText(std::string&) { return false; }
    virtual bool GetOpcText(std::string&) { return false; }
    virtual bool OffersSorvinta() { return m_offersSorvinta; }
    virtual bool OffersOpc() { return m_offersOpc; }
    virtual HRESULT OnLast(uint32_t, uint32_t) { return S_FALSE; }

    // The item of the configuration object at `index` of the object's parents, with a
    // reference, or null (also for an index past the parents).
    IkxItemUI* FindBoardObject(uint32_t index);
    // The item's help information (GetHelpInfo) under the name the plug-ins use: for kind 3
    // the module's file name and the HTML page number, S_FALSE without a page.
    HRESULT GetDisplayText(uint32_t kind, BSTR* text, uint32_t* number) { return GetHelpInfo(kind, text, number); }
    IkxItemUI* FindCommandParent(uint32_t index) override { return FindBoardObject(index); }

    // The registered clipboard formats: own, Sorvinta, OPC.
    static CLIPFORMAT OwnFormat();
    static CLIPFORMAT SorvintaFormat();
    static CLIPFORMAT OpcFormat();

    IkxItemUI* AsItemUI() { return static_cast<IkxItemUI3*>(this); }
    GUID GetCommandHolderGuid() override { return m_itemGuid; }
    IkxsObject* GetObjectPtr() const { return m_object; }
    const IkxsConfigurationPtr& GetConfigurationPtr() const { return m_configuration; }
    const KxItemRecord& GetRecord() const { return m_record.get(); }
    IkxItemUI* GetParentItem() const { return m_parent; }

protected:
    GUID m_itemGuid{};
    IkxsObject* m_object = nullptr;  // one reference
    IkxsConfigurationPtr m_configuration;
    uint32_t m_flags = KX_ITEM_INITIAL_FLAGS;
    int32_t m_iconIds[4] = {-1, -1, -1, -1};
    uint32_t m_moduleResource = 0;
    std::string m_modulePath;
    std::string m_helpPath;
    uint32_t m_helpNumber = 0;
    std::string m_helpPath2;
    uint32_t m_helpNumber2 = 0;
    bool m_offersSorvinta = false;
    bool m_offersOpc = false;
    CkxItemRecord m_record;
    IkxItemUI* m_parent = nullptr;  // no reference

private:
    // The formats offered, in the enumerator's order.
    std::vector<CLIPFORMAT> OfferedFormats();
    // Fills `medium` with a zeroed global block of `size` bytes holding `data`.
    static HRESULT FillMedium(STGMEDIUM* medium, const void* data, size_t size);
    static void ClearMedium(STGMEDIUM* medium);
    // A producer of one of the wide-text formats from its narrow text.
    HRESULT WideTextData(STGMEDIUM* medium, bool (CkxItemUI::*text)(std::string&));
    // Counts the object's children and sets or clears bit 0.
    void RecountChildren();
};

// Items that change nothing of the base: the global item, and the provider's root item.
class CkxGlobalItem : public CkxItemUI {};
class CkxProviderItem : public CkxGlobalItem {};
