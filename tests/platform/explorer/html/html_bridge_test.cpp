/*
 * Checks the script bridge against a fixed page script: add_script defines the page functions
 * first, then run_handler runs handler text and RecordedActions turns every request into a string
 * that is compared with the expected list. Each case gets fresh actions so requests never mix
 * between cases. The last test checks split_statements on its own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "explorer/html/html_bridge.h"

namespace {

using plat::html::ScriptBridge;

// What the bridge asked of its page, as text: "invoke OBJ {GUID} N", "drop ID", "log ...".
struct RecordedActions final : plat::html::BridgeActions {
    // Every request in call order; the tests compare the whole vector, so an extra or a missing
    // request fails.
    std::vector<std::string> done;
    void invoke(const std::string& object, const GUID& g, std::int32_t value) override {
        char text[96];
        // Only Data1 to Data3 and the first two bytes of Data4 are printed, in uppercase hex, so
        // {10C2F71F-5A46-4f9c-...} records as 10C2F71F-5A46-4F9C-9209; snprintf cuts off anything
        // past 95 characters.
        std::snprintf(text, sizeof text, "invoke %s %08X-%04X-%04X-%02X%02X %d", object.c_str(), g.Data1, g.Data2,
                      g.Data3, g.Data4[0], g.Data4[1], value);
        done.push_back(text);
    }
    void drop(const std::string& element) override { done.push_back("drop " + element); }
    void log(const std::string& line) override { done.push_back("log " + line); }
};

// Both chains two page functions, Loop calls itself without end, and Semi hides a semicolon inside
// a comment before the real one.
const char* const kBridgeTestScript = R"js(
// Commands of the selected item.
function APPLY_onclick() {
  KxConfiguration1.InvokeCommand("{B3466E54-84DF-4145-9C04-8DC2575E751A}", 0);
}
function APPLYALL_onclick() { KxConfiguration1.InvokeCommand('{10C2F71F-5A46-4f9c-9209-1E2B16644129}', 7); return false; }
function Both() { APPLY_onclick(); APPLYALL_onclick() }
function Loop() { Loop(); }
function Semi() { KxConfiguration1.InvokeCommand("{B3466E54-84DF-4145-9C04-8DC2575E751A}", -2) /* ; */ ; }
)js";

TEST(HtmlBridge, RunsOnlyTheFormsThePagesUseAndLogsEveryOther) {
    ScriptBridge bridge;
    RecordedActions setup;
    bridge.add_script(kBridgeTestScript, setup);
    // Defining functions must request nothing; the streamed message is built only when the
    // assertion fails, so front() is read only when the list has an entry.
    ASSERT_TRUE(setup.done.empty()) << setup.done.front();

    struct Case {
        const char* handler;
        std::vector<std::string> want;
    };
    // Expected text for the two commands, with the GUIDs shortened the way the recorder prints
    // them.
    const std::string apply = "invoke KxConfiguration1 B3466E54-84DF-4145-9C04 0";
    const std::string apply_all = "invoke KxConfiguration1 10C2F71F-5A46-4F9C-9209 7";
    // Accepted forms: page function calls with an optional return or javascript: prefix, drop with
    // a quoted or bare name, the listed On handlers that record nothing, and InvokeCommand on any
    // object with a literal number, where 0x10 records as 16.
    const Case cases[] = {
        {"APPLY_onclick()", {apply}},
        {"return APPLY_onclick();", {apply}},
        {"javascript:APPLYALL_onclick()", {apply_all}},
        {"Both()", {apply, apply_all}},
        {"Semi()", {"invoke KxConfiguration1 B3466E54-84DF-4145-9C04 -2"}},
        {"drop('text0')", {"drop text0"}},
        {"drop(\"textA\"); return false;", {"drop textA"}},
        {"drop(text1)", {"drop text1"}},
        {"OnLoad(); OnClick()", {}},
        {"OnMouseOver(this); OnMouseOut()", {}},
        {"Obj.InvokeCommand(\"{10C2F71F-5A46-4f9c-9209-1E2B16644129}\", 0x10)", {"invoke Obj 10C2F71F-5A46-4F9C-9209 16"}},
        // Everything else is logged and runs nothing.
        {"alert('x')", {"log script not run (unknown function): alert('x')"}},
        {"eval(location.hash)", {"log script not run (unknown form): eval(location.hash)"}},
        {"window.open('res://x/1')", {"log script not run (unknown form): window.open('res://x/1')"}},
        {"KxConfiguration1.InvokeCommand(\"{B3466E54-84DF-4145-9C04-8DC2575E751A}\")",
         {"log script not run (unknown form): KxConfiguration1.InvokeCommand(\"{B3466E54-84DF-4145-9C04-8DC2575E751A}\")"}},
        {"K.InvokeCommand(\"{B3466E54-84DF-4145-9C04}\", 0)",
         {"log script not run (malformed command GUID): K.InvokeCommand(\"{B3466E54-84DF-4145-9C04}\", 0)"}},
        {"K.InvokeCommand(\"{B3466E54-84DF-4145-9C04-8DC2575E751A}\", 4294967296)",
         {"log script not run (number out of range): K.InvokeCommand(\"{B3466E54-84DF-4145-9C04-8DC2575E751A}\", 4294967296)"}},
        {"K.InvokeCommand(\"{B3466E54-84DF-4145-9C04-8DC2575E751A}\", 1 + 1)",
         {"log script not run (unknown form): K.InvokeCommand(\"{B3466E54-84DF-4145-9C04-8DC2575E751A}\", 1 + 1)"}},
        {"drop(a, b)", {"log script not run (unknown form): drop(a, b)"}},
        {"drop('x',)", {"log script not run (unknown form): drop('x',)"}},
        {"drop('')", {"log script not run (unknown form): drop('')"}},
        {"APPLY_onclick(1)", {"log script not run (unknown form): APPLY_onclick(1)"}},
        {"x = 1", {"log script not run (unknown form): x = 1"}},
        {"drop('unterminated)", {"log script not run (unknown form): drop('unterminated)"}},
        {"drop('a'); alert(1); drop('b')", {"drop a", "log script not run (unknown function): alert(1)", "drop b"}},
    };
    // A fresh recorder per case keeps requests apart, while the bridge keeps the functions defined
    // above.
    for (const Case& c : cases) {
        RecordedActions actions;
        bridge.run_handler(c.handler, actions);
        EXPECT_EQ(actions.done, c.want) << c.handler;
    }
}

