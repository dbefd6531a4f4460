/*
 * Keeps an in-memory tree of typed objects keyed by GUID, along with a fixed table of the classes
 * those objects can belong to. Edits made through commit, create and remove first snapshot the
 * whole store. keep_changes later drops that snapshot, while discard_changes restores it and
 * produces the events that undo the edits. Mutators only append events to a caller-owned vector,
 * and the caller passes that vector to report once the data lock is released; report then fans the
 * events out to registered change sinks. The file also holds the lazily built local-machine store,
 * COM error reporting, host-name matching and one-shot failure injection for tests.
 */
#include "store.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "com/errorinfo.h"
#include "explorer/kxs_testing.h"
#include "win32/text.h"

namespace kxs {

// Orders GUIDs field by field (Data1, Data2, Data3, then the Data4 bytes via memcmp) so that GUIDs
// can key std::map; two GUIDs are equivalent only when every byte matches.
bool GuidLess::operator()(const GUID& a, const GUID& b) const {
    if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
    if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
    if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
    return std::memcmp(a.Data4, b.Data4, sizeof a.Data4) < 0;
}

namespace {

// Properties of every object.
#define KXS_COMMON_PROPERTIES                                                              \
    {KXS_PROP_NAME, KXS_TYPE_STRING, u"Name"}, {KXS_PROP_CHILDREN, KXS_TYPE_REFERENCE_ARRAY, u"Children"}, \
        {KXS_PROP_PARENTS, KXS_TYPE_REFERENCE_ARRAY, u"Parents"},                          \
        {KXS_PROP_ROUTERS, KXS_TYPE_U32_ARRAY, u"Routers"}
// Board-part classes take every common property plus a Board reference.
#define KXS_BOARD_PART_PROPERTIES KXS_COMMON_PROPERTIES, {KXS_PROP_BOARD, KXS_TYPE_REFERENCE, u"Board"}
#define KXS_AXIS_PROPERTIES                                                                     \
    {KXS_PROP_AXIS_NUMBER, KXS_TYPE_U32, u"Axis"}, {KXS_PROP_RESOURCE, KXS_TYPE_U32, u"Resource"}, \
        {KXS_PROP_TYPE_CODE, KXS_TYPE_U32, u"Axis type"},                                       \
        {KXS_PROP_VELOCITY_UNITS, KXS_TYPE_U32, u"Velocity units"},                             \
        {KXS_PROP_LOOP_MODE, KXS_TYPE_U32, u"Loop mode"}

// Each entry gives the class GUID, a display name, an item list and the properties that new_object
// and create pre-fill; the Axis settings entry uses raw numeric property ids.
const ClassDef kClasses[] = {
    {&KXS_CLASS_COMPUTER, u"Computer", {}, {KXS_COMMON_PROPERTIES}},
    {&KXS_CLASS_MOTION_BOARD,
     u"Motion board",
     {},
     {KXS_COMMON_PROPERTIES,
      {KXS_PROP_BOARD_NUMBER, KXS_TYPE_U32, u"Board number"},
      {KXS_PROP_BOARD_TYPE, KXS_TYPE_U32, u"Board type"},
      {KXS_PROP_TYPE_CODE, KXS_TYPE_U32, u"Board"},
      {KXS_PROP_MACHINE_NAME, KXS_TYPE_STRING, u"Machine"}}},
    {&KXS_CLASS_DEVICE,
     u"Motion controller device",
     {},
     {KXS_BOARD_PART_PROPERTIES,
      {KXS_PROP_DEVICE_BOARD, KXS_TYPE_U32, u"Board number"},
      {KXS_PROP_TYPE_CODE, KXS_TYPE_U32, u"Board type"},
      {KXS_PROP_SERIAL_NUMBER, KXS_TYPE_U32, u"Serial number"}}},
    {&KXS_CLASS_INTERACTIVE_FOLDER, u"Interactive", {KX_ITEM_INTERACTIVE_FOLDER}, {KXS_BOARD_PART_PROPERTIES}},
    {&KXS_CLASS_CALIBRATION_FOLDER, u"Calibration", {KX_ITEM_CALIBRATION_FOLDER}, {KXS_BOARD_PART_PROPERTIES}},
    {&KXS_CLASS_SERVO_AXIS, u"Servo axis", {KX_ITEM_PER_AXIS}, {KXS_BOARD_PART_PROPERTIES, KXS_AXIS_PROPERTIES}},
    {&KXS_CLASS_STEPPER_AXIS, u"Stepper axis", {KX_ITEM_PER_AXIS}, {KXS_BOARD_PART_PROPERTIES, KXS_AXIS_PROPERTIES}},
    {&KXS_CLASS_VECTOR_SPACE,
     u"Vector space",
     {KX_ITEM_VECTOR_SPACE},
     {KXS_BOARD_PART_PROPERTIES,
      {KXS_PROP_RESOURCE, KXS_TYPE_U32, u"Resource"},
      {KXS_PROP_X_AXIS, KXS_TYPE_U32, u"X axis"},
      {KXS_PROP_Y_AXIS, KXS_TYPE_U32, u"Y axis"}}},
    {&KXS_CLASS_SERVO_TUNE, u"Servo Tune", {KX_ITEM_SERVO_TUNE}, {KXS_BOARD_PART_PROPERTIES}},
    {&KXS_CLASS_INIT_SETTINGS, u"Initialization settings", {}, {KXS_BOARD_PART_PROPERTIES}},
    {&KXS_CLASS_SETTINGS_NOTE,
     u"Settings note",
     {},
     {KXS_BOARD_PART_PROPERTIES, {KXS_PROP_SETTINGS_STATUS, KXS_TYPE_U32, u"Settings status"}}},
    {&KXS_CLASS_BOARD_CALIBRATION, u"Board calibration", {KX_ITEM_BOARD_CALIBRATION}, {KXS_BOARD_PART_PROPERTIES}},
    {&KXS_CLASS_AXIS_SETTINGS,
     u"Axis settings",
     {},
     {KXS_BOARD_PART_PROPERTIES,
      {0x68C00010u, KXS_TYPE_F64, u"Control loop setting"},
      {0x68C00015u, KXS_TYPE_F64, u"Control loop setting"},
      {0x68C0001Au, KXS_TYPE_F64, u"Control loop setting"},
      {0x68C0001Fu, KXS_TYPE_F64, u"Control loop setting"},
      {0x68C00024u, KXS_TYPE_F64, u"Control loop setting"},
      {0x68C00029u, KXS_TYPE_F64, u"Control loop setting"},
      {0x68C0002Eu, KXS_TYPE_F64, u"Control loop setting"},
      {0x68C00033u, KXS_TYPE_F64, u"Control loop setting"},
      {0x58C000DEu, KXS_TYPE_U32, u"Control loop choice"}}},
};

#undef KXS_COMMON_PROPERTIES
#undef KXS_AXIS_PROPERTIES
#undef KXS_BOARD_PART_PROPERTIES

// A queued one-shot failure: the next take_injected call with this method name returns hr.
struct Injection {
    std::string method;
    HRESULT hr;
};
std::mutex g_injection_m;
std::vector<Injection> g_injections;

// Guards g_local, which local_store builds on first use and testing::reset clears.
std::mutex g_local_m;
std::shared_ptr<Store> g_local;

}  // namespace

// Linear search that returns the first property with a matching id, or nullptr when the class does
// not declare it.
const PropertyDef* ClassDef::find(std::uint32_t property) const {
    for (const PropertyDef& p : properties)
        if (p.id == property) return &p;
    return nullptr;
}

// Compares the GUID each table entry points to; returns nullptr for a GUID that is not in
// kClasses.
const ClassDef* find_class(const GUID& id) {
    for (const ClassDef& c : kClasses)
        if (*c.id == id) return &c;
    return nullptr;
}

// Compares every field whatever the type, so fields a type does not use must also match, for
// example text left empty on a U32 value.
bool Value::operator==(const Value& o) const {
    return type == o.type && number == o.number && real == o.real && text == o.text && numbers == o.numbers &&
           refs == o.refs;
}

Value empty_value(std::uint32_t type) {
    Value v;
    v.type = type;
    return v;
}

// The static generator is shared across threads, so the mutex serialises its use. Its 128 random
// bits are copied into the fields in host byte order.
GUID new_guid() {
    static std::mutex m;
    static std::mt19937_64 random{std::random_device{}()};
    std::lock_guard<std::mutex> lock(m);
    std::uint64_t a = random(), b = random();
    GUID g{};
    std::memcpy(&g.Data1, &a, 4);
    std::memcpy(&g.Data2, reinterpret_cast<const char*>(&a) + 4, 2);
    std::memcpy(&g.Data3, reinterpret_cast<const char*>(&a) + 6, 2);
    std::memcpy(g.Data4, &b, 8);
    // Sets the version and variant bits; for example Data3 0xABCD becomes 0x4BCD and Data4[0] 0xFF
    // becomes 0xBF.
    g.Data3 = static_cast<std::uint16_t>((g.Data3 & 0x0FFF) | 0x4000);  // version 4
    g.Data4[0] = static_cast<std::uint8_t>((g.Data4[0] & 0x3F) | 0x80);
    return g;
}

// Drops the one reference each sink entry holds, which add_sink took.
Store::~Store() {
    std::lock_guard<std::mutex> lock(sinks_m_);
    for (Sink& s : sinks_) s.sink->Release();
    sinks_.clear();
}

// Every declared property starts as an empty value of its own type, and Name is then filled in.
ObjectData new_object(const ClassDef& cls, const std::u16string& name) {
    ObjectData d;
    d.cls = &cls;
    for (const PropertyDef& p : cls.properties) d.props[p.id] = empty_value(p.type);
    d.props[KXS_PROP_NAME].text = name;
    return d;
}

// Builds the object outside the lock. Unlike create, it takes no snapshot and emits no event, so
// discard_changes cannot undo it.
GUID Store::add(const ClassDef& cls, const std::u16string& name) {
    GUID id = new_guid();
    ObjectData d = new_object(cls, name);
    std::lock_guard<std::mutex> lock(m_);
    objects_.emplace(id, std::move(d));
    order_.push_back(id);
    return id;
}

// Removes and adds children under parent in both the live state and any pending snapshot, so a
// later discard_changes keeps the graft. If parent is not live, nothing happens and no events are
// added.
void Store::graft(const GUID& parent, const std::vector<GUID>& removed,
                  const std::vector<std::pair<GUID, ObjectData>>& added, std::vector<Event>* events) {
    // Within each state, removed ids leave the parent's Children, the object map and the order. An
    // added id that already exists keeps its old data and is not appended to order or Children.
    auto change = [&](std::map<GUID, ObjectData, GuidLess>& objects, std::vector<GUID>& order) {
        auto p = objects.find(parent);
        if (p == objects.end()) return;
        std::vector<GUID>& children = p->second.props[KXS_PROP_CHILDREN].refs;
        for (const GUID& gone : removed) {
            children.erase(std::remove(children.begin(), children.end(), gone), children.end());
            objects.erase(gone);
            order.erase(std::remove(order.begin(), order.end(), gone), order.end());
        }
        for (const auto& [id, data] : added) {
            if (!objects.emplace(id, data).second) continue;
            order.push_back(id);
            children.push_back(id);
        }
    };
    std::lock_guard<std::mutex> lock(m_);
    if (!objects_.count(parent)) return;
    change(objects_, order_);
    // The snapshot may lack the parent; in that case the lambda leaves the snapshot untouched.
    if (saved_) change(saved_->objects, saved_->order);
    for (const GUID& gone : removed) events->push_back(Event{KX_EVENT_REMOVE, gone, {}});
    for (const auto& [id, data] : added) events->push_back(Event{KX_EVENT_CREATE, id, {}});
    // Events are only queued here; the caller calls report after the lock is released.
    events->push_back(Event{KX_EVENT_CHANGE, parent, {KXS_PROP_CHILDREN}});
}

// Overwrites directly with no type check, snapshot or event; an unknown object is ignored.
void Store::set(const GUID& object, std::uint32_t property, Value value) {
    std::lock_guard<std::mutex> lock(m_);
    auto it = objects_.find(object);
    if (it != objects_.end()) it->second.props[property] = std::move(value);
}

// Updates both directions of the relationship. Linking the same pair twice appends duplicate
// references.
void Store::link(const GUID& parent, const GUID& child) {
    std::lock_guard<std::mutex> lock(m_);
    auto p = objects_.find(parent), c = objects_.find(child);
    if (p == objects_.end() || c == objects_.end()) return;
    p->second.props[KXS_PROP_CHILDREN].refs.push_back(child);
    c->second.props[KXS_PROP_PARENTS].refs.push_back(parent);
}

bool Store::contains(const GUID& object) const {
    std::lock_guard<std::mutex> lock(m_);
    return objects_.count(object) != 0;
}

// Returns a copy, so the caller can read it without holding m_.
std::optional<ObjectData> Store::get(const GUID& object) const {
    std::lock_guard<std::mutex> lock(m_);
    auto it = objects_.find(object);
    if (it == objects_.end()) return std::nullopt;
    return it->second;
}

// Ids come back in insertion order, which removals preserve.
std::vector<GUID> Store::objects() const {
    std::lock_guard<std::mutex> lock(m_);
    return order_;
}

// Caller must hold m_. Only the first edit after a keep or discard captures state, so the snapshot
// reflects the store before the whole batch.
void Store::snapshot_locked() {
    if (!saved_) saved_ = Snapshot{objects_, order_};
}

// Returns KXS_E_REMOVED when the object is gone. An empty write list succeeds without a snapshot
// or an event. Values are not checked against the class here.
HRESULT Store::commit(const GUID& object, const std::vector<std::pair<std::uint32_t, Value>>& writes,
                      std::vector<Event>* events) {
    std::lock_guard<std::mutex> lock(m_);
    auto it = objects_.find(object);
    if (it == objects_.end()) return KXS_E_REMOVED;
    if (writes.empty()) return S_OK;
    snapshot_locked();
    Event e{KX_EVENT_CHANGE, object, {}};
    // Writes apply in order, so a repeated property keeps its last value and appears twice in the
    // event.
    for (const auto& [property, value] : writes) {
        it->second.props[property] = value;
        e.properties.push_back(property);
    }
    events->push_back(std::move(e));
    return S_OK;
}

// Unlike new_object, the name stays empty. The GUID is drawn before the lock is taken.
HRESULT Store::create(const ClassDef& cls, GUID* id, std::vector<Event>* events) {
    *id = new_guid();
    ObjectData d;
    d.cls = &cls;
    for (const PropertyDef& p : cls.properties) d.props[p.id] = empty_value(p.type);
    std::lock_guard<std::mutex> lock(m_);
    snapshot_locked();
    objects_.emplace(*id, std::move(d));
    order_.push_back(*id);
    events->push_back(Event{KX_EVENT_CREATE, *id, {}});
    return S_OK;
}

// Erases only the object itself; references to it in other objects' Children or Parents stay in
// place.
HRESULT Store::remove(const GUID& object, std::vector<Event>* events) {
    std::lock_guard<std::mutex> lock(m_);
    auto it = objects_.find(object);
    if (it == objects_.end()) return KXS_E_NO_OBJECT;
    snapshot_locked();
    objects_.erase(it);
    order_.erase(std::remove(order_.begin(), order_.end(), object), order_.end());
    events->push_back(Event{KX_EVENT_REMOVE, object, {}});
    return S_OK;
}

// Makes every edit since the first snapshot permanent.
void Store::keep_changes() {
    std::lock_guard<std::mutex> lock(m_);
    saved_.reset();
}

// Produces the events that move observers from the live state back to the snapshot. Live ids
// missing from the snapshot are reported as removed, and snapshot ids missing from the live state
// as created.
void Store::discard_changes(std::vector<Event>* events) {
    std::lock_guard<std::mutex> lock(m_);
    if (!saved_) return;
    for (const GUID& id : order_)
        if (!saved_->objects.count(id)) events->push_back(Event{KX_EVENT_REMOVE, id, {}});
    for (const GUID& id : saved_->order) {
        auto now = objects_.find(id);
        const ObjectData& before = saved_->objects.at(id);
        if (now == objects_.end()) {
            events->push_back(Event{KX_EVENT_CREATE, id, {}});
            continue;
        }
        // Lists the snapshot properties whose live value differs or is absent. For example, if
        // commit set Name from "" to "A", restoring reports Name. Properties present only in the
        // live object are not listed.
        Event e{KX_EVENT_CHANGE, id, {}};
        for (const auto& [property, value] : before.props) {
            auto current = now->second.props.find(property);
            if (current == now->second.props.end() || !(current->second == value)) e.properties.push_back(property);
        }
        if (!e.properties.empty()) events->push_back(std::move(e));
    }
    // The live state is replaced only after the comparison, since the comparison reads both
    // states.
    objects_ = std::move(saved_->objects);
    order_ = std::move(saved_->order);
    saved_.reset();
}

// AddRef happens before the lock. When the same owner and sink pair is already registered, its
// object and mask are updated and the extra reference is released outside the lock, so each entry
// holds exactly one reference.
void Store::add_sink(const void* owner, IkxChangeNotify* sink, const GUID& object, std::uint32_t mask) {
    sink->AddRef();
    IkxChangeNotify* replaced = nullptr;
    {
        std::lock_guard<std::mutex> lock(sinks_m_);
        for (Sink& s : sinks_)
            if (s.owner == owner && s.sink == sink) {
                replaced = s.sink;
                s.object = object;
                s.mask = mask;
                break;
            }
        if (!replaced) sinks_.push_back(Sink{owner, sink, object, mask});
    }
    if (replaced) replaced->Release();
}

// Returns whether the pair was registered. Release runs outside sinks_m_ so the sink may re-enter
// the store.
bool Store::remove_sink(const void* owner, IkxChangeNotify* sink) {
    IkxChangeNotify* found = nullptr;
    {
        std::lock_guard<std::mutex> lock(sinks_m_);
        for (auto it = sinks_.begin(); it != sinks_.end(); ++it)
            if (it->owner == owner && it->sink == sink) {
                found = it->sink;
                sinks_.erase(it);
                break;
            }
    }
    if (found) found->Release();
    return found != nullptr;
}

// Collects the sinks under the lock and releases them after it, for the same reason as
// remove_sink.
void Store::remove_owner(const void* owner) {
    std::vector<IkxChangeNotify*> gone;
    {
        std::lock_guard<std::mutex> lock(sinks_m_);
        for (auto it = sinks_.begin(); it != sinks_.end();) {
            if (it->owner == owner) {
                gone.push_back(it->sink);
                it = sinks_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (IkxChangeNotify* s : gone) s->Release();
}

// For each event, matching sinks are AddRef'd under the lock, so a concurrent removal cannot free
// one mid-callback. Callbacks then run unlocked, which lets them register or remove sinks.
void Store::report(const std::vector<Event>& events) {
    for (const Event& e : events) {
        std::vector<IkxChangeNotify*> targets;
        {
            std::lock_guard<std::mutex> lock(sinks_m_);
            for (const Sink& s : sinks_)
                if ((s.mask & e.kind) && (s.object == GUID_NULL || s.object == e.object)) {
                    s.sink->AddRef();
                    targets.push_back(s.sink);
                }
        }
        for (IkxChangeNotify* t : targets) {
            if (e.kind == KX_EVENT_CHANGE)
                t->OnChange(e.object, static_cast<std::uint32_t>(e.properties.size()), e.properties.data());
            else if (e.kind == KX_EVENT_CREATE)
                t->OnCreate(e.object);
            else
                t->OnRemove(e.object);
            t->Release();
        }
    }
}

// Sets the thread's COM error info to "method: description" with source kxs, then returns hr
// unchanged so callers can return fail(...) directly. If the error object cannot be created, only
// hr is returned.
HRESULT fail(HRESULT hr, const IID& iid, const char* method, const char* description) {
    ICreateErrorInfo* create = nullptr;
    if (SUCCEEDED(CreateErrorInfo(&create)) && create) {
        std::u16string text = plat::utf8_to_utf16(std::string(method) + ": " + description);
        create->SetGUID(iid);
        create->SetSource(const_cast<LPOLESTR>(u"kxs"));
        create->SetDescription(const_cast<LPOLESTR>(text.c_str()));
        IErrorInfo* info = nullptr;
        if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info))) && info) {
            SetErrorInfo(0, info);
            info->Release();
        }
        create->Release();
    }
    return hr;
}

