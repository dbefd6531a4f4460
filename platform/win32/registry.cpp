#include "win32/registry.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "win32/handles.h"
#include "win32/text.h"

namespace plat {

namespace {

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool is_string_type(std::uint32_t type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

std::vector<std::uint8_t> utf16_bytes(const std::u16string& s) {
    std::vector<std::uint8_t> out;
    out.reserve(s.size() * 2);
    for (char16_t c : s) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return out;
}

std::u16string utf16_of(const std::vector<std::uint8_t>& bytes) {
    std::u16string s;
    s.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        s += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    return s;
}

// The bytes a narrow (...A) caller sees: strings in UTF-8, everything else as stored.
std::vector<std::uint8_t> narrow_bytes(const RegValue& v) {
    if (!is_string_type(v.type)) return v.data;
    std::string s = utf16_to_utf8(utf16_of(v.data));
    return {s.begin(), s.end()};
}

constexpr std::size_t kMaxKeyName = 255;
constexpr int kMaxDepth = 512;
constexpr char kMagic[8] = {'Q', 'V', 'R', 'E', 'G', '1', '\r', '\n'};
constexpr std::size_t kHeader = sizeof kMagic + 8;
const char* const kRootNames[] = {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER"};

std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_str(std::vector<std::uint8_t>& out, std::string_view s) {
    put_u32(out, static_cast<std::uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

struct Reader {
    const std::uint8_t* p;
    std::size_t n;
    std::size_t pos = 0;

    std::size_t left() const { return n - pos; }
    bool u32(std::uint32_t& v) {
        if (left() < 4) return false;
        v = static_cast<std::uint32_t>(p[pos]) | static_cast<std::uint32_t>(p[pos + 1]) << 8 |
            static_cast<std::uint32_t>(p[pos + 2]) << 16 | static_cast<std::uint32_t>(p[pos + 3]) << 24;
        pos += 4;
        return true;
    }
    bool bytes(std::uint32_t len, std::vector<std::uint8_t>& out) {
        if (left() < len) return false;
        out.assign(p + pos, p + pos + len);
        pos += len;
        return true;
    }
    bool str(std::string& out) {
        std::uint32_t len = 0;
        if (!u32(len) || left() < len) return false;
        out.assign(reinterpret_cast<const char*>(p + pos), len);
        pos += len;
        return true;
    }
};

}  // namespace

struct Registry::Node {
    // Key names compare without regard to case.
    struct NameLess {
        bool operator()(const std::string& a, const std::string& b) const {
            return strcasecmp(a.c_str(), b.c_str()) < 0;
        }
    };

    std::string name;
    Node* parent = nullptr;
    bool deleted = false;
    std::map<std::string, Key, NameLess> subkeys;
    std::vector<std::pair<std::string, RegValue>> values;  // in the order first set

    RegValue* find_value(std::string_view n) {
        for (auto& [name, v] : values)
            if (same_name(name, n)) return &v;
        return nullptr;
    }
};

namespace {

using Node = Registry::Node;
using Key = Registry::Key;

void mark_deleted(Node& n) {
    n.deleted = true;
    for (auto& [name, child] : n.subkeys) mark_deleted(*child);
}

Key new_root(const char* name) {
    auto k = std::make_shared<Node>();
    k->name = name;
    return k;
}

void encode(const Node& n, std::vector<std::uint8_t>& out) {
    put_u32(out, static_cast<std::uint32_t>(n.values.size()));
    for (const auto& [name, v] : n.values) {
        put_str(out, name);
        put_u32(out, v.type);
        put_u32(out, static_cast<std::uint32_t>(v.data.size()));
        out.insert(out.end(), v.data.begin(), v.data.end());
    }
    put_u32(out, static_cast<std::uint32_t>(n.subkeys.size()));
    for (const auto& [name, child] : n.subkeys) {
        put_str(out, child->name);
        encode(*child, out);
    }
}

bool valid_key_name(std::string_view name) {
    return !name.empty() && name.size() <= kMaxKeyName && name.find('\\') == std::string_view::npos;
}

// The smallest encoding of a value or a subkey: an empty name and two counts.
constexpr std::size_t kMinRecord = 12;

bool decode(Reader& r, Node& n, int depth) {
    if (depth > kMaxDepth) return false;
    std::uint32_t count = 0;
    if (!r.u32(count) || count > r.left() / kMinRecord) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string name;
        RegValue v;
        std::uint32_t len = 0;
        if (!r.str(name) || !r.u32(v.type) || !r.u32(len) || !r.bytes(len, v.data)) return false;
        if (n.find_value(name)) return false;
        n.values.emplace_back(std::move(name), std::move(v));
    }
    if (!r.u32(count) || count > r.left() / kMinRecord) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        auto child = std::make_shared<Node>();
        if (!r.str(child->name) || !valid_key_name(child->name)) return false;
        if (n.subkeys.count(child->name)) return false;
        child->parent = &n;
        if (!decode(r, *child, depth + 1)) return false;
        n.subkeys.emplace(child->name, std::move(child));
    }
    return true;
}

// Opens `path` only when a regular file is there (or, with O_CREAT, made there): a FIFO or
// a device in its place is never waited on, and a symbolic link is never followed (a link
// that leads nowhere would have O_CREAT make its target wherever it points). -1 otherwise,
// *found telling what else was found.
enum class Found { Regular, Link, Other };
int open_regular(const std::string& path, int flags, Found* found) {
    *found = Found::Regular;
    int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW, 0600);
    if (fd < 0) {
        const int error = errno;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0)
            *found = S_ISLNK(st.st_mode) ? Found::Link : S_ISREG(st.st_mode) ? Found::Regular : Found::Other;
        errno = error;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *found = Found::Other;
        ::close(fd);
        return -1;
    }
    return fd;
}

enum class FileRead { Read, Missing, NotRegular, Link, TooLarge, Failed };

// Reads a file of at most `most` bytes; a larger one (or one that grows past it while it
// is read) is left unread as TooLarge, so that no size of file costs more than that.
FileRead read_file(const std::string& path, std::uint64_t most, std::vector<std::uint8_t>& out) {
    Found found = Found::Regular;
    int fd = open_regular(path, O_RDONLY, &found);
    if (fd < 0)
        return found == Found::Link    ? FileRead::Link
               : found == Found::Other ? FileRead::NotRegular
               : errno == ENOENT       ? FileRead::Missing
                                       : FileRead::Failed;
    out.clear();
    struct stat st {};
    if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > most) {
        ::close(fd);
        return FileRead::TooLarge;
    }
    out.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buf[65536];
    for (;;) {
        ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ::close(fd);
            return FileRead::Failed;
        }
        if (got == 0) break;
        if (out.size() + static_cast<std::size_t>(got) > most) {
            ::close(fd);
            out.clear();
            return FileRead::TooLarge;
        }
        out.insert(out.end(), buf, buf + got);
    }
    ::close(fd);
    return FileRead::Read;
}

