// Export directories: how a module makes its entry points findable by every name a
// Windows program may ask for.
//
// Each entry point answers to three names: `name`, `_name` and the decorated `_name@N`,
// where N is the bytes of arguments as counted on 32-bit Windows. The first two are real
// ELF symbols; the decorated one cannot be, so the module carries a directory that
// GetProcAddress reads. A module builds its directory from the same export list as its
// public C header:
//
//   #define MY_EXPORT(ret, name, params) QV_UNDERSCORE_ALIAS(name)
//   #include "my_exports.inc"
//   #undef MY_EXPORT
//   static const plat::ExportEntry entries[] = {
//   #define MY_EXPORT(ret, name, params) QV_EXPORT_ENTRY(name),
//   #include "my_exports.inc"
//   #undef MY_EXPORT
//   };
//   QV_EXPORT_DIRECTORY("MyModule", entries)
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace plat {

struct ExportEntry {
    const char* name;
    void* address;
    std::uint32_t arg_bytes;
    std::uint16_t ordinal;  // 0: exported by name only
};

struct ExportDirectory {
    const char* module;
    const ExportEntry* entries;
    std::size_t count;
};

namespace detail {
// One argument's bytes on the 32-bit stack: 4 per integer of up to 4 bytes, pointer or
// float, 8 per double or 64-bit integer; other values by their size rounded up to 4.
template <class A>
constexpr std::uint32_t stack_bytes() {
    using T = std::decay_t<A>;
    if constexpr (std::is_pointer_v<T> || std::is_reference_v<A> || std::is_member_pointer_v<T>)
        return 4;
    else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>)
        return sizeof(T) <= 4 ? 4 : 8;
    else
        return static_cast<std::uint32_t>((sizeof(T) + 3) / 4 * 4);
}

template <class F>
struct ArgBytes;
template <class R, class... A>
struct ArgBytes<R(A...)> {
    static constexpr std::uint32_t value = (0u + ... + stack_bytes<A>());
};
template <class R, class... A>
struct ArgBytes<R(A...) noexcept> : ArgBytes<R(A...)> {};
}  // namespace detail

// Bytes of arguments of function type F as counted on 32-bit Windows.
template <class F>
constexpr std::uint32_t stdcall_arg_bytes() {
    return detail::ArgBytes<F>::value;
}

// The name of the symbol through which a module hands out its directory.
inline constexpr const char* kExportDirectorySymbol = "qv_export_directory";

}  // namespace plat

#define QV_EXPORT_ENTRY(fn) \
    ::plat::ExportEntry { #fn, reinterpret_cast<void*>(&fn), ::plat::stdcall_arg_bytes<decltype(fn)>(), 0 }
#define QV_EXPORT_ORDINAL(fn, ord)                                                                 \
    ::plat::ExportEntry {                                                                          \
        #fn, reinterpret_cast<void*>(&fn), ::plat::stdcall_arg_bytes<decltype(fn)>(),              \
            static_cast<std::uint16_t>(ord)                                                        \
    }

#define QV_EXPORT_DIRECTORY(module_name, entries_array)                                            \
    extern "C" __attribute__((visibility("default"))) const ::plat::ExportDirectory*              \
    qv_export_directory() {                                                                        \
        static const ::plat::ExportDirectory directory{                                            \
            module_name, entries_array, sizeof(entries_array) / sizeof((entries_array)[0])};       \
        return &directory;                                                                         \
    }

// The leading-underscore symbol `_fn`: a tail jump to `fn`, which forwards any signature
// unchanged. Place at namespace scope in a file of the module that defines or declares fn.
#if defined(__CET__)
#define QV_ALIAS_LANDING_PAD "endbr64\n"
#else
#define QV_ALIAS_LANDING_PAD ""
#endif
#if defined(__x86_64__)
#define QV_UNDERSCORE_ALIAS(fn)                                                                    \
    __asm__(".pushsection .text\n"                                                                 \
            ".globl _" #fn "\n"                                                                    \
            ".type _" #fn ", @function\n"                                                          \
            ".p2align 4\n"                                                                         \
            "_" #fn ":\n" QV_ALIAS_LANDING_PAD "jmp " #fn "@PLT\n"                                  \
            ".size _" #fn ", . - _" #fn "\n"                                                       \
            ".popsection\n");
#elif defined(__aarch64__)
#define QV_UNDERSCORE_ALIAS(fn)                                                                    \
    __asm__(".pushsection .text\n"                                                                 \
            ".globl _" #fn "\n"                                                                    \
            ".type _" #fn ", %function\n"                                                          \
            ".p2align 2\n"                                                                         \
            "_" #fn ":\n"                                                                          \
            "b " #fn "\n"                                                                          \
            ".size _" #fn ", . - _" #fn "\n"                                                       \
            ".popsection\n");
#else
#error "QV_UNDERSCORE_ALIAS needs a tail jump for this architecture"
#endif
