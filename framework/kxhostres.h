// Icons and texts by resource identifier: 0 and above name the plug-in's own resources,
// below 0 the explorer's shared ones, kept in the resource library of the user's language
// (QvKexRes, QvKexResDeu, QvKexResFra, QvKexResJpn) with the explorer's core library KxKex
// as the last source. The libraries are looked up only in the installation's module
// directories (this plug-in's and the platform's), loaded for one lookup and freed.
#pragma once

#include <cstdint>
#include <string>

#include "explorer/kx.h"

class CkxProvider;

// S_OK with a small icon, or E_FAIL with *out null (E_POINTER for a null out). A
// provider given loads the plug-in's icons through its LoadSmallIcon.
HRESULT LoadHostIcon(CkxProvider* provider, int32_t id, HICON* out);

// *out gets a new BSTR, empty when the string was found nowhere, and the answer is true;
// false (out untouched) for a null out or when the BSTR cannot be made.
bool LoadHostString(CkxProvider* provider, int32_t id, BSTR* out);

// This plug-in module's directory, up to and including its last '/' or '\'; empty for a
// name without either.
std::string& GetModuleDirectory(std::string& out);

// The explorer's resource library for a locale: by its primary language.
const char* KxResourceLibraryName(LCID locale);