bool write_all(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        ssize_t put = ::write(fd, p, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        p += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

// The process that holds the flock on the open file `fd` through another open of it, as
// /proc/locks tells: its id, or 0 when it cannot be told.
long lock_holder_pid(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return 0;
    std::FILE* locks = std::fopen("/proc/locks", "re");
    if (!locks) return 0;
    char want[64];
    std::snprintf(want, sizeof want, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    long pid = 0;
    char line[256];
    // "1: FLOCK  ADVISORY  WRITE 1234 fd:01:5678 0 EOF"; a waiter's line has "->" after the
    // number and is passed over.
    while (pid == 0 && std::fgets(line, sizeof line, locks)) {
        char kind[16], mode[16], access[16], file[64];
        long holder = 0;
        if (std::sscanf(line, "%*[0-9]: %15s %15s %15s %ld %63s", kind, mode, access, &holder, file) == 5 &&
            std::strcmp(kind, "FLOCK") == 0 && std::strcmp(file, want) == 0)
            pid = holder;
    }
    std::fclose(locks);
    return pid > 0 ? pid : 0;
}

// Who holds the lock, for a message: "another program (qv-register, process 1234)", "this
// program", or "another program" when it cannot be told.
std::string holder_text(long pid) {
    if (pid <= 0) return "another program";
    if (pid == ::getpid()) return "this program";
    std::string name;
    if (std::FILE* comm = std::fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "re")) {
        char text[64] = {};
        if (std::fgets(text, sizeof text, comm)) name = text;
        std::fclose(comm);
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    }
    return "another program (" + (name.empty() ? std::string() : name + ", ") + "process " + std::to_string(pid) + ")";
}

// Takes the flock on `fd`, waiting `wait_us` at most, in real time, while another process
// holds it: 0 when had, EWOULDBLOCK when the wait ran out, or the error that kept it. The
// wait is the kernel's, on a thread of its own, so that waiters are let in as the kernel
// wakes them: one that polled would lose the lock again and again to a program that saves
// many times in a row. A wait that runs out leaves its thread to let the lock go once it
// has it.
int flock_within(int fd, std::uint64_t wait_us) {
    int r;
    do r = ::flock(fd, LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    if (r == 0) return 0;
    if (errno != EWOULDBLOCK || wait_us == 0) return errno;
    struct Wait {
        std::mutex m;
        std::condition_variable cv;
        bool done = false, abandoned = false;
        int result = 0;
    };
    // The same open file: a lock the thread takes through it is fd's.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return errno;
    auto wait = std::make_shared<Wait>();
    try {
        std::thread([wait, own] {
            int got;
            do got = ::flock(own, LOCK_EX);
            while (got != 0 && errno == EINTR);
            const int result = got == 0 ? 0 : errno;
            std::lock_guard<std::mutex> g(wait->m);
            if (wait->abandoned && result == 0) ::flock(own, LOCK_UN);
            ::close(own);
            wait->result = result;
            wait->done = true;
            wait->cv.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        ::close(own);
        return e.code().value();
    }
    std::unique_lock<std::mutex> g(wait->m);
    if (wait->cv.wait_for(g, std::chrono::microseconds(wait_us), [&] { return wait->done; })) return wait->result;
    wait->abandoned = true;
    return EWOULDBLOCK;
}

// flock_within's short form, for a lock a stuck program holds: tried every 2 ms for
// `wait_us`, leaving no thread behind.
int flock_polled(int fd, std::uint64_t wait_us) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(wait_us);
    for (;;) {
        const int error = flock_within(fd, 0);
        if (error != EWOULDBLOCK || std::chrono::steady_clock::now() >= end) return error;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Opens and takes the lock at `path` for a change: its descriptor, or -1 with *why saying
// what kept it, the lock named as `shown`: "its lock NAME is a symbolic link", "... is not
// a regular file", "... cannot be opened: ...", "... is held by another program (NAME,
// process N)", "... cannot be taken: ...", or only the reason when no lock is there and
// none can be made (a folder that cannot be written or does not exist), which keeps the new
// file out as well. Another holder is waited for in real time (it is another process),
// `wait_us` at most, or `recheck_us` while it is *stuck, the holder an earlier whole wait
// ran out on (-1: one that could not be told); *stuck is set when a whole wait runs out and
// cleared when the lock is had.
int take_lock(const std::string& path, const std::string& shown, std::uint64_t wait_us, std::uint64_t recheck_us,
              long* stuck, std::string* why) {
    Found found = Found::Regular;
    int fd = open_regular(path, O_RDWR | O_CREAT, &found);
    if (fd < 0) {
        const int error = errno;
        struct stat st {};
        if (found == Found::Link)
            *why = "its lock " + shown + " is a symbolic link";
        else if (found == Found::Other)
            *why = "its lock " + shown + " is not a regular file";
        else if (::lstat(path.c_str(), &st) != 0)
            *why = std::strerror(error);
        else
            *why = "its lock " + shown + " cannot be opened: " + std::strerror(error);
        return -1;
    }
    int error = flock_within(fd, 0);
    if (error == EWOULDBLOCK) {
        // The program that kept it past a whole wait before, still holding it, is not waited
        // for again.
        if (*stuck != 0 && (*stuck == -1 || lock_holder_pid(fd) == *stuck))
            error = flock_polled(fd, recheck_us);
        else
            error = flock_within(fd, wait_us);
    }
    if (error == EWOULDBLOCK) {
        const long holder = lock_holder_pid(fd);
        *why = "its lock " + shown + " is held by " + holder_text(holder);
        *stuck = holder > 0 ? holder : -1;
        ::close(fd);
        return -1;
    }
    if (error != 0) {
        *why = "its lock " + shown + " cannot be taken: " + std::strerror(error);
        ::close(fd);
        return -1;
    }
    *stuck = 0;
    why->clear();
    return fd;
}

// The lock on a store's file for one change, released on scope exit.
struct WriteLock {
    int fd = -1;
    ~WriteLock() {
        if (fd >= 0) {
            ::flock(fd, LOCK_UN);
            ::close(fd);
        }
    }
};

// The identity of what stands at `path` itself: a link there is the link, never followed.
bool stamp_of(const std::string& path, std::int64_t (&stamp)[6]) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    stamp[0] = static_cast<std::int64_t>(st.st_dev);
    stamp[1] = static_cast<std::int64_t>(st.st_ino);
    stamp[2] = static_cast<std::int64_t>(st.st_size);
    stamp[3] = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp[4] = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    stamp[5] = 1;
    return true;
}

// Makes `dst` hold what `src` holds, keeping the nodes of keys that remain so that open
// keys stay valid; keys that are gone are marked deleted.
void merge(Node& dst, Node& src) {
    dst.values = std::move(src.values);
    for (auto it = dst.subkeys.begin(); it != dst.subkeys.end();) {
        auto found = src.subkeys.find(it->first);
        if (found == src.subkeys.end()) {
            mark_deleted(*it->second);
            it = dst.subkeys.erase(it);
            continue;
        }
        it->second->name = found->second->name;
        merge(*it->second, *found->second);
        src.subkeys.erase(found);
        ++it;
    }
    for (auto& [name, child] : src.subkeys) {
        child->parent = &dst;
        dst.subkeys.emplace(name, std::move(child));
    }
}

// Decodes a file image into two fresh roots.
LONG decode_image(const std::uint8_t* bytes, std::size_t size, Key (&roots)[2]);

class RegKeyObject : public HandleObject {
public:
    explicit RegKeyObject(Key k) : key(std::move(k)) {}
    Key key;
};

}  // namespace

// ---------------------------------------------------------------- values

RegValue RegValue::dword(std::uint32_t v) {
    RegValue r;
    r.type = REG_DWORD;
    for (int i = 0; i < 4; ++i) r.data.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return r;
}

RegValue RegValue::string(std::string_view utf8, std::uint32_t type) {
    RegValue r;
    r.type = type;
    r.data = utf16_bytes(utf8_to_utf16(utf8) + u'\0');
    return r;
}

RegValue RegValue::multi_string(const std::vector<std::string>& utf8) {
    std::u16string all;
    for (const auto& s : utf8) all += utf8_to_utf16(s) + u'\0';
    all += u'\0';
    RegValue r;
    r.type = REG_MULTI_SZ;
    r.data = utf16_bytes(all);
    return r;
}

RegValue RegValue::binary(const void* bytes, std::size_t size) {
    RegValue r;
    r.type = REG_BINARY;
    auto p = static_cast<const std::uint8_t*>(bytes);
    if (size) r.data.assign(p, p + size);
    return r;
}

std::optional<std::uint32_t> RegValue::as_dword() const {
    if (type != REG_DWORD || data.size() != 4) return std::nullopt;
    return static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
           static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
}

std::optional<std::string> RegValue::as_string() const {
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
    std::u16string s = utf16_of(data);
    auto zero = s.find(u'\0');
    if (zero != std::u16string::npos) s.resize(zero);
    return utf16_to_utf8(s);
}

std::optional<std::vector<std::string>> RegValue::as_multi_string() const {
    if (type != REG_MULTI_SZ) return std::nullopt;
    std::u16string s = utf16_of(data);
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < s.size()) {
        auto zero = s.find(u'\0', start);
        if (zero == start) break;  // the empty string that ends the list
        if (zero == std::u16string::npos) zero = s.size();
        out.push_back(utf16_to_utf8(s.substr(start, zero - start)));
        start = zero + 1;
    }
    return out;
}

std::string data_directory() {
    if (const char* d = std::getenv("QV_DATA_DIR"); d && *d) return d;
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return std::string(x) + "/quorvane";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/share/quorvane";
}

// ---------------------------------------------------------------- the store

Registry::Registry() : machine_(new_root(kRootNames[0])), user_(new_root(kRootNames[1])) {}

Registry::~Registry() = default;

Registry& Registry::shared() {
    static Registry* store = new Registry;  // never destroyed: keys may be closed late
    return *store;
}

bool use_saved_registry() {
    const char* choice = std::getenv("QV_REGISTRY");
    if (choice != nullptr && std::strcmp(choice, "memory") == 0) return false;
    Registry& registry = Registry::shared();
    if (!registry.file().empty()) return registry.status() == ERROR_SUCCESS;
    if (registry.use_default_file() == ERROR_SUCCESS) return true;
    registry.reset(registry.fault());  // the file is left as it is
    std::fprintf(stderr, "%s: the saved registry %s/registry.qvreg cannot be used; it stays in memory\n",
                 program_invocation_short_name, data_directory().c_str());
    return false;
}

namespace {
// A program attaches the saved registry as it starts.
const bool g_saved_registry_at_start = use_saved_registry();
}  // namespace


Registry::Change Registry::change_of(Change::Op op, const Node& key, std::string_view name, const RegValue* value) {
    Change c;
    c.op = op;
    if (file_.empty()) return c;  // a store in memory keeps no record
    const Node* n = &key;
    for (; n->parent; n = n->parent) c.path = c.path.empty() ? n->name : n->name + "\\" + c.path;
    c.user = n == user_.get();
    c.name = name;
    if (value) c.value = *value;
    return c;
}

LONG Registry::changed_locked(Change change) {
    if (file_.empty()) return ERROR_SUCCESS;
    // The changes kept stay as many as the keys and values changed: a value changed again
    // needs its last change only, a key made again its last making (after its removal, if
    // any), and a key removed none of the earlier changes to it or below it (it had no
    // subkeys left, and its values went with it).
    const auto of_value = [](const Change& c) {
        return c.op == Change::Op::SetValue || c.op == Change::Op::RemoveValue;
    };
    const auto at_or_below = [&](const Change& c) {
        return c.path.size() >= change.path.size() && same_name(c.path.substr(0, change.path.size()), change.path) &&
               (c.path.size() == change.path.size() || c.path[change.path.size()] == '\\');
    };
    std::erase_if(unsaved_, [&](const Change& c) {
        if (c.user != change.user) return false;
        switch (change.op) {
        case Change::Op::SetValue:
        case Change::Op::RemoveValue:
            return of_value(c) && same_name(c.path, change.path) && same_name(c.name, change.name);
        case Change::Op::CreateKey: return c.op == Change::Op::CreateKey && same_name(c.path, change.path);
        case Change::Op::RemoveKey: return at_or_below(c);
        }
        return false;
    });
    unsaved_.push_back(std::move(change));
    if (batch_depth_ > 0) {
        batch_changed_ = true;
        return ERROR_SUCCESS;
    }
    save_or_keep_locked();
    return ERROR_SUCCESS;
}

LONG Registry::save_or_keep_locked() {
    if (save_locked() == ERROR_SUCCESS) {
        if (unsaved_said_)
            std::fprintf(stderr, "registry: %s is written again, with the changes kept in memory\n", file_.c_str());
        unsaved_.clear();
        unsaved_said_ = false;
        return ERROR_SUCCESS;
    }
    if (!unsaved_said_) {
        std::fprintf(stderr,
                     "registry: %s cannot be written (%s); its changes are kept in memory and saved once it can be\n",
                     file_.c_str(), save_why_.c_str());
        std::fflush(stderr);
        unsaved_said_ = true;
    }
    return ERROR_CANTWRITE;
}

void Registry::replay_locked(const Key& machine, const Key& user) {
    for (const Change& c : unsaved_) {
        Key key;
        const bool create = c.op == Change::Op::CreateKey || c.op == Change::Op::SetValue;
        if (resolve_locked(c.user ? user : machine, c.path, create, key, nullptr) != ERROR_SUCCESS) continue;
        switch (c.op) {
        case Change::Op::CreateKey:
            break;
        case Change::Op::SetValue:
            if (RegValue* v = key->find_value(c.name)) *v = c.value;
            else key->values.emplace_back(c.name, c.value);
            break;
        case Change::Op::RemoveValue:
            std::erase_if(key->values, [&](const auto& v) { return same_name(v.first, c.name); });
            break;
        case Change::Op::RemoveKey:
            if (key->parent && key->subkeys.empty()) {
                key->deleted = true;
                key->parent->subkeys.erase(key->name);
            }
            break;
        }
    }
}

Registry::Batch::Batch(Registry& registry) : registry_(&registry) {
    std::lock_guard<std::mutex> g(registry.m_);
    // The file's lock for the whole batch, taken before the batch counts as begun; the
    // store is brought up to date once.
    if (registry.batch_depth_ == 0 && !registry.file_.empty()) {
        int fd = -1;
        if (registry.begin_locked(&fd) == ERROR_SUCCESS) {
            registry.batch_lock_ = fd;
        } else if (fd >= 0) {
            ::flock(fd, LOCK_UN);
            ::close(fd);
        }
    }
    ++registry.batch_depth_;
}

Registry::Batch::~Batch() { end(); }

LONG Registry::Batch::end() {
    if (!registry_) return ERROR_SUCCESS;
    Registry& r = *std::exchange(registry_, nullptr);
    std::lock_guard<std::mutex> g(r.m_);
    if (--r.batch_depth_ > 0) return ERROR_SUCCESS;
    // The batch ends with the store saved, or says it is not: changes that waited from
    // before are saved with its own, and what it found already done is saved only with them.
    LONG status = ERROR_SUCCESS;
    if ((r.batch_changed_ || !r.unsaved_.empty()) && !r.file_.empty()) {
        // A batch that could not have the lock as it began tries for it again: nothing is
        // saved without it, and another program may have saved meanwhile.
        WriteLock lock;
        if (r.batch_lock_ < 0) status = r.begin_locked(&lock.fd);
        if (status == ERROR_SUCCESS) status = r.save_or_keep_locked();
    }
    r.batch_changed_ = false;
    if (r.batch_lock_ >= 0) {
        ::flock(r.batch_lock_, LOCK_UN);
        ::close(r.batch_lock_);
        r.batch_lock_ = -1;
    }
    return status;
}

LONG Registry::save_locked() {
    std::vector<std::uint8_t> bytes = [&] {
        std::vector<std::uint8_t> body;
        put_u32(body, 2);
        for (const Key& root : {machine_, user_}) {
            put_str(body, root->name);
            encode(*root, body);
        }
        return wrap_body(body.data(), body.size());
    }();
    std::error_code ec;
    std::filesystem::path target(file_);
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
    if (!lock_why_.empty()) {
        save_why_ = lock_why_;
        return ERROR_CANTWRITE;
    }
    // A file the store would refuse to read is not written.
    if (bytes.size() > kMostFileBytes) {
        save_why_ = "the registry would be larger than " + std::to_string(kMostFileBytes >> 20) +
                    " MiB, the most its file holds";
        return ERROR_CANTWRITE;
    }
    // The new file is made afresh: whatever was left at its name (by this process id
    // before, or put there) is never opened.
    std::string temp = file_ + ".tmp-" + std::to_string(::getpid());
    ::unlink(temp.c_str());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        save_why_ = std::strerror(errno);
        return ERROR_CANTWRITE;
    }
    std::size_t half = bytes.size() / 2;
    bool ok = write_all(fd, bytes.data(), half);
    if (ok && save_hook_) save_hook_();
    ok = ok && write_all(fd, bytes.data() + half, bytes.size() - half) && ::fsync(fd) == 0;
    if (!ok) save_why_ = std::strerror(errno);
    if (::close(fd) != 0 && ok) {
        save_why_ = std::strerror(errno);
        ok = false;
    }
    if (ok && ::rename(temp.c_str(), file_.c_str()) != 0) {
        save_why_ = std::strerror(errno);
        ok = false;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return ERROR_CANTWRITE;
    }
    // Make the rename itself durable.
    std::string dir = target.has_parent_path() ? target.parent_path().string() : ".";
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    stamp_valid_ = stamp_of(file_, stamp_);
    return ERROR_SUCCESS;
}

std::vector<std::uint8_t> Registry::wrap_body(const std::uint8_t* body, std::size_t size) {
    std::vector<std::uint8_t> out(kMagic, kMagic + sizeof kMagic);
    put_u32(out, static_cast<std::uint32_t>(size));
    put_u32(out, crc32(body, size));
    if (size) out.insert(out.end(), body, body + size);
    return out;
}

std::vector<std::uint8_t> Registry::image() const {
    std::lock_guard<std::mutex> g(m_);
    std::vector<std::uint8_t> body;
    put_u32(body, 2);
    for (const Key& root : {machine_, user_}) {
        put_str(body, root->name);
        encode(*root, body);
    }
    return wrap_body(body.data(), body.size());
}

namespace {

LONG decode_image(const std::uint8_t* bytes, std::size_t size, Key (&roots)[2]) {
    if (!bytes || size < kHeader || std::memcmp(bytes, kMagic, sizeof kMagic) != 0) return ERROR_BADDB;
    Reader header{bytes + sizeof kMagic, 8};
    std::uint32_t length = 0, sum = 0;
    header.u32(length);
    header.u32(sum);
    if (length != size - kHeader || crc32(bytes + kHeader, length) != sum) return ERROR_BADDB;
    Reader r{bytes + kHeader, length};
    std::uint32_t count = 0;
    if (!r.u32(count) || count != 2) return ERROR_BADDB;
    roots[0] = new_root(kRootNames[0]);
    roots[1] = new_root(kRootNames[1]);
    for (Key& root : roots) {
        std::string name;
        if (!r.str(name) || name != root->name || !decode(r, *root, 0)) return ERROR_BADDB;
    }
    return r.left() == 0 ? ERROR_SUCCESS : ERROR_BADDB;
}

}  // namespace

LONG Registry::load_image(const std::uint8_t* bytes, std::size_t size) {
    Key loaded[2];
    if (LONG s = decode_image(bytes, size, loaded)) return s;
    std::lock_guard<std::mutex> g(m_);
    merge(*machine_, *loaded[0]);
    merge(*user_, *loaded[1]);
    return ERROR_SUCCESS;
}

LONG Registry::sync_locked() {
    if (file_.empty()) return status_;
    std::int64_t now[6];
    // A file that has gone keeps the store as it is; the next change writes it again.
    if (!stamp_of(file_, now)) return status_ = ERROR_SUCCESS;
    if (status_ == ERROR_SUCCESS && stamp_valid_ && std::equal(now, now + 6, stamp_)) return ERROR_SUCCESS;
    // A corrupt file is refused for as long as it stays in place; a file that could not be
    // read is tried again.
    if (status_ == ERROR_BADDB && std::equal(now, now + 6, bad_stamp_)) return ERROR_BADDB;
    std::vector<std::uint8_t> bytes;
    LONG result = ERROR_CANTREAD;
    Key loaded[2];
    // A file larger than any store is corrupt, and is not read to find it out.
    const FileRead read = read_file(file_, kMostFileBytes, bytes);
    if (read == FileRead::Read) result = decode_image(bytes.data(), bytes.size(), loaded);
    else if (read == FileRead::TooLarge) result = ERROR_BADDB;
    else if (read == FileRead::Missing) return status_ = ERROR_SUCCESS;
    if (result != ERROR_SUCCESS) {
        // Said once for each fault: each corrupt file, or until the file can be read again.
        const char* why = result == ERROR_BADDB          ? "is corrupt"
                          : read == FileRead::NotRegular ? "is not a regular file (a FIFO, a device or a folder)"
                          : read == FileRead::Link       ? "is a symbolic link, which is not followed"
                                                         : "cannot be read";
        if (result != status_ || result == ERROR_BADDB)
            std::fprintf(stderr, "registry: %s %s; the file is left as it is\n", file_.c_str(), why);
        if (result == ERROR_BADDB) std::copy(now, now + 6, bad_stamp_);
        status_ = result;
        load_why_ = why;
        return result;
    }
    if (status_ != ERROR_SUCCESS) std::fprintf(stderr, "registry: %s is read again\n", file_.c_str());
    status_ = ERROR_SUCCESS;
    load_why_.clear();
    // Changes the file has not taken yet stay: another process wrote it without them.
    replay_locked(loaded[0], loaded[1]);
    merge(*machine_, *loaded[0]);
    merge(*user_, *loaded[1]);
    std::copy(now, now + 6, stamp_);
    stamp_valid_ = true;
    return ERROR_SUCCESS;
}

LONG Registry::begin_locked(int* write_lock) {
    // A batch holds the file's lock: nobody else changes the file meanwhile.
    if (batch_lock_ >= 0) return ERROR_SUCCESS;
    // A batch that could not have it as it began keeps its changes for its end, which tries
    // for the lock again: none of them waits for it meanwhile.
    if (write_lock && !file_.empty() && batch_depth_ == 0) {
        std::error_code ec;
        std::filesystem::path target(file_);
        if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
        // No change is saved without the lock, whatever kept it: the change stays in memory.
        *write_lock = take_lock_locked(file_ + ".lock", &lock_why_);
    }
    return sync_locked();
}

int Registry::take_lock_locked(const std::string& shown, std::string* why) {
    return take_lock(file_ + ".lock", shown, lock_wait_, kLockRecheckMicros, &lock_stuck_, why);
}

void Registry::set_lock_wait(std::uint64_t micros) {
    std::lock_guard<std::mutex> g(m_);
    lock_wait_ = micros;
}

LONG Registry::attach(const std::string& path) {
    std::lock_guard<std::mutex> g(m_);
    mark_deleted(*machine_);
    mark_deleted(*user_);
    machine_ = new_root(kRootNames[0]);
    user_ = new_root(kRootNames[1]);
    file_ = path;
    status_ = ERROR_SUCCESS;
    stamp_valid_ = false;
    unsaved_.clear();
    unsaved_said_ = false;
    lock_why_.clear();
    lock_stuck_ = 0;
    memory_why_.clear();
    return sync_locked();
}

LONG Registry::use_default_file() { return attach(data_directory() + "/registry.qvreg"); }

void Registry::reset(std::string why) {
    std::lock_guard<std::mutex> g(m_);
    mark_deleted(*machine_);
    mark_deleted(*user_);
    machine_ = new_root(kRootNames[0]);
    user_ = new_root(kRootNames[1]);
    file_.clear();
    status_ = ERROR_SUCCESS;
    stamp_valid_ = false;
    save_hook_ = nullptr;
    unsaved_.clear();
    unsaved_said_ = false;
    lock_why_.clear();
    lock_stuck_ = 0;
    memory_why_ = std::move(why);
}

std::string Registry::fault() {
    std::lock_guard<std::mutex> g(m_);
    if (file_.empty()) return memory_why_;
    if (sync_locked() != ERROR_SUCCESS) return file_ + " " + load_why_;
    // What a change would meet: the lock (which a batch may hold already), then the folder
    // the new file is made in. The lock is named by its file's name: it lies beside the file.
    const std::filesystem::path target(file_);
    const std::string dir = target.has_parent_path() ? target.parent_path().string() : ".";
    if (batch_lock_ < 0) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        std::string why;
        WriteLock lock;
        lock.fd = take_lock_locked(target.filename().string() + ".lock", &why);
        if (lock.fd < 0) return file_ + " cannot be written (" + why + ")";
    }
    if (!unsaved_.empty()) return file_ + " cannot be written (" + save_why_ + ")";
    if (::access(dir.c_str(), W_OK) != 0)
        return file_ + " cannot be written (its folder cannot be written: " + std::strerror(errno) + ")";
    return {};
}

LONG Registry::status() const {
    std::lock_guard<std::mutex> g(m_);
    return status_;
}

std::string Registry::file() const {
    std::lock_guard<std::mutex> g(m_);
    return file_;
}

LONG Registry::flush() {
    std::lock_guard<std::mutex> g(m_);
    WriteLock lock;
    if (LONG s = begin_locked(&lock.fd)) return s;
    if (file_.empty()) return ERROR_SUCCESS;
    if (batch_depth_ > 0) {
        batch_changed_ = true;
        return ERROR_SUCCESS;
    }
    return save_or_keep_locked();
}

LONG Registry::save_unsaved() {
    std::lock_guard<std::mutex> g(m_);
    if (unsaved_.empty() || file_.empty() || batch_depth_ > 0) return ERROR_SUCCESS;
    WriteLock lock;
    if (LONG s = begin_locked(&lock.fd)) return s;
    return save_or_keep_locked();
}

bool Registry::unsaved() const { return unsaved_changes() != 0; }

std::size_t Registry::unsaved_changes() const {
    std::lock_guard<std::mutex> g(m_);
    return unsaved_.size();
}

void Registry::set_save_hook(std::function<void()> hook) {
    std::lock_guard<std::mutex> g(m_);
    save_hook_ = std::move(hook);
}

// ---------------------------------------------------------------- keys

Registry::Key Registry::root(Root r) {
    std::lock_guard<std::mutex> g(m_);
    if (r == Root::LocalMachine) return machine_;
    if (r == Root::CurrentUser) return user_;
    Key classes;
    resolve_locked(machine_, "Software\\Classes", true, classes, nullptr);
    return classes;
}

LONG Registry::resolve_locked(const Key& parent, std::string_view subpath, bool create, Key& out,
                              bool* created) {
    if (!parent) return ERROR_INVALID_HANDLE;
    if (parent->deleted) return ERROR_KEY_DELETED;
    if (!subpath.empty() && subpath.front() == '\\') return ERROR_BAD_PATHNAME;
    Key at = parent;
    bool made = false;
    while (!subpath.empty()) {
        auto slash = subpath.find('\\');
        std::string_view part = subpath.substr(0, slash);
        subpath = slash == std::string_view::npos ? std::string_view{} : subpath.substr(slash + 1);
        if (part.empty()) continue;
        if (part.size() > kMaxKeyName) return ERROR_INVALID_PARAMETER;
        std::string name(part);
        auto it = at->subkeys.find(name);
        if (it != at->subkeys.end()) {
            at = it->second;
            made = false;
            continue;
        }
        if (!create) return ERROR_FILE_NOT_FOUND;
        auto child = std::make_shared<Node>();
        child->name = name;
        child->parent = at.get();
        at->subkeys.emplace(name, child);
        at = child;
        made = true;
    }
    out = at;
    if (created) *created = made;
    return ERROR_SUCCESS;
}

LONG Registry::split_root_locked(std::string_view path, Key& root, std::string_view& rest) {
    static constexpr std::string_view kKernelMachine = "\\Registry\\Machine";
    if (path.size() >= kKernelMachine.size() && same_name(path.substr(0, kKernelMachine.size()), kKernelMachine) &&
        (path.size() == kKernelMachine.size() || path[kKernelMachine.size()] == '\\')) {
        root = machine_;
        rest = path.substr(kKernelMachine.size());
        while (!rest.empty() && rest.front() == '\\') rest.remove_prefix(1);
        return ERROR_SUCCESS;
    }
    auto slash = path.find('\\');
    std::string_view first = path.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    if (same_name(first, "HKEY_LOCAL_MACHINE") || same_name(first, "HKLM")) {
        root = machine_;
    } else if (same_name(first, "HKEY_CURRENT_USER") || same_name(first, "HKCU")) {
        root = user_;
    } else if (same_name(first, "HKEY_CLASSES_ROOT") || same_name(first, "HKCR")) {
        return resolve_locked(machine_, "Software\\Classes", true, root, nullptr);
    } else {
        return ERROR_BAD_PATHNAME;
    }
    return ERROR_SUCCESS;
}

LONG Registry::open(std::string_view path, Key& out) {
    std::lock_guard<std::mutex> g(m_);
    if (LONG s = begin_locked(nullptr)) return s;
    Key root;
    std::string_view rest;
    if (LONG s = split_root_locked(path, root, rest)) return s;
    return resolve_locked(root, rest, false, out, nullptr);
}

LONG Registry::open(const Key& parent, std::string_view subpath, Key& out) {
    std::lock_guard<std::mutex> g(m_);
    if (LONG s = begin_locked(nullptr)) return s;
    return resolve_locked(parent, subpath, false, out, nullptr);
}

LONG Registry::create(std::string_view path, Key& out, bool* created) {
    std::lock_guard<std::mutex> g(m_);
    WriteLock lock;
    if (LONG s = begin_locked(&lock.fd)) return s;
    Key root;
    std::string_view rest;
    if (LONG s = split_root_locked(path, root, rest)) return s;
    bool made = false;
    if (LONG s = resolve_locked(root, rest, true, out, &made)) return s;
    if (created) *created = made;
    return made ? changed_locked(change_of(Change::Op::CreateKey, *out)) : ERROR_SUCCESS;
}

LONG Registry::create(const Key& parent, std::string_view subpath, Key& out, bool* created) {
    std::lock_guard<std::mutex> g(m_);
    WriteLock lock;
    if (LONG s = begin_locked(&lock.fd)) return s;
    bool made = false;
    if (LONG s = resolve_locked(parent, subpath, true, out, &made)) return s;
    if (created) *created = made;
    return made ? changed_locked(change_of(Change::Op::CreateKey, *out)) : ERROR_SUCCESS;
}

LONG Registry::remove_key(const Key& parent, std::string_view subpath) {
    std::lock_guard<std::mutex> g(m_);
    WriteLock lock;
    if (LONG s = begin_locked(&lock.fd)) return s;
    Key target;
    if (LONG s = resolve_locked(parent, subpath, false, target, nullptr)) return s;
    if (!target->parent || target == parent || !target->subkeys.empty()) return ERROR_ACCESS_DENIED;
    Change change = change_of(Change::Op::RemoveKey, *target);
    Node* up = target->parent;
    target->deleted = true;
    up->subkeys.erase(target->name);
    return changed_locked(std::move(change));
}

LONG Registry::subkey_at(const Key& key, std::uint32_t index, std::string& name) {
    std::lock_guard<std::mutex> g(m_);
    if (LONG s = begin_locked(nullptr)) return s;
    if (!key) return ERROR_INVALID_HANDLE;
    if (key->deleted) return ERROR_KEY_DELETED;
    if (index >= key->subkeys.size()) return ERROR_NO_MORE_ITEMS;
    name = std::next(key->subkeys.begin(), index)->second->name;
    return ERROR_SUCCESS;
}

LONG Registry::key_name(const Key& key, std::string& path) {
    std::lock_guard<std::mutex> g(m_);
    if (!key) return ERROR_INVALID_HANDLE;
    if (key->deleted) return ERROR_KEY_DELETED;
    path = key->name;
    for (const Node* n = key->parent; n; n = n->parent) path = n->name + "\\" + path;
    return ERROR_SUCCESS;
}

// ---------------------------------------------------------------- values

LONG Registry::get(const Key& key, std::string_view name, RegValue& out) {
    std::lock_guard<std::mutex> g(m_);
    if (LONG s = begin_locked(nullptr)) return s;
    if (!key) return ERROR_INVALID_HANDLE;
    if (key->deleted) return ERROR_KEY_DELETED;
    const RegValue* v = key->find_value(name);
    if (!v) return ERROR_FILE_NOT_FOUND;
    out = *v;
    return ERROR_SUCCESS;
}

LONG Registry::set(const Key& key, std::string_view name, RegValue value) {
    std::lock_guard<std::mutex> g(m_);
    WriteLock lock;
    if (LONG s = begin_locked(&lock.fd)) return s;
    if (!key) return ERROR_INVALID_HANDLE;
    if (key->deleted) return ERROR_KEY_DELETED;
    Change change = change_of(Change::Op::SetValue, *key, name, &value);
    if (RegValue* v = key->find_value(name))
        *v = std::move(value);
    else
        key->values.emplace_back(std::string(name), std::move(value));
    return changed_locked(std::move(change));
}

LONG Registry::remove_value(const Key& key, std::string_view name) {
    std::lock_guard<std::mutex> g(m_);
    WriteLock lock;
    if (LONG s = begin_locked(&lock.fd)) return s;
    if (!key) return ERROR_INVALID_HANDLE;
    if (key->deleted) return ERROR_KEY_DELETED;
    for (auto it = key->values.begin(); it != key->values.end(); ++it) {
        if (same_name(it->first, name)) {
            key->values.erase(it);
            return changed_locked(change_of(Change::Op::RemoveValue, *key, name));
        }
    }
    return ERROR_FILE_NOT_FOUND;
}

LONG Registry::value_at(const Key& key, std::uint32_t index, std::string& name, RegValue& value) {
    std::lock_guard<std::mutex> g(m_);
    if (LONG s = begin_locked(nullptr)) return s;
    if (!key) return ERROR_INVALID_HANDLE;
    if (key->deleted) return ERROR_KEY_DELETED;
    if (index >= key->values.size()) return ERROR_NO_MORE_ITEMS;
    name = key->values[index].first;
    value = key->values[index].second;
    return ERROR_SUCCESS;
}

LONG Registry::info(const Key& key, Info& out) {
    std::lock_guard<std::mutex> g(m_);
    if (LONG s = begin_locked(nullptr)) return s;
    if (!key) return ERROR_INVALID_HANDLE;
    if (key->deleted) return ERROR_KEY_DELETED;
    out = Info{};
    out.subkeys = static_cast<std::uint32_t>(key->subkeys.size());
    out.values = static_cast<std::uint32_t>(key->values.size());
    for (const auto& [name, child] : key->subkeys)
        out.max_subkey_len = std::max(out.max_subkey_len, static_cast<std::uint32_t>(child->name.size()));
    for (const auto& [name, v] : key->values) {
        out.max_value_name_len = std::max(out.max_value_name_len, static_cast<std::uint32_t>(name.size()));
        // Large enough for the stored bytes and for the narrow form a ...A caller reads.
        std::size_t len = std::max(v.data.size(), narrow_bytes(v).size());
        out.max_value_len = std::max(out.max_value_len, static_cast<std::uint32_t>(len));
    }
    return ERROR_SUCCESS;
}

// By path, the key is found (or made) and its value read (or set) in one step, so that
// another program cannot delete the key in between.
LONG Registry::get(std::string_view path, std::string_view name, RegValue& out) {
    std::lock_guard<std::mutex> g(m_);
    if (LONG s = begin_locked(nullptr)) return s;
    Key root, key;
    std::string_view rest;
    if (LONG s = split_root_locked(path, root, rest)) return s;
    if (LONG s = resolve_locked(root, rest, false, key, nullptr)) return s;
    const RegValue* v = key->find_value(name);
    if (!v) return ERROR_FILE_NOT_FOUND;
    out = *v;
    return ERROR_SUCCESS;
}

LONG Registry::set(std::string_view path, std::string_view name, RegValue value) {
    std::lock_guard<std::mutex> g(m_);
    WriteLock lock;
    if (LONG s = begin_locked(&lock.fd)) return s;
    Key root, key;
    std::string_view rest;
    if (LONG s = split_root_locked(path, root, rest)) return s;
    if (LONG s = resolve_locked(root, rest, true, key, nullptr)) return s;
    Change change = change_of(Change::Op::SetValue, *key, name, &value);
    if (RegValue* v = key->find_value(name))
        *v = std::move(value);
    else
        key->values.emplace_back(std::string(name), std::move(value));
    return changed_locked(std::move(change));
}

}  // namespace plat

