// Which source lines are tried for a package and in what order, the install
// media named by local lines, the refresh of the factory mirror list, and
// the refresh of the checksum lists before package commands.
#include "app/repo/mirrors.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "app/commands.h"
#include "app/repo/checksums.h"
#include "app/repo/sources.h"
#include "app/tolvan.h"
#include "core/i-environ.h"
#include "core/i-infile.h"
#include "core/i-regexpr.h"
#include "core/i-shell.h"

namespace corvel {

namespace {

// Used in place of maxSyncMirrors when that is below 3; for example a setting of 2 lets
// checkMirrorsForUpdates try up to 8 mirrors.
const int defaultSyncMirrors = 8;

// Repeats until no "//" is left, so "a///b" becomes "a/b" rather than "a//b".
String collapsedSlashes(String path) {
    while (path.contains("//")) path.replace("//", "/");
    return path;
}

// "corvel" and "corvelos" count as one variant; any other pair is compared case-insensitively, so
// "Salix" matches "salix".
bool sameVariant(const String& a, const String& b) {
    if (isOwnVariant(a) && isOwnVariant(b)) return true;
    return a.lower() == b.lower();
}

// The repositories refreshed together, the source distribution first.
StringList refreshedVariants(const Tolvan& app) {
    // When distroName equals one of the fixed names, that name appears twice; fullRefresh relies
    // on fetchedRepositories to skip the second one.
    StringList variants;
    for (const String& variant : {app.distroName, String("corvel"), String("salix"), String("slackbuilds")})
        variants.push_back(variant);
    return variants;
}

// Restores the force bits "ftp" and "rsync" when the mirror check ends.
class ForceBitsGuard {
public:
    // Saves the whole word, not just the cleared bits, so the destructor also undoes any other
    // change made to the bits while the guard lives, on every return path.
    ForceBitsGuard(uint32_t& bits, uint32_t cleared) : _bits(bits), _saved(bits) { bits &= ~cleared; }
    ~ForceBitsGuard() { _bits = _saved; }
    ForceBitsGuard(const ForceBitsGuard&) = delete;
    ForceBitsGuard& operator=(const ForceBitsGuard&) = delete;

private:
    uint32_t& _bits;
    uint32_t _saved;
};

// A "distfiles" entry used as a repository base.
String distfilesBase(const String& entry) {
    if (entry.startsWith("www.")) return "http://" + entry;
    return entry;
}

// Empties the checksum map and reloads it from the local lists; true when
// any list held an entry.
bool reloadLocalLists(Tolvan& app) {
    // Cleared first so entries from an earlier load do not survive when a list is now empty or
    // missing.
    app.checksums.clear();
    bool any = false;
    for (const String& variant : refreshedVariants(app))
        if (app.loadChecksumList(variant)) any = true;
    return any;
}

// Fetches every repository's list again (each one only when it is stale,
// unless --force cmd).
void fullRefresh(Tolvan& app) {
    // Emptied so that each repository is fetched at most once in this refresh;
    // checkMirrorsForUpdates marks a repository only after a successful fetch.
    app.fetchedRepositories.clear();
    for (const String& variant : refreshedVariants(app)) {
        if (app.fetchedRepositories.get(checksumVariantName(app, variant))) continue;
        app.checkMirrorsForUpdates("checksums", variant);
    }
}

// Writes the package files seen in the checksum lists to the release's file
// listing and keeps them in memory; true when there is any.
bool writeFileListing(Tolvan& app) {
    app.fileListing.clear();
    for (const String& path : app.listedFiles) app.fileListing.push_back(path);
    // The listing is written to <checksumsCache>/<sourceRelease>.filelist, one path per line.
    const String listing = collapsedSlashes(app.checksumsCache + "/" + app.sourceRelease + ".filelist");
    String text;
    for (const String& path : app.fileListing) text += path + "\n";
    // A write failure is only reported; the result still reflects the in-memory list.
    if (!OutputFile::writeFile(listing, text, 0644)) app.printError("Cannot write '%s' !", listing);
    return !app.fileListing.empty();
}

}  // namespace

String mediaDevice(const String& site) {
    static const Regexpr prefix("^(file|cdrom|dvd|usb|zip|media|drive|disk)[:][/]*");
    int pos = 0;
    const String found = prefix.match(site, pos);
    if (pos != 0) return site;
    return "/" + site.mid(found.length());
}

// Optical media are tried as udf or iso9660, and drives, disks and media are remounted read-only
// and noexec. With mediaMountAttempts at 5, stderr is discarded on attempts 1 to 4 and shown on
// attempt 5.
String mountCommand(const String& kind, const String& device, const String& folder, int attempt) {
    String options;
    if (kind == "zip" || kind == "usb") {
        options = "";
    } else if (kind == "dvd" || kind == "cdrom") {
        options = "-t 'udf,iso9660'";
    } else if (kind == "drive" || kind == "disk" || kind == "media") {
        options = "-o remount,ro,noexec";
    } else {
        return String();
    }
    String command = "mount " + options + " " + shellQuote(device) + " " + shellQuote(folder);
    if (attempt < mediaMountAttempts) command += " 2> /dev/null";
    return command;
}

String umountCommand(const String& device) { return "umount " + shellQuote(device) + " 2> /dev/null"; }

// Accepts the NAME line quoted or unquoted and with trailing blanks.
bool isCorvelMedium(const String& folder) {
    static const Regexpr name("^NAME=[\"]?Corvel::OS[\"]?[[:space:]]*$", false);
    return !name.grep(folder + "/os-release").empty();
}

// Builds the candidate source lines in their try order: the local lines first, then the primary
// own line, then the other matches. Returns false after printing errors when no network line
// matches.
bool Tolvan::selectMirrors(const StringList& localLines, StringList& out, const String& variant, bool exact) {
    out.clear();
    String primary;
    bool emptyVariantMet = false;
    const bool variantIsOwn = isOwnVariant(variant);

    for (const String& line : mirrorLines) {
        const String lineVariant = sourceLineField(line, column::Variant);
        // A line without a Variant column is never a candidate; it is only remembered for the
        // warning below.
        if (lineVariant.empty()) {
            emptyVariantMet = true;
            continue;
        }
        // Exact mode takes only lines of the same variant and never sets a primary line.
        if (exact) {
            if (sameVariant(lineVariant, variant)) out.push_back(line);
            continue;
        }
        // For an own variant, the first own line in file order becomes the primary line, which
        // orderMirrors always places first.
        if (isOwnVariant(lineVariant) && variantIsOwn) {
            if (primary.empty())
                primary = line;
            else
                out.push_back(line);
            continue;
        }
        // For the distribution's own name, any line whose site is on ownHostDomain is also taken.
        if ((isOwnRepositoryLine(line) && variant.lower() == distroName.lower()) || sameVariant(lineVariant, variant))
            out.push_back(line);
    }

    if (out.empty() && primary.empty()) {
        printError("\nNo valid mirror found !\n");
        if (!variant.empty() && variant.lower() != distroName.lower())
            printError("Variant entry '%s' may be missing from sources.lst !\n", variant);
        printError("The database field 'archive-pkgsrc' is empty.\nYour package database might be corrupted !\n");
        return false;
    }
    if (!out.empty() && emptyVariantMet)
        printError(
            "The database field 'archive-pkgsrc' is empty.\nThere might be extra spaces in your sources file, or\n"
            "your package database might be corrupted !\n");

    orderMirrors(out, primary);
    // Each push_front goes before the previous one, so local lines [a, b] end up as b, a, followed
    // by the network lines.
    for (const String& line : localLines) out.push_front(line);
    return !out.empty();
}

// The primary line always comes first; the rest keep file order unless randomMirrors is set.
void Tolvan::orderMirrors(StringList& out, const String& primary) {
    std::vector<String> remaining(out.begin(), out.end());
    out.clear();
    if (!primary.empty()) out.push_back(primary);
    if (!randomMirrors) {
        for (const String& line : remaining) out.push_back(line);
        return;
    }
    // This is an index into the shrinking list, not a line, and it starts at 0, so a first pick of
    // 0 is also redrawn when four or more lines remain.
    long previous = 0;
    while (!remaining.empty()) {
        const long count = static_cast<long>(remaining.size());
        long pick = ::random() % count;
        // A repeat of the previous index is redrawn from the clock. For example, with 5 lines
        // left, a previous pick of 2 and ::random() giving 2, the pick becomes (tv_sec + tv_usec)
        // % 5.
        if (pick == previous && count >= 4) {
            struct timeval now {};
            ::gettimeofday(&now, nullptr);
            pick = (static_cast<long>(now.tv_sec) + static_cast<long>(now.tv_usec)) % count;
        }
        out.push_back(remaining[static_cast<size_t>(pick)]);
        remaining.erase(remaining.begin() + pick);
        previous = pick;
    }
}

bool Tolvan::mountInstallMedia(const String& kind, const String& device) {
    const Regexpr mediaLine("/media/" + regexEscaped(kind));
    // The kind is regex-escaped so that it is matched literally. Field 2 of the found mtab line is
    // the mount point, and a medium already mounted there is reused without prompting.
    const String mounted = mediaLine.grep(systemRoot + "/etc/mtab");
    if (!mounted.empty()) {
        const String folder = sourceLineField(mounted, 2);
        if (!folder.empty() && isCorvelMedium(folder)) {
            mediaTable.set(device, folder + "/");
            localRepositoryFolder = folder + "/";
            return true;
        }
    }

    printWarning("Please load your INSTALL media; then, press return !");
    String answer;
    ask("", answer);
    // For example, kind "usb" mounts on <systemRoot>/media/usb0.
    const String folder = systemRoot + "/media/" + kind + "0";
    makeFolders(*this, folder, 0755, false);
    printNotice("Trying to mount %s install media !", device);
    ::sync();

    // With a kind that mountCommand rejects, no attempt runs and the device just lands in
    // triedDevices.
    for (int attempt = 1; attempt <= mediaMountAttempts; ++attempt) {
        const String command = mountCommand(kind, device, folder, attempt);
        if (!command.empty()) {
            const int status = runCommand(command);
            ::sync();
            ::sleep(1);
            // Stale entries are removed after each run; triedDevices gets the device back at the
            // end of every failed attempt.
            triedDevices.erase(device);
            mediaTable.erase(device);
            if (status == 0) {
                if (isCorvelMedium(folder)) {
                    mediaTable.set(device, folder + "/");
                    localRepositoryFolder = folder + "/";
                    return true;
                }
                // A medium that mounted but is not Corvel::OS is released before the next attempt.
                if (runCommand(umountCommand(device)) == 0) ::sync();
                ::sleep(1);
            }
        }
        triedDevices.insert(device);
    }

    printError("\nCould not access Corvel::OS '%s' install media !\n", device);
    printError("Comment out the '%s'  entry in sources.lst; if\nyou do not want the %s device to be accessed.",
               device);
    return false;
}

// Tries each distfiles entry in order and stops at the first whose list is fetched, verified and
// copied. Returns false when none gets that far.
bool Tolvan::syncMirrorList() {
    for (const String& entry : distfiles) {
        const String target = collapsedSlashes(packagesCache + "/MIRRORS.txt");
        const String url = locationLine(entry) + "/" + arch + "/MIRRORS.txt";
        message(colors.notice, "Syncing list of mirrors [ %s %s1 ]", distroName, arch);
        if (!fetchFile(url, target, "sync")) continue;
        // The list replaces the factory list only with a good signature.
        if (!fetchVerifiedSignature(url, target)) continue;

        // The path without fallback is always the main factory list, so it is written even while
        // only a per-distribution copy exists.
        const String factory = factoryMirrorsPath(false);
        makeFolders(*this, factory.dirName(), 0755, false);
        if (!copyFile(target, factory)) continue;
        printPlain("");
        mirrorCountry.clear();
        // The country is cleared so that writeSourcesFromMirrors asks for it or derives it again
        // from the new list.
        return loadSources(true);
    }
    return false;
}

bool Tolvan::refreshChecksumLists(const String& kind, const String& variant) {
    const String listKind = kind.empty() ? String("checksums") : kind;
    bool loaded = false;
    // An upgrade refreshes only with force::Update, and then only once per run; without it the
    // current lists are kept.
    if (command == cmd::Upgrade) {
        if (!(forceBits & force::Update)) return true;
        if (!checksumsRefreshed) {
            fullRefresh(*this);
            loaded = true;
        }
    } else {
        // --force cmd makes a refresh happen again, except for websync.
        const bool again = (forceBits & force::Cmd) && command != cmd::Websync;
        if (checksumsRefreshed && !again) return true;
        // A forced update or a stale list of the given variant (or of the distribution) triggers a
        // network refresh of all repositories; otherwise the local lists are reloaded.
        if ((forceBits & force::Update) || isListStale(listKind, variant.empty() ? distroName : variant)) {
            fullRefresh(*this);
            loaded = true;
        } else {
            loaded = reloadLocalLists(*this);
        }
    }
    // The hashes exclusion is lifted only once some list was loaded.
    if (loaded) {
        excludeBits &= ~exclude::Hashes;
        checksumsRefreshed = true;
    }
    // The listing is rewritten even when nothing was loaded, so its result reports whether any
    // package files are known.
    return writeFileListing(*this);
}

bool Tolvan::checkMirrorsForUpdates(const String& kind, const String& variant) {
    const bool own = isOwnVariant(variant);
    if (own)
        printNotice("Checking Corvel::OS mirrors for updates ...");
    else
        printNotice("Checking %s mirrors for updates ...", variant);
    // ftp and rsync forcing is off for the whole check and restored on every return.
    ForceBitsGuard guard(forceBits, force::Ftp | force::Rsync);

    // A fresh list is not fetched again; for checksums the local copy is loaded instead.
    if (!(forceBits & force::Cmd) && !isListStale(kind, variant)) {
        if (kind == "checksums") return loadChecksumList(variant);
        return true;
    }

    StringList lines;
    // Exact selection with no local lines gives only network lines of this variant.
    selectMirrors(StringList(), lines, variant, true);
    const int limit = maxSyncMirrors < 3 ? defaultSyncMirrors : maxSyncMirrors;
    int tried = 0;
    for (const String& line : lines) {
        if (tried >= limit) break;
        const String site = sourceLineField(line, column::Site);
        const String scheme = sourceScheme(site);
        // Only http and https mirrors serve this check.
        if (scheme == "ftp" || scheme == "tftp" || scheme == "rsync") continue;
        // Only http and https mirrors count toward the limit.
        ++tried;

        if (kind != "checksums") {
            printNotice("Fetching ports archive from %s ...", site);
            printError("Failed to retrieve %s !", site);
            continue;
        }
        printNotice("Fetching checksums from %s ...", site);
        // Own repositories are fetched from the distfiles bases, in order, rather than from the
        // mirror line; the first base that succeeds is used.
        if (own) {
            bool fetched = false;
            for (const String& entry : distfiles) {
                if (fetchChecksumList(variant, distfilesBase(entry))) {
                    fetched = true;
                    break;
                }
            }
            if (!fetched) {
                printError("Checksums for corvelos repositories not retrieved !");
                continue;
            }
            printSuccess("Fetched updated all checksums for corvelos !");
        } else {
            if (!fetchChecksumList(variant, sourceBaseUrl(line))) continue;
            printSuccess("Fetched all updated checksums for %s !", variant);
        }
        // The mark lets fullRefresh skip a repository listed twice.
        fetchedRepositories[checksumVariantName(*this, variant)] = true;
        loadChecksumList(variant);
        return true;
    }
    // When every mirror fails, the result is true only under --force cmd or for fetch and update.
    return (forceBits & force::Cmd) || command == cmd::Fetch || command == cmd::Update;
}

}  // namespace corvel
