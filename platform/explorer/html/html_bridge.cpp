// The script bridge: statement splitting, function definitions and the few call forms
// the pages use.
#include "explorer/html/html_bridge.h"

#include <cctype>
#include <charconv>
#include <cstring>

#include "com/com.h"

namespace plat::html {
namespace {

// Page functions may call page functions; a chain this deep is a loop.
constexpr int kBridgeMaxCallDepth = 8;

// Identifiers start with a letter, '_' or '$'. Digits may follow but not lead, so "2x" becomes a
// Number token, not a name.
bool ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }
bool ident_char(char c) { return ident_start(c) || std::isdigit(static_cast<unsigned char>(c)); }

std::string trimmed(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

// The index just past the string literal that starts at `i` (its quote), or the end.
std::size_t skip_string(std::string_view s, std::size_t i) {
    // s[i] must be the opening quote. A backslash skips the character after it, so for 'a\'b' at 0
    // the scan stops on the last quote and returns 6. An unterminated literal is clamped to
    // s.size().
    char quote = s[i++];
    while (i < s.size() && s[i] != quote) i += (s[i] == '\\') ? 2 : 1;
    return std::min(s.size(), i + 1);
}

// One token of a statement.
struct Token {
    enum Kind { Ident, String, Number, Punct, Bad } kind;
    std::string text;  // a string's contents, unescaped
};

// A number is a digit, or '-' followed by a digit, and then every letter and digit after it. So
// "0x1F" and "12ab" are each one Number token, and parse_int32 judges them later.
std::vector<Token> tokenize(std::string_view s) {
    std::vector<Token> out;
    std::size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (ident_start(c)) {
            std::size_t b = i;
            while (i < s.size() && ident_char(s[i])) ++i;
            out.push_back({Token::Ident, std::string(s.substr(b, i - b))});
        } else if (c == '"' || c == '\'') {
            std::size_t end = skip_string(s, i);
            // end == i + 1 means the quote is the last character. A different last character means
            // the literal ran to the end. Either way the whole statement becomes one Bad token,
            // and earlier tokens are dropped.
            if (end < i + 2 || s[end - 1] != c) return {{Token::Bad, "unterminated string"}};
            std::string text;
            for (std::size_t k = i + 1; k + 1 < end; ++k) {
                // A backslash drops itself and keeps the next character literally: "a\"b" gives
                // a"b, and \n gives n.
                if (s[k] == '\\' && k + 2 < end) ++k;
                text += s[k];
            }
            out.push_back({Token::String, text});
            i = end;
        } else if (std::isdigit(static_cast<unsigned char>(c)) || (c == '-' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
            std::size_t b = i++;
            while (i < s.size() && std::isalnum(static_cast<unsigned char>(s[i]))) ++i;
            out.push_back({Token::Number, std::string(s.substr(b, i - b))});
        } else {
            out.push_back({Token::Punct, std::string(1, c)});
            ++i;
        }
    }
    return out;
}

// Takes an optional '-' and then decimal or 0x/0X hexadecimal digits, which must use up the whole
// text. The text must not be empty; Number tokens never are.
bool parse_int32(const std::string& text, std::int32_t& out) {
    const char* b = text.data();
    const char* e = b + text.size();
    bool negative = *b == '-';
    if (negative) ++b;
    int base = 10;
    if (e - b > 2 && b[0] == '0' && (b[1] == 'x' || b[1] == 'X')) {
        b += 2;
        base = 16;
    }
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(b, e, v, base);
    if (ec != std::errc() || p != e) return false;
    long long signed_value = negative ? -static_cast<long long>(v) : static_cast<long long>(v);
    // The magnitude is capped at 2^31 before the sign check. "-0x80000000" gives INT32_MIN, while
    // "0x80000000" and "0xFFFFFFFF" fail instead of wrapping to a negative value.
    if (v > 0x80000000ull || signed_value > INT32_MAX || signed_value < INT32_MIN) return false;
    out = static_cast<std::int32_t>(signed_value);
    return true;
}

bool parse_guid(const std::string& text, GUID& out) {
    // Only the 38-character braced form is passed on. Each byte is widened to one OLECHAR, and
    // IIDFromString does the parsing.
    if (text.size() != 38) return false;
    OLECHAR wide[39];
    for (std::size_t i = 0; i < text.size(); ++i) wide[i] = static_cast<OLECHAR>(static_cast<unsigned char>(text[i]));
    wide[38] = 0;
    return SUCCEEDED(IIDFromString(wide, &out));
}

bool is_punct(const Token& t, char c) { return t.kind == Token::Punct && t.text[0] == c; }

// The handlers of the explorer's page script that do nothing for a page shown here.
bool quiet_handler(const std::string& name) {
    // A call to any of these four names is dropped without a log line. The check runs before page
    // functions are looked up, so a page function with one of these names is never called from a
    // statement.
    static const char* const kQuietHandlers[] = {"OnLoad", "OnClick", "OnMouseOver", "OnMouseOut"};
    for (const char* h : kQuietHandlers)
        if (name == h) return true;
    return false;
}

}  // namespace

// All three bracket kinds share one depth counter, and a closer at depth 0 is ignored. Separators
// inside brackets are copied, so a function body stays in one statement. String literals are
// copied whole, quotes included.
std::vector<std::string> split_statements(std::string_view text) {
    std::vector<std::string> out;
    std::string current;
    int depth = 0;
    auto flush = [&] {
        std::string t = trimmed(current);
        if (!t.empty()) out.push_back(t);
        current.clear();
    };
    auto next_visible = [&](std::size_t i) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        return i < text.size() ? text[i] : '\0';
    };
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '"' || c == '\'') {
            std::size_t end = skip_string(text, i);
            current.append(text.substr(i, end - i));
            i = end;
            continue;
        }
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            while (i < text.size() && text[i] != '\n') ++i;
            continue;
        }
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            std::size_t end = text.find("*/", i + 2);
            i = end == std::string_view::npos ? text.size() : end + 2;
            // A block comment becomes a space so the text on its two sides does not join. An
            // unterminated one runs to the end of the text.
            current += ' ';
            continue;
        }
        if (c == '(' || c == '[' || c == '{') ++depth;
        if ((c == ')' || c == ']' || c == '}') && depth > 0) --depth;
        if (depth == 0 && c == ';') {
            flush();
        } else if (depth == 0 && c == '\n') {
            // A line end ends a statement unless the statement plainly goes on.
            std::string t = trimmed(current);
            char next = next_visible(i + 1);
            // "x.\nfoo()" ends with '.', and "function f()\n{" has '{' next, so each is joined
            // with a space. "a = 1\nb = 2" gives two statements.
            bool goes_on = next == '{' || next == '.' || next == '(' ||
                           (!t.empty() && std::strchr("(,.=+-{&|", t.back()) != nullptr);
            if (goes_on)
                current += ' ';
            else
                flush();
        } else {
            current += c;
        }
        // The closing brace has just been copied. Ending the statement here splits "function f()
        // {...} g()" into the definition and the call.
        if (depth == 0 && c == '}') flush();
        ++i;
    }
    flush();
    return out;
}

