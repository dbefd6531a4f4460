// Writing the module's resource table as C++.
#include <cstdio>
#include <sstream>

#include "qvrc.h"

namespace qvrc {
namespace {

// A C++ string literal; bytes outside printable ASCII as octal escapes.
std::string literal(const std::string& s) {
    // Builds the literal byte by byte. Quote, backslash and '?' are escaped as well as
    // non-printable bytes. Every escape uses exactly three octal digits, so a digit that follows
    // one cannot join it: a newline (0x0A) becomes \012.
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\' || c == '?' || c < 0x20 || c > 0x7E) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// An empty string is written as nullptr rather than "", so the generated table cannot tell an
// empty text from a missing one.
std::string text_or_null(const std::string& s) { return s.empty() ? "nullptr" : literal(s); }

class Emitter {
public:
    // Each payload overload writes its definitions into head_ while the table rows are built. The
    // table therefore goes after head_, so every name a row uses is declared before it.
    std::string run(const Module& m, const std::string& source_name) {
        head_ << "// The resource table of " << source_name << ", written by the resource compiler.\n"
              << "#include <cstdint>\n\n#include \"win32/resources.h\"\n\nnamespace {\n\n";
        std::ostringstream table;
        table << "const ::plat::ResourceEntry qvres_table[] = {\n";
        for (const Resource& r : m.resources) {
            // std::visit picks the payload overload that matches the resource's alternative. It
            // yields two C++ expressions: one for the data pointer and one for the size.
            auto [data, size] = std::visit([&](const auto& p) { return payload(p); }, r.payload);
            table << "    {" << text_or_null(r.type_name) << ", " << r.type_id << ", " << text_or_null(r.name) << ", "
                  << r.id << ", 0x" << std::hex << r.language << std::dec << ", " << data << ", " << size << "},\n";
        }
        // An empty module still gets one all-zero row, because a C++ array cannot have zero
        // elements. The hand-written directory below then gives a count of 0, so that row is never
        // part of the directory.
        if (m.resources.empty()) table << "    {nullptr, 0, nullptr, 0, 0, nullptr, 0},\n";
        table << "};\n\n}  // namespace\n\n";
        if (m.resources.empty())
            table << "extern \"C\" __attribute__((visibility(\"default\"))) const ::plat::ResourceDirectory*\n"
                     "qv_resource_directory() {\n    static const ::plat::ResourceDirectory d{qvres_table, 0};\n"
                     "    return &d;\n}\n";
        else
            table << "QV_RESOURCE_DIRECTORY(qvres_table)\n";
        return head_.str() + table.str();
    }

private:
    // The shared counter keeps every generated name unique across the whole module, for example
    // qvres_str_0 and then qvres_bytes_1.
    std::string name(const char* kind) { return std::string("qvres_") + kind + "_" + std::to_string(next_++); }

    std::pair<std::string, std::string> payload(const std::string& s) {
        std::string n = name("str");
        head_ << "const char " << n << "[] = " << literal(s) << ";\n";
        // The size is the string's own length, so it leaves out the terminating null that the
        // array literal adds.
        return {n, std::to_string(s.size())};
    }

    std::string bytes(const std::vector<std::uint8_t>& b) {
        std::string n = name("bytes");
        head_ << "const std::uint8_t " << n << "[] = {";
        // A line break is written before every 24th byte. Because i % 24 is zero at i = 0, the
        // first byte also starts a new line.
        for (std::size_t i = 0; i < b.size(); ++i) head_ << (i % 24 ? "" : "\n    ") << unsigned(b[i]) << ",";
        // An empty vector still gets one zero element so the array is valid, but callers report
        // the original size of 0.
        if (b.empty()) head_ << "0";
        head_ << "};\n";
        return n;
    }

    std::pair<std::string, std::string> payload(const std::vector<std::uint8_t>& b) {
        return {bytes(b), std::to_string(b.size())};
    }

    std::pair<std::string, std::string> payload(const Dialog& d) {
        std::string items = "nullptr";
        if (!d.controls.empty()) {
            std::vector<std::string> data;
            // Each control's data array is defined before the items array that refers to it. A
            // control with no data gets nullptr and a size of 0.
            for (const Control& c : d.controls) data.push_back(c.data.empty() ? "nullptr" : bytes(c.data));
            items = name("items");
            head_ << "const ::plat::DialogItemTemplate " << items << "[] = {\n";
            for (std::size_t i = 0; i < d.controls.size(); ++i) {
                const Control& c = d.controls[i];
                head_ << "    {" << literal(c.class_name) << ", 0x" << std::hex << c.style << ", 0x" << c.ex_style
                      << std::dec << ", " << c.x << ", " << c.y << ", " << c.cx << ", " << c.cy << ", " << c.id
                      << ", " << literal(c.text) << ", " << c.image << ", " << data[i] << ", " << c.data.size()
                      << "},\n";
            }
            head_ << "};\n";
        }
        std::string n = name("dialog");
        head_ << "const ::plat::DialogTemplate " << n << "{0x" << std::hex << d.style << ", 0x" << d.ex_style
              << std::dec << ", " << d.x << ", " << d.y << ", " << d.cx << ", " << d.cy << ", " << literal(d.caption)
              << ", " << d.font_size << ", " << text_or_null(d.font_name) << ", " << items << ", "
              << d.controls.size() << "};\n";
        // The size is sizeof the top-level template only, not of the item and data arrays it
        // points to.
        return {"&" + n, "sizeof " + n};
    }

    // Writes the items (children first) and answers the array's name.
    std::string menu_items(const std::vector<MenuItem>& items) {
        if (items.empty()) return "nullptr";
        std::vector<std::string> children;
        // Recursing first means every child array is fully written before the parent array names
        // it. An item with no children gets nullptr.
        for (const MenuItem& i : items) children.push_back(menu_items(i.items));
        std::string n = name("menu");
        head_ << "const ::plat::MenuItemTemplate " << n << "[] = {\n";
        for (std::size_t k = 0; k < items.size(); ++k)
            head_ << "    {" << items[k].id << ", 0x" << std::hex << items[k].flags << std::dec << ", "
                  << text_or_null(items[k].text) << ", " << children[k] << ", " << items[k].items.size() << "},\n";
        head_ << "};\n";
        return n;
    }

    std::pair<std::string, std::string> payload(const Menu& m) {
        std::string items = menu_items(m.items);
        std::string n = name("menutemplate");
        head_ << "const ::plat::MenuTemplate " << n << "{" << items << ", " << m.items.size() << "};\n";
        return {"&" + n, "sizeof " + n};
    }

    std::pair<std::string, std::string> payload(const std::vector<Accelerator>& table) {
        std::string n = name("accel");
        head_ << "const ACCEL " << n << "[] = {\n";
        for (const Accelerator& a : table) head_ << "    {" << unsigned(a.flags) << ", " << a.key << ", " << a.command << "},\n";
        if (table.empty()) head_ << "    {0, 0, 0},\n";
        head_ << "};\n";
        return {n, table.empty() ? "0" : "sizeof " + n};
    }

    std::pair<std::string, std::string> payload(const std::vector<Picture>& pictures) {
        std::vector<std::string> pixels;
        for (const Picture& p : pictures) {
            std::string n = name("pixels");
            head_ << "const std::uint32_t " << n << "[] = {" << std::hex;
            // Pixels are written in hex, eight per line. std::dec is restored afterwards so later
            // numbers in head_ are decimal again.
            for (std::size_t i = 0; i < p.pixels.size(); ++i) head_ << (i % 8 ? " " : "\n    ") << "0x" << p.pixels[i] << "u,";
            head_ << std::dec << "};\n";
            pixels.push_back(n);
        }
        std::string images = name("images");
        head_ << "const ::plat::ImageTemplate " << images << "[] = {\n";
        // pixels[i] was pushed in the same order as pictures, so index i pairs each image with its
        // own pixel array.
        for (std::size_t i = 0; i < pictures.size(); ++i)
            head_ << "    {" << pictures[i].width << ", " << pictures[i].height << ", " << pixels[i] << "},\n";
        head_ << "};\n";
        std::string n = name("icon");
        head_ << "const ::plat::IconResource " << n << "{" << images << ", " << pictures.size() << "};\n";
        return {"&" + n, "sizeof " + n};
    }

    // All definitions collect here, ahead of the table, for the whole run.
    std::ostringstream head_;
    int next_ = 0;
};

}  // namespace

// A fresh Emitter for each call means the name counter and head_ start empty, so names repeat
// between separate outputs but never within one.
std::string emit(const Module& module, const std::string& source_name) { return Emitter().run(module, source_name); }

}  // namespace qvrc
