// "Select Axes": the axes that the per-axis item's commands address in multi-axis mode,
// ticked in a list of the axis names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mfc/afxwin.h"
#include "shown_dialog.h"

class CSelectAxes : public CShownDialog {
public:
    // Most axes the dialog lists.
    static constexpr std::uint32_t kMaxAxes = 256;
    // Longest axis name kept, terminator included.
    static constexpr std::size_t kNameSize = 256;

    explicit CSelectAxes(CWnd* parent = nullptr);

    // Copies `count` flags (1 = ticked) and names before the dialog runs; names longer than
    // the table keeps are cut, axes beyond kMaxAxes dropped, a null name is empty.
    void SetAxes(std::uint32_t count, const std::uint32_t* selected, const char* const* names);
    // Copies the flags back: those the user confirmed with OK, else those passed in.
    void GetSelection(std::uint32_t* selected) const;

    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnDblclkList(NMHDR* header, LRESULT* result);

    std::uint32_t Count() const { return static_cast<std::uint32_t>(m_selected.size()); }

    DECLARE_MESSAGE_MAP()

private:
    HWND List() const;

    std::vector<std::uint32_t> m_selected;
    std::vector<std::string> m_names;
};
