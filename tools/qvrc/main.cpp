// qvrc SOURCE -o OUTPUT [-d DEPFILE]: compiles a module's resource source into the C++
// source of its resource table. Errors go to standard error as FILE:LINE: error: WHAT.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "qvrc.h"

namespace {

// A path as a make-style depfile spells it: blanks and '#' escaped together with the
// backslashes before them, '$' doubled.
std::string depfile_path(const std::string& path) {
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        if (c == ' ' || c == '#') {
            for (std::size_t j = i; j > 0 && path[j - 1] == '\\'; --j) out += '\\';
            out += '\\';
        }
        if (c == '$') out += '$';
        out += c;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::string source, output, depfile;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-o" && i + 1 < argc) output = argv[++i];
        else if (a == "-d" && i + 1 < argc) depfile = argv[++i];
        else if (source.empty()) source = a;
        else source.clear(), i = argc;
    }
    if (source.empty() || output.empty()) {
        std::cerr << "usage: qvrc SOURCE -o OUTPUT [-d DEPFILE]\n";
        return 2;
    }
    // The source must be a regular file: a directory would read as an empty source.
    std::error_code ec;
    std::string text;
    bool read = false;
    if (std::filesystem::is_regular_file(source, ec)) {
        try {
            std::ifstream in(source, std::ios::binary);
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            read = in.is_open() && !in.bad();
        } catch (const std::ios_base::failure&) {
        }
    }
    if (!read) {
        std::cerr << source << ":1: error: cannot read the source\n";
        return 1;
    }
    auto slash = source.rfind('/');
    std::string dir = slash == std::string::npos ? "." : source.substr(0, slash);
    std::string name = slash == std::string::npos ? source : source.substr(slash + 1);
    try {
        qvrc::Module m = qvrc::parse(text, source, dir);
        std::string code = qvrc::emit(m, name);
        std::ofstream out(output);
        out << code;
        if (!out) {
            std::cerr << output << ": error: cannot write\n";
            return 1;
        }
        if (!depfile.empty()) {
            // The source heads the list: a depfile without a single input reads to the build
            // tool as a missing one, which would rebuild the table every time.
            std::ofstream dep(depfile);
            dep << depfile_path(output) << ": " << depfile_path(source);
            for (const std::string& f : m.inputs) dep << " \\\n  " << depfile_path(f);
            dep << "\n";
            if (!dep) {
                std::cerr << depfile << ": error: cannot write\n";
                std::remove(output.c_str());
                return 1;
            }
        }
    } catch (const qvrc::SourceError& e) {
        std::cerr << e.what() << "\n";
        std::remove(output.c_str());
        return 1;
    } catch (const std::exception& e) {
        std::cerr << source << ":1: error: " << e.what() << "\n";
        std::remove(output.c_str());
        return 1;
    }
    return 0;
}
