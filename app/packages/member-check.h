// Checks of archive member lists made before anything is unpacked: no
// member may land outside the folder it is unpacked into.
#pragma once

#include "core/i-string.h"
#include "core/i-strlist.h"

namespace corvel {

// Whether a member path stays inside the folder it is unpacked into: not
// empty, no NUL byte, not absolute, no ".." component. With
// `backslashSeparates` a "\" also separates components and a leading drive
// ("C:") counts as absolute, as zip tools read such names.
bool isContainedMemberPath(const String& path, bool backslashSeparates);

enum class ZipMembers {
    Safe,    // every member stays inside the target folder
    NotZip,  // unreadable, or no valid central directory
    Empty,   // a valid zip without members
    Unsafe,  // a member escapes the folder or is a symbolic link
};

// Reads the central directory of a zip file (the zip itself, not a link to
// one) and checks every member. For Unsafe, `member` names the offender.
// Every end-of-directory record found near the end of the file is checked,
// so that a tool picking another record than this reader sees no other
// members.
ZipMembers inspectZipMembers(const String& path, String& member);

// Checks a verbose member listing written by
//     tar --numeric-owner --quoting-style=escape -tvf ARCHIVE
// Unsafe: a line of unknown form, a member that escapes the folder, a hard
// link to a path outside it, or a member below a symbolic-link member (the
// extraction would write through the link). True when safe; otherwise
// `member` names the offending member (or line).
bool checkArchiveListing(const StringList& lines, String& member);

}  // namespace corvel
