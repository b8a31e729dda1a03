// The info command (Tolvan::showInfo, app/tolvan.h): one kind of information
// about one package, read from the databases for a package name and from the
// unpacked documents for a .tkg package file.
#pragma once

#include "core/i-string.h"

namespace corvel {

// The kinds refused for a package file: they need the databases.
bool isDatabaseOnlyKind(const String& kind);

// The catalogue kind that answers an info kind for a package name: "requires"
// is answered by "depends" (what the package requires) and "checksums" by
// "hashes"; every other kind by itself.
String catalogueKindOf(const String& kind);

}  // namespace corvel
