// The command-line vocabulary of tolvan: the short option string and the long
// option table handed to getopt_long, and the fixed texts printed by -h, -V
// and -#.
#pragma once

#include <getopt.h>

#include <cstdio>

#include "core/i-string.h"

namespace corvel {

class Tolvan;

namespace getopt {

// "-f" and "-t" take an optional value, which must be attached ("-fcmd").
extern const char* const shortOptions;

// The long options, ended by an all-zero entry; `val` is the short letter.
extern const struct ::option longOptions[];
constexpr int longOptionCount = 53;

// The project's web address, the text the QR code encodes.
extern const char* const projectUrl;

// The maker's notice that follows the name and version in the banner.
extern const char* const makerNotice;

// Writes the help text to standard output.
void printHelp();

// Writes "tolvan v2.3.0 <maker's notice>\n" to `stream`.
void printVersion(FILE* stream);

// Writes the QR code of the project's web address to standard output: the
// text drawing for an empty kind or "utf8", the PNG image for "png". Any
// other kind is reported as an error. Answers 0 when the output was written,
// 1 for an unknown kind or a failed write.
int printQrCode(Tolvan& app, const String& kind);

}  // namespace getopt
}  // namespace corvel