TEST(HtmlBridge, APageFunctionCallingItselfStopsAtTheDepthLimit) {
    ScriptBridge bridge;
    RecordedActions actions;
    bridge.add_script(kBridgeTestScript, actions);
    // Loop recurses until the bridge's depth limit; it invokes nothing and logs once, with the
    // outer handler text.
    bridge.run_handler("Loop()", actions);
    ASSERT_EQ(actions.done.size(), 1u);
    EXPECT_EQ(actions.done[0], "log script not run (calls nested too deeply): Loop()");
}

TEST(HtmlBridge, CodeOutsideFunctionsIsLoggedAndLaterDefinitionsWin) {
    ScriptBridge bridge;
    RecordedActions actions;
    // Top-level code is logged without its semicolon and never run; the semicolon inside the
    // document.write string does not split it.
    bridge.add_script("var counter = 1;\nfunction A() { drop('one'); } function B() { drop('b') }\nfunction A() { drop('two') }\n"
                      "document.write(\"<p>; not run\")",
                      actions);
    EXPECT_EQ(actions.done, (std::vector<std::string>{"log script not run: var counter = 1",
                                                      "log script not run: document.write(\"<p>; not run\")"}));
    actions.done.clear();
    // The second definition of A replaces the first, so only 'two' is dropped; an unknown name
    // records nothing.
    bridge.call_function("A", actions);
    bridge.call_function("B", actions);
    bridge.call_function("Missing", actions);
    EXPECT_EQ(actions.done, (std::vector<std::string>{"drop two", "drop b"}));
}

TEST(HtmlBridge, SplitsStatementsOutsideStringsCommentsAndBrackets) {
    struct Case {
        const char* text;
        std::vector<std::string> want;
    };
    // Semicolons in strings, comments or brackets do not split; a newline inside brackets stays,
    // one elsewhere becomes a space; empty statements and comment-only text give nothing; an
    // unterminated string keeps the rest as one statement.
    const Case cases[] = {
        {"a(); b()", {"a()", "b()"}},
        {"a('x;y') // c(); \n b()", {"a('x;y')", "b()"}},
        {"a(\"q\\\";\")\nb()", {"a(\"q\\\";\")", "b()"}},
        {"f(1,\n 2)", {"f(1,\n 2)"}},
        {"x.\ny()", {"x. y()"}},
        {"/* a(); */ b();;", {"b()"}},
        {"function f()\n{ a(); }\ng()", {"function f() { a(); }", "g()"}},
        {"'unterminated; a()", {"'unterminated; a()"}},
        {"/* unterminated", {}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(plat::html::split_statements(c.text), c.want) << c.text;
}

}  // namespace
