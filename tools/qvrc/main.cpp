// qvrc SOURCE -o OUTPUT [-d DEPFILE]: compiles a module's resource source into the C++
// source of its resource table. Errors go to standard error as FILE:LINE: error: WHAT.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "qvrc.h"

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
            std::ofstream dep(depfile);
            dep << output << ":";
            for (const std::string& f : m.inputs) dep << " \\\n  " << f;
            dep << "\n";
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
