// The kernel's registry routines over the process's shared registry store.
#include "kernel/internal.h"
#include "win32/registry.h"

namespace plat::kernel::detail {
namespace {

const char16_t* const kMachineSystem = u"\\Registry\\Machine\\System\\CurrentControlSet\\";

NTSTATUS status_of(LONG error) {
    switch (error) {
    case ERROR_SUCCESS:
        return STATUS_SUCCESS;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return STATUS_OBJECT_NAME_NOT_FOUND;
    case ERROR_ACCESS_DENIED:
        return STATUS_ACCESS_DENIED;
    case ERROR_INVALID_PARAMETER:
    case ERROR_BAD_PATHNAME:
        return STATUS_OBJECT_NAME_INVALID;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return STATUS_INSUFFICIENT_RESOURCES;
    default:
        return STATUS_UNSUCCESSFUL;
    }
}

struct KeyObject : KernelObject {
    Registry::Key key;
    std::u16string path;
};

std::shared_ptr<KeyObject> key_of(HANDLE h) { return std::dynamic_pointer_cast<KeyObject>(handle_object(h)); }

// Adds a backslash only when neither side supplies one, so "A" and "B" give "A\B", as do "A\" and
// "B". An empty side returns the other unchanged.
std::u16string join(const std::u16string& a, std::u16string_view b) {
    if (b.empty()) return a;
    if (a.empty()) return std::u16string(b);
    std::u16string r = a;
    if (r.back() != u'\\' && b.front() != u'\\') r += u'\\';
    r += b;
    return r;
}

// The full path of a relative-to path; empty for an unknown base.
std::u16string full_path(ULONG relative_to, PCWSTR path) {
    // A null path counts as empty, so a relative base on its own names the base key itself.
    std::u16string p = path ? std::u16string(path) : std::u16string();
    // With RTL_REGISTRY_HANDLE the path argument carries a key handle, not text. The result is
    // that key's stored path, or empty when the handle is not a key.
    if (relative_to & RTL_REGISTRY_HANDLE) {
        auto k = key_of(const_cast<PWSTR>(path));
        return k ? k->path : std::u16string();
    }
    // RTL_REGISTRY_OPTIONAL is masked off so it does not change the base chosen. For example
    // RTL_REGISTRY_SERVICES with "Foo" gives the CurrentControlSet Services key joined with "Foo".
    switch (relative_to & ~RTL_REGISTRY_OPTIONAL) {
    case RTL_REGISTRY_ABSOLUTE:
        return p;
    case RTL_REGISTRY_SERVICES:
        return join(std::u16string(kMachineSystem) + u"Services", p);
    case RTL_REGISTRY_CONTROL:
        return join(std::u16string(kMachineSystem) + u"Control", p);
    case RTL_REGISTRY_WINDOWS_NT:
        return join(u"\\Registry\\Machine\\Software\\Microsoft\\Windows NT\\CurrentVersion", p);
    case RTL_REGISTRY_DEVICEMAP:
        return join(u"\\Registry\\Machine\\Hardware\\DeviceMap", p);
    case RTL_REGISTRY_USER:
        return join(u"HKEY_CURRENT_USER", p);
    // Any other base gives an empty path, which every caller turns into an error status.
    default:
        return {};
    }
}

// Every open in this file goes through here. An empty path is refused before the store is touched,
// and the path is converted to UTF-8 for the Registry. With create set, a missing key is made and
// created reports whether it was new.
NTSTATUS open_key(const std::u16string& path, bool create, Registry::Key& out, bool* created = nullptr) {
    if (path.empty()) return STATUS_OBJECT_NAME_INVALID;
    std::string p = to_utf8(path);
    LONG r = create ? Registry::shared().create(p, out, created) : Registry::shared().open(p, out);
    return status_of(r);
}

// Trailing backslashes are skipped first, so "\A\B\" and "\A\B" both give "B". A path with no
// backslash is returned whole.
std::u16string last_component(const std::u16string& path) {
    std::size_t end = path.size();
    while (end > 0 && path[end - 1] == u'\\') --end;
    std::size_t start = path.rfind(u'\\', end ? end - 1 : 0);
    start = start == std::u16string::npos ? 0 : start + 1;
    return path.substr(start, end - start);
}

// "\A\B" gives "\A", but a single-component path such as "\A" gives an empty string, which
// open_key rejects with STATUS_OBJECT_NAME_INVALID.
std::u16string parent_path(const std::u16string& path) {
    std::size_t end = path.size();
    while (end > 0 && path[end - 1] == u'\\') --end;
    std::size_t cut = path.rfind(u'\\', end ? end - 1 : 0);
    return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut);
}

// Reports failure through status, not the return value. A RootDirectory must be a key handle, and
// the name is joined onto that key's stored path.
std::u16string attributes_path(POBJECT_ATTRIBUTES oa, NTSTATUS* status) {
    *status = STATUS_SUCCESS;
    if (!oa || !oa->ObjectName) {
        *status = STATUS_INVALID_PARAMETER;
        return {};
    }
    std::u16string name = from_unicode(oa->ObjectName);
    if (!oa->RootDirectory) return name;
    auto root = key_of(oa->RootDirectory);
    if (!root) {
        *status = STATUS_INVALID_HANDLE;
        return {};
    }
    return join(root->path, name);
}

// The returned handle is how the Zw routines find both the open key and its path again.
HANDLE new_key_handle(Registry::Key key, std::u16string path) {
    auto o = std::make_shared<KeyObject>();
    o->key = std::move(key);
    o->path = std::move(path);
    return insert_handle(o);
}

}  // namespace

