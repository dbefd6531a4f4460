// The configuration's state behind the COM objects of kxs: classes, objects with their
// committed properties, the change sinks, and the snapshot that DiscardChanges restores.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "explorer/kxs.h"

namespace kxs {

struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const;
};

struct PropertyDef {
    std::uint32_t id;
    std::uint32_t type;  // KXS_TYPE_...
    const char16_t* name;
};

struct ClassDef {
    const GUID* id;
    const char16_t* name;
    std::vector<GUID> item_types;
    std::vector<PropertyDef> properties;  // the common ones first
    const PropertyDef* find(std::uint32_t property) const;
};

// The classes of the configuration; null for an unknown identifier.
const ClassDef* find_class(const GUID& id);

struct Value {
    std::uint32_t type = KXS_TYPE_U32;
    std::uint32_t number = 0;
    double real = 0;
    std::u16string text;
    std::vector<std::uint32_t> numbers;
    std::vector<GUID> refs;  // a reference holds at most one
    bool operator==(const Value& o) const;
};

// The empty value of a property type.
Value empty_value(std::uint32_t type);

struct ObjectData {
    const ClassDef* cls = nullptr;
    std::map<std::uint32_t, Value> props;
};

// A new object of the class: every property empty but its name.
ObjectData new_object(const ClassDef& cls, const std::u16string& name);

// A committed change to report: property writes, a creation or a removal.
struct Event {
    std::uint32_t kind;  // KX_EVENT_...
    GUID object;
    std::vector<std::uint32_t> properties;
};

class Store {
public:
    explicit Store(std::u16string machine_name) : machine_(std::move(machine_name)) {}
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    ~Store();

    const std::u16string& machine_name() const { return machine_; }

    // Building: adds an object (no event, nothing to discard) and links parent and child.
    GUID add(const ClassDef& cls, const std::u16string& name);
    void set(const GUID& object, std::uint32_t property, Value value);
    void link(const GUID& parent, const GUID& child);
    // A change of the configuration's own making after it was built (a board's axes read
    // once the settings store can be read): `removed` leave it and `parent`'s children;
    // `added`, their properties set (their parents and board included), join it at the end
    // of `parent`'s children. The state DiscardChanges goes back to changes alike, so that
    // no one's CommitChanges or DiscardChanges keeps or drops it. Adds the events to report.
    void graft(const GUID& parent, const std::vector<GUID>& removed,
               const std::vector<std::pair<GUID, ObjectData>>& added, std::vector<Event>* events);

    // Reads of committed state; false when the object is not in the configuration.
    bool contains(const GUID& object) const;
    std::optional<ObjectData> get(const GUID& object) const;
    std::vector<GUID> objects() const;  // in the order they joined

    // Changes. Each answers the events to report once the lock is gone.
    HRESULT commit(const GUID& object, const std::vector<std::pair<std::uint32_t, Value>>& writes,
                   std::vector<Event>* events);
    HRESULT create(const ClassDef& cls, GUID* id, std::vector<Event>* events);
    HRESULT remove(const GUID& object, std::vector<Event>* events);
    void keep_changes();
    void discard_changes(std::vector<Event>* events);

    // Sinks, registered per owner (a host object); each sink holds a reference.
    void add_sink(const void* owner, IkxChangeNotify* sink, const GUID& object, std::uint32_t mask);
    bool remove_sink(const void* owner, IkxChangeNotify* sink);
    void remove_owner(const void* owner);
    // Calls the sinks that asked for each event, outside every lock.
    void report(const std::vector<Event>& events);

private:
    struct Sink {
        const void* owner;
        IkxChangeNotify* sink;
        GUID object;
        std::uint32_t mask;
    };
    struct Snapshot {
        std::map<GUID, ObjectData, GuidLess> objects;
        std::vector<GUID> order;
    };
    void snapshot_locked();

    const std::u16string machine_;
    mutable std::mutex m_;
    std::map<GUID, ObjectData, GuidLess> objects_;
    std::vector<GUID> order_;
    std::optional<Snapshot> saved_;
    std::mutex sinks_m_;
    std::vector<Sink> sinks_;
};

// A new random identifier.
GUID new_guid();

// The failure of one method: sets the thread's error information (source "kxs", the
// interface `iid` and `description`) and answers `hr`.
HRESULT fail(HRESULT hr, const IID& iid, const char* method, const char* description);

// A failure injected by a test for `method` ("IkxsConfiguration::EnumObjects"): its
// HRESULT once, then 0.
HRESULT take_injected(const char* method);

// The shared configuration of the local machine, built on first use.
std::shared_ptr<Store> local_store();
// This machine's name, upper case.
std::u16string local_machine_name();
// Names equal without regard to the case of ASCII letters.
bool equal_names(std::u16string_view a, std::u16string_view b);
// True for every name that names the local machine.
bool is_local_name(const char16_t* name);

// COM wrappers (objects.cpp).
HRESULT make_configuration(std::shared_ptr<Store> store, IkxsConfiguration** out);
HRESULT make_object(std::shared_ptr<Store> store, const GUID& id, IkxsObject** out);
HRESULT make_host_object(std::shared_ptr<Store> store, IUnknown** out);

// Builds the local machine's configuration from the board driver's published values and
// the settings store (machine.cpp).
void build_local_machine(Store& store);
// Reads the settings store again for the Interactive folders that hold a settings note, of
// `board` or of every board for 0, as kxsReadSettingsAgain says (machine.cpp): true when
// none is left with one.
bool read_settings_again(Store& store, std::uint32_t board);

}  // namespace kxs
