// The display forms of query results: the table form, the line form, the
// S-expression form and the CSV form, written from the statement left current
// on the database handle. The forms themselves are Tolvan methods
// (app/tolvan.h); these helpers hold the text rules they share.
#pragma once

#include "core/i-string.h"

namespace corvel {

// Leading and trailing white space removed.
String trimmedText(const String& text);

// A backslash put before every "'", "(", ")" and "\" of `text`.
String sexprEscaped(const String& text);

// One S-expression value: trimmed and escaped; "''" when empty; between
// single quotes when it holds a quote, comma, blank, double quote or
// parenthesis; bare otherwise.
String sexprValue(const String& raw);

// An S-expression column name: "date" for the name of a strftime column,
// else the escaped name.
String sexprName(const String& name);

// `text` shortened to `width` characters: a longer text keeps `width` less
// four characters (never fewer than none) and gets " ...". Characters are
// counted in UTF-8 when the text is valid UTF-8, else in bytes.
String shortenedText(const String& text, int width);

// Number of characters of `text` (UTF-8 when valid, else bytes).
int characterCount(const String& text);

// An activity date stored as "%Y-%m-%d %T" (read as UTC; a date that cannot
// be read counts as now) written as "%Y-%m-%d %T %z" in `timeZone` (UTC when
// empty). The TZ variable is left as it was.
String activityDate(const String& stored, const String& timeZone);

}  // namespace corvel
