// Package sources: the lines of the sources list and of the factory mirror
// list, the accepted-scheme rule, and the generation of a sources list for a
// country. The loaders themselves are Tolvan methods (app/tolvan.h, section
// "Sources and mirrors"); the helpers below are the pure parts.
#pragma once

#include <cstdint>

#include "core/i-string.h"
#include "core/i-strlist.h"

namespace corvel {

// The distribution's own host domain: own-repository test, country filter
// and the comment of every generated sources list.
extern const char* const ownHostDomain;  // "corvelos.org"

// The country codes tried when neither the user nor the "default-mirrors"
// setting names one.
extern const char* const defaultMirrorCountries;

// Column positions of a source line (1-based, as field numbers).
namespace column {
constexpr int Site = 1;
constexpr int Archive = 2;
constexpr int Locale = 3;
constexpr int Repository = 4;
constexpr int Arch = 5;
constexpr int Variant = 6;
constexpr int Verify = 7;
constexpr int FetchOption = 8;
}  // namespace column

// The fields of a source line: runs of blanks or tabs separate them; a
// backslash before a blank or tab keeps that character inside the field
// (the backslash itself is dropped).
StringList sourceLineFields(const String& line);
// Field `index` (1-based) of a source line, or an empty text.
String sourceLineField(const String& line, int index);

// The scheme of a Site (the text before the first ":"), lower-cased; empty
// when there is no ":".
String sourceScheme(const String& site);
// http, https, ftp, tftp, rsync.
bool isNetworkScheme(const String& scheme);
// file, cdrom, dvd, usb, zip, media, drive, disk.
bool isLocalScheme(const String& scheme);

// Whether a variant names the distribution's own repository
// ("corvel" or "corvelos", any case).
bool isOwnVariant(const String& variant);
// Whether a source line is the own repository: its Variant is own, or its
// Site contains the own host domain.
bool isOwnRepositoryLine(const String& line);
// Site joined to Archive, with one trailing "/" removed.
String sourceBaseUrl(const String& line);

// The accepted-scheme pattern of the loader: http and https, plus tftp and
// ftp with the force bit "ftp", plus rsync with the force bit "rsync".
String acceptedSchemePattern(uint32_t forceBits);

// A regular file, not a symbolic link, larger than 0 bytes.
bool isPresentFile(const String& path);
// The lines of a text file (backslash continuations joined); empty when it
// cannot be read.
StringList readTextLines(const String& path);
// `text` with the characters special to POSIX extended expressions escaped.
String regexEscaped(const String& text);

// The mirror lines of a factory list taken for a country (an alternation of
// two-letter codes, lower case): first the https lines naming the own domain
// or the country, then every network line doing so, then (when at least two
// were found) the slacky/slackbuilds/salix lines and, for "us" alone, every
// network line of the us locale. Fewer than two lines: the lines found.
StringList collectCountryMirrors(const StringList& factoryLines, const String& country,
                                 const String& distro);
// The text of a generated sources list: the factory lines up to the first
// "COUNTRY=" line, then the country block (COUNTRY=, header, rule, comment,
// empty line) and every mirror line. A factory list without a "COUNTRY="
// line contributes its lines up to the first source line.
String sourcesListText(const StringList& factoryLines, const String& country,
                       const StringList& mirrors);

}  // namespace corvel