// Opens with create and drops the key, so only the status comes back; an existing key also counts
// as success.
NTSTATUS reg_create_key(const std::u16string& path) {
    Registry::Key k;
    return open_key(path, true, k);
}

NTSTATUS reg_set_value(const std::u16string& key, const std::u16string& name, ULONG type, const void* data,
                       ULONG length) {
    Registry::Key k;
    // Opened with create, so writing a value under a key that does not exist makes the key first.
    NTSTATUS s = open_key(key, true, k);
    if (!NT_SUCCESS(s)) return s;
    RegValue v;
    v.type = type;
    // The caller's bytes are copied into the value; a zero length gives an empty value.
    v.data.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + length);
    return status_of(Registry::shared().set(k, to_utf8(name), std::move(v)));
}

NTSTATUS reg_delete_key(const std::u16string& path) {
    Registry::Key parent;
    // Deletion goes through the parent, which is opened, never created, and loses its last
    // component.
    NTSTATUS s = open_key(parent_path(path), false, parent);
    if (!NT_SUCCESS(s)) return s;
    return status_of(Registry::shared().remove_key(parent, to_utf8(last_component(path))));
}

}  // namespace plat::kernel::detail

using namespace plat;
using namespace plat::kernel;
using namespace plat::kernel::detail;

NTKERNELAPI NTSTATUS RtlWriteRegistryValue(ULONG relative_to, PCWSTR path, PCWSTR value_name, ULONG type, PVOID data,
                                           ULONG length) {
    // A call at any IRQL other than PASSIVE_LEVEL is reported through faultf.
    if (irql() != PASSIVE_LEVEL) faultf("RtlWriteRegistryValue at IRQL %u", irql());
    std::u16string key = full_path(relative_to, path);
    if (key.empty()) return STATUS_INVALID_PARAMETER;
    // Data may be null only when length is zero, matching the copy in reg_set_value.
    if (length && !data) return STATUS_INVALID_PARAMETER;
    // A null value name selects the empty-named value.
    return reg_set_value(key, value_name ? value_name : u"", type, data, length);
}