// ---------------------------------------------------------------- Reg* calls

namespace {

using plat::Registry;

Registry& store() { return Registry::shared(); }

LONG key_of(HKEY h, Registry::Key& out) {
    if (h == HKEY_LOCAL_MACHINE) out = store().root(Registry::Root::LocalMachine);
    else if (h == HKEY_CURRENT_USER) out = store().root(Registry::Root::CurrentUser);
    else if (h == HKEY_CLASSES_ROOT) out = store().root(Registry::Root::ClassesRoot);
    else if (auto k = plat::handles().lookup<plat::RegKeyObject>(reinterpret_cast<HANDLE>(h))) out = k->key;
    else return ERROR_INVALID_HANDLE;
    return ERROR_SUCCESS;
}

HKEY new_handle(Registry::Key key) {
    return reinterpret_cast<HKEY>(plat::handles().insert(std::make_shared<plat::RegKeyObject>(std::move(key))));
}

// Copies `bytes` to a caller's buffer of *size bytes; `data` null asks only for the size.
LONG give(const std::vector<std::uint8_t>& bytes, LPBYTE data, LPDWORD size) {
    auto needed = static_cast<DWORD>(bytes.size());
    if (!size) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    if (data && *size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    if (data && needed) std::memcpy(data, bytes.data(), needed);
    *size = needed;
    return ERROR_SUCCESS;
}

// Copies a name with its zero to a buffer of *chars characters.
LONG give_name(const std::string& name, LPSTR out, LPDWORD chars) {
    if (!out || !chars) return ERROR_INVALID_PARAMETER;
    if (*chars < name.size() + 1) {
        *chars = static_cast<DWORD>(name.size() + 1);
        return ERROR_MORE_DATA;
    }
    std::memcpy(out, name.c_str(), name.size() + 1);
    *chars = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

}  // namespace

LONG RegOpenKeyExA(HKEY key, LPCSTR subkey, DWORD /*options*/, REGSAM /*access*/, PHKEY result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    Registry::Key parent, found;
    if (LONG s = key_of(key, parent)) return s;
    if (LONG s = store().open(parent, subkey ? subkey : "", found)) return s;
    *result = new_handle(std::move(found));
    return ERROR_SUCCESS;
}

LONG RegOpenKeyA(HKEY key, LPCSTR subkey, PHKEY result) {
    return RegOpenKeyExA(key, subkey, 0, KEY_ALL_ACCESS, result);
}

LONG RegCreateKeyExA(HKEY key, LPCSTR subkey, DWORD /*reserved*/, LPSTR /*key_class*/, DWORD /*options*/,
                     REGSAM /*access*/, const SECURITY_ATTRIBUTES* /*security*/, PHKEY result,
                     LPDWORD disposition) {
    if (!result || !subkey) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    Registry::Key parent, made;
    if (LONG s = key_of(key, parent)) return s;
    bool created = false;
    LONG s = store().create(parent, subkey, made, &created);
    // A key made in memory but not yet saved is still handed out: the next save keeps it.
    if (s != ERROR_SUCCESS && s != ERROR_CANTWRITE) return s;
    *result = new_handle(std::move(made));
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return s;
}

LONG RegCreateKeyA(HKEY key, LPCSTR subkey, PHKEY result) {
    return RegCreateKeyExA(key, subkey ? subkey : "", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                           nullptr, result, nullptr);
}

LONG RegCloseKey(HKEY key) {
    if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER || key == HKEY_CLASSES_ROOT) return ERROR_SUCCESS;
    auto h = reinterpret_cast<HANDLE>(key);
    if (!plat::handles().lookup<plat::RegKeyObject>(h)) return ERROR_INVALID_HANDLE;
    plat::handles().close(h);
    return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
    if (reserved || (data && !size)) return ERROR_INVALID_PARAMETER;
    Registry::Key k;
    if (LONG s = key_of(key, k)) return s;
    plat::RegValue v;
    if (LONG s = store().get(k, name ? name : "", v)) return s;
    if (type) *type = v.type;
    return give(plat::narrow_bytes(v), data, size);
}

LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD /*reserved*/, DWORD type, const BYTE* data, DWORD size) {
    if (!data && size) return ERROR_NOACCESS;
    Registry::Key k;
    if (LONG s = key_of(key, k)) return s;
    plat::RegValue v;
    v.type = type;
    if (plat::is_string_type(type))
        v.data = plat::utf16_bytes(plat::utf8_to_utf16({reinterpret_cast<const char*>(data), size}));
    else if (size)
        v.data.assign(data, data + size);
    return store().set(k, name ? name : "", std::move(v));
}

