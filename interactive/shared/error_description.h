// The "Error Description" dialog: the error a page last showed and every message the board
// holds on its error stack, in words, newest first; and, when the page's error says the
// return data buffer is not empty, a button that clears it.
//
// Both explorer plug-ins show it. Each passes its own template, control and icon
// identifiers and the string identifiers of the failure box (ErrorDescriptionLayout); the
// board reads and the description texts are functions (ErrorDescriptionBoard) that default
// to the motion library and that a caller or a test may replace.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/qvwnd.h"
#include "kxhello.h"
#include "mfc/afxwin.h"
#include "shown_dialog.h"

// What the dialog reads of a board and how it words a code, with the motion library's
// signatures.
struct ErrorDescriptionBoard {
    std::function<std::int32_t(std::int32_t board, std::int32_t item, std::uint32_t* value)> board_info;
    std::function<std::int32_t(std::int32_t board, std::uint16_t* csr)> read_csr;
    std::function<std::int32_t(std::int32_t board, std::uint16_t* command, std::uint16_t* resource,
                               std::uint16_t* error)>
        read_error;
    std::function<std::int32_t(std::int32_t type, std::int32_t code, std::int32_t command, std::int32_t resource,
                               char* text, std::uint32_t* size)>
        describe;
    std::function<std::int32_t(std::int32_t board)> flush_rdb;
};

// The motion library's functions, bound on first use.
ErrorDescriptionBoard MotionLibraryErrorBoard();

// The identifiers of one plug-in's copy of the dialog.
struct ErrorDescriptionLayout {
    UINT dialog;
    int list;
    int clear_button;
    int clear_label;
    UINT heading_icon;     // image 0: the first line of an entry's heading
    UINT detail_icon;      // image 1: every other line
    UINT failure_caption;  // the box shown when the buffer cannot be cleared
    UINT failure_text;
};

// The interactive plug-in's identifiers.
extern const ErrorDescriptionLayout kInteractiveErrorLayout;

// One listed error: the part of its description before the first line break, and the rest.
struct ErrorEntry {
    std::string heading;
    std::string details;
};

// Splits a description at its first line break; without one the heading is empty.
ErrorEntry SplitErrorText(std::string_view text);

// The lines a text is listed as: at most 80 characters each, cut after the last space among
// the first 81 characters (not the first; the space is dropped), or after 80 characters
// when there is none.
std::vector<std::string> WrapErrorText(std::string_view text);

// Description type `type` of `code` (with the command and resource of a stack entry), or an
// empty text when the description cannot be formatted.
std::string DescribeError(const ErrorDescriptionBoard& board, std::int32_t type, std::int32_t code,
                          std::int32_t command, std::int32_t resource);

// Most stack messages read for one dialog; the page's code may come on top.
inline constexpr std::size_t kMaxStackEntries = 16;

class CErrorDescription : public CShownDialog {
public:
    // The pages pass themselves: the dialog is owned by their main window. `error_code` is
    // the page's error, 0 when it has none.
    CErrorDescription(CWnd* parent, std::int32_t board, std::int32_t error_code,
                      const ErrorDescriptionLayout& layout = kInteractiveErrorLayout,
                      ErrorDescriptionBoard access = MotionLibraryErrorBoard());
    ~CErrorDescription() override;

    BOOL OnInitDialog() override;

    // Fills the list: the image list and column, the board's stack, the entries newest first,
    // and "Clear RDB" with its label shown only for a return-data-buffer error.
    void BuildList();
    // Reads at most 16 stack messages (not on an older board), then the page's code when it is
    // not 0; a failed read ends the reading and becomes the dialog's code.
    void ReadErrorStack();
    // Appends the lines of `text` to the list: the first with image 0 when `first` is 1, every
    // other with image 1.
    void InsertWrappedText(std::string_view text, int first);
    void OnClearRdb();
    void OnSize(UINT type, int cx, int cy);
    void OnPaint();
    BOOL OnEraseBkgnd(CDC* dc);

    BOOL OnCommand(WPARAM wparam, LPARAM lparam) override;

    std::int32_t ErrorCode() const { return m_errorCode; }
    std::int32_t BoardInfo() const { return m_boardInfo; }
    const std::vector<ErrorEntry>& Entries() const { return m_entries; }
    int LinesInserted() const { return m_linesInserted; }
    HWND SizeGrip() const { return m_sizeGrip ? m_sizeGrip->m_hWnd : nullptr; }

    DECLARE_MESSAGE_MAP()

private:
    void SaveLayout();
    void AddEntry(std::int32_t type, std::int32_t code, std::int32_t command, std::int32_t resource);

    ErrorDescriptionLayout m_layout;
    ErrorDescriptionBoard m_access;
    std::int32_t m_board;
    std::int32_t m_errorCode;
    std::int32_t m_boardInfo = -1;
    std::vector<ErrorEntry> m_entries;
    int m_linesInserted = 0;
    HIMAGELIST m_images = nullptr;
    // The template's client rectangles of the list, OK, "Clear RDB" and its label.
    RECT m_listRect{}, m_okRect{}, m_clearRect{}, m_labelRect{};
    std::unique_ptr<CkxuSizeBox> m_sizeGrip;
    CqvFlickerFreeWnd m_listPaint, m_headerPaint, m_okPaint, m_clearPaint, m_labelPaint;
};
