/*
 * Fills a table of typed function pointers by looking up each listed name in a loaded library.
 */
#include "varnlink_entry_points.h"

namespace {

template <typename Entry>
bool Resolve(LibraryHandle library, const char *name, Entry *entry)
{
    *entry = reinterpret_cast<Entry>(RuntimeFindSymbol(library, name));
    return *entry != nullptr;
}

}  // namespace

const char *ResolveEntryPoints(LibraryHandle library, VarnLinkApi *api)
{
    const char *firstMissing = nullptr;
// The lookup stands first in the condition, so later entries are still resolved after a gap while
// firstMissing keeps the earliest.
#define VARNLINK_RESOLVE_ENTRY(name)                                                                                   \
    if (!Resolve(library, #name, &api->name) && firstMissing == nullptr)                                               \
        firstMissing = #name;
    VARNLINK_ENTRY_POINTS(VARNLINK_RESOLVE_ENTRY)
#undef VARNLINK_RESOLVE_ENTRY
    return firstMissing;
}
