// Finding packages: resolution of a name, listings by column, searches in
// names, descriptions and tags, selectors, and the owner of a file. The
// commands are Tolvan methods (app/tolvan.h); this header holds the parser of
// user-written conditions and the literal helpers they share.
//
// A user-written condition is never pasted into a statement: it is split into
// a column, an operator and a value, the column must be a real column of the
// `packages` table, and the value becomes an SQL literal.
#pragma once

#include <set>

#include "core/i-string.h"

namespace corvel {

// `text` with "\", "%" and "_" preceded by a backslash: a LIKE pattern (used
// with ESCAPE '\') that matches `text` literally.
String likeEscaped(const String& text);

// A LIKE pattern from a user pattern: "*" and "%" are wildcards, everything
// else (also "_") stands for itself. Used with ESCAPE '\'.
String likePattern(const String& pattern);

// A column name as an SQL identifier: in double quotes, inner ones doubled.
String sqlIdentifier(const String& column);

// Whether `text` is a plain decimal number ("12", "-3", "0.5").
bool isPlainNumber(const String& text);

// The outcome of parsing a user-written condition: the SQL condition, or a
// message for the user.
struct ParsedCondition {
    bool ok = false;
    String sql;
    String problem;
};

// A condition on `column` (the list kind) written by the user:
//   like PATTERN      pattern comparison ("*" standing for "%")
//   OP VALUE          OP one of < > = <= >= == <>; a numeric VALUE compares
//                     the column's absolute value, a text VALUE is allowed
//                     with = == <> only
//   TEXT with * or %  pattern comparison
//   TEXT              equality
// `column` must already be known to be a column of `packages`.
ParsedCondition columnCondition(const String& column, const String& text);

// A condition of the list kind "all" (already lower-cased): without any of
// "*", "%", "<", ">", "=" it is a substring of the identifier; else it starts
// with a column of `columns` followed by a column condition, or it is a name
// pattern (wildcards only, no blank) on the identifier.
ParsedCondition allCondition(const String& text, const std::set<String>& columns);

}  // namespace corvel