void ScriptBridge::add_script(std::string_view text, BridgeActions& actions) {
    // Leading `function NAME(...) { BODY }` text is stored as a page function whose body is
    // already split into statements; the parameter list is ignored. "functionX" is not a
    // definition, because the character after the keyword must not belong to an identifier.
    for (const std::string& statement : split_statements(text)) {
        std::string_view s = statement;
        bool defined = false;
        // `function NAME(...) { BODY }`, possibly several in one statement.
        while (s.substr(0, 8) == "function" && s.size() > 8 && !ident_char(s[8])) {
            std::size_t i = 8;
            while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
            std::size_t name_begin = i;
            while (i < s.size() && ident_char(s[i])) ++i;
            std::string name(s.substr(name_begin, i - name_begin));
            std::size_t open = s.find('{', i);
            std::size_t params = s.find('(', i);
            // An anonymous function, or a '{' missing or found before any '(', stops the loop, and
            // the rest is logged.
            if (name.empty() || open == std::string_view::npos || params == std::string_view::npos || params > open) break;
            int depth = 0;
            std::size_t close = open;
            // Finds the brace that matches the body's '{', stepping over string literals so quoted
            // braces are not counted. The minus one offsets the loop's ++close.
            for (; close < s.size(); ++close) {
                if (s[close] == '"' || s[close] == '\'') {
                    close = skip_string(s, close) - 1;
                    continue;
                }
                if (s[close] == '{') ++depth;
                if (s[close] == '}' && --depth == 0) break;
            }
            if (close >= s.size()) break;
            functions_[name] = split_statements(s.substr(open + 1, close - open - 1));
            defined = true;
            s = s.substr(close + 1);
            while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
        }
        // Whatever is left is logged and never run, including a whole statement with no
        // definition. Only a lone ';' after a definition passes silently.
        if (!s.empty() && !(defined && s == ";")) actions.log("script not run: " + std::string(s));
    }
}

