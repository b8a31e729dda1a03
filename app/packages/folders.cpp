// Creation of nested folders, optionally handed to the service identity, and
// the settings check for the package-script folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "app/tolvan.h"
#include "core/i-environ.h"

namespace corvel {

namespace {

constexpr int maxFolderComponents = 23;

// The non-empty "/"-separated components of a path.
StringList pathComponents(const String& path) {
    StringList components;
    components.split(path, '/', SkipEmpty);
    return components;
}

// Creates one folder; an existing folder (or a link to one) is accepted.
// A new folder gets exactly `mode`, whatever the umask.
bool makeOneFolder(const String& path, mode_t mode) {
    if (mkdir(path.c_str(), mode) == 0) return chmod(path.c_str(), mode) == 0;
    if (errno != EEXIST) return false;
    struct stat record {};
    if (::stat(path.c_str(), &record) != 0) return false;
    if (S_ISDIR(record.st_mode)) return true;
    errno = ENOTDIR;
    return false;
}

}  // namespace

bool makeFolders(Tolvan& app, const String& path, mode_t mode, bool chown) {
    String folder = path;
    while (folder.contains("//")) folder.replace("//", "/");
    const StringList components = pathComponents(folder);
    if (components.empty() || components.count() > maxFolderComponents) {
        app.printError("Cannot create directory '" + folder + "' !");
        return false;
    }

    // A folder that is already there (the usual case at start-up) needs no
    // walk: every component on its way exists.
    struct stat record {};
    const bool present = ::stat(folder.c_str(), &record) == 0 && S_ISDIR(record.st_mode);
    String made = folder.startsWith("/") ? String("") : String(".");
    for (auto component = components.begin(); !present && component != components.end(); ++component) {
        made += "/" + *component;
        if (!makeOneFolder(made, mode)) {
            app.printError("Cannot create directory '" + made + "' !");
            return false;
        }
    }
    if (!chown) return true;

    if (geteuid() != 0) {
        String user = currentUserName();
        if (user.empty()) user = std::to_string(geteuid());
        app.printWarning("tolvan: cannot chown as %s !\n", user);
        return true;
    }
    if (::chown(folder.c_str(), serviceUid, serviceGid) != 0) {
        const String error(std::strerror(errno));
        app.printError("tolvan: chown %s !", folder);
        app.printError("tolvan: %s !\n", error);
        return false;
    }
    return true;
}

bool Tolvan::checkScriptSettings(bool requireSources) {
    if (installScript.empty()) {
        printError("Entry missing for script folder in settings !");
        return false;
    }
    if (!installScript.contains("/install/")) {
        printError("Invalid entry '%s' for script folder !", installScript);
        return false;
    }
    if (requireSources && !settings.contains("sources")) {
        printError("Missing sources entry in settings");
        return false;
    }
    return true;
}

}  // namespace corvel