// Consumes the first queued failure for method. For example, after fail_next("Get", E_FAIL) twice,
// two calls return E_FAIL and the third returns S_OK.
HRESULT take_injected(const char* method) {
    std::lock_guard<std::mutex> lock(g_injection_m);
    for (auto it = g_injections.begin(); it != g_injections.end(); ++it)
        if (it->method == method) {
            HRESULT hr = it->hr;
            g_injections.erase(it);
            return hr;
        }
    return S_OK;
}

// Passing one less than the buffer size keeps a terminating zero. An empty or failed lookup falls
// back to localhost. The name is cut at the first dot and ASCII-uppercased, so "alpha.beta" gives
// "ALPHA".
std::u16string local_machine_name() {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == 0) std::strcpy(host, "localhost");
    std::string name(host);
    name = name.substr(0, name.find('.'));
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return plat::utf8_to_utf16(name);
}

namespace {
// Folds only ASCII a–z; every other code unit must match exactly.
bool equal_ascii_nocase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - u'a' + u'A');
        if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - u'a' + u'A');
        if (x != y) return false;
    }
    return true;
}
}  // namespace

bool equal_names(std::u16string_view a, std::u16string_view b) { return equal_ascii_nocase(a, b); }

// A null name is never local. The three fixed aliases are tried before the host lookup.
bool is_local_name(const char16_t* name) {
    if (!name) return false;
    std::u16string_view n(name);
    for (std::u16string_view local : {std::u16string_view(u"local"), std::u16string_view(KX_LOOPBACK_NAME),
                                      std::u16string_view(u"localhost")})
        if (equal_ascii_nocase(n, local)) return true;
    return equal_ascii_nocase(n, local_machine_name());
}

