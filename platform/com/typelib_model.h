// The type library read from its text: what ITypeLib, ITypeInfo and DispInvoke work from.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "com/typelib.h"

namespace plat::com {

struct ParamModel {
    std::u16string name;
    VARTYPE vt = VT_EMPTY;
};

// One accessor or method: one entry of a dual interface's table.
struct FuncModel {
    DISPID id = 0;
    std::u16string name;
    INVOKEKIND kind = INVOKE_FUNC;
    VARTYPE result = VT_EMPTY;  // VT_EMPTY: nothing
    std::vector<ParamModel> params;
    std::u16string help;
};

struct TypeModel {
    TYPEKIND kind = TKIND_DISPATCH;
    bool dual = false;
    std::u16string name;
    GUID guid{};
    std::u16string help;
    std::vector<FuncModel> funcs;
    // Coclasses: the interfaces they implement, with IMPLTYPEFLAG_ flags.
    struct Impl {
        std::u16string name;
        INT flags = 0;
        int line = 0;  // where the text names it
    };
    std::vector<Impl> impls;
};

struct LibraryModel {
    std::u16string name;
    GUID guid{};
    WORD major = 0, minor = 0;
    LCID lcid = 0;
    std::u16string help;
    std::vector<TypeModel> types;

    // The index of the type named `name`, or -1.
    int find(const std::u16string& name) const;
};

// Parses a type library text; TYPE_E_INVALIDSTATE with `error` saying where it fails.
HRESULT parse_type_library(const std::string& text, LibraryModel& out, std::string& error);

// The model behind an ITypeInfo of this layer, or null.
const TypeModel* type_model_of(ITypeInfo* info);

}  // namespace plat::com
