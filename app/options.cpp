/*
 * Holds the options handed to getopt_long and the fixed help, version and QR texts. Each long name
 * maps through its `val` to a short letter, so several long names such as "source" and "origin"
 * share one letter. printHelp starts with the version banner, then the usage text. printQrCode
 * writes either a text drawing or raw PNG bytes to standard output, and its status reflects both
 * the writes and the final flush.
 */
#include "app/options.h"

#include <cstring>
#include <iostream>

#include "app/commands.h"
#include "app/qrcode-data.h"
#include "app/tolvan.h"

namespace corvel::getopt {

// A letter followed by ":" needs a value ("-Q news" or "-Qnews"). A letter followed by "::" (f and
// t) takes a value only when it is attached. Letters with no colon take no value.
const char* const shortOptions = "#abdehkmnqrsuvwxyzABCDEFIJMNPRSUZQ:f::i:l:L:O:T:VW:X:t::";

// Every entry's `val` is a letter that also appears in shortOptions, so the dispatcher handles
// long and short forms in one place.
const struct ::option longOptions[] = {
    {"delay", no_argument, nullptr, 'k'},
    {"build", no_argument, nullptr, 'B'},
    {"ebuild", no_argument, nullptr, 'b'},
    {"search", no_argument, nullptr, 'S'},
    {"source", required_argument, nullptr, 'O'},
    {"origin", required_argument, nullptr, 'O'},
    {"yes", no_argument, nullptr, 'y'},
    {"no-random", no_argument, nullptr, 'n'},
    {"version", no_argument, nullptr, 'V'},
    {"no-colors", no_argument, nullptr, 'z'},
    {"no-finalize", no_argument, nullptr, 'Z'},
    {"force", optional_argument, nullptr, 'f'},
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {"exclude", required_argument, nullptr, 'X'},
    {"ignore", required_argument, nullptr, 'X'},
    {"install", no_argument, nullptr, 'I'},
    {"remove", no_argument, nullptr, 'R'},
    {"purge", no_argument, nullptr, 'P'},
    {"update", no_argument, nullptr, 'U'},
    {"clean", no_argument, nullptr, 'C'},
    {"restore", no_argument, nullptr, 'J'},
    {"fetch", no_argument, nullptr, 'F'},
    {"download", no_argument, nullptr, 'F'},
    {"query", required_argument, nullptr, 'Q'},
    {"news", no_argument, nullptr, 'N'},
    {"advisory", no_argument, nullptr, 'A'},
    {"upgrade", no_argument, nullptr, 'u'},
    {"websync", no_argument, nullptr, 'w'},
    {"clone", required_argument, nullptr, 'W'},
    {"target", required_argument, nullptr, 'T'},
    {"root", required_argument, nullptr, 'T'},
    {"rootdir", required_argument, nullptr, 'T'},
    {"location", required_argument, nullptr, 'L'},
    {"info", required_argument, nullptr, 'i'},
    {"list", required_argument, nullptr, 'l'},
    {"meta", no_argument, nullptr, 'm'},
    {"metadata", no_argument, nullptr, 'm'},
    {"depends", no_argument, nullptr, 'd'},
    {"required", no_argument, nullptr, 'r'},
    {"activity", no_argument, nullptr, 'a'},
    {"manifest", no_argument, nullptr, 'M'},
    {"descr", no_argument, nullptr, 'D'},
    {"description", no_argument, nullptr, 'D'},
    {"summary", no_argument, nullptr, 's'},
    {"show", no_argument, nullptr, 's'},
    {"name", no_argument, nullptr, 'e'},
    {"entry", no_argument, nullptr, 'E'},
    {"path", no_argument, nullptr, 'E'},
    {"exact", no_argument, nullptr, 'x'},
    {"qrcode", no_argument, nullptr, '#'},
    {"trace", optional_argument, nullptr, 't'},
    {nullptr, 0, nullptr, 0},
};

// Compilation fails if entries are added to or removed from the table without updating
// longOptionCount; the extra slot is the terminating zero entry.
static_assert(sizeof(longOptions) / sizeof(longOptions[0]) == longOptionCount + 1);

const char* const projectUrl = "https://www.corvelos.org/project/tolvan/";
const char* const makerNotice = "(c) Corvel::OS developers";

namespace {

// Printed as is after the version banner; it lists only the main options, not every letter in
// shortOptions.
const char* const helpLines =
    "Usage: tolvan [ options ] [ package(s) ]\n"
    "-I --install   Install package(s)\n"
    "-U --update    Update package(s)\n"
    "-R --remove    Remove package(s)\n"
    "-P --purge     Purge package(s)\n"
    "-Q --query     Check for updated [news|updates|advisory|...]\n"
    "-u --upgrade   Upgrade your installation\n"
    "-w --websync   Update your installation\n"
    "-C --clean     Clean package and metadata caches\n"
    "-S --search    Search for the specified package(s)\n"
    "-N --news      Check for distro and package news\n"
    "-A --advisory  Check for security advisory news\n"
    "-l --list      List <all|type|section|status|tags|...>\n"
    "-i --info      <meta|summary|depends|activity|descr|manifest|...>\n"
    "-m --meta      Short for --info meta\n"
    "-s --summary   Short for --info summary\n"
    "-a --activity  Short for --info activity\n"
    "-M --manifest  Short for --info manifest\n"
    "-D --descr     Short for --info descr\n"
    "-f --force     Force processing [cmd|depends|ftp|retr|...]\n"
    "-X --exclude   Process without <depends|checksums|gpg|...>\n"
    "-v --verbose   Verbose mode\n"
    "-V --version   Show version information.\n"
    "-h --help      Show help information.\n\n"
    "See man page for complete information.\n";

// Writes the whole text; false when the stream refused part of it.
bool writeText(const char* text) {
    // fputs answers EOF on a failed write, so any other result counts as success.
    return std::fputs(text, stdout) != EOF;
}

}  // namespace

void printHelp() {
    // The help text goes through C stdio, so anything still pending on std::cout is flushed first
    // to keep it ahead of the text.
    std::cout.flush();
    std::fputs("\n", stdout);
    printVersion(stdout);
    std::fputs("\n", stdout);
    std::fputs(helpLines, stdout);
    std::fflush(stdout);
}

void printVersion(FILE* stream) {
    // The name, then "v" glued to the version, then the maker's notice, each separated by one
    // space.
    std::fprintf(stream, "%s v%s %s\n", ProgramName, ProgramVersion, makerNotice);
}

int printQrCode(Tolvan& app, const String& kind) {
    bool written = false;
    // The text drawing is the default. It writes a header line with the address, a blank line,
    // then the drawing. The chain of && stops at the first refused write, so the later pieces are
    // not attempted.
    if (kind.empty() || kind == "utf8") {
        std::cout.flush();
        written = writeText("QR-Code: ") && writeText(projectUrl) && writeText("\n\n") &&
                  writeText(qrCodeText);
    } else if (kind == "png") {
        std::cout.flush();
        // The image is binary and is written in one call; it counts as written only when every
        // byte was accepted.
        written = std::fwrite(qrCodePng, 1, qrCodePngSize, stdout) == qrCodePngSize;
    } else {
        // Returns before any flush, since nothing was written.
        app.printError("Invalid qrcode type '%s' !", kind);
        return 1;
    }
    // A write that fails (full disk, closed pipe) is not a success.
    const bool flushed = std::fflush(stdout) == 0;
    // The flush runs even after a failed write, and the status is 0 only when the writes and the
    // flush both succeeded.
    return written && flushed ? 0 : 1;
}

}  // namespace corvel::getopt
