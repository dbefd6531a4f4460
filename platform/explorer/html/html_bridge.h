// The script bridge of the HTML view: it never evaluates page text. It reads the page
// functions of inline scripts, and for an event handler's text runs only the statement
// forms it recognises (see htmlview.h); everything else is logged and skipped.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "explorer/html/htmlview.h"

namespace plat::html {

// What running a handler may do to the page around it.
struct BridgeActions {
    // OBJ.InvokeCommand("{GUID}", N) with a well-formed GUID and a number in range.
    virtual void invoke(const std::string& object, const GUID& command, std::int32_t value) = 0;
    // drop(ID).
    virtual void drop(const std::string& element) = 0;
    virtual void log(const std::string& line) = 0;

protected:
    ~BridgeActions() = default;
};

class QV_HTML_API ScriptBridge {
public:
    // Reads the functions an inline script defines; a later definition replaces an earlier
    // one. Code outside functions is logged as not run.
    void add_script(std::string_view text, BridgeActions& actions);
    void clear() { functions_.clear(); }
    bool has_function(const std::string& name) const { return functions_.count(name) != 0; }

    // Runs the text of an event handler (an onclick attribute, say).
    void run_handler(std::string_view text, BridgeActions& actions) const;
    // Calls page function `name` with no arguments.
    void call_function(const std::string& name, BridgeActions& actions) const;

private:
    void run_statements(const std::vector<std::string>& statements, BridgeActions& actions, int depth) const;
    void run_statement(const std::string& statement, BridgeActions& actions, int depth) const;

    std::map<std::string, std::vector<std::string>> functions_;  // name -> body statements
};

// Splits script text into statements at semicolons and line ends outside strings,
// brackets and braces, with comments removed and each statement trimmed.
QV_HTML_API std::vector<std::string> split_statements(std::string_view text);

}  // namespace plat::html