void ScriptBridge::run_handler(std::string_view text, BridgeActions& actions) const {
    std::string_view body = text;
    while (!body.empty() && std::isspace(static_cast<unsigned char>(body.front()))) body.remove_prefix(1);
    // Removes one "javascript:" prefix in any letter case. Statements then start at depth 0.
    constexpr std::string_view kScheme = "javascript:";
    if (body.size() >= kScheme.size()) {
        std::string head(body.substr(0, kScheme.size()));
        for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (head == kScheme) body.remove_prefix(kScheme.size());
    }
    run_statements(split_statements(body), actions, 0);
}

void ScriptBridge::call_function(const std::string& name, BridgeActions& actions) const {
    auto it = functions_.find(name);
    // An unknown name does nothing and logs nothing. The body runs at depth 1.
    if (it != functions_.end()) run_statements(it->second, actions, 1);
}

void ScriptBridge::run_statements(const std::vector<std::string>& statements, BridgeActions& actions, int depth) const {
    for (const std::string& s : statements) run_statement(s, actions, depth);
}

void ScriptBridge::run_statement(const std::string& statement, BridgeActions& actions, int depth) const {
    // Recognises NAME(ARGS) and OBJ.NAME(ARGS), either one optionally after "return". Each
    // argument must be a single string, number or identifier token, so f(g()) or f(1+2) are logged
    // as unknown forms.
    std::vector<Token> t = tokenize(statement);
    std::size_t at = 0;
    if (!t.empty() && t[0].kind == Token::Ident && t[0].text == "return") at = 1;
    // A bare `return`, `return true` or `return false` ends a handler and does nothing else.
    if (at == 1 && (t.size() == 1 || (t.size() == 2 && (t[1].text == "true" || t[1].text == "false")))) return;
    auto not_run = [&](const char* why) { actions.log(std::string("script not run (") + why + "): " + statement); };
    // NAME ( ARGS )  or  NAME . NAME ( ARGS ), and nothing after.
    if (t.size() < at + 3 || t[at].kind != Token::Ident) return not_run("unknown form");
    std::string object, name = t[at].text;
    std::size_t open = at + 1;
    if (is_punct(t[open], '.')) {
        if (t.size() < at + 5 || t[at + 2].kind != Token::Ident) return not_run("unknown form");
        object = name;
        name = t[at + 2].text;
        open = at + 3;
    }
    // Requiring ')' as the last token rejects anything after the call, such as "f() + 1".
    if (!is_punct(t[open], '(') || !is_punct(t.back(), ')')) return not_run("unknown form");
    std::vector<Token> args;
    for (std::size_t i = open + 1; i + 1 < t.size(); ++i) {
        // Inner tokens alternate value, comma, value. For f(1,2) with open = 1, i = 2 and i = 4
        // must be values and i = 3 must be a comma.
        bool expect_comma = (i - open - 1) % 2 == 1;
        if (expect_comma != is_punct(t[i], ',')) return not_run("unknown form");
        if (expect_comma) continue;
        if (t[i].kind == Token::Punct || t[i].kind == Token::Bad) return not_run("unknown form");
        args.push_back(t[i]);
    }
    // The inner count t.size() - open - 2 is even and non-zero only when a comma ends the list.
    // For example, f(1,) has 5 tokens, open = 1, so the count is 2.
    if ((t.size() - open - 2) % 2 == 0 && t.size() - open > 2) return not_run("unknown form");  // a trailing comma

    if (!object.empty()) {
        if (name != "InvokeCommand" || args.size() != 2 || args[0].kind != Token::String || args[1].kind != Token::Number)
            return not_run("unknown form");
        GUID command{};
        std::int32_t value = 0;
        if (!parse_guid(args[0].text, command)) return not_run("malformed command GUID");
        if (!parse_int32(args[1].text, value)) return not_run("number out of range");
        actions.invoke(object, command, value);
        return;
    }
    if (quiet_handler(name)) return;
    if (name == "drop") {
        // An element has a name: drop('') names none.
        if (args.size() != 1 || (args[0].kind != Token::String && args[0].kind != Token::Ident) || args[0].text.empty())
            return not_run("unknown form");
        // A bare identifier is taken as the element name itself, so drop(menu) and drop('menu')
        // act alike.
        actions.drop(args[0].text);
        return;
    }
    auto fn = functions_.find(name);
    if (fn == functions_.end()) return not_run("unknown function");
    // Page functions take no arguments, so a call that passes any is refused even when the name is
    // defined.
    if (!args.empty()) return not_run("unknown form");
    // run_handler starts at 0 and each call adds 1. A function that calls itself therefore stops
    // after eight nested bodies, with this log line.
    if (depth >= kBridgeMaxCallDepth) return not_run("calls nested too deeply");
    run_statements(fn->second, actions, depth + 1);
}

}  // namespace plat::html
