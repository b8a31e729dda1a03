// Protection of the system folders named in the settings: they stay
// read-only (0555) between package operations and are opened (0755) only
// while a command that changes packages runs.
#include <sys/stat.h>

#include <cstdio>

#include "app/tolvan.h"
#include "core/i-infile.h"
#include "core/i-regexpr.h"
#include "core/i-strlist.h"

namespace corvel {

namespace {

constexpr mode_t readOnlyMode = 0555;
constexpr mode_t openMode = 0755;

void writeError(const String& text) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace

void Tolvan::protectSystemPaths(bool check, bool reopen) {
    if (!settings.getBool("security/system-paths-read-only")) return;
    // The closing pass at exit closes what is open, without asking.
    if (check && reopen) {
        autoYes = true;
        reopen = false;
    }

    StringList folders;
    folders.split(settings.get("security/system-paths"), Regexpr("[\\:]+"), SkipEmpty);

    bool asked = false;
    bool closeAll = false;
    for (const String& folder : folders) {
        FileStat status;
        if (!status.isDir(folder)) continue;
        if (!check) {
            if (reopen) chmod(folder.c_str(), openMode);
            continue;
        }
        if ((status.mode() & S_IWUSR) == 0) continue;

        writeError("\033[0;33mPath \033[0m" + folder + " \033[0;33mis writable\033[0m\n");
        if (!asked) {
            asked = true;
            closeAll = autoYes || assumeYes || confirm("Set all paths to read-only (n/y) [n] ?");
        }
        if (!closeAll) continue;

        chmod(folder.c_str(), readOnlyMode);
        writeError("\033[0;32mResetting path \033[0m" + folder + " \033[0;33mto read-only\033[0m\n");
        if (!status.isDir(folder) || (status.mode() & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0)
            writeError("\033[0;31mFailure setting path \033[0m" + folder + " \033[0;33mto read-only\033[0m\n");
    }
}

}  // namespace corvel
