// News, advisories and update notices: one feed document fetched from the
// "distfiles" locations into the news cache, checked against its detached
// signature, and shown as a numbered menu from which one item at a time is
// opened in a pager or on the terminal. The commands are Tolvan methods
// (app/tolvan.h, section "News, advisories and update notices"); this header
// holds the pure parts they share.
//
// Feed text is outside input: it never becomes part of a command line (the
// pager gets a file name, quoted), an advisory name never leaves the news
// cache, and control characters are removed before anything is printed.
#pragma once

#include "core/i-string.h"
#include "core/i-strmap.h"

namespace corvel {

// The request header sent while a feed is fetched.
extern const char* const feedAcceptHeader;

// The feed kinds: "news", "advisory", "updates", "upgrades", "apps", and
// "upgrade" (the release list of a release upgrade). "advisories", the other
// spelling of the query word, is the kind "advisory". Empty for any other
// word.
String feedKind(const String& word);

// The document name without ".xml": KIND, or KIND "-" YEAR for news and
// advisories when a year is given.
String feedName(const String& kind, const String& year);

// The remote document below a location's metadata URL `base`: base/NAME.xml
// (news, advisory), base/ARCH/apps.xml, base/upgrades.xml,
// base/ARCH/upgrades.xml (upgrade), base/ARCH/RELEASE/updates.xml. Empty for
// an unknown kind.
String feedRemoteUrl(const String& kind, const String& base, const String& name, const String& arch,
                     const String& release);

// The saved page of an advisory: the feed file without ".xml", "-", the
// advisory name with every ":" turned into "_", and ".html". Empty when the
// name is empty or could leave the feed's folder (holds "/" or a NUL byte).
String advisoryPagePath(const String& feedFile, const String& advisory);

// Whether an advisory link may be fetched: an http, https or ftp URL. Local
// paths and other schemes never are, since the page would be copied by root.
bool isFetchableLink(const String& link);

// The menu answer as an item number: a decimal number, blanks around it
// allowed; -1 for anything else (words, signs, empty text, overflow).
long menuNumber(const String& answer);

// `text` without control characters (escape sequences among them); line
// feeds and tabs stay.
String plainFeedText(const String& text);

// The text of a news, updates, upgrades or apps item (and of an advisory
// that carries a body), before markup rendering: the cyan News, Title and,
// for updates, Date lines, an empty line and the body ("content-body", else
// "description"). Empty when the item has no body.
String feedItemText(const String& kind, const StringMap& item);

// Whether nothing more can be read from the descriptor: a pipe or socket
// whose writers are gone and whose data is used up, a regular file read to
// its end, a descriptor that is not open, or a device that is not a
// terminal. A terminal never counts as ended.
bool inputEnded(int fd);

}  // namespace corvel
