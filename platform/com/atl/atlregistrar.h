// The registrar: runs a registration script against HKEY_CLASSES_ROOT (or another root the
// script names) in register or unregister mode.
//
// A script is a tree of keys:
//
//   HKCR
//   {
//       Vendor.Thing.1 = s 'Thing Class'             key with its default value
//       {
//           CLSID = s '{...}'
//       }
//       NoRemove CLSID                               never removed itself
//       {
//           ForceRemove {...} = s 'Thing Class'      removed whole on unregistration,
//           {                                        replaced whole on registration
//               InprocServer32 = s '%MODULE%'
//               {
//                   val ThreadingModel = s 'Apartment'   a named value
//               }
//               'Programmable'                       a name may be quoted
//               val Flags = d '5'                    d: a DWORD, decimal or 0x hex
//           }
//       }
//   }
//
// Roots: HKCR, HKCU, HKLM and their long names. `%NAME%` is replaced by the caller's value
// for NAME (%MODULE%: the module's full path); `%%` is a percent sign; quotes are doubled
// inside a quoted text ('it''s'). The whole script is read and checked before the registry
// is touched: an unknown keyword, a missing brace, an unknown replacement or an empty name
// fails with DISP_E_EXCEPTION and nothing written.
//
// Register creates every key and sets its values (a ForceRemove key is deleted first).
// Unregister walks the same tree: a ForceRemove key goes with all its subkeys; a NoRemove
// key stays; any other key loses the values the script gives it and goes when nothing else
// is left in it, so keys other software shares keep what that software put there.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "com/com.h"

#define QV_ATL_CXX __attribute__((visibility("default")))

namespace ATL {

// One replacement: `%key%` becomes `data`.
struct _ATL_REGMAP_ENTRY {
    LPCOLESTR szKey;
    LPCOLESTR szData;
};

using RegistrarReplacements = std::vector<std::pair<std::string, std::string>>;

// Runs a script (UTF-8). S_OK, DISP_E_EXCEPTION for a malformed script (nothing written),
// or the failure of the registry as an HRESULT (what was written before it stays).
QV_ATL_CXX HRESULT RegistrarRunScript(std::string_view script, bool do_register,
                                      const RegistrarReplacements& replacements);
// Runs the REGISTRY resource `id` of `resources` with %MODULE% = the path of `module` and
// the caller's replacements (ended by a null key) after it. E_INVALIDARG when there is no
// such resource.
QV_ATL_CXX HRESULT RegistrarRunResource(HINSTANCE resources, UINT id, bool do_register, HINSTANCE module,
                                        const _ATL_REGMAP_ENTRY* replacements = nullptr);

}  // namespace ATL
