/*
 * These are the out-of-line parts of the command tables and the routine that turns a plug-in's
 * menu or bar entry into the explorer's record. The key ordering makes overlapping ranges of one
 * GUID compare equal. A second overlapping range therefore fails to insert, and a one-number
 * lookup finds the range that holds it. FillCommandUIRecord takes over the entry and resolves its
 * texts and icon from its own values or host resources. It sets a mask bit for each part filled
 * and hands the record to the builder.
 */
#include "kxcommand.h"

#include <cstdio>
#include <cstring>

#include "kxhostres.h"
#include "win32/text.h"

// Within one GUID, a sorts first only when it lies wholly below b. For example, 10–19 against
// 15–25 is neither below the other, so they are equal and the insert fails. A lookup of 12–12
// equals 10–19 and finds it.
bool KxCommandKeyLess::operator()(const KxCommandKey& a, const KxCommandKey& b) const {
    if (int c = std::memcmp(&a.command, &b.command, sizeof(GUID))) return c < 0;
    return a.last < b.first;
}

std::string KxDescribeOverlap(const GUID& command, uint32_t first, uint32_t last, uint32_t heldFirst,
                              uint32_t heldLast) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "range %u to %u of {%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X} overlaps range %u to %u",
                  first, last, command.Data1, command.Data2, command.Data3, command.Data4[0], command.Data4[1],
                  command.Data4[2], command.Data4[3], command.Data4[4], command.Data4[5], command.Data4[6],
                  command.Data4[7], heldFirst, heldLast);
    return text;
}

void KxReportCommandTableFailure(const std::string& failure) {
    std::fprintf(stderr, "command table left empty: %s\n", failure.c_str());
}

// ---------------------------------------------------------------------------------------
// Menu and toolbar entries

namespace {

// The four values are copied byte for byte, so the GUID's fields take the host's memory order of
// them.
GUID kx_guid_of_parts(uint32_t p0, uint32_t p1, uint32_t p2, uint32_t p3) {
    const uint32_t parts[4] = {p0, p1, p2, p3};
    GUID g;
    static_assert(sizeof parts == sizeof g);
    std::memcpy(&g, parts, sizeof g);
    return g;
}

// Both the GUID bytes and the number must be zero. A zero GUID with number 5 is not all zero.
bool kx_all_zero(const KxCommandId& id) {
    static const KxCommandId kZero{};
    return std::memcmp(&id.command, &kZero.command, sizeof(GUID)) == 0 && id.number == 0;
}

// A text for the record: the entry's own (ANSI) when set, else the resource `id` (-1
// none). Null when there is none, it is empty or it cannot be made into a BSTR.
BSTR kx_entry_text(const std::string& own, int32_t id) {
    BSTR text = nullptr;
    if (!own.empty()) {
        // Converted to UTF-16 and allocated with its explicit length.
        std::u16string wide = plat::utf8_to_utf16(own);
        text = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    } else if (id != -1 && !LoadHostString(CkxProvider::GetInstance(), id, &text)) {
        text = nullptr;
    }
    // An empty text from either source counts as none, so its mask bit stays clear.
    if (text && SysStringLen(text) == 0) {
        SysFreeString(text);  // a missing resource: no text at all
        text = nullptr;
    }
    return text;
}

}  // namespace

KxCommandUIEntry::KxCommandUIEntry(uint32_t command0, uint32_t command1, uint32_t command2, uint32_t command3,
                                   uint32_t number, int32_t textId_, uint32_t style_, int32_t iconId_,
                                   uint32_t group0, uint32_t group1, uint32_t group2, uint32_t group3,
                                   uint32_t groupNumber, uint32_t position_, int32_t statusTextId_, uint32_t extra1_,
                                   uint32_t extra2_, uint32_t flags_)
    : KxCommandUIEntry(kx_guid_of_parts(command0, command1, command2, command3), number, textId_, style_, iconId_,
                       kx_guid_of_parts(group0, group1, group2, group3), groupNumber, position_, statusTextId_,
                       extra1_, extra2_, flags_) {}

// text, statusText and icon stay empty. A caller sets them after construction to override the
// identifiers.
KxCommandUIEntry::KxCommandUIEntry(const GUID& command_, uint32_t number, int32_t textId_, uint32_t style_,
                                   int32_t iconId_, const GUID& group_, uint32_t groupNumber, uint32_t position_,
                                   int32_t statusTextId_, uint32_t extra1_, uint32_t extra2_, uint32_t flags_)
    : command{command_, number},
      group{group_, groupNumber},
      textId(textId_),
      statusTextId(statusTextId_),
      iconId(iconId_),
      style(style_),
      position(position_),
      extra1(extra1_),
      extra2(extra2_),
      flags(flags_) {}

HRESULT FillCommandUIRecord(uint32_t flags, KxCommandUIEntry** entry, IUnknown* builder, uint32_t* counter) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!entry) return E_POINTER;
    // These returns come before ownership is taken, so the caller still holds the entry.
    if (!*entry) return S_FALSE;
    if ((flags & KX_BUILD_THROUGH_ROUTER) && ((*entry)->flags & KX_ENTRY_NOT_FOR_ROUTERS)) return S_FALSE;
    // From here the entry is deleted on every return, including a null builder or counter.
    std::unique_ptr<KxCommandUIEntry> e(*entry);
    *entry = nullptr;
    if (!builder || !counter) return E_POINTER;
    IkxCommandUIBuilder* target = nullptr;
    if (FAILED(builder->QueryInterface(IID_IkxCommandUIBuilder, reinterpret_cast<void**>(&target))) || !target)
        return E_NOINTERFACE;

    KxCommandUIRecord record;
    // Zeroing leaves every part not named in the mask empty.
    std::memset(&record, 0, sizeof record);
    uint32_t mask = KX_RECORD_BASE;
    record.command = e->command;
    if (kx_all_zero(e->command)) {
        record.kind = KX_RECORD_KIND_SEPARATOR;
        mask |= KX_RECORD_SEPARATOR;
    }
    if ((record.text = kx_entry_text(e->text, e->textId))) mask |= KX_RECORD_TEXT;
    record.style = e->style;
    // An entry's own icon is passed as is. A failed resource load gives no icon.
    if (e->icon)
        record.icon = e->icon;
    else if (e->iconId != -1 && LoadHostIcon(CkxProvider::GetInstance(), e->iconId, &record.icon) != S_OK)
        record.icon = nullptr;
    if (record.icon) mask |= KX_RECORD_ICON;
    record.group = e->group;
    if (kx_all_zero(e->group)) {
        mask |= KX_RECORD_NO_GROUP;
        record.position = e->position;
    } else {
        // Example: counter 3 and position 2 give position 5, and the counter becomes 4 for the
        // next grouped entry.
        record.position = *counter + e->position;
        ++*counter;
    }
    if ((record.statusText = kx_entry_text(e->statusText, e->statusTextId))) mask |= KX_RECORD_STATUS_TEXT;
    // The extras are sent only when extra1 is nonzero. An extra2 on its own is dropped.
    if (e->extra1 != 0) {
        mask |= KX_RECORD_EXTRA;
        record.extra1 = e->extra1;
        record.extra2 = e->extra2;
    }
    record.mask = mask;
    target->AddRecord(&record);
    target->Release();
    // The texts are freed once AddRecord returns, so the builder must keep its own copies. Null
    // texts are harmless to SysFreeString.
    SysFreeString(record.text);
    SysFreeString(record.statusText);
    return S_OK;
}