// build_local_machine runs while g_local_m is held, before the store is published, so no caller
// sees a partially built store.
std::shared_ptr<Store> local_store() {
    std::lock_guard<std::mutex> lock(g_local_m);
    if (!g_local) {
        auto store = std::make_shared<Store>(local_machine_name());
        build_local_machine(*store);
        g_local = store;
    }
    return g_local;
}

}  // namespace kxs

// ---------------------------------------------------------------------------------------
// Test hooks

namespace kxs::testing {

// Failures queue per method and fire in FIFO order through take_injected.
void fail_next(const char* method, HRESULT hr) {
    std::lock_guard<std::mutex> lock(g_injection_m);
    g_injections.push_back(Injection{method, hr});
}

void clear_failures() {
    std::lock_guard<std::mutex> lock(g_injection_m);
    g_injections.clear();
}

// Later local_store calls build a fresh store; holders of the old shared_ptr keep the old one.
void reset() {
    std::lock_guard<std::mutex> lock(g_local_m);
    g_local.reset();
}

std::u16string machine_name() { return local_machine_name(); }

namespace {
// Checks that the object exists, that its class declares the property and that the types match,
// then commits. keep_changes runs straight away, so the write and any pending edits cannot be
// discarded. Events are reported even when commit fails.
HRESULT user_write(const GUID& object, std::uint32_t property, Value value) {
    std::shared_ptr<Store> store = local_store();
    auto data = store->get(object);
    if (!data) return KXS_E_NO_OBJECT;
    const PropertyDef* p = data->cls->find(property);
    if (!p) return KXS_E_NO_PROPERTY;
    if (p->type != value.type) return KXS_E_TYPE;
    std::vector<Event> events;
    HRESULT hr = store->commit(object, {{property, std::move(value)}}, &events);
    if (SUCCEEDED(hr)) store->keep_changes();
    store->report(events);
    return hr;
}
}  // namespace

// Wraps the number in a U32 value; user_write rejects it with KXS_E_TYPE if the property has a
// different type.
HRESULT user_set_u32(const GUID& object, std::uint32_t property, std::uint32_t value) {
    Value v = empty_value(KXS_TYPE_U32);
    v.number = value;
    return user_write(object, property, std::move(v));
}

// Wraps the text as a string value and goes through the same checks and reporting as user_set_u32.
HRESULT user_set_string(const GUID& object, std::uint32_t property, const std::u16string& text) {
    Value v = empty_value(KXS_TYPE_STRING);
    v.text = text;
    return user_write(object, property, std::move(v));
}

}  // namespace kxs::testing
