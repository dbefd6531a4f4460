// Feeds a settings control's stream persistence arbitrary bytes, as a container loading a
// saved form would: a load either takes a whole extent, which then saves back as the
// version word and the same two values, or fails and leaves the extent as it was.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "com/atl/atlcom.h"
#include "com/ole.h"
#include "com/storage.h"
#include "com/testing.h"
#include "control_map.h"
#include "win32/modules.h"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

using FuzzGetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);

IStream* fuzz_stream(const std::uint8_t* data, std::size_t size) {
    IStream* s = nullptr;
    require(CreateStreamOnHGlobal(nullptr, TRUE, &s) == S_OK);
    if (size) require(s->Write(data, static_cast<ULONG>(size), nullptr) == S_OK);
    LARGE_INTEGER start{};
    require(s->Seek(start, STREAM_SEEK_SET, nullptr) == S_OK);
    return s;
}

std::vector<std::uint8_t> saved_extent(IPersistStreamInit* control) {
    IStream* s = fuzz_stream(nullptr, 0);
    require(control->Save(s, TRUE) == S_OK);
    std::vector<std::uint8_t> out(16);
    LARGE_INTEGER start{};
    require(s->Seek(start, STREAM_SEEK_SET, nullptr) == S_OK);
    ULONG got = 0;
    require(s->Read(out.data(), static_cast<ULONG>(out.size()), &got) == S_OK);
    out.resize(got);
    s->Release();
    return out;
}

// The library's class object of one control, taken once: the library stays loaded.
IClassFactory* fuzz_factory() {
    static IClassFactory* factory = [] {
        HMODULE module = LoadLibraryA("QVMotionInitControls");
        require(module != nullptr);
        auto get = reinterpret_cast<FuzzGetClassObject>(GetProcAddress(module, "DllGetClassObject"));
        require(get != nullptr);
        IClassFactory* f = nullptr;
        require(get(*qvmic::kControlRows[9].clsid, IID_IClassFactory, reinterpret_cast<void**>(&f)) == S_OK);
        return f;
    }();
    return factory;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const plat::com::Counters before = plat::com::counters();
    IPersistStreamInit* control = nullptr;
    require(fuzz_factory()->CreateInstance(nullptr, IID_IPersistStreamInit, reinterpret_cast<void**>(&control)) == S_OK);
    const std::vector<std::uint8_t> known = {0x00, 0x03, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    IStream* start = fuzz_stream(known.data(), known.size());
    require(control->Load(start) == S_OK);
    start->Release();

    IStream* input = fuzz_stream(data, size);
    const HRESULT hr = control->Load(input);
    input->Release();
    const std::vector<std::uint8_t> after = saved_extent(control);
    if (SUCCEEDED(hr)) {
        require(size >= 12);
        std::uint32_t version = 0;
        std::memcpy(&version, data, 4);
        require(version <= 0x300);
        require(std::memcmp(after.data() + 4, data + 4, 8) == 0);
    } else {
        require(after == known);
    }
    control->Release();
    const plat::com::Counters now = plat::com::counters();
    require(now.objects == before.objects && now.global_blocks == before.global_blocks);
    return 0;
}
