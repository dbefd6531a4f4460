// IDispatch from type information: names to DISPIDs, and Invoke turned into a call of the
// dual interface's table slot with the arguments converted to the declared types.
#include <algorithm>
#include <cstring>
#include <vector>

#include "com/dispatch.h"
#include "com/typelib.h"
#include "typelib_model.h"

// Calls `fn` with six integer registers, eight floating-point registers and `count` stack
// words (the first at the lowest address), as the x86-64 System V convention passes them;
// answers the integer register of the result.
extern "C" std::uint64_t qv_com_call_slot(void* fn, const std::uint64_t* ints, const double* floats,
                                          const std::uint64_t* stack, std::size_t count);

#if defined(__x86_64__)
#if defined(__CET__)
// Under CET, endbr64 marks the entry as a valid target for an indirect branch.
#define QV_COM_CALL_LANDING_PAD "endbr64\n"
#else
#define QV_COM_CALL_LANDING_PAD ""
#endif
// Arguments are first moved to r10 and r11 because rdi and rsi are overwritten at the end. Stack
// words are pushed from the last to the first, so word 0 ends up at the lowest address. For an odd
// count, an 8-byte pad keeps the stack aligned: after pushq %rbp it is 16-aligned, and 3 words
// plus the pad make 32 bytes. eax is set to 8, the count of vector registers, as variadic callees
// expect. rbp restores the stack whatever was pushed.
__asm__(".pushsection .text\n"
        ".globl qv_com_call_slot\n"
        ".hidden qv_com_call_slot\n"
        ".type qv_com_call_slot, @function\n"
        ".p2align 4\n"
        "qv_com_call_slot:\n" QV_COM_CALL_LANDING_PAD
        "pushq %rbp\n"
        "movq %rsp, %rbp\n"
        "movq %rdi, %r10\n"
        "movq %rsi, %r11\n"
        "movsd 0(%rdx), %xmm0\n"
        "movsd 8(%rdx), %xmm1\n"
        "movsd 16(%rdx), %xmm2\n"
        "movsd 24(%rdx), %xmm3\n"
        "movsd 32(%rdx), %xmm4\n"
        "movsd 40(%rdx), %xmm5\n"
        "movsd 48(%rdx), %xmm6\n"
        "movsd 56(%rdx), %xmm7\n"
        "testq $1, %r8\n"
        "jz 1f\n"
        "subq $8, %rsp\n"  // keeps the stack 16-byte aligned at the call
        "1:\n"
        "testq %r8, %r8\n"
        "jz 2f\n"
        "decq %r8\n"
        "pushq (%rcx,%r8,8)\n"
        "jmp 1b\n"
        "2:\n"
        "movq 0(%r11), %rdi\n"
        "movq 8(%r11), %rsi\n"
        "movq 16(%r11), %rdx\n"
        "movq 24(%r11), %rcx\n"
        "movq 32(%r11), %r8\n"
        "movq 40(%r11), %r9\n"
        "movl $8, %eax\n"
        "call *%r10\n"
        "movq %rbp, %rsp\n"
        "popq %rbp\n"
        "ret\n"
        ".size qv_com_call_slot, . - qv_com_call_slot\n"
        ".popsection\n");
#else
#error "calls through an interface table need a trampoline for this architecture"
#endif