NTKERNELAPI NTSTATUS RtlDeleteRegistryValue(ULONG relative_to, PCWSTR path, PCWSTR value_name) {
    if (irql() != PASSIVE_LEVEL) faultf("RtlDeleteRegistryValue at IRQL %u", irql());
    std::u16string key = full_path(relative_to, path);
    if (key.empty()) return STATUS_INVALID_PARAMETER;
    Registry::Key k;
    // Opened without create, so a missing key returns its lookup failure instead of being made.
    NTSTATUS s = open_key(key, false, k);
    if (!NT_SUCCESS(s)) return s;
    return status_of(Registry::shared().remove_value(k, to_utf8(value_name ? value_name : u"")));
}

NTKERNELAPI NTSTATUS RtlCheckRegistryKey(ULONG relative_to, PWSTR path) {
    Registry::Key k;
    // An unknown relative base gives an empty path, which open_key rejects as
    // STATUS_OBJECT_NAME_INVALID.
    return open_key(full_path(relative_to, path), false, k);
}

NTKERNELAPI NTSTATUS RtlCreateRegistryKey(ULONG relative_to, PWSTR path) {
    Registry::Key k;
    return open_key(full_path(relative_to, path), true, k);
}

NTKERNELAPI NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT device, ULONG key_type, ACCESS_MASK, PHANDLE key) {
    // The access mask is ignored. Only the driver and device key types are served; any other
    // returns STATUS_INVALID_PARAMETER.
    if (!device || !key) return STATUS_INVALID_PARAMETER;
    std::u16string instance = pnp_instance_path(device);
    if (instance.empty()) return STATUS_INVALID_DEVICE_REQUEST;
    std::u16string path;
    if (key_type == PLUGPLAY_REGKEY_DRIVER)
        path = std::u16string(kMachineSystem) + u"Control\\Class\\" + kClassGuid + u"\\" + pnp_driver_key(device);
    else if (key_type == PLUGPLAY_REGKEY_DEVICE)
        path = std::u16string(kMachineSystem) + u"Enum\\" + instance + u"\\Device Parameters";
    else
        return STATUS_INVALID_PARAMETER;
    Registry::Key k;
    // The key is created when missing, so the first open of a device's key succeeds with an empty
    // key.
    NTSTATUS s = open_key(path, true, k);
    if (!NT_SUCCESS(s)) return s;
    *key = new_key_handle(std::move(k), path);
    return STATUS_SUCCESS;
}

NTKERNELAPI NTSTATUS ZwOpenKey(PHANDLE key, ACCESS_MASK, POBJECT_ATTRIBUTES attributes) {
    if (!key) return STATUS_INVALID_PARAMETER;
    NTSTATUS s;
    std::u16string path = attributes_path(attributes, &s);
    if (!NT_SUCCESS(s)) return s;
    Registry::Key k;
    s = open_key(path, false, k);
    if (!NT_SUCCESS(s)) return s;
    *key = new_key_handle(std::move(k), path);
    return STATUS_SUCCESS;
}

NTKERNELAPI NTSTATUS ZwCreateKey(PHANDLE key, ACCESS_MASK, POBJECT_ATTRIBUTES attributes, ULONG, PUNICODE_STRING,
                                 ULONG, PULONG disposition) {
    if (!key) return STATUS_INVALID_PARAMETER;
    NTSTATUS s;
    std::u16string path = attributes_path(attributes, &s);
    if (!NT_SUCCESS(s)) return s;
    Registry::Key k;
    bool created = false;
    // The created flag feeds the optional disposition, telling the caller whether the key already
    // existed.
    s = open_key(path, true, k, &created);
    if (!NT_SUCCESS(s)) return s;
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *key = new_key_handle(std::move(k), path);
    return STATUS_SUCCESS;
}

NTKERNELAPI NTSTATUS ZwDeleteKey(HANDLE key) {
    auto k = key_of(key);
    if (!k) return STATUS_INVALID_HANDLE;
    // The key is removed by its stored path; the handle stays in the handle table.
    return reg_delete_key(k->path);
}

