// The Error Description dialog: reading the board's error stack, wording and wrapping the
// entries into the list, clearing the return data buffer and keeping the layout on resizing.
#include "error_description.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "comctl/commctrl.h"
#include "common/qvtext.h"
#include "drev_binding.h"
#include "error_description_ids.h"

namespace {

// The only code for which BuildList shows the clear button and its label.
constexpr std::int32_t kReturnDataBufferNotEmpty = -70025;
// The CSR bit that ReadErrorStack reads as an error waiting on the stack.
constexpr std::uint16_t kCsrErrorPending = 0x40;
// The board-info item asked for; only an answer of 0 lets ReadErrorStack read the stack.
constexpr std::int32_t kBoardInfoOlderFamily = 1100;
// Type for the dialog's own code, described without command or resource.
constexpr std::int32_t kDescriptionError = 0;
// Type for stack entries, described with their command and resource.
constexpr std::int32_t kDescriptionCombined = 3;
constexpr std::size_t kWrapWidth = 80;
// The heading of an entry starts at the left; its details are indented by these.
constexpr char kDetailIndent[] = "     ";
// Longest description read; a longer one comes back cut short by the library.
constexpr std::uint32_t kLongestDescription = 65535;

// The control's rectangle in the dialog's client coordinates, as MoveWindow takes for child
// windows; a missing control gives an empty rectangle.
RECT ClientRectOf(HWND dialog, HWND control) {
    RECT r{};
    if (!control) return r;
    ::GetWindowRect(control, &r);
    ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

int WidthOf(const RECT& r) { return r.right - r.left; }
int HeightOf(const RECT& r) { return r.bottom - r.top; }

// A description in the library's two parts (heading, details) when the library's own
// descriptions cannot be reached: the code, and the module or function that was missing with
// the loader's words. Sized and copied as drev_get_error_description does.
std::int32_t DescribeUnbound(std::int32_t code, char* text, std::uint32_t* size) {
    // Follows the describe contract: no size fails, no text asks only for the length, a zero size
    // fails, and otherwise size minus one characters at most are copied and terminated, so size 10
    // copies 9.
    if (!size) return qvmcdrev::kUnboundExport;
    const std::string failure = qvmcdrev::BindingFailure();
    // A newline divides heading from details, so SplitErrorText gives the heading "Error " with
    // the code and the failure as details.
    const std::string words = "Error " + std::to_string(code) + "\n" +
                              (failure.empty() ? "The motion library could not be reached" : failure) + ".";
    if (!text) {
        *size = static_cast<std::uint32_t>(words.size());
        return 0;
    }
    if (*size == 0) return qvmcdrev::kUnboundExport;
    const std::size_t n = std::min<std::size_t>(words.size(), *size - 1);
    std::memcpy(text, words.data(), n);
    text[n] = '\0';
    return 0;
}

}  // namespace

const ErrorDescriptionLayout kInteractiveErrorLayout = {IDD_ERROR_DESCRIPTION,        IDC_ERROR_LIST,
                                                          IDC_CLEAR_RDB,                IDC_CLEAR_RDB_LABEL,
                                                          IDI_ERROR_HEADING,            IDI_ERROR_DETAIL,
                                                          IDS_MOTION_INTERACTIVE_ERROR, IDS_ERROR_CLEARING_RDB};

// Each accessor forwards to its library export; tests or other callers can hand the dialog other
// accessors instead.
ErrorDescriptionBoard MotionLibraryErrorBoard() {
    ErrorDescriptionBoard b;
    b.board_info = [](std::int32_t board, std::int32_t item, std::uint32_t* value) {
        return qvmcdrev::drev_get_motion_board_info(board, item, value);
    };
    b.read_csr = [](std::int32_t board, std::uint16_t* csr) { return qvmcdrev::drev_read_csr_rtn(board, csr); };
    b.read_error = [](std::int32_t board, std::uint16_t* command, std::uint16_t* resource, std::uint16_t* error) {
        return qvmcdrev::drev_read_err_msg_rtn(board, command, resource, error);
    };
    b.describe = [](std::int32_t type, std::int32_t code, std::int32_t command, std::int32_t resource, char* text,
                    std::uint32_t* size) {
        // When the description export cannot be bound, a readable text is built from
        // BindingFailure instead of passing on the unbound status.
        if (!qvmcdrev::Resolve(qvmcdrev::kExport_drev_get_error_description)) return DescribeUnbound(code, text, size);
        return qvmcdrev::drev_get_error_description(type, code, command, resource, text, size);
    };
    b.flush_rdb = [](std::int32_t board) { return qvmcdrev::drev_flush_rdb(board); };
    return b;
}

// Splits at the first newline only. Without one the whole text becomes the details under an empty
// heading; empty text gives two empty parts.
ErrorEntry SplitErrorText(std::string_view text) {
    const std::size_t cut = text.find('\n');
    if (cut == std::string_view::npos) return {std::string(), std::string(text)};
    return {std::string(text.substr(0, cut)), std::string(text.substr(cut + 1))};
}

// For example a 100-character text with a space at index 70 gives a 70-character line and then the
// 29 characters after the space; a text without spaces is cut hard every 80 characters. The rest,
// even when empty, is always the last line.
std::vector<std::string> WrapErrorText(std::string_view text) {
    std::vector<std::string> lines;
    while (text.size() > kWrapWidth) {
        // The last space among the second to the 81st character; none at the very first.
        const std::size_t space = text.substr(0, kWrapWidth + 1).find_last_of(' ');
        // A space at index 0 would give an empty line, so it counts as no space.
        if (space != std::string_view::npos && space >= 1) {
            lines.emplace_back(text.substr(0, space));
            text.remove_prefix(space + 1);
        } else {
            lines.emplace_back(text.substr(0, kWrapWidth));
            text.remove_prefix(kWrapWidth);
        }
    }
    lines.emplace_back(text);
    return lines;
}

std::string DescribeError(const ErrorDescriptionBoard& board, std::int32_t type, std::int32_t code,
                          std::int32_t command, std::int32_t resource) {
    // Without a describe accessor every entry is empty.
    if (!board.describe) return {};
    // The length first; a failed query leaves no length to size a buffer from.
    std::uint32_t length = 0;
    if (board.describe(type, code, command, resource, nullptr, &length) != 0) return {};
    // Capped so the buffer stays bounded; the library then cuts a longer text short.
    length = std::min(length, kLongestDescription);
    // One byte more for the terminator, and zero-filled, so strnlen below always stops inside the
    // buffer.
    std::vector<char> buffer(length + 1, '\0');
    std::uint32_t size = length + 1;
    if (board.describe(type, code, command, resource, buffer.data(), &size) != 0) return {};
    return std::string(buffer.data(), ::strnlen(buffer.data(), buffer.size()));
}

BEGIN_MESSAGE_MAP(CErrorDescription, CShownDialog)
ON_WM_SIZE()
ON_WM_PAINT()
ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

CErrorDescription::CErrorDescription(CWnd* parent, std::int32_t board, std::int32_t error_code,
                                     const ErrorDescriptionLayout& layout, ErrorDescriptionBoard access)
    : CShownDialog(layout.dialog, parent),
      m_layout(layout),
      m_access(std::move(access)),
      m_board(board & 0xFF),
      m_errorCode(error_code) {}

// The grip is destroyed only while its window still exists; the image list is destroyed once,
// since exchange leaves null behind.
CErrorDescription::~CErrorDescription() {
    if (m_sizeGrip && ::IsWindow(m_sizeGrip->m_hWnd)) m_sizeGrip->DestroyWindow();
    if (m_images) ImageList_Destroy(std::exchange(m_images, nullptr));
}

BOOL CErrorDescription::OnInitDialog() {
    CDialog::OnInitDialog();
    std::uint32_t info = 0;
    // -1 when there is no accessor or the query fails; ReadErrorStack reads the stack only for 0.
    m_boardInfo = m_access.board_info && m_access.board_info(m_board, kBoardInfoOlderFamily, &info) == 0
                      ? static_cast<std::int32_t>(info)
                      : -1;

    HWND list = ::GetDlgItem(m_hWnd, m_layout.list);
    if (list) {
        ::SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_INFOTIP, LVS_EX_INFOTIP);
        const LONG_PTR style = ::GetWindowLongPtrA(list, GWL_STYLE);
        ::SetWindowLongPtrA(list, GWL_STYLE, style | WS_CLIPCHILDREN | WS_CLIPSIBLINGS);
    }