namespace plat::com {
namespace {

// The arguments of one call, placed as the convention places them.
class SlotCall {
public:
    // The first six integer or pointer arguments fill rdi to r9 in order. Later ones go to the
    // stack in argument order, mixed in with any floats that overflow.
    void integer(std::uint64_t v) {
        if (ints_used_ < 6)
            ints_[ints_used_++] = v;
        else
            stack_.push_back(v);
    }
    // Only the first eight doubles travel in xmm0 to xmm7. Any more are stored as raw bits on the
    // stack, in the same sequence as integer overflow.
    void floating(double v) {
        if (floats_used_ < 8) {
            floats_[floats_used_++] = v;
        } else {
            std::uint64_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            stack_.push_back(bits);
        }
    }
    // A VARIANT by value is larger than two words: it travels on the stack.
    void variant(const VARIANT& v) {
        std::uint64_t words[sizeof(VARIANT) / 8];
        std::memcpy(words, &v, sizeof(VARIANT));
        for (std::uint64_t w : words) stack_.push_back(w);
    }
    // HRESULT is the low 32 bits of rax. The cast through uint32 drops whatever the callee left in
    // the upper half.
    HRESULT call(void* fn) {
        return static_cast<HRESULT>(
            static_cast<std::uint32_t>(qv_com_call_slot(fn, ints_, floats_, stack_.data(), stack_.size())));
    }

private:
    std::uint64_t ints_[6] = {};
    double floats_[8] = {};
    int ints_used_ = 0, floats_used_ = 0;
    std::vector<std::uint64_t> stack_;
};

// Passes a converted argument of type `vt` by value.
void pass(SlotCall& c, VARTYPE vt, const VARIANT& v) {
    switch (vt) {
    case VT_R8: c.floating(v.dblVal); break;
    case VT_VARIANT: c.variant(v); break;
    case VT_I2:
    // Sixteen-bit values are sign-extended, so VARIANT_TRUE (-1) arrives as all ones in the
    // register.
    case VT_BOOL: c.integer(static_cast<std::uint64_t>(static_cast<std::int64_t>(v.iVal))); break;
    case VT_I4: c.integer(static_cast<std::uint64_t>(static_cast<std::int64_t>(v.lVal))); break;
    case VT_UI4: c.integer(v.ulVal); break;
    // Strings, interface pointers and arrays share the pointer member of the union, so reading
    // byref passes whichever pointer the VARIANT holds.
    default: c.integer(reinterpret_cast<std::uintptr_t>(v.byref)); break;  // strings, interfaces, arrays
    }
}

// Where the result of a call lands: a VARIANT whose value part takes what the slot writes.
void* result_slot(VARTYPE vt, VARIANT& r) {
    VariantInit(&r);
    // A VARIANT-typed result is written as a whole VARIANT. Any other type is written into the
    // value union only, and DispInvoke sets vt afterwards.
    return vt == VT_VARIANT ? static_cast<void*>(&r) : static_cast<void*>(&r.llVal);
}

// Returns the first function with this DISPID whose kind bit is in flags; its index becomes the
// table slot. id_known is set when the DISPID exists under any kind.
const FuncModel* find_func(const TypeModel& t, DISPID id, WORD flags, std::size_t& slot, bool& id_known) {
    id_known = false;
    for (std::size_t i = 0; i < t.funcs.size(); ++i) {
        const FuncModel& f = t.funcs[i];
        if (f.id != id) continue;
        id_known = true;
        if (flags & f.kind) {
            slot = i;
            return &f;
        }
    }
    return nullptr;
}

// Fills `e` from the thread's error information; false when there is none.
bool fill_excepinfo(HRESULT hr, EXCEPINFO* e) {
    IErrorInfo* info = nullptr;
    // GetErrorInfo hands over the thread's error object and empties the slot, so the information
    // is read once. Without one, `e` is left untouched.
    if (GetErrorInfo(0, &info) != S_OK || !info) return false;
    std::memset(e, 0, sizeof *e);
    e->scode = hr;
    info->GetSource(&e->bstrSource);
    info->GetDescription(&e->bstrDescription);
    info->GetHelpFile(&e->bstrHelpFile);
    info->GetHelpContext(&e->dwHelpContext);
    info->Release();
    return true;
}

}  // namespace
}  // namespace plat::com

HRESULT DispGetIDsOfNames(ITypeInfo* info, LPOLESTR* names, UINT count, DISPID* ids) {
    if (!info) return E_INVALIDARG;
    return info->GetIDsOfNames(names, count, ids);
}

