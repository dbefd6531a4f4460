// The interfaces between the explorer and its plug-ins, declared once, in the explorer's
// slot order (positions 1 to 3 are IUnknown's; unnamed slots keep their place as
// Unnamed<N> or Reserved<N>), and the records they pass. Pointer fields are pointer-sized.
//
// A plug-in is a module that exports kxGetProvider (ordinal 5); the explorer calls it for
// an IkxProvider, gives the provider its host interfaces (Initialize: one object that
// answers IkxHostCatalog, IkxHostObjects and IkxHostSite) and the machine's host object
// (SetHostObject), asks it for the items of its tree nodes (CreateItem with the node's
// KxItemRecord and the node as the outer object), asks a selected item for its views
// (GetViews) and gives each view its parent window (SetParentWindow), routes commands
// (Exec, QueryStatus) to the selected item and its views, and asks items and views to
// add their entries to menus, the context menu, the toolbar and the status bar through a
// builder object that takes one KxCommandUIRecord per call.
#pragma once

#include <cstdint>

#include "com/automation.h"
#include "com/ole.h"
#include "explorer/kxs.h"
#include "win32/windef.h"

// ---------------------------------------------------------------------------------------
// Records

// A command: its GUID and number.
struct KxCommandId {
    GUID command;
    uint32_t number;
};

// The provider's description of itself (GetProviderInfo).
struct KxProviderInfo {
    uint32_t kind;  // 7
    uint32_t reserved1;
    GUID classId;  // the provider's class identifier
    uint32_t reserved2;
    uint32_t reserved3[4];
    uint32_t flags1;  // 1
    uint32_t flags2;  // 1
};

// The state of a command that QueryStatus reports back.
#define KX_COMMAND_ENABLED 0x1u
#define KX_COMMAND_CHECKED 0x2u
struct KxCommandState {
    uint32_t size;  // sizeof(KxCommandState)
    GUID command;
    uint32_t number;
    uint32_t state;  // KX_COMMAND_...; the explorer asks with KX_COMMAND_ENABLED set
    uint32_t flags;  // bit 1: handled through an update wrapper
};

// One entry of a menu, context menu, toolbar or status bar, given to a builder.
#define KX_RECORD_SEPARATOR 0x1u
#define KX_RECORD_TEXT 0x2u
#define KX_RECORD_ICON 0x10u
#define KX_RECORD_NO_GROUP 0x20u
#define KX_RECORD_STATUS_TEXT 0x80u
#define KX_RECORD_EXTRA 0x100u
#define KX_RECORD_KIND_SEPARATOR 2u
struct KxCommandUIRecord {
    uint32_t mask;  // KX_RECORD_... bits added to the record's base value 76
    KxCommandId command;
    BSTR text;  // the builder copies what it keeps; the caller frees it
    uint32_t kind;
    uint32_t style;
    HICON icon;
    KxCommandId group;
    uint32_t position;
    BSTR statusText;
    uint32_t extra1;
    uint32_t extra2;
};
#define KX_RECORD_BASE 76u

// A view's identity (GetViewId).
struct KxViewId {
    GUID view;
    uint32_t number;
};

// ---------------------------------------------------------------------------------------
// Plug-in side

struct IkxItemView;