LONG RegDeleteValueA(HKEY key, LPCSTR name) {
    Registry::Key k;
    if (LONG s = key_of(key, k)) return s;
    return store().remove_value(k, name ? name : "");
}

LONG RegDeleteKeyA(HKEY key, LPCSTR subkey) {
    if (!subkey || !*subkey) return ERROR_INVALID_PARAMETER;
    Registry::Key k;
    if (LONG s = key_of(key, k)) return s;
    return store().remove_key(k, subkey);
}

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD /*reserved*/, LPSTR key_class,
                   LPDWORD class_size, PFILETIME last_write) {
    Registry::Key k;
    if (LONG s = key_of(key, k)) return s;
    std::string sub;
    if (LONG s = store().subkey_at(k, index, sub)) return s;
    if (LONG s = give_name(sub, name, name_size)) return s;
    if (key_class && class_size && *class_size) key_class[0] = '\0';
    if (class_size) *class_size = 0;
    if (last_write) *last_write = FILETIME{0, 0};
    return ERROR_SUCCESS;
}

LONG RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD name_size) {
    return RegEnumKeyExA(key, index, name, &name_size, nullptr, nullptr, nullptr, nullptr);
}

LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD reserved, LPDWORD type,
                   LPBYTE data, LPDWORD data_size) {
    if (reserved || (data && !data_size)) return ERROR_INVALID_PARAMETER;
    Registry::Key k;
    if (LONG s = key_of(key, k)) return s;
    std::string value_name;
    plat::RegValue v;
    if (LONG s = store().value_at(k, index, value_name, v)) return s;
    std::vector<std::uint8_t> bytes = plat::narrow_bytes(v);
    if (!name || !name_size) return ERROR_INVALID_PARAMETER;
    bool name_fits = *name_size >= value_name.size() + 1;
    bool data_fits = !data || *data_size >= bytes.size();
    if (!name_fits || !data_fits) {
        if (!name_fits) *name_size = static_cast<DWORD>(value_name.size() + 1);
        if (data_size) *data_size = static_cast<DWORD>(bytes.size());
        if (type) *type = v.type;
        return ERROR_MORE_DATA;
    }
    give_name(value_name, name, name_size);
    if (type) *type = v.type;
    return give(bytes, data, data_size);
}

