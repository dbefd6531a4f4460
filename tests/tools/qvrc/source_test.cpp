/*
 * Tests the qvrc resource compiler in two ways: by calling its reader on source texts, and by
 * running the compiler program as a child process. Reader tests go through `parse`, which gives
 * every source the name "sample.qvrc". They check the error line and message of each refused
 * source, the 32-level menu limit, escaped UTF-8, language tags, control style defaults and
 * accelerator keys. Program tests write sources into a directory named with the process id, read
 * what the program prints, exit status and depfile, and remove the directory at the end.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qvrc.h"
#include "win32/dialogs.h"
#include "win32/menus.h"
#include "test_paths.h"

namespace {

// The file name "sample.qvrc" begins every error message the reader raises. The third argument is
// where files named by a source are looked for, here the current directory.
qvrc::Module parse(const std::string& text) { return qvrc::parse(text, "sample.qvrc", "."); }

TEST(ResourceSource, MalformedSourcesAreRefusedWithTheirLine) {
    struct Case {
        const char* source;
        int line;
        const char* reason;
    } cases[] = {
        {"strings\n  1 \"a\"\n", 1, "not closed by 'end'"},
        {"strings\n  1 \"a\n end\n", 2, "closing quote"},
        {"strings\n  1 a\nend\n", 2, "expected the string in quotes"},
        {"strings\n  70000 \"a\"\nend\n", 2, "outside 0 to 65535"},
        {"strings\n  1 \"a\"\n  1 \"b\"\nend\n", 3, "already declared"},
        {"dialog 5 \"x\"\nend\n", 1, "needs a size"},
        {"dialog 0 \"x\" size 10 10\nend\n", 1, "outside 1 to 65535"},
        {"\n\ndialog 5 \"x\" size 10 10\n  style WS_CHILD | WS_BOGUS\nend\n", 4, "unknown style WS_BOGUS"},
        {"dialog 5 \"x\" size 10 10\n  control 1 button \"a\" 1 2 3\nend\n", 2, "expected a height"},
        {"dialog 5 \"x\" size 10 10\n  control 1 button \"a\" 1 2 3 4\n  control 1 static \"b\" 1 2 3 4\nend\n", 3,
         "control 1 is already"},
        {"dialog 5 \"x\" size 10 10\n  control 1 {13EC914A-F055} \"\" 1 2 3 4\nend\n", 2, "malformed class identifier"},
        {"dialog 5 \"x\" size 10 10\n  control 1 {13EC914A-F055-4AC5-9A51-AA216E366A7F} \"\" 1 2 3 4 data \"abc\"\nend\n",
         2, "even number"},
        {"dialog 5 \"x\" size 10 10\n  control 1 button \"a\" 1 2 3 4 sparkly\nend\n", 2, "unknown control option"},
        {"menu 1\n  popup \"P\"\n    item 5 \"a\" bold\n  end\nend\n", 3, "unknown item state"},
        {"menu 1\n  popup \"P\"\n    item 5 \"a\"\nend\n", 1, "not closed"},
        {"accelerators 1\n  alt 32772\nend\n", 2, "expected a key, found '32772'"},
        {"accelerators 1\n  alt A\nend\n", 2, "expected a command"},
        {"accelerators 1\n  alt VK_NOPE 5\nend\n", 2, "unknown key VK_NOPE"},
        {"language xx\n", 1, "unknown language xx"},
        {"html 5 \"no-such-file.htm\"\n", 1, "cannot read"},
        {"icon 5 \"no-such-file.png\"\n", 1, "cannot read PNG"},
        {"frobnicate 5\n", 1, "unknown statement"},
        {"strings\n  1 \"a\" 2\nend\n", 2, "unexpected '2'"},
        {"strings\n  1 \"\\q\"\nend\n", 2, "unknown escape"},
        {"strings\nend extra\n", 2, "unexpected 'extra'"},
        {"dialog 5 \"x\" size 0x1G 10\nend\n", 1, "malformed number"},
        // Files are read only when they are regular files.
        {"html 1 \"\"\n", 1, "expected a file name, found an empty text"},
        {"\ndata 1 \".\"\n", 2, "not a regular file"},
        {"typelib 1 \"/dev/null\"\n", 1, "not a regular file"},
        {"icon 1 \".\"\n", 1, "not a regular file"},
        {"icon 1 \"\"\n", 1, "expected a file name"},
        // Texts are UTF-8, written out or escaped.
        {"strings\n  1 \"caf\xE9\"\nend\n", 2, "not valid UTF-8"},
        {"strings\n  1 \"\\xC3\\x28\"\nend\n", 2, "not valid UTF-8"},
        {"strings\n  1 \"\\xC0\\xAF\"\nend\n", 2, "not valid UTF-8"},
        {"strings\n  1 \"\\xED\\xA0\\x80\"\nend\n", 2, "not valid UTF-8"},
        {"strings\n  1 \"\\xF4\\x90\\x80\\x80\"\nend\n", 2, "not valid UTF-8"},
        {"strings\n  1 \"\\xE3\\x83\"\nend\n", 2, "not valid UTF-8"},
        {"dialog 5 \"\\xFF\" size 10 10\nend\n", 1, "not valid UTF-8"},
    };
    // Any case that parses without throwing fails the test with its source shown.
    for (const Case& c : cases) {
        try {
            parse(c.source);
            ADD_FAILURE() << "accepted: " << c.source;
        } catch (const qvrc::SourceError& e) {
            EXPECT_EQ(e.line, c.line) << c.source;
            // The message must name the file and the same line that `e.line` carries.
            EXPECT_NE(std::string(e.what()).find("sample.qvrc:" + std::to_string(c.line) + ": error: "),
                      std::string::npos)
                << e.what();
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

// Menus nest 32 deep at most: the popup that would go deeper is refused at its line, however
// deep the source goes (7,000 levels here), without exhausting the stack.
TEST(ResourceSource, MenusNestAtMost32Deep) {
    auto nested = [](int depth) {
        std::string text = "menu 1\n";
        for (int i = 1; i < depth; ++i) text += "popup \"P\"\n";
        text += "item 5 \"a\"\n";
        for (int i = 0; i < depth; ++i) text += "end\n";
        return text;
    };
    auto m = parse(nested(32));
    // Starts at the first popup, the menu's level-1 entry.
    const qvrc::MenuItem* item = &std::get<qvrc::Menu>(m.resources[0].payload).items[0];
    // After 31 steps down, `item` is the entry at level 32, the item with id 5.
    for (int level = 2; level <= 32; ++level) item = &item->items[0];
    EXPECT_EQ(item->id, 5u);
    for (int depth : {33, 7000}) {
        try {
            parse(nested(depth));
            ADD_FAILURE() << "accepted " << depth;
        } catch (const qvrc::SourceError& e) {
            EXPECT_EQ(e.line, 33) << depth;
            EXPECT_NE(std::string(e.what()).find("nest at most 32 deep"), std::string::npos) << e.what();
        }
    }
}

// Escaped bytes make UTF-8 texts: Japanese written byte by byte is read as it stands.
TEST(ResourceSource, EscapedUtf8TextsAreKept) {
    // The escapes form two UTF-8 sequences, three bytes and four bytes, and the stored text must
    // be those exact bytes.
    auto m = parse("strings\n  1 \"\\xe8\\xbb\\xb8 \\xf0\\x9f\\x94\\xa7\"\nend\n");
    EXPECT_EQ(std::get<std::string>(m.resources[0].payload), "\xe8\xbb\xb8 \xf0\x9f\x94\xa7");
}

TEST(ResourceSource, LanguagesAndNamesTagEachResource) {
    // The process id in the name keeps concurrent runs from sharing the page file.
    auto page = std::filesystem::temp_directory_path() / ("qvrc_page_" + std::to_string(getpid()) + ".htm");
    std::ofstream(page) << "<p>page</p>";
    std::string text =
        "strings\n 1 \"one\"\nend\n"
        "language de\nstrings\n 1 \"eins\"\nend\n"
        "language 0x0411\nhtml PAGE \"";
    // An absolute path, so the "." lookup directory plays no part.
    text.append(page.string()).append("\"\n");
    auto m = parse(text);
    // Removed before the assertions, so a failing ASSERT that returns early does not leave the
    // file behind.
    std::filesystem::remove(page);
    ASSERT_EQ(m.resources.size(), 3u);
    // Resources before any language statement take 0x0409. "de" maps to 0x0407, and a number is
    // kept as given.
    EXPECT_EQ(m.resources[0].language, 0x0409);
    EXPECT_EQ(m.resources[1].language, 0x0407);
    EXPECT_EQ(std::get<std::string>(m.resources[1].payload), "eins");
    EXPECT_EQ(m.resources[2].language, 0x0411);
    EXPECT_EQ(m.resources[2].name, "PAGE");
    // An html statement gives type 23, and its name PAGE is kept as text rather than as a number.
    EXPECT_EQ(m.resources[2].type_id, 23);
    // The payload is the file's bytes: "<p>page</p>" is 11 characters.
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(m.resources[2].payload).size(), 11u);
    // The inputs list only the named page, because the source was given as text, not read from a
    // file.
    EXPECT_EQ(m.inputs, (std::vector<std::string>{page.string()}));
}

TEST(ResourceSource, ControlsAreVisibleChildrenUnlessSaidOtherwise) {
    auto m = parse(
        "dialog 5 \"x\" size 10 10\n"
        "  control 1 button \"a\" 1 2 3 4 style BS_DEFPUSHBUTTON | WS_TABSTOP\n"
        "  control 2 button \"b\" 1 2 3 4 hidden disabled style 0x10\n"
        "end\n");
    const auto& d = std::get<qvrc::Dialog>(m.resources[0].payload);
    // WS_CHILD and WS_VISIBLE are added to the styles that are written out.
    EXPECT_EQ(d.controls[0].style, static_cast<std::uint32_t>(WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON));
    // "hidden" leaves out WS_VISIBLE, "disabled" adds WS_DISABLED, and the raw 0x10 is kept as
    // written.
    EXPECT_EQ(d.controls[1].style, static_cast<std::uint32_t>(WS_CHILD | WS_DISABLED | 0x10));
}

TEST(ResourceSource, AcceleratorKeysByLetterDigitNameAndFunctionKey) {
    // Five forms of key: a letter, a digit, a VK_ name, a function key with two modifiers, and a
    // plain number.
    auto m = parse("accelerators 9\n  alt a 1\n  alt 2 2\n  VK_APPS 3\n  ctrl shift F5 4\n  65 5\nend\n");
    const auto& t = std::get<std::vector<qvrc::Accelerator>>(m.resources[0].payload);
    ASSERT_EQ(t.size(), 5u);
    // A lower-case letter becomes its upper-case virtual key, with FVIRTKEY set.
    EXPECT_EQ(t[0].key, 'A');
    EXPECT_EQ(t[0].flags, FVIRTKEY | FALT);
    EXPECT_EQ(t[1].key, '2');
    EXPECT_EQ(t[2].key, VK_APPS);
    EXPECT_EQ(t[2].flags, FVIRTKEY);
    // F5 is VK_F1 + 4.
    EXPECT_EQ(t[3].key, VK_F1 + 4);
    EXPECT_EQ(t[3].flags, FVIRTKEY | FCONTROL | FSHIFT);
    // A plain number is the key code itself; its flags are not checked here.
    EXPECT_EQ(t[4].key, 65);
}

// The build runs the compiler: a malformed source must stop it with the file and line.
TEST(ResourceCompiler, AMalformedSourceFailsTheBuildStepWithFileAndLine) {
    auto dir = std::filesystem::temp_directory_path() / ("qvrc_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto src = dir / "bad.qvrc";
    auto out = dir / "bad.cpp";
    std::ofstream(src) << "strings\n  1 \"fine\"\n  2 oops\nend\n";
    // A stale output is written first, so the test shows that a failed step removes an existing
    // output, not just that it never makes one.
    std::ofstream(out) << "stale";
    std::string cmd = kQvrcProgram;
    // 2>&1 sends the error stream into the pipe, so the message can be read.
    cmd.append(" ").append(src.string()).append(" -o ").append(out.string()).append(" 2>&1");
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string output;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) output += buf;
    int status = pclose(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(output.find(src.string() + ":3: error: "), std::string::npos) << output;
    EXPECT_FALSE(std::filesystem::exists(out)) << "a failed step leaves no output behind";
    std::filesystem::remove_all(dir);
}

// Sources and the files they name that are no regular files stop the step with a message,
// never an uncaught exception.
TEST(ResourceCompiler, SourcesAndFilesThatAreNoRegularFilesAreReported) {
    // Three cases: a source naming an empty file name, a source naming a directory, and a
    // directory given as the source itself.
    auto dir = std::filesystem::path(::testing::TempDir()) / ("qvrc_files_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "a-directory");
    std::ofstream(dir / "empty-name.qvrc") << "html 1 \"\"\n";
    std::ofstream(dir / "names-a-directory.qvrc") << "\nhtml 1 \"a-directory\"\n";
    const struct {
        std::filesystem::path source;
        std::string said;
    } cases[] = {
        {dir / "empty-name.qvrc", (dir / "empty-name.qvrc").string() + ":1: error: expected a file name"},
        {dir / "names-a-directory.qvrc",
         (dir / "names-a-directory.qvrc").string() + ":2: error: cannot read " + (dir / "a-directory").string()},
        {dir / "a-directory", (dir / "a-directory").string() + ":1: error: cannot read the source"},
    };
    for (const auto& c : cases) {
        auto out = dir / "out.cpp";
        std::string cmd = kQvrcProgram;
        cmd.append(" ").append(c.source.string()).append(" -o ").append(out.string()).append(" 2>&1");
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string output;
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) output += buf;
        int status = pclose(p);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << " " << output;
        // rfind at 0 checks that the output begins with the expected message.
        EXPECT_EQ(output.rfind(c.said, 0), 0u) << output;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    std::filesystem::remove_all(dir);
}

// The depfile tells the build what the table was made from. A source that names no file
// still lists itself: a depfile without inputs reads as missing, and the table and its
// library would be rebuilt by every build. Blanks in paths are escaped.
TEST(ResourceCompiler, TheDepfileListsTheSourceAndEveryFileItNames) {
    // The blanks in the directory name make every path in the depfile need escaping.
    auto dir = std::filesystem::path(::testing::TempDir()) / ("qvrc deps " + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "page one.htm") << "<html></html>";
    std::ofstream(dir / "strings.qvrc") << "strings\n  1 \"only texts\"\nend\n";
    std::ofstream(dir / "page.qvrc") << "html 1 \"page one.htm\"\n";
    const auto escaped = [](std::string path) {
        for (std::size_t at = path.find(' '); at != std::string::npos; at = path.find(' ', at + 2))
            path.insert(at, "\\");
        return path;
    };
    const struct {
        const char* source;
        std::vector<std::string> inputs;
    } cases[] = {
        {"strings.qvrc", {escaped((dir / "strings.qvrc").string())}},
        {"page.qvrc", {escaped((dir / "page.qvrc").string()), escaped((dir / "page one.htm").string())}},
    };
    for (const auto& c : cases) {
        const auto out = dir / "out.cpp";
        const auto dep = dir / "out.cpp.d";
        // The paths are single-quoted for the shell because they contain blanks.
        const std::string cmd = std::string(kQvrcProgram) + " '" + (dir / c.source).string() + "' -o '" +
                                out.string() + "' -d '" + dep.string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::ifstream in(dep);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string expected = escaped(out.string()) + ":";
        for (const std::string& input : c.inputs) expected += (expected.back() == ':' ? " " : " \\\n  ") + input;
        EXPECT_EQ(text, expected + "\n") << c.source;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
