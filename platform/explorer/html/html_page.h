// One page of an HTML view: the litehtml document laid out and drawn through GDI, the
// resources it names, and the script bridge that answers its events.
#pragma once

#include <litehtml/litehtml.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "explorer/html/html_bridge.h"
#include "explorer/html/html_resources.h"
#include "explorer/html/htmlview.h"
#include "gdi/wingdi.h"

namespace plat::html {

// The process's command target for a class (its identifier as upper-case text without
// braces), or null.
CommandTarget* process_command_target(const std::string& class_key);
std::string guid_key(const GUID& g);

class Page final : public litehtml::document_container, public BridgeActions {
public:
    Page();
    ~Page();
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    // Shows the page at `url` (res://); `own`, named `own_name`, is the module it may name
    // besides the registered ones. False, with an empty page, when the page is missing.
    bool show(std::string_view url, HMODULE own, std::string_view own_name);
    // Lays the page out for a client area of this size.
    void layout(int width, int height);
    int content_height() const;
    // Draws the part `clip` (client coordinates) with the page scrolled down by `scroll_y`.
    void draw(HDC hdc, int scroll_y, const RECT& clip);

    // Pointer events in document coordinates; each answers true when the page must be
    // drawn again.
    bool mouse_move(int x, int y, int client_x, int client_y);
    bool mouse_leave();
    bool button_down(int x, int y, int client_x, int client_y);
    bool button_up(int x, int y, int client_x, int client_y);

    bool element_rect(std::string_view id, RECT& out) const;

    const std::string& location() const { return location_; }
    const std::string& title() const { return title_; }
    const std::vector<std::string>& log_lines() const { return log_; }

    bool silent = false;
    bool drop_target = true;
    std::map<std::string, CommandTarget*> targets;  // by the class identifier's text
    // Called after a script changed the page: lay out and draw again.
    std::function<void()> changed;

    // BridgeActions
    void invoke(const std::string& object, const GUID& command, std::int32_t value) override;
    void drop(const std::string& element) override;
    void log(const std::string& line) override;

    // litehtml::document_container
    litehtml::uint_ptr create_font(const litehtml::tchar_t* face, int size, int weight, litehtml::font_style italic,
                                   unsigned int decoration, litehtml::font_metrics* fm) override;
    void delete_font(litehtml::uint_ptr font) override;
    int text_width(const litehtml::tchar_t* text, litehtml::uint_ptr font) override;
    void draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t* text, litehtml::uint_ptr font,
                   litehtml::web_color color, const litehtml::position& pos) override;
    int pt_to_px(int pt) const override;
    int get_default_font_size() const override;
    const litehtml::tchar_t* get_default_font_name() const override;
    void draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker& marker) override;
    void load_image(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl, bool redraw_on_ready) override;
    void get_image_size(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl, litehtml::size& sz) override;
    void draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint& bg) override;
    void draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& borders, const litehtml::position& draw_pos,
                      bool root) override;
    void set_caption(const litehtml::tchar_t* caption) override;
    void set_base_url(const litehtml::tchar_t* base_url) override;
    void link(const std::shared_ptr<litehtml::document>& doc, const litehtml::element::ptr& el) override;
    void on_anchor_click(const litehtml::tchar_t* url, const litehtml::element::ptr& el) override;
    void set_cursor(const litehtml::tchar_t* cursor) override;
    void transform_text(litehtml::tstring& text, litehtml::text_transform tt) override;
    void import_css(litehtml::tstring& text, const litehtml::tstring& url, litehtml::tstring& baseurl) override;
    void set_clip(const litehtml::position& pos, const litehtml::border_radiuses& radius, bool valid_x,
                  bool valid_y) override;
    void del_clip() override;
    void get_client_rect(litehtml::position& client) const override;
    std::shared_ptr<litehtml::element> create_element(const litehtml::tchar_t* tag,
                                                      const litehtml::string_map& attributes,
                                                      const std::shared_ptr<litehtml::document>& doc) override;
    void get_media_features(litehtml::media_features& media) const override;
    void get_language(litehtml::tstring& language, litehtml::tstring& culture) const override;
    litehtml::tstring resolve_color(const litehtml::tstring& color) const override;

private:
    struct FontEntry;
    struct ImageEntry {
        bool found = false;
        Picture picture;
    };

    void build();
    void run_scripts_and_onload();
    HMODULE module_for(const ResourceAddress& address) const;
    // The text of a style sheet or script that `url` names, or false when it is missing.
    bool load_text(const std::string& url, std::string& out);
    const ImageEntry& image(const std::string& url);
    litehtml::element::ptr find_by_id(std::string_view id) const;
    // The innermost element at a point of the document.
    litehtml::element::ptr element_at(int x, int y, int client_x, int client_y) const;
    void run_event(const litehtml::element::ptr& from, const char* attribute, const char* suffix);
    // Where a picture goes: its drawn size, its first copy's top left, whether it repeats.
    struct PicturePlace {
        int width = 0, height = 0, x = 0, y = 0;
        bool repeat_x = false, repeat_y = false;
    };
    void draw_picture(HDC hdc, const Picture& p, const PicturePlace& at, RECT area);
    void fill(HDC hdc, const RECT& r, COLORREF color);

    litehtml::context context_;
    std::shared_ptr<litehtml::document> doc_;
    std::string source_;
    std::string location_, title_;
    HMODULE own_module_ = nullptr;
    std::string own_key_;
    ScriptBridge bridge_;
    std::map<std::string, std::string> object_classes_;  // object element id -> class text
    std::vector<std::string> scripts_;                    // inline scripts, in page order
    std::map<std::string, std::string> shown_;            // drop's changes: id -> display
    bool rebuild_pending_ = false;
    int imports_ = 0;  // style sheets read for the document being built
    std::map<std::string, ImageEntry> images_;
    std::vector<std::string> log_;
    HDC measure_dc_ = nullptr;
    HDC drawing_ = nullptr;      // the DC being drawn into
    std::vector<int> clips_;     // SaveDC levels of set_clip
    int width_ = 0, height_ = 0;
    litehtml::element::ptr over_;  // the element whose mouse-over handler ran last
    litehtml::element::ptr pressed_;
};

}  // namespace plat::html