HRESULT DispInvoke(void* instance, ITypeInfo* info, DISPID member, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excepinfo, UINT* arg_error) {
    using plat::com::FuncModel;
    // Only a dual interface has a table that matches the type model, so anything else reports no
    // such member.
    if (!instance || !info || !params) return E_INVALIDARG;
    const plat::com::TypeModel* type = plat::com::type_model_of(info);
    if (!type || !type->dual) return DISP_E_MEMBERNOTFOUND;
    std::size_t slot = 0;
    bool id_known = false;
    const FuncModel* f = plat::com::find_func(*type, member, flags, slot, id_known);
    if (!f) return DISP_E_MEMBERNOTFOUND;
    if (params->cArgs && !params->rgvarg) return E_INVALIDARG;
    if (params->cNamedArgs && !params->rgdispidNamedArgs) return E_INVALIDARG;

    // Checks before anything is converted.
    bool is_put = f->kind == INVOKE_PROPERTYPUT || f->kind == INVOKE_PROPERTYPUTREF;
    // A property put must carry exactly one named argument, DISPID_PROPERTYPUT, which marks the
    // value; other calls accept no named arguments.
    if (is_put) {
        if (params->cNamedArgs != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
            return DISP_E_PARAMNOTFOUND;
    } else if (params->cNamedArgs != 0) {
        return DISP_E_NONAMEDARGS;
    }
    // The count must match the declared parameters exactly, so optional or missing arguments are
    // rejected.
    if (params->cArgs != f->params.size()) return DISP_E_BADPARAMCOUNT;

    // Argument i of the member is rgvarg[cArgs - 1 - i]; every one is converted before the call.
    std::vector<VARIANT> args(f->params.size());
    for (VARIANT& a : args) VariantInit(&a);
    auto clear_args = [&] {
        for (VARIANT& a : args) VariantClear(&a);
    };
    for (std::size_t i = 0; i < f->params.size(); ++i) {
        // With cArgs 3, parameter 0 is rgvarg[2] and parameter 2 is rgvarg[0].
        UINT position = params->cArgs - 1 - static_cast<UINT>(i);
        const VARIANT& given = params->rgvarg[position];
        VARTYPE want = f->params[i].vt;
        // VT_VARIANT parameters receive a copy with any byref indirection resolved; every other
        // parameter is coerced to its declared type.
        HRESULT hr = want == VT_VARIANT ? VariantCopyInd(&args[i], &given)
                                        : VariantChangeType(&args[i], &given, 0, want);
        if (FAILED(hr)) {
            clear_args();
            if (hr == E_OUTOFMEMORY) return hr;
            // The reported index is the position in rgvarg, not the parameter index.
            if (arg_error) *arg_error = position;
            // An argument of no VARIANT type at all is told apart from one that does not convert.
            return hr == DISP_E_BADVARTYPE ? DISP_E_BADVARTYPE : DISP_E_TYPEMISMATCH;
        }
    }

    plat::com::SlotCall call;
    // The interface pointer goes first as the hidden this argument.
    call.integer(reinterpret_cast<std::uintptr_t>(instance));
    for (std::size_t i = 0; i < args.size(); ++i) plat::com::pass(call, f->params[i].vt, args[i]);
    VARIANT out;
    VARTYPE out_type = f->result;
    // The result pointer follows the declared parameters as a trailing out argument.
    if (out_type != VT_EMPTY) call.integer(reinterpret_cast<std::uintptr_t>(plat::com::result_slot(out_type, out)));
    // The object's first word points to its method table. Slots 0 to 6 are IUnknown and IDispatch,
    // so the member's own methods start at 7.
    void** table = *static_cast<void***>(instance);
    HRESULT hr = call.call(table[7 + slot]);
    // The converted copies are cleared whether the call succeeds or not; the callee only borrows
    // them.
    clear_args();
    if (FAILED(hr)) {
        // The failure becomes DISP_E_EXCEPTION only when the caller asked for details and the
        // thread had an error object to fill them from.
        if (excepinfo && plat::com::fill_excepinfo(hr, excepinfo)) return DISP_E_EXCEPTION;
        return hr;
    }
    if (out_type != VT_EMPTY) {
        // The slot wrote only the value, so the tag is set here to match the declared result type.
        if (out_type != VT_VARIANT) out.vt = out_type;
        if (result) {
            // The caller's result must already be a valid VARIANT, because it is cleared before
            // being overwritten.
            VariantClear(result);
            *result = out;
        } else {
            VariantClear(&out);
        }
    }
    return hr;
}

namespace plat::com {

DispatchDriver::~DispatchDriver() { clear_exception(); }

// Frees the strings that the last Invoke placed in excepinfo_ and resets both fields, so nothing
// leaks between calls.
void DispatchDriver::clear_exception() {
    SysFreeString(excepinfo_.bstrSource);
    SysFreeString(excepinfo_.bstrDescription);
    SysFreeString(excepinfo_.bstrHelpFile);
    excepinfo_ = EXCEPINFO{};
    arg_error_ = 0;
}

HRESULT DispatchDriver::id_of(const OLECHAR* name, DISPID& id) {
    if (!object_ || !name) return E_INVALIDARG;
    LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
    return object_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
}

HRESULT DispatchDriver::call(DISPID id, WORD flags, const VARIANT* args, UINT count, bool named_put,
                             VARIANT* result) {
    if (!object_) return E_INVALIDARG;
    // Runs before every call, so exception() and argument_error() describe only the most recent
    // call.
    clear_exception();
    // Invoke takes the arguments last first.
    std::vector<VARIANT> reversed(args, args + count);
    // Invoke expects rgvarg last to first: {a, b} becomes {b, a}. The VARIANTs are copied
    // shallowly and are not cleared here.
    std::reverse(reversed.begin(), reversed.end());
    // put_id stays alive until Invoke returns, because params only points to it.
    DISPID put_id = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), named_put ? &put_id : nullptr, count,
                      named_put ? 1u : 0u};
    return object_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &excepinfo_, &arg_error_);
}

// The getter rejects a null value up front, before any call is made.
HRESULT DispatchDriver::get(DISPID id, VARIANT* value) {
    if (!value) return E_POINTER;
    return call(id, DISPATCH_PROPERTYGET, nullptr, 0, false, value);
}

HRESULT DispatchDriver::get(const OLECHAR* name, VARIANT* value) {
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = id_of(name, id);
    return FAILED(hr) ? hr : get(id, value);
}

HRESULT DispatchDriver::put(DISPID id, const VARIANT& value) {
    return call(id, DISPATCH_PROPERTYPUT, &value, 1, true, nullptr);
}

HRESULT DispatchDriver::put(const OLECHAR* name, const VARIANT& value) {
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = id_of(name, id);
    return FAILED(hr) ? hr : put(id, value);
}

HRESULT DispatchDriver::put_ref(DISPID id, const VARIANT& value) {
    return call(id, DISPATCH_PROPERTYPUTREF, &value, 1, true, nullptr);
}

HRESULT DispatchDriver::invoke(DISPID id, std::initializer_list<VARIANT> args, VARIANT* result) {
    return call(id, DISPATCH_METHOD, args.begin(), static_cast<UINT>(args.size()), false, result);
}

HRESULT DispatchDriver::invoke(const OLECHAR* name, std::initializer_list<VARIANT> args, VARIANT* result) {
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = id_of(name, id);
    return FAILED(hr) ? hr : invoke(id, args, result);
}

}  // namespace plat::com