NTKERNELAPI NTSTATUS ZwQueryKey(HANDLE key, KEY_INFORMATION_CLASS klass, PVOID info, ULONG length,
                                PULONG result_length) {
    auto k = key_of(key);
    if (!k) return STATUS_INVALID_HANDLE;
    // Only KeyBasicInformation is filled, and the name given is the last component of the stored
    // path.
    if (klass != KeyBasicInformation) return STATUS_INVALID_PARAMETER;
    std::u16string name = last_component(k->path);
    ULONG fixed = static_cast<ULONG>(offsetof(KEY_BASIC_INFORMATION, Name));
    ULONG name_bytes = static_cast<ULONG>(name.size() * sizeof(WCHAR));
    // The full size is reported before the buffer check, so a caller can retry with result_length
    // bytes.
    if (result_length) *result_length = fixed + name_bytes;
    if (length < fixed || !info) return STATUS_BUFFER_TOO_SMALL;
    auto* out = static_cast<PKEY_BASIC_INFORMATION>(info);
    out->LastWriteTime.QuadPart = 0;
    out->TitleIndex = 0;
    out->NameLength = name_bytes;
    // With room for the header but not the name, the name is cut and STATUS_BUFFER_OVERFLOW
    // returned. For example, "Params" needs 12 bytes, so fixed plus 4 gets "Pa" while NameLength
    // still says 12.
    ULONG room = length - fixed;
    memcpy(reinterpret_cast<char*>(out) + fixed, name.data(), room < name_bytes ? room : name_bytes);
    return room < name_bytes ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

NTKERNELAPI NTSTATUS ZwSetValueKey(HANDLE key, PUNICODE_STRING value_name, ULONG, ULONG type, PVOID data, ULONG size) {
    auto k = key_of(key);
    if (!k) return STATUS_INVALID_HANDLE;
    if (size && !data) return STATUS_INVALID_PARAMETER;
    RegValue v;
    v.type = type;
    v.data.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
    return status_of(Registry::shared().set(k->key, to_utf8(from_unicode(value_name)), std::move(v)));
}

NTKERNELAPI NTSTATUS ZwQueryValueKey(HANDLE key, PUNICODE_STRING value_name, KEY_VALUE_INFORMATION_CLASS klass,
                                     PVOID info, ULONG length, PULONG result_length) {
    auto k = key_of(key);
    if (!k) return STATUS_INVALID_HANDLE;
    // A missing value returns its lookup status before the output buffer is touched.
    if (klass != KeyValuePartialInformation) return STATUS_INVALID_PARAMETER;
    RegValue v;
    NTSTATUS s = status_of(Registry::shared().get(k->key, to_utf8(from_unicode(value_name)), v));
    if (!NT_SUCCESS(s)) return s;
    ULONG fixed = static_cast<ULONG>(offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data));
    ULONG bytes = static_cast<ULONG>(v.data.size());
    // Follows the same protocol as ZwQueryKey. The full size comes first, and nothing is written
    // below the header size. Truncated data returns STATUS_BUFFER_OVERFLOW, while Type and
    // DataLength still describe the whole value.
    if (result_length) *result_length = fixed + bytes;
    if (length < fixed || !info) return STATUS_BUFFER_TOO_SMALL;
    auto* out = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(info);
    out->TitleIndex = 0;
    out->Type = v.type;
    out->DataLength = bytes;
    ULONG room = length - fixed;
    // The copy is skipped for an empty value, whose data pointer may be null.
    if (!v.data.empty()) memcpy(out->Data, v.data.data(), room < bytes ? room : bytes);
    return room < bytes ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

NTKERNELAPI NTSTATUS ZwDeleteValueKey(HANDLE key, PUNICODE_STRING value_name) {
    auto k = key_of(key);
    if (!k) return STATUS_INVALID_HANDLE;
    return status_of(Registry::shared().remove_value(k->key, to_utf8(from_unicode(value_name))));
}