    auto grip = std::make_unique<CkxuSizeBox>();
    // The grip is kept only when it was created; OnSize moves nothing without it.
    if (grip->Create(this, 0)) m_sizeGrip = std::move(grip);

    // The original rectangles are saved before any resizing, since OnSize places every control
    // from them.
    SaveLayout();
    BuildList();

    if (list) {
        m_listPaint.SubclassWindow(list);
        m_listPaint.SetBackgroundSysColor(COLOR_WINDOW);
        if (HWND header = reinterpret_cast<HWND>(::SendMessageA(list, LVM_GETHEADER, 0, 0)))
            m_headerPaint.SubclassWindow(header);
    }
    const std::pair<CqvFlickerFreeWnd*, int> buttons[] = {
        {&m_okPaint, IDOK}, {&m_clearPaint, m_layout.clear_button}, {&m_labelPaint, m_layout.clear_label}};
    for (const auto& [paint, id] : buttons)
        if (HWND control = ::GetDlgItem(m_hWnd, id)) paint->SubclassWindow(control);

    ::SetActiveWindow(m_hWnd);
    ::ShowWindow(m_hWnd, SW_SHOW);
    ::SetWindowPos(m_hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    ::SetFocus(m_hWnd);
    PostShown();
    // FALSE because focus was set above; a dialog returning TRUE would have its first control
    // focused instead.
    return FALSE;
}

void CErrorDescription::SaveLayout() {
    m_listRect = ClientRectOf(m_hWnd, ::GetDlgItem(m_hWnd, m_layout.list));
    m_okRect = ClientRectOf(m_hWnd, ::GetDlgItem(m_hWnd, IDOK));
    m_clearRect = ClientRectOf(m_hWnd, ::GetDlgItem(m_hWnd, m_layout.clear_button));
    m_labelRect = ClientRectOf(m_hWnd, ::GetDlgItem(m_hWnd, m_layout.clear_label));
}

void CErrorDescription::BuildList() {
    HWND list = ::GetDlgItem(m_hWnd, m_layout.list);
    if (!list) return;
    // Created only once; InsertWrappedText uses index 0 for a heading's first line and 1 for every
    // other line, in the order the icons are added here.
    if (!m_images) {
        m_images = ImageList_Create(16, 16, ILC_MASK, 2, 8);
        for (UINT icon_id : {m_layout.heading_icon, m_layout.detail_icon})
            if (HICON icon = static_cast<HICON>(
                    ::LoadImageA(AfxGetResourceHandle(), MAKEINTRESOURCEA(icon_id), IMAGE_ICON, 16, 16, 0))) {
                ImageList_AddIcon(m_images, icon);
                ::DestroyIcon(icon);
            }
    }
    ::SendMessageA(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(m_images));

    // As wide as the list's inside: a column wider than that would give the list a
    // horizontal scroll bar for lines that fit.
    RECT r{};
    ::GetClientRect(list, &r);
    char heading[] = "Error Description";
    LVCOLUMNA column{};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
    column.fmt = LVCFMT_LEFT;
    column.cx = WidthOf(r);
    column.pszText = heading;
    ::SendMessageA(list, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column));