LONG RegQueryInfoKeyA(HKEY key, LPSTR key_class, LPDWORD class_size, LPDWORD reserved, LPDWORD subkeys,
                      LPDWORD max_subkey_len, LPDWORD max_class_len, LPDWORD values, LPDWORD max_value_name_len,
                      LPDWORD max_value_len, LPDWORD security_size, PFILETIME last_write) {
    if (reserved) return ERROR_INVALID_PARAMETER;
    Registry::Key k;
    if (LONG s = key_of(key, k)) return s;
    Registry::Info info;
    if (LONG s = store().info(k, info)) return s;
    if (key_class && class_size && *class_size) key_class[0] = '\0';
    if (class_size) *class_size = 0;
    if (subkeys) *subkeys = info.subkeys;
    if (max_subkey_len) *max_subkey_len = info.max_subkey_len;
    if (max_class_len) *max_class_len = 0;
    if (values) *values = info.values;
    if (max_value_name_len) *max_value_name_len = info.max_value_name_len;
    if (max_value_len) *max_value_len = info.max_value_len;
    if (security_size) *security_size = 0;
    if (last_write) *last_write = FILETIME{0, 0};
    return ERROR_SUCCESS;
}

LONG RegFlushKey(HKEY key) {
    Registry::Key k;
    if (LONG s = key_of(key, k)) return s;
    return store().flush();
}