struct IkxProvider : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Initialize(IUnknown* catalogSource, uint32_t reserved1, IUnknown* siteSource,
                                                 uint32_t reserved2) = 0;  // 4
    virtual HRESULT STDMETHODCALLTYPE Terminate() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCookie(uint32_t* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCookie(uint32_t value) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnsupportedA(uint32_t a, uint32_t b, uint32_t c) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnsupportedB(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                                                   uint32_t f) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetOptionalObject(uint32_t value, IUnknown** out) = 0;  // 10
    // 11: a CoTaskMemAlloc array of item types; S_FALSE (outputs untouched) for none.
    virtual HRESULT STDMETHODCALLTYPE GetItemTypes(GUID** types, uint32_t* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetProviderInfo(KxProviderInfo* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetOptionalPair(uint32_t* first, uint32_t* second, uint32_t value) = 0;
    // 14: S_OK with the node's item made inside `outer`; S_FALSE when no item type takes it.
    virtual HRESULT STDMETHODCALLTYPE CreateItem(KxItemRecord* record, IUnknown* outer, IUnknown** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateNewItem(KxItemRecord* record, IUnknown* parent, uint32_t index,
                                                    IUnknown* outer, IUnknown** out) = 0;

protected:
    ~IkxProvider() = default;
};
QV_INTERFACE_IID(IkxProvider, 0xB7352CE0, 0xDAEF, 0x11D2, 0x95, 0x4B, 0x00, 0x60, 0x97, 0xB7, 0x7F, 0xC1)

struct IkxProvider2 : IkxProvider {
    virtual HRESULT STDMETHODCALLTYPE SetHostObject(IUnknown* object) = 0;  // 16

protected:
    ~IkxProvider2() = default;
};
QV_INTERFACE_IID(IkxProvider2, 0xE047C79C, 0x91EB, 0x4CB0, 0xAF, 0xEE, 0xBE, 0xC2, 0x8D, 0xF5, 0x0E, 0xA1)
QV_INTERFACE_PARENT(IkxProvider2, IkxProvider)

// The optional interfaces of a provider: questionable items, an import/export expert and
// an object deleter. Their value arguments are the explorer's.
struct IkxQuestionableProvider : IUnknown {
    // 4: CoTaskMemAlloc arrays of ids and values, *count of each; S_FALSE (arrays not
    // written) for none.
    virtual HRESULT STDMETHODCALLTYPE GetQuestionableItems(GUID** ids, uint32_t** values, uint32_t* count) = 0;

protected:
    ~IkxQuestionableProvider() = default;
};
QV_INTERFACE_IID(IkxQuestionableProvider, 0xB410A108, 0x717C, 0x4DEC, 0x9B, 0x21, 0x76, 0x3C, 0x17, 0xEB, 0x45, 0x9A)

// An import/export expert's description of itself (GetExpertInfo). Pointer fields are
// pointer-sized; `size` is sizeof(KxExpertInfo).
struct KxExpertInfo {
    uint32_t size;
    BSTR name;  // the caller frees it
    HICON icon;
    GUID expertClass;
    GUID providerClass;
    uint32_t flags;  // 1
    uint32_t reserved1;
    uint32_t reserved2;
};

struct IkxpcExpert : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE ExpertOpen() = 0;                                  // 4
    virtual HRESULT STDMETHODCALLTYPE GetExpertInfo(KxExpertInfo* out) = 0;               // 5
    virtual HRESULT STDMETHODCALLTYPE ExpertSlot3(uint32_t a) = 0;
    virtual HRESULT STDMETHODCALLTYPE ExpertSlot4(uint32_t a, uint32_t b) = 0;
    virtual HRESULT STDMETHODCALLTYPE ExpertSlot5(uint32_t a, uint32_t b) = 0;
    virtual HRESULT STDMETHODCALLTYPE Export(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) = 0;  // 9
    virtual HRESULT STDMETHODCALLTYPE ExpertSlot7(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                                                  uint32_t f) = 0;
    virtual HRESULT STDMETHODCALLTYPE ExpertSlot8() = 0;
    virtual HRESULT STDMETHODCALLTYPE ExpertSlot9(uint32_t a, uint32_t b, uint32_t c) = 0;
    virtual HRESULT STDMETHODCALLTYPE ExpertSlot10(uint32_t a, uint32_t b) = 0;
    virtual HRESULT STDMETHODCALLTYPE ExpertSlot11(uint32_t a, uint32_t b) = 0;
    virtual HRESULT STDMETHODCALLTYPE ExpertSlot12(uint32_t a, uint32_t b, uint32_t c, uint32_t d) = 0;
    virtual HRESULT STDMETHODCALLTYPE Import(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                                             uint32_t f) = 0;  // 16
    virtual HRESULT STDMETHODCALLTYPE ExpertSlot14(uint32_t a, uint32_t b, uint32_t c) = 0;
    virtual HRESULT STDMETHODCALLTYPE ExpertSlot15(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                                                   uint32_t f) = 0;
    virtual HRESULT STDMETHODCALLTYPE ExpertSlot16(uint32_t a, uint32_t b, uint32_t c) = 0;
    virtual HRESULT STDMETHODCALLTYPE ExpertClose() = 0;  // 20

protected:
    ~IkxpcExpert() = default;
};
QV_INTERFACE_IID(IkxpcExpert, 0x050C6D4F, 0x78B6, 0x4E03, 0x88, 0x6C, 0x1B, 0x58, 0x30, 0x61, 0xA7, 0xAE)

struct IkxObjectDeleter : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryDelete(uint32_t a, uint32_t b, uint32_t c) = 0;    // 4
    virtual HRESULT STDMETHODCALLTYPE DeleteObjects(uint32_t a, uint32_t b, uint32_t c) = 0;  // 5

protected:
    ~IkxObjectDeleter() = default;
};
QV_INTERFACE_IID(IkxObjectDeleter, 0x7576FF69, 0x04D3, 0x4D82, 0xB0, 0xA5, 0x15, 0xD1, 0xCE, 0xE7, 0x18, 0xD9)

// The plug-in export that hands out the provider.
typedef HRESULT (*KxGetProviderFn)(IUnknown** out);
#define KX_GET_PROVIDER_NAME "kxGetProvider"
#define KX_GET_PROVIDER_ORDINAL 5

// The item of one tree node.
struct IkxItemUI : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetName(BSTR* out) = 0;  // 4
    virtual HRESULT STDMETHODCALLTYPE SetName(LPCOLESTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIcon(uint32_t kind, HICON* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetItemGuid(GUID* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRoutedChildren(uint32_t flags, uint32_t* count, KxItemRecord** records) = 0;
    virtual HRESULT STDMETHODCALLTYPE RoutedQuery(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                                                  uint32_t f, uint32_t* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) = 0;  // 10
    virtual HRESULT STDMETHODCALLTYPE EnumFormats(uint32_t direction, IEnumFORMATETC** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) = 0;
    virtual HRESULT STDMETHODCALLTYPE Exec(GUID command, uint32_t number) = 0;  // 13
    virtual HRESULT STDMETHODCALLTYPE BuildPopupMenu(uint32_t flags, IUnknown* builder) = 0;
    virtual HRESULT STDMETHODCALLTYPE BuildMenu(uint32_t flags, IUnknown* builder) = 0;
    virtual HRESULT STDMETHODCALLTYPE BuildStatusbar(uint32_t flags, IUnknown* builder) = 0;
    virtual HRESULT STDMETHODCALLTYPE BuildToolbar(uint32_t flags, IUnknown* builder) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFlags(uint32_t* out) = 0;  // 18: bit 0 has children
    virtual HRESULT STDMETHODCALLTYPE SetFlags(uint32_t value) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnHostEvent(uint32_t kind, uint32_t value) = 0;  // 20
    virtual HRESULT STDMETHODCALLTYPE OnKey(uint32_t message, uint32_t key, uint32_t value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetHelpInfo(uint32_t kind, BSTR* text, uint32_t* number) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryStatus(KxCommandState* state) = 0;  // 23
    virtual HRESULT STDMETHODCALLTYPE Unnamed24(uint32_t value) = 0;
    virtual HRESULT STDMETHODCALLTYPE Delete(uint32_t value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetParent(IUnknown** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unnamed27(uint32_t* first, uint32_t* second) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unnamed28(uint32_t* first, uint32_t* second) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unnamed29(uint32_t a, uint32_t b, uint32_t c) = 0;
    // 30: a CoTaskMemAlloc array of views, each with a reference for the caller.
    virtual HRESULT STDMETHODCALLTYPE GetViews(uint32_t value, IkxItemView*** views, uint32_t* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetItemRecord(KxItemRecord* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unnamed32(uint32_t* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unnamed33(uint32_t* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unnamed34(uint32_t value) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unnamed35(uint32_t a, uint32_t b) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unnamed36(uint32_t a, uint32_t b) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unnamed37(uint32_t value) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unnamed38(uint32_t a, uint32_t b) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unnamed39(uint32_t* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE Detach() = 0;  // 40: before the explorer lets the item go

protected:
    ~IkxItemUI() = default;
};
QV_INTERFACE_IID(IkxItemUI, 0x068CEEA0, 0xD809, 0x11D2, 0x95, 0x4B, 0x00, 0x60, 0x97, 0xB7, 0x7F, 0xC1)

// The later versions answer with the same table.
struct IkxItemUI2 : IkxItemUI {
protected:
    ~IkxItemUI2() = default;
};
QV_INTERFACE_IID(IkxItemUI2, 0xEB0BB83E, 0xB1EC, 0x48E6, 0xB6, 0xDA, 0x4C, 0x77, 0x17, 0xDF, 0x71, 0x1E)
QV_INTERFACE_PARENT(IkxItemUI2, IkxItemUI)
struct IkxItemUI3 : IkxItemUI2 {
protected:
    ~IkxItemUI3() = default;
};
QV_INTERFACE_IID(IkxItemUI3, 0xB62F77EA, 0xFB68, 0x4E99, 0x9F, 0x8C, 0x64, 0xA0, 0x7A, 0xC2, 0x0C, 0x53)
QV_INTERFACE_PARENT(IkxItemUI3, IkxItemUI2)

// An item's binding to its node, and its persistence (answered with fixed defaults).
struct IkxBindable : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetItemRecord(KxItemRecord* out) = 0;  // 4
    virtual HRESULT STDMETHODCALLTYPE GetBindingValue(uint32_t* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBindingValue(uint32_t value) = 0;
    virtual HRESULT STDMETHODCALLTYPE BindingDone() = 0;  // 7

protected:
    ~IkxBindable() = default;
};
QV_INTERFACE_IID(IkxBindable, 0xD90E2BD6, 0x3EF6, 0x463C, 0xA7, 0x83, 0x5B, 0xC3, 0x07, 0xB7, 0xA4, 0xF6)

struct IkxPersistableItem : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE PersistQuery() = 0;  // 4
    virtual HRESULT STDMETHODCALLTYPE PersistSave() = 0;   // 5

protected:
    ~IkxPersistableItem() = default;
};
QV_INTERFACE_IID(IkxPersistableItem, 0x3A95B318, 0x2FE2, 0x44B3, 0xAF, 0x29, 0x9F, 0xDE, 0x04, 0x2F, 0x89, 0xE6)

struct IkxCommand : IUnknown {
    // 4: S_OK handled, S_FALSE not.
    virtual HRESULT STDMETHODCALLTYPE Exec(GUID command, uint32_t number) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryStatus(KxCommandState* state) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCommandObject(GUID command, uint32_t number, IUnknown** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCommandObject(GUID command, uint32_t number, IUnknown* object,
                                                       IUnknown** previous) = 0;

protected:
    ~IkxCommand() = default;
};
QV_INTERFACE_IID(IkxCommand, 0x89F2A0A9, 0x2E9A, 0x42DC, 0x8C, 0x72, 0x62, 0x03, 0x68, 0x7E, 0x28, 0x3E)

struct IkxCommand2 : IkxCommand {
    virtual HRESULT STDMETHODCALLTYPE CommandHookA(uint32_t value) = 0;  // 8
    virtual HRESULT STDMETHODCALLTYPE CommandHookB(uint32_t value) = 0;

protected:
    ~IkxCommand2() = default;
};
QV_INTERFACE_IID(IkxCommand2, 0x44480842, 0x4C1A, 0x4431, 0xB7, 0x45, 0x7B, 0xC9, 0x67, 0x7D, 0x6E, 0xD5)
QV_INTERFACE_PARENT(IkxCommand2, IkxCommand)

// The four bar parts: each adds its entries to `builder`.
#define KX_BAR_PART(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)                      \
    struct name : IUnknown {                                                               \
        virtual HRESULT STDMETHODCALLTYPE Build(uint32_t flags, IUnknown* builder) = 0;    \
                                                                                           \
    protected:                                                                             \
        ~name() = default;                                                                 \
    };                                                                                     \
    QV_INTERFACE_IID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)
KX_BAR_PART(IkxPopupMenu, 0xB9EEAAFF, 0xA33E, 0x45B0, 0xA3, 0xEA, 0x48, 0xCC, 0x64, 0x2B, 0x22, 0x04)
KX_BAR_PART(IkxMenu, 0x983654E4, 0x10EA, 0x48D9, 0x8B, 0x40, 0x26, 0x67, 0xC8, 0x64, 0x7F, 0x33)
KX_BAR_PART(IkxToolbar, 0x797AC146, 0xD70B, 0x4CFB, 0xA3, 0xE6, 0x39, 0x01, 0xDB, 0xF5, 0xEA, 0x94)
KX_BAR_PART(IkxStatusbar, 0xFBB9203C, 0x506F, 0x4CE6, 0x93, 0x77, 0xAC, 0x30, 0xD7, 0x4B, 0x72, 0x16)
#undef KX_BAR_PART

// One tab of a selected item.
struct IkxItemView : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Unnamed4(uint32_t value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetViewId(KxViewId* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTitle(BSTR* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetKind(uint32_t* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIcon(HICON* out) = 0;
    // 9: creates the display window in `parent` (or moves it there) and hands it out.
    virtual HRESULT STDMETHODCALLTYPE SetParentWindow(HWND parent, HWND* window) = 0;
    virtual HRESULT STDMETHODCALLTYPE DestroyDisplay() = 0;  // 10
    virtual HRESULT STDMETHODCALLTYPE Unnamed11(uint32_t a, uint32_t b) = 0;
    virtual HRESULT STDMETHODCALLTYPE DisplayQuery() = 0;
    virtual HRESULT STDMETHODCALLTYPE ShowHelp() = 0;
    virtual HRESULT STDMETHODCALLTYPE DisplayNotify() = 0;  // 14

protected:
    ~IkxItemView() = default;
};
QV_INTERFACE_IID(IkxItemView, 0x8529D98F, 0xD351, 0x40AD, 0xA5, 0xF0, 0xE3, 0x87, 0xCA, 0x2E, 0x80, 0xDD)

// ---------------------------------------------------------------------------------------
// Explorer side

// A builder of one bar: takes one record per call.
struct IkxCommandUIBuilder : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE AddRecord(const KxCommandUIRecord* record) = 0;  // 4

protected:
    ~IkxCommandUIBuilder() = default;
};
QV_INTERFACE_IID(IkxCommandUIBuilder, 0xF0314675, 0xCB4C, 0x456C, 0xAB, 0x92, 0xEE, 0xDA, 0x03, 0xEA, 0x51, 0xD3)

// The group interfaces of menu and toolbar builders: records without a group of their own
// go into the group selected last; `previous` (may be null) gets the one selected before.
#define KX_GROUP_PART(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)                                      \
    struct name : IUnknown {                                                                                 \
        virtual HRESULT STDMETHODCALLTYPE SelectGroup(GUID group, uint32_t number, KxCommandId* previous) = 0; \
                                                                                                             \
    protected:                                                                                               \
        ~name() = default;                                                                                   \
    };                                                                                                       \
    QV_INTERFACE_IID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)
KX_GROUP_PART(IkxMenuGroups, 0xEB065AF8, 0x439B, 0x456B, 0x84, 0xC6, 0x4C, 0x66, 0xAF, 0x55, 0x96, 0x26)
KX_GROUP_PART(IkxToolbarGroups, 0x2F56D545, 0xC37B, 0x4A89, 0x9D, 0x35, 0x84, 0x80, 0x50, 0x69, 0xB3, 0xEC)
#undef KX_GROUP_PART

#define KX_SITE_RESERVED_A(X) X(4)
#define KX_SITE_RESERVED_B(X) X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15) X(16) X(17) X(18)
#define KX_SITE_RESERVED_C(X) X(22) X(23) X(24) X(25)
#define KX_SITE_RESERVED_D(X)                                                                         \
    X(29) X(30) X(31) X(32) X(33) X(34) X(35) X(36) X(37) X(38) X(39) X(40) X(41) X(42) X(43) X(44) \
    X(45) X(46)
#define KX_SITE_RESERVED(X) KX_SITE_RESERVED_A(X) KX_SITE_RESERVED_B(X) KX_SITE_RESERVED_C(X) KX_SITE_RESERVED_D(X)
// One object often serves the site and the catalog: their unnamed slots have names of their own.
#define KX_SITE_SLOT(n) virtual HRESULT STDMETHODCALLTYPE SiteReserved##n() = 0;
#define KX_SITE_SLOT_OVERRIDE(n) \
    HRESULT STDMETHODCALLTYPE SiteReserved##n() override { return E_NOTIMPL; }
#define KX_CATALOG_SLOT(n) virtual HRESULT STDMETHODCALLTYPE CatalogReserved##n() = 0;
#define KX_CATALOG_SLOT_OVERRIDE(n) \
    HRESULT STDMETHODCALLTYPE CatalogReserved##n() override { return E_NOTIMPL; }

// What items and displays ask of the explorer. Messages reach only live display windows
// of the item's views; with none, nothing is delivered and the answer is 0.
//
// The explorer's host objects (site, catalog, objects and the scriptable configuration
// object) belong to the explorer's user-interface thread: a call from any other thread
// does nothing, clears the outputs and answers RPC_E_WRONG_THREAD (the message relays
// return it as their LRESULT). A worker posts its result to a window of that thread and
// calls the host from there. AddRef, Release and QueryInterface answer on every thread.
struct IkxHostSite : IUnknown {
    KX_SITE_RESERVED_A(KX_SITE_SLOT)
    // 5: a command's object changed.
    virtual HRESULT STDMETHODCALLTYPE OnCommandObjectChanged(GUID item, GUID command, uint32_t number,
                                                             IUnknown* object) = 0;
    // 6: the objects of the current context: the selected node first, then its ancestors;
    // a CoTaskMemAlloc array the caller frees.
    virtual HRESULT STDMETHODCALLTYPE GetContextObjects(uint32_t* count, GUID** ids) = 0;
    KX_SITE_RESERVED_B(KX_SITE_SLOT)
    // 19: to every view of the item that shows the display window `target`; the last answer.
    virtual LRESULT STDMETHODCALLTYPE SendViewMessage(HWND target, UINT message, WPARAM wParam, LPARAM lParam) = 0;
    // 20, 21: to every view of the item, synchronously; the last answer.
    virtual LRESULT STDMETHODCALLTYPE BroadcastToItemViews(GUID item, UINT message, WPARAM wParam, LPARAM lParam) = 0;
    virtual LRESULT STDMETHODCALLTYPE BroadcastToItemViewsEx(GUID item, UINT message, WPARAM wParam,
                                                             LPARAM lParam) = 0;
    KX_SITE_RESERVED_C(KX_SITE_SLOT)
    // 26, 27: help for an item: a topic, or a full path with its topic. Recorded and shown
    // by name.
    virtual HRESULT STDMETHODCALLTYPE ShowItemHelp(GUID item, LPCOLESTR topic, uint32_t value) = 0;
    virtual HRESULT STDMETHODCALLTYPE ShowItemHelpTopic(GUID item, LPCOLESTR path, uint32_t value) = 0;
    // 28: a line about an item for the status bar (what one of its pages did, said where the
    // user sees it once the page has gone); it stays until something else is said there.
    virtual HRESULT STDMETHODCALLTYPE ShowItemStatus(GUID item, LPCOLESTR text) = 0;
    KX_SITE_RESERVED_D(KX_SITE_SLOT)
    virtual HRESULT STDMETHODCALLTYPE GetExplorerWindow(HWND* out) = 0;  // 47

protected:
    ~IkxHostSite() = default;
};
QV_INTERFACE_IID(IkxHostSite, 0x32E90759, 0x3A50, 0x429A, 0xB2, 0x8D, 0x66, 0x92, 0x61, 0xBD, 0xDA, 0x59)

#define KX_CATALOG_RESERVED_A(X) X(4) X(5) X(6)
#define KX_CATALOG_RESERVED_B(X)                                                                      \
    X(9) X(10) X(11) X(12) X(13) X(14) X(15) X(16) X(17) X(18) X(19) X(20) X(21) X(22) X(23) X(24) X(25) \
    X(26) X(27) X(28) X(29) X(30) X(31) X(32) X(33) X(34) X(35)
#define KX_CATALOG_RESERVED(X) KX_CATALOG_RESERVED_A(X) KX_CATALOG_RESERVED_B(X)

// The explorer's nodes by configuration object.
struct IkxHostCatalog : IUnknown {
    KX_CATALOG_RESERVED_A(KX_CATALOG_SLOT)
    // 7: the item of the node that shows the object (the node answers the item's interfaces).
    virtual HRESULT STDMETHODCALLTYPE GetItemByObject(GUID object, IUnknown** out) = 0;
    // 8: the host item of an object: its configuration object.
    virtual HRESULT STDMETHODCALLTYPE GetHostItem(GUID object, IkxsObject** out) = 0;
    KX_CATALOG_RESERVED_B(KX_CATALOG_SLOT)
    // 36: fills in the node's item type, alternates and machine name from its objectId;
    // `out` (may be null) gets the object.
    virtual HRESULT STDMETHODCALLTYPE CompleteRecord(KxItemRecord* record, IUnknown** out) = 0;

protected:
    ~IkxHostCatalog() = default;
};
QV_INTERFACE_IID(IkxHostCatalog, 0x324CA316, 0x40BF, 0x4E06, 0xB0, 0x1E, 0x81, 0xDB, 0x40, 0xDC, 0x5C, 0xE7)

struct IkxHostObjects : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetObject(GUID object, IkxsObject** out) = 0;  // 4

protected:
    ~IkxHostObjects() = default;
};
QV_INTERFACE_IID(IkxHostObjects, 0x2E653914, 0xBA0A, 0x453E, 0x82, 0xB6, 0x96, 0xDE, 0x66, 0xA0, 0x07, 0x47)

// The scriptable configuration object that the pages create by class identifier: its dual
// interface, described by the type library of the explorer host library.
struct IKxConfiguration : IDispatch {
    // 8: runs the command (GUID text in braces, number) on the selected item: S_OK run,
    // S_FALSE nobody took it, E_INVALIDARG for a malformed text (nothing is run).
    virtual HRESULT STDMETHODCALLTYPE InvokeCommand(BSTR command, LONG number) = 0;

protected:
    ~IKxConfiguration() = default;
};
QV_INTERFACE_IID(IKxConfiguration, 0x8B9709C5, 0x0D98, 0x4D4E, 0xB3, 0x7E, 0x3E, 0xE6, 0x52, 0x08, 0x93, 0x58)
QV_INTERFACE_PARENT(IKxConfiguration, IDispatch)

// {7CD1CA7B-FEAE-452B-A613-1CF4F1E3C42C}
QV_DEFINE_GUID(CLSID_KxConfiguration, 0x7CD1CA7B, 0xFEAE, 0x452B, 0xA6, 0x13, 0x1C, 0xF4, 0xF1, 0xE3, 0xC4, 0x2C);

// The item type of a provider's root node.
// {8DF12EF0-9B63-4346-99D9-34B3172FFFBA}
QV_DEFINE_GUID(KX_ITEM_PROVIDER_ROOT, 0x8DF12EF0, 0x9B63, 0x4346, 0x99, 0xD9, 0x34, 0xB3, 0x17, 0x2F, 0xFF, 0xBA);

// The registered message that passes a keyboard message (lParam: its MSG) to a page.
#define KX_PRETRANSLATE_MESSAGE "QVKexPretranslateMsg"
// The registered message that asks a hosted settings control's window what it holds that the
// settings store does not. It answers KX_EDITS_ANSWERED, with KX_EDITS_ENTERED while the user
// has entered values since the control read or stored them (typed, chosen, clicked or dragged,
// even a value equal to the one read) and KX_EDITS_CHANGED while its commit would write; 0
// from a window that does not answer.
#define KX_SETTINGS_EDITS_MESSAGE "QVKexSettingsEdits"
#define KX_EDITS_ANSWERED 0x1
#define KX_EDITS_ENTERED 0x2
#define KX_EDITS_CHANGED 0x4
