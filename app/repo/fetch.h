// File transfers: the command lines of the download tools (curl, wget,
// aria2c, rsync, tftp), their run under the service identity, and the
// judgement of what arrived. The transfers themselves are Tolvan methods
// (app/tolvan.h, section "Fetching"); the helpers below are the pure parts.
#pragma once

#include "core/i-string.h"

namespace corvel {

// The user agent sent with "use-tolvan-http-agent".
extern const char* const tolvanHttpAgent;  // "tolvan/2.3.0 Gnu/Linux"

// Whether the URL names a network source (http, https, tftp, ftp, rsync).
bool isNetworkUrl(const String& url);
// A local URL ("file:", "cdrom:", "dvd:", "usb:", "zip:", "media:", "drive:",
// "disk:" with any slashes after the colon) as a path: the prefix becomes
// "/". Any other text is answered unchanged.
String localUrlPath(const String& url);
// "#" -> "%23", "$" -> "%24", "+" -> "%2B".
String escapeUrl(const String& url);

// The tftp host argument: the URL without "tftp://" cut at the first "/"
// (or the mode without "tftp://" when the mode carries it), every ":"
// turned into a blank (so "host:69" becomes "host 69").
String tftpHost(const String& url, const String& mode);
// The rsync source: the URL without its network scheme is split into a host
// (with optional port) and the remaining path; the result is
// "rsync://" + host + path, or just the path when no host was found.
String rsyncSource(const String& url);

// Whether a file holds a line matching the pattern (POSIX extended,
// case-insensitive), read line by line.
bool fileHasLine(const String& path, const String& pattern);

}  // namespace corvel
