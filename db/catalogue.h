// The named queries through which the program reads the package databases:
// the statement text of every kind, in both table layouts ("v2" with the
// dependency kind in `deptype`, "v1" with it in `type` and the package type
// in `pkgtype`). Every value is written with sqlQuote.
#pragma once

#include <cstdint>

#include "core/i-string.h"

namespace corvel {

struct CatalogueRequest {
    String kind;
    String identifier;
    String version;
    String section;
    String formatTag = "v2";
    String releaseVersion;
    // The locale the "descr" kind is restricted to; none when empty.
    String language;
    // Match bits (exact 1, path 2, name 4, checksums 8) of the "manifest" kind.
    uint32_t matchMode = 0;
    // The package filter clause of the queries area ("brief", "depends-check").
    String packageFilter;
    // The selector filter clause of the queries area ("prio-section").
    String selectorFilter;
    // The names "required-check" leaves out.
    String scanned;
    String current;
};

// The statement of `request.kind`, or an empty text for an unknown kind.
String catalogueStatement(const CatalogueRequest& request);

// Whether the statement of `kind` contains the package filter clause, or the
// selector filter clause.
bool kindUsesPackageFilter(const String& kind, const String& releaseVersion);
bool kindUsesSelectorFilter(const String& kind);

// Text comparison of a release version with the threshold "1.2" at which the
// journal gained its build number ("1.10" counts as below).
bool releaseAtLeast12(const String& releaseVersion);

// `clause` with every " AND type" outside a quoted literal turned into
// " AND pkgtype" (the package type column of the older layout).
String pkgtypeClause(const String& clause);

}  // namespace corvel
