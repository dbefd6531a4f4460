// What the named objects of the Win32 layer share: the process's namespace of names, and
// the files through which a named object is shared with other processes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "win32/handles.h"

namespace plat {

// Makes the object for a name that this process does not have open yet; null with
// `status` set on failure. `status` ERROR_ALREADY_EXISTS on success says that another
// process had the name.
using NamedObjectMaker = std::function<std::shared_ptr<HandleObject>(DWORD& status)>;
using NamedKindTest = bool (*)(const HandleObject&);

// A handle to the object of that name in this process when it is of the kind (else
// ERROR_INVALID_HANDLE), or to a new one from `make`, entered under the name. Unnamed
// objects (null or empty name) are always new.
HANDLE create_named_object(LPCSTR name, NamedKindTest same_kind, const NamedObjectMaker& make);
// A handle to the object of that name in this process, else one that `elsewhere` opens
// from another process (empty: ERROR_FILE_NOT_FOUND).
HANDLE open_named_object(LPCSTR name, NamedKindTest same_kind, const NamedObjectMaker& elsewhere);

// One file per name and kind in named_object_directory(). Every process that has the name
// open holds a shared lock on it; a creator that gets the exclusive lock knows that no
// other process has the name and sets the file up afresh before anyone else can see it.
class SharedFile {
public:
    SharedFile() = default;
    SharedFile(const SharedFile&) = delete;
    SharedFile& operator=(const SharedFile&) = delete;
    ~SharedFile();

    // Opens the file of `name` and `suffix`. `create` false: only a name that another
    // process has open. A new file gets `size` zero bytes, then `init` on its descriptor;
    // an existing one keeps its size (size() tells). Sets `existed` when another process
    // has the name open. Returns an ERROR_* code.
    DWORD open(const std::string& name, const char* suffix, bool create, std::uint64_t size,
               const std::function<bool(int fd)>& init, bool& existed);
    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// The state words of a named event or semaphore, mapped from its shared file: word 0 the
// state, word 1 the fixed parameter, word 2 the kind's mark.
class SharedWords {
public:
    ~SharedWords();
    DWORD open(const std::string& name, const char* suffix, bool create, std::int32_t state, std::int32_t param,
               bool& existed);
    std::atomic<std::int32_t>* words() const { return words_; }

private:
    static constexpr std::size_t kWords = 4;
    SharedFile file_;
    std::atomic<std::int32_t>* words_ = nullptr;
};

}  // namespace plat