    ReadErrorStack();
    // Shown in reverse reading order: the entry for the dialog's code, added last, comes first,
    // then the stack entries from the last read to the first.
    for (auto entry = m_entries.rbegin(); entry != m_entries.rend(); ++entry) {
        InsertWrappedText(entry->heading, 1);
        // The indent is added before wrapping, so only the first line of the details is indented.
        InsertWrappedText(kDetailIndent + entry->details, 0);
    }

    // Tested after ReadErrorStack, which may have replaced m_errorCode with a failed read's status
    // and so hidden the controls.
    const int show = m_errorCode == kReturnDataBufferNotEmpty ? SW_SHOW : SW_HIDE;
    for (int id : {m_layout.clear_button, m_layout.clear_label})
        if (HWND control = ::GetDlgItem(m_hWnd, id)) ::ShowWindow(control, show);
}

void CErrorDescription::AddEntry(std::int32_t type, std::int32_t code, std::int32_t command,
                                 std::int32_t resource) {
    m_entries.push_back(SplitErrorText(DescribeError(m_access, type, code, command, resource)));
}

void CErrorDescription::ReadErrorStack() {
    m_entries.clear();
    // Without a board-info answer of 0 or either reader, only the entry for the dialog's code is
    // added.
    if (m_boardInfo == 0 && m_access.read_csr && m_access.read_error) {
        std::uint16_t status = 0;
        // A failed CSR read replaces the code with its status and clears the bits, so the loop
        // never starts.
        if (std::int32_t st = m_access.read_csr(m_board, &status)) {
            m_errorCode = st;
            status = 0;
        }
        // Reads while the pending bit stays set, up to kMaxStackEntries entries, rereading the CSR
        // after each; any failure records its status and ends the loop.
        while ((status & kCsrErrorPending) && m_entries.size() < kMaxStackEntries) {
            std::uint16_t command = 0, resource = 0, error = 0;
            if (std::int32_t st = m_access.read_error(m_board, &command, &resource, &error)) {
                m_errorCode = st;
                break;
            }
            AddEntry(kDescriptionCombined, error, command, resource);
            if (std::int32_t st = m_access.read_csr(m_board, &status)) {
                m_errorCode = st;
                break;
            }
        }
    }
    // The dialog's code, or the last read failure, is added without command or resource; a code of
    // 0 with no failures adds nothing.
    if (m_errorCode != 0) AddEntry(kDescriptionError, m_errorCode, 0, 0);
}

