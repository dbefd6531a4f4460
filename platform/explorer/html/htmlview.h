// The HTML view: a window class that shows HTML pages kept as resources of the
// installation's modules, laid out by litehtml and drawn through GDI.
//
// A view window ("QvHtmlView") holds a chain of child windows: its first child
// ("QvHtmlEmbedding") holds a "QvHtmlDocObjectView", whose only child is the document
// window ("QvHtmlDocument"), three levels below the view, which paints the page and takes
// the pointer. Each child fills its parent. The document window shows its own context
// menu on a right click, as a browser does; a host that wants none subclasses it.
//
// Pages come from resources: "res://MODULE/ID" names resource ID (a number, or a name) of
// type 23 (HTML) of MODULE; "res://MODULE/TYPE/ID" names another type (2 for a bitmap).
// MODULE is looked up among the modules the host registered (add_resource_module) and
// the module whose page is shown; a path in front of it is ignored, case does not matter
// and ".dll" / ".kxx" may be left out. Nothing is ever loaded on a page's say: a reference
// to any other module, or to a missing resource, renders as missing (an image as a
// crossed box, a style sheet or script as nothing). Relative references resolve against
// the page's own module.
//
// Scripts are not run. A small bridge matches the forms the pages use and logs any other:
//   - a page function `function F() { OBJ.InvokeCommand("{GUID}", N); }`, where OBJ is
//     the identifier of an <object> element whose class has a command target; the target
//     gets the parsed GUID and number, never text of the page;
//   - an element's click calls `F()` through its onclick attribute, or through a page
//     function named after the element (`ID_onclick`); clicks bubble up to the body;
//   - `drop(ID)` shows the element ID when it is hidden and hides it when it is shown;
//   - `OnLoad()`, `OnClick()`, `OnMouseOver()` and `OnMouseOut()` do nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "com/com.h"
#include "win32/winuser.h"

#define QV_HTML_API __attribute__((visibility("default")))

#define HTMLVIEW_CLASSA "QvHtmlView"
#define HTMLVIEW_EMBEDDING_CLASSA "QvHtmlEmbedding"
#define HTMLVIEW_DOCOBJECT_CLASSA "QvHtmlDocObjectView"
#define HTMLVIEW_DOCUMENT_CLASSA "QvHtmlDocument"

// The command of the document window's context menu that shows the page again.
#define HTMLVIEW_CMD_REFRESH 0x1701

namespace plat::html {

// What a page's object element stands for: the host plugs one in per class identifier.
struct CommandTarget {
    // Runs `command` with `value`; the answer is logged when it is a failure.
    virtual HRESULT InvokeCommand(const GUID& command, std::int32_t value) = 0;

protected:
    ~CommandTarget() = default;
};

// Modules whose resources pages may name, by file name ("QvKexRes.dll"). The host keeps
// the module loaded while it is registered. A null module removes the name.
QV_HTML_API void add_resource_module(std::string_view name, HMODULE module);

// Shows resource `id` (type 23) of `module`: the module becomes the page's own for
// relative references. False, with an empty page, when the resource is missing.
QV_HTML_API bool load_resource(HWND view, HMODULE module, UINT id);
// Shows the page a res:// address names. False, with an empty page, when it is missing
// or the address is not a res:// one.
QV_HTML_API bool navigate(HWND view, std::string_view url);
// The address shown ("" before any).
QV_HTML_API std::string location(HWND view);
// The page's title ("" without one).
QV_HTML_API std::string title(HWND view);

// The browser's switches, recorded for the host: silent (no error dialogs; the view
// shows none in either case) and whether the view registers as a drop target (it
// accepts no drops in either case). A new view is not silent and is a drop target.
QV_HTML_API void set_silent(HWND view, bool silent);
QV_HTML_API bool silent(HWND view);
QV_HTML_API void set_drop_target(HWND view, bool registered);
QV_HTML_API bool drop_target(HWND view);

// The object elements of class `clsid` reach `target` (null: none). Kept across pages;
// the target must outlive the view or be removed first.
QV_HTML_API void set_command_target(HWND view, const GUID& clsid, CommandTarget* target);
// The same for every view of the process that has no target of its own for the class
// (the explorer's configuration object, say); null removes it.
QV_HTML_API void add_command_target(const GUID& clsid, CommandTarget* target);

// The document window, three levels below the view; null when `view` is not one.
QV_HTML_API HWND document_window(HWND view);
// The border box of the element with identifier `id`, in the document window's client
// coordinates; false when there is none or it is not shown.
QV_HTML_API bool element_rect(HWND view, std::string_view id, RECT* out);

// The bridge's log of this view: script forms it did not run, commands that failed,
// references that rendered as missing. Each line is also written to standard error.
QV_HTML_API std::vector<std::string> script_log(HWND view);

}  // namespace plat::html
