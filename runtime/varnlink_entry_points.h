// VarnLink's ten entry points, resolved by name in a library loaded at run
// time: the one binding VarnCmd and VarnLine's workers both use.
#pragma once

#include "VarnLink.h"
#include "library_loading.h"

// The entry points in the order they are looked up; each is listed here
// alone, and the table and the names below are made from it.
#define VARNLINK_ENTRY_POINTS(ENTRY)                                                                                   \
    ENTRY(OpenUart)                                                                                                    \
    ENTRY(CloseUart)                                                                                                   \
    ENTRY(SetUartSignal)                                                                                               \
    ENTRY(BurnImg_Handle)                                                                                              \
    ENTRY(GetUid_Handle)                                                                                               \
    ENTRY(GetMemData_Handle)                                                                                           \
    ENTRY(FlashErase_Handle)                                                                                           \
    ENTRY(SaveLog)                                                                                                     \
    ENTRY(BreakFunc)                                                                                                   \
    ENTRY(RegisterCall)

#define VARNLINK_ENTRY_FIELD(name) decltype(&::name) name;
struct VarnLinkApi {
    VARNLINK_ENTRY_POINTS(VARNLINK_ENTRY_FIELD)
};
#undef VARNLINK_ENTRY_FIELD

// Looks every entry point up in library. An entry the library lacks stays
// null; returns the name of the first one missing, in lookup order, or null
// when all ten were found.
const char *ResolveEntryPoints(LibraryHandle library, VarnLinkApi *api);