void CErrorDescription::InsertWrappedText(std::string_view text, int first) {
    HWND list = ::GetDlgItem(m_hWnd, m_layout.list);
    if (!list) return;
    bool first_line = true;
    for (std::string& line : WrapErrorText(text)) {
        LVITEMA item{};
        item.mask = LVIF_TEXT | LVIF_IMAGE;
        // Each line is appended after the list's current last item; m_linesInserted counts only
        // the inserts that succeeded.
        item.iItem = static_cast<int>(::SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
        item.iImage = first_line && first == 1 ? 0 : 1;
        item.pszText = line.data();
        if (::SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)) >= 0) ++m_linesInserted;
        first_line = false;
    }
}

void CErrorDescription::OnClearRdb() {
    // Nothing is shown when there is no flush accessor or the flush succeeds; only a failed flush
    // shows the layout's error message.
    if (!m_access.flush_rdb || m_access.flush_rdb(m_board & 0xFF) == 0) return;
    const std::string caption = QvLoadString(AfxGetResourceHandle(), m_layout.failure_caption);
    const std::string text = QvLoadString(AfxGetResourceHandle(), m_layout.failure_text);
    ::MessageBoxA(m_hWnd, text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
}

BOOL CErrorDescription::OnCommand(WPARAM wparam, LPARAM lparam) {
    if (LOWORD(wparam) == m_layout.clear_button && HIWORD(wparam) == BN_CLICKED) {
        OnClearRdb();
        return TRUE;
    }
    return CDialog::OnCommand(wparam, lparam);
}

void CErrorDescription::OnSize(UINT type, int cx, int cy) {
    CDialog::OnSize(type, cx, cy);
    HWND list = ::GetDlgItem(m_hWnd, m_layout.list);
    if (!m_sizeGrip || !list) return;
    const int left = m_listRect.left;
    const int top = m_listRect.top;
    // The list fills the width minus both side margins and the height minus four top margins: top
    // 10 in a client 300 high gives 260, and the buttons sit 15 below that.
    const int height = cy - 4 * top;
    ::MoveWindow(list, left, top, cx - 2 * left, height, TRUE);
    // For a client 400 wide, left 10 and buttons 75 wide, OK starts at 317, the clear button 10 to
    // its left at 232, and the label 5 to the left of that and 5 lower.
    const int ok_left = cx - 2 * left - WidthOf(m_okRect) + 12;
    if (HWND ok = ::GetDlgItem(m_hWnd, IDOK))
        ::MoveWindow(ok, ok_left, height + 15, WidthOf(m_okRect), HeightOf(m_okRect), TRUE);
    const int clear_left = ok_left - 10 - WidthOf(m_clearRect);
    if (HWND clear = ::GetDlgItem(m_hWnd, m_layout.clear_button))
        ::MoveWindow(clear, clear_left, height + 15, WidthOf(m_clearRect), HeightOf(m_clearRect), TRUE);
    if (HWND label = ::GetDlgItem(m_hWnd, m_layout.clear_label))
        ::MoveWindow(label, clear_left - 5 - WidthOf(m_labelRect), height + 20, WidthOf(m_labelRect),
                     HeightOf(m_labelRect), TRUE);
    m_sizeGrip->MoveToCorner();
}

void CErrorDescription::OnPaint() {
    PAINTSTRUCT ps{};
    // Fills the whole client with the button face; since OnEraseBkgnd skips erasing, this is the
    // only background drawn.
    HDC dc = ::BeginPaint(m_hWnd, &ps);
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    ::FillRect(dc, &client, ::GetSysColorBrush(COLOR_BTNFACE));
    ::EndPaint(m_hWnd, &ps);
}

BOOL CErrorDescription::OnEraseBkgnd(CDC*) { return TRUE; }
