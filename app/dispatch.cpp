/*
 * Drives one run from the command line to the exit: dispatch builds a Dispatcher, which parses
 * options into the shared Tolvan object, validates the combination, runs setup and then the
 * command. Each step returns -1 to continue or an exit status to stop, and the final status goes
 * to exitProgram, which releases the lock file, restores protected paths and shuts the application
 * down. The exiting, lockHeld and interruptibleWait flags are shared between exitProgram and
 * onSignal. They let a signal run the full exit routine during an interruptible read, or elsewhere
 * only unlink the lock and call _exit. The Tolvan helpers here check running jail processes, file
 * arguments and package argument syntax.
 */
#include "app/dispatch.h"

#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/console.h"
#include "app/options.h"
#include "core/i-environ.h"
#include "core/i-infile.h"

namespace corvel {

time_t runTimeStamp = 0;
// When set, exitProgram restores paths and shuts it down. While it is null, both steps are
// skipped.
Tolvan* application = nullptr;
// Nonzero during an interruptible read of input. onSignal then takes the full exitProgram path
// instead of the bare _exit.
volatile sig_atomic_t interruptibleWait = 0;

namespace {

// Set by the first exit path, so a signal arriving during the exit returns without starting a
// second one.
volatile sig_atomic_t exiting = 0;
// Changed only through setLockHeld. Its type lets onSignal read it from a handler.
volatile sig_atomic_t lockHeld = 0;

const char* const runningOsRelease = "/etc/tolvan/os-release";
const char* const runningLsbRelease = "/etc/tolvan/lsb-release";
const char* const usageHint = "Use tolvan --help or man tolvan !";

bool isDirectory(const String& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);  // follows links on purpose
}

// Uses lstat, so a dangling symbolic link still counts as existing.
bool exists(const String& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A regular file (not a link) that is not empty.
bool isFilledFile(const String& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// The feed queries: runCommand sends them to runQuery with a year, bypassing sources and
// databases.
bool isQueryCommand(uint32_t command) {
    switch (command) {
    case cmd::News:
    case cmd::Advisory:
    case cmd::Updates:
    case cmd::Upgrades:
    case cmd::Apps:
        return true;
    default:
        return false;
    }
}

// Info needs an operand for every kind except "activity", which runArguments handles without one.
bool needsArgument(const Tolvan& app) {
    switch (app.command) {
    case cmd::Install:
    case cmd::Update:
    case cmd::Remove:
    case cmd::Purge:
    case cmd::Build:
    case cmd::Fetch:
    case cmd::Search:
    case cmd::List:
    case cmd::Restore:
        return true;
    case cmd::Info:
        return app.infoKind != "activity";
    default:
        return false;
    }
}

// A local folder location lets Install, Update, Build and Fetch run offline. Upgrade and Websync
// always need the network, as do the query commands.
bool needsNetwork(const Tolvan& app) {
    switch (app.command) {
    case cmd::Install:
    case cmd::Update:
    case cmd::Build:
    case cmd::Fetch:
        return app.folderLocation.empty();
    case cmd::Upgrade:
    case cmd::Websync:
        return true;
    default:
        return isQueryCommand(app.command);
    }
}

// The program name of a process: the last "/"-separated part of its argv[0].
String processProgram(const String& cmdline) {
    // /proc cmdline separates the arguments with NUL bytes, so building from c_str keeps only
    // argv[0]. For example, "/usr/bin/prog\0-a" gives "prog".
    String first(cmdline.c_str());  // argv[0] ends at the first NUL
    return first.baseName('/');
}

}  // namespace

// Gives the start of the next minute. mktime normalises overflow: 10:59:42 becomes tm_min 60 and
// then 11:00:00.
time_t computeRunTimeStamp(time_t now) {
    struct tm local {};
    localtime_r(&now, &local);
    local.tm_min += 1;
    local.tm_sec = 0;
    return mktime(&local);
}

// The full sa_mask blocks the other signals while the handler runs, so it is not re-entered.
// SA_RESTART resumes interrupted calls. SIGCHLD and SIGPIPE are caught only so that onSignal can
// ignore them.
void installSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGQUIT, SIGINT, SIGILL, SIGCHLD, SIGPIPE}) sigaction(sig, &action, nullptr);
}

// Fails whenever the file already exists, including a stale one left by an earlier run. It does
// not set lockHeld: the caller must call setLockHeld(true), or no exit path will remove the file.
bool takeLock(const char* path) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// exiting is set first, so signals during the shutdown are ignored. The lock is removed before the
// application shuts down, and lockHeld is cleared so that it is unlinked only once.
void exitProgram(int status) {
    exiting = 1;
    closelog();
    if (lockHeld) {
        ::unlink(LockFile);
        lockHeld = 0;
    }
    if (application) {
        application->protectSystemPaths(true, true);
        application->shutdown();
    }
    std::exit(status);
}

// SIGTERM exits with status 0, and the other handled signals exit with 1.
void onSignal(int signal) {
    if (signal == SIGCHLD || signal == SIGPIPE) return;
    if (exiting) return;
    int status = signal == SIGTERM ? 0 : 1;
    if (interruptibleWait) exitProgram(status);  // blocked in a read: the full routine is safe
    // Anywhere else only async-signal-safe work: give the lock back and go.
    exiting = 1;
    if (lockHeld) ::unlink(LockFile);
    _exit(status);
}

// These commands may run without the lock and skip the jail scan in validate.
bool isReadOnlyCommand(uint32_t command) {
    return command == cmd::List || command == cmd::Info || command == cmd::Search || isQueryCommand(command);
}

// Decides whether runSetup's second protectSystemPaths call is told the command modifies the
// system. Remove and Purge are not in this set.
bool isModifyingCommand(uint32_t command) {
    switch (command) {
    case cmd::Install:
    case cmd::Update:
    case cmd::Upgrade:
    case cmd::Websync:
    case cmd::Build:
    case cmd::Fetch:
        return true;
    default:
        return false;
    }
}

// The per-package commands. Only these, plus Search, may take a package list file, and
// isValidArgument lets them use group selectors.
bool isBasicCommand(uint32_t command) {
    switch (command) {
    case cmd::Install:
    case cmd::Update:
    case cmd::Remove:
    case cmd::Purge:
    case cmd::Build:
    case cmd::Fetch:
    case cmd::Extra1:
    case cmd::Extra2:
        return true;
    default:
        return false;
    }
}

// Gives the word runQuery receives and the one used in "not available" messages. Extra1 and Extra2
// fall to "unknown".
String commandName(uint32_t command) {
    switch (command) {
    case cmd::Install: return "install";
    case cmd::Update: return "update";
    case cmd::Upgrade: return "upgrade";
    case cmd::Websync: return "websync";
    case cmd::Build: return "build";
    case cmd::Fetch: return "fetch";
    case cmd::Purge: return "purge";
    case cmd::Remove: return "remove";
    case cmd::List: return "list";
    case cmd::Info: return "info";
    case cmd::Search: return "search";
    case cmd::Restore: return "restore";
    case cmd::Replicate: return "replicate";
    case cmd::Clone: return "clone";
    case cmd::Clean: return "clean";
    case cmd::QrCode: return "qrcode";
    case cmd::OsRelease: return "os-release";
    case cmd::LsbRelease: return "lsb-release";
    case cmd::News: return "news";
    case cmd::Advisory: return "advisory";
    case cmd::Updates: return "updates";
    case cmd::Upgrades: return "upgrades";
    case cmd::Apps: return "apps";
    default: return "unknown";
    }
}

// ---- Tolvan: checks used by the dispatcher and the package commands ----

bool Tolvan::checkJail(String& pid) {
    // The "jails" setting is a list of program names separated by "," or ";", with empty entries
    // skipped. It falls back to a single default name, and the list is kept in jailPrograms.
    String programs = settings.get("jails");
    if (programs.empty()) programs = "firejail";
    StringList jails;
    jails.split(programs, Regexpr("[,;]"), SkipEmpty);
    jailPrograms = jails;

    DIR* proc = ::opendir("/proc");
    if (!proc) return false;
    String own = String(static_cast<long>(getpid()), 10);
    bool found = false;
    while (struct dirent* entry = ::readdir(proc)) {
        String name(entry->d_name);
        // Only numeric /proc entries are processes. The scan skips its own pid and stops at the
        // first process whose program name is in the list.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (name == own) continue;
        String program = processProgram(InputFile::readFile("/proc/" + name + "/cmdline"));
        if (program.empty()) continue;
        for (const String& jail : jails) {
            if (program != jail) continue;
            pid = name;
            found = true;
            break;
        }
        if (found) break;
    }
    ::closedir(proc);
    // With --force kill the process found gets SIGKILL. The result is still true and `pid` is
    // still filled, so the caller reports it all the same.
    if (found && (forceBits & force::Kill)) ::kill(static_cast<pid_t>(pid.toLong()), SIGKILL);
    return found;
}

// A path that is not a file passes with both flags false. An archive is allowed only for Install,
// and a package file only for Install or Info. An error is printed when the check fails.
bool Tolvan::checkFileArgument(const String& arg, bool& isPackageFile, bool& isArchive) {
    isPackageFile = false;
    isArchive = false;
    FileStat status;
    if (!status.isFile(arg)) return true;
    isPackageFile = patterns.packageSuffix.search(arg);
    isArchive = patterns.archiveSuffix.search(arg);
    if (isArchive && command != cmd::Install) {
        printError("Can only install package [%s] !", arg.baseName('/'));
        return false;
    }
    if (isPackageFile && command != cmd::Info && command != cmd::Install) {
        printError("Can only install, or query info from '%s' !", arg.baseName('/'));
        return false;
    }
    return true;
}

bool Tolvan::splitPackageArgument(String& arg, String& version, String& section) {
    // A trailing "_", "/" or "|" leaves an empty part, so such an argument is rejected.
    if (!arg.empty() && (arg.back() == '_' || arg.back() == '/' || arg.back() == '|')) {
        printError("Invalid argument '%s' !\n", arg);
        printPlain("See man page for detailed information !");
        return false;
    }
    // The search starts at index 1, so a leading "/" or "_" never splits. A section takes priority
    // and no version is split off after it: "libs/foo_1.0" gives section "libs" and arg "foo_1.0",
    // while "foo_1.0" gives version "1.0" and arg "foo".
    int slash = arg.find('/', 1);
    if (slash > 0) {
        section = arg.mid(0, slash);
        arg = arg.mid(slash + 1);
        return true;
    }
    int underscore = arg.find('_', 1);
    if (underscore > 0) {
        version = arg.mid(underscore + 1);
        arg = arg.mid(0, underscore);
    }
    return true;
}

// ---- The dispatcher ----

Dispatcher::Dispatcher(Tolvan& app, int argc, char** argv) : _app(app), _argc(argc), _argv(argv) {}

// Any command already set, the same one included, marks mixing. validate rejects the run later, so
// parsing continues. The result is always -1.
int Dispatcher::optionCommand(uint32_t code) {
    _mixing = _app.command != 0;
    _app.command = code;
    return -1;
}

// With mixOnlyWithOtherCommands, repeated info-style options such as -M and -e combine without
// counting as mixing. Each call sets infoKind, so the last option wins.
int Dispatcher::infoOption(const String& kind, bool mixOnlyWithOtherCommands) {
    if (mixOnlyWithOtherCommands) {
        if (_app.command != 0 && _app.command != cmd::Info) _mixing = true;
        _app.command = cmd::Info;
    } else {
        optionCommand(cmd::Info);
    }
    _app.infoKind = kind;
    return -1;
}

namespace {

// A word of an option value and what it stands for.
struct Word {
    const char* word;
    uint32_t value;
};

// Looks `text` up without regard to case.
template <size_t N>
bool lookupWord(const Word (&words)[N], const char* text, uint32_t& value) {
    for (const Word& entry : words) {
        if (strcasecmp(text, entry.word) != 0) continue;
        value = entry.value;
        return true;
    }
    return false;
}

// "-ff" reaches getopt_long as "-f" with the value "f": a value made only of
// the option letter repeats the option. Answers how many escalation steps the
// value stands for (0 when it is a word).
int repetitions(const char* value, char letter) {
    // A null value (bare -f) counts once and an empty value is a word. For example, "f" (from -ff)
    // gives 2 and "ff" gives 3, while "kill" gives 0.
    if (!value) return 1;
    if (!*value) return 0;
    for (const char* p = value; *p; ++p)
        if (*p != letter) return 0;
    return 1 + static_cast<int>(strlen(value));
}

// Adds, `times` times, the first bit of `ladder` that is not set yet.
void escalate(uint32_t& bits, std::initializer_list<uint32_t> ladder, int times) {
    // For example, with bits 0 and times 2 the ladder Cmd, Retr, Depends adds Cmd and then Retr.
    // Once every rung is set, further steps add nothing.
    for (int i = 0; i < times; ++i) {
        for (uint32_t bit : ladder) {
            if (bits & bit) continue;
            bits |= bit;
            break;
        }
    }
}

// "os-release" and "osrelease" set the same bit. Build has no word here.
const Word forceWords[] = {
    {"cmd", force::Cmd},         {"retr", force::Retr},         {"depends", force::Depends},
    {"depends-deep", force::DependsDeep}, {"update", force::Update}, {"upgrade", force::Upgrade},
    {"chroot", force::Chroot},   {"kill", force::Kill},         {"ftp", force::Ftp},
    {"rsync", force::Rsync},     {"mirrors", force::Mirrors},   {"corvelos", force::Corvelos},
    {"sexpr", force::Sexpr},     {"csv", force::Csv},           {"os-release", force::OsRelease},
    {"osrelease", force::OsRelease},
};

// Aliases share bits: "upgrade" excludes Update, the three GnuPG words give Verify, and "hashes"
// and "checksums" give Hashes.
const Word excludeWords[] = {
    {"show", exclude::Show},       {"depends", exclude::Depends},   {"conflicts", exclude::Conflicts},
    {"removal", exclude::Removal}, {"archive", exclude::Archive},   {"chroot", exclude::Chroot},
    {"install", exclude::Install}, {"update", exclude::Update},     {"upgrade", exclude::Update},
    {"mirrors", exclude::Mirrors}, {"previous", exclude::Previous}, {"gpg", exclude::Verify},
    {"gnupg", exclude::Verify},    {"verify", exclude::Verify},     {"checkpkg", exclude::CheckPkg},
    {"hashes", exclude::Hashes},   {"checksums", exclude::Hashes},  {"bootcfg", exclude::BootCfg},
};

const Word traceWords[] = {
    {"all", trace::All},         {"inode", trace::Inode},       {"unpack", trace::Unpack},
    {"install", trace::Install}, {"postfail", trace::PostFail}, {"build", trace::Build},
    {"gnupg", trace::GnuPG},     {"conflicts", trace::Conflicts},
};

// The value found becomes the command itself. Replicate, OsRelease and LsbRelease are reachable
// only through -Q, and the plural "advisories" is accepted.
const Word queryWords[] = {
    {"news", cmd::News},           {"updates", cmd::Updates},         {"upgrades", cmd::Upgrades},
    {"replicate", cmd::Replicate}, {"advisory", cmd::Advisory},       {"advisories", cmd::Advisory},
    {"osrelease", cmd::OsRelease}, {"os-release", cmd::OsRelease},    {"lsbrelease", cmd::LsbRelease},
    {"lsb-release", cmd::LsbRelease}, {"apps", cmd::Apps},
};

}  // namespace

// The repeated-letter form is checked first, so a bare -f never reaches the lookup with a null
// value. An unknown word stops parsing with status 1.
int Dispatcher::forceOption(const char* value) {
    if (int times = repetitions(value, 'f'); times > 0) {
        escalate(_app.forceBits, {force::Cmd, force::Retr, force::Depends}, times);
        return -1;
    }
    uint32_t bit = 0;
    if (!lookupWord(forceWords, value, bit)) {
        _app.printError("Invalid force option '%s' !", value);
        return 1;
    }
    _app.forceBits |= bit;
    return -1;
}

int Dispatcher::excludeOption(const char* value) {
    if (!value || !*value) {
        _app.printError("Missing exclude option !");
        return 1;
    }
    uint32_t bit = 0;
    if (!lookupWord(excludeWords, value, bit)) {
        _app.printError("Invalid exclude option '%s' !", value);
        return 1;
    }
    _app.excludeBits |= bit;
    return -1;
}

// Never fails: a bare -t adds Unpack, and later repeats add GnuPG, PostFail and Inode.
void Dispatcher::traceOption(const char* value) {
    if (int times = repetitions(value, 't'); times > 0) {
        escalate(_app.traceBits, {trace::Unpack, trace::GnuPG, trace::PostFail, trace::Inode}, times);
        return;
    }
    uint32_t bit = 0;
    if (lookupWord(traceWords, value, bit)) _app.traceBits |= bit;  // other words are ignored
}

// isDirectory follows links, so a link to a folder is accepted and stored as given.
int Dispatcher::targetOption(const char* value) {
    String dir(value);
    if (dir.empty() || !isDirectory(dir)) {
        _app.printError("No such folder -- '%s' !", dir);
        return 1;
    }
    _app.targetRoot = dir;
    return -1;
}

int Dispatcher::locationOption(const char* value) {
    String location(value);
    if (location.empty()) {
        _app.printError("Missing repository location !");
        return 1;
    }
    struct stat st {};
    bool isLink = ::lstat(location.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    bool linkToFolder = isLink && isDirectory(location);
    bool mediaUrl = _app.patterns.mediaUrl.search(location);
    if (!isLink && isDirectory(location)) {
        _app.folderLocation = location;
        return -1;
    }
    bool network = _app.patterns.networkUrl.search(location) || location.startsWith("www.");
    if (network && !linkToFolder && !mediaUrl) {
        if (location.startsWith("www.")) location.prepend("http://");
        _app.networkLocation = location;
        return -1;
    }
    if (!linkToFolder && !mediaUrl) {
        _app.printError("Invalid repository location !");
        return 1;
    }
    if (mediaUrl) {
        int pos = 0;
        String prefix = location.match(_app.patterns.mediaUrl, &pos);
        location.replaceAt(0, prefix.length(), "/");
    }
    if (!isDirectory(location)) {
        _app.printError("No such folder -- '%s' !", location);
        return 1;
    }
    _app.folderLocation = location;
    return -1;
}

// Only the configured distroName is accepted. validate then allows the option only with Upgrade,
// and runSetup marks a cross upgrade.
int Dispatcher::originOption(const char* value) {
    String origin(value);
    if (origin.empty()) {
        _app.printError("Missing source distro !");
        return 1;
    }
    if (origin != _app.distroName) {
        _app.printError("Invalid source distro '%s' !", origin);
        return 1;
    }
    _app.sourceDistro = origin;
    _app.originGiven = true;
    return -1;
}

int Dispatcher::cloneOption(const char* value) {
    String arg(value);
    if (arg.empty()) {
        _app.printError("Invalid or missing argument !");
        return 1;
    }
    // A value matching the replication stamp names a file under /etc/tolvan/syncing/. Any other
    // value is taken as a path. Either must be a non-empty regular file, not a link.
    String source = _app.patterns.replicationStamp.matches(arg) ? "/etc/tolvan/syncing/" + arg + ".desktop" : arg;
    if (!isFilledFile(source)) {
        _app.printError("Invalid argument '%s' !", arg);
        return 1;
    }
    _app.cloneSource = source;
    return optionCommand(cmd::Clone);
}

int Dispatcher::queryOption(const char* value) {
    String word(value);
    if (word.empty()) {
        _app.printError("Missing query option !");
        return 1;
    }
    uint32_t code = 0;
    if (!lookupWord(queryWords, value, code)) {
        _app.printError("Invalid query option '%s' !", word);
        return 1;
    }
    // Stored before optionCommand, so it survives even when the query is rejected later as mixing.
    _app.infoKind = word;  // the query word as typed, for the feed queries
    return optionCommand(code);
}

// Also prints the version, before the usage hint, on standard error. getopt has already reported
// the bad option because opterr is 1.
int Dispatcher::unknownOption() {
    getopt::printVersion(stderr);
    fputs("Use tolvan --help or man tolvan !\n", stderr);
    fflush(stderr);
    return 1;
}

int Dispatcher::notAvailable(const String& what) {
    _app.printPlain("The %s is not available in this build.", what);
    return 1;
}

// Startup defaults and colours are applied before any option, so -z and -q can switch colours off
// afterwards.
int Dispatcher::parseOptions() {
    _app.applyStartupDefaults();
    _app.setColors(true);
    optind = 0;  // a full reset of getopt_long's state
    opterr = 1;
    int c;
    while ((c = getopt_long(_argc, _argv, getopt::shortOptions, getopt::longOptions, nullptr)) != -1) {
        int status = -1;
        switch (c) {
        case 'I': status = optionCommand(cmd::Install); break;
        case 'U': status = optionCommand(cmd::Update); break;
        case 'u': status = optionCommand(cmd::Upgrade); break;
        case 'w': status = optionCommand(cmd::Websync); break;
        case 'B':
            _app.forceBits |= force::Build;
            status = optionCommand(cmd::Build);
            break;
        case 'b': _app.forceBits |= force::Build; break;
        case 'F': status = optionCommand(cmd::Fetch); break;
        case 'P': status = optionCommand(cmd::Purge); break;
        case 'R': status = optionCommand(cmd::Remove); break;
        case 'S': status = optionCommand(cmd::Search); break;
        case 'J': status = optionCommand(cmd::Restore); break;
        case 'C': status = optionCommand(cmd::Clean); break;
        case 'N': status = optionCommand(cmd::News); break;
        case 'A': status = optionCommand(cmd::Advisory); break;
        // Sets mixing on purpose. validate handles QrCode before the mixing check, but any command
        // option after -# replaces it and is then rejected as mixing.
        case '#':
            _app.command = cmd::QrCode;
            _mixing = true;
            break;
        case 'W': status = cloneOption(optarg); break;
        case 'Q': status = queryOption(optarg); break;
        case 'm': status = infoOption("metadata", false); break;
        case 's': status = infoOption("summary", false); break;
        case 'D': status = infoOption("descr", false); break;
        case 'r': status = infoOption("required", false); break;
        case 'd': status = infoOption("depends", false); break;
        case 'a': status = infoOption("activity", false); break;
        // A second -M after a first turns "manifest" into "manifest2".
        case 'M': status = infoOption(_app.infoKind == "manifest" ? "manifest2" : "manifest", true); break;
        case 'e':
            _app.matchMode |= match::Name;
            status = infoOption("manifest", true);
            break;
        case 'E':
            _app.matchMode |= match::Path;
            status = infoOption("manifest", true);
            break;
        case 'i': {
            String kind(optarg);
            if (!_app.patterns.infoKind.matches(kind)) {
                _app.printError("Invalid or missing info option !");
                return 1;
            }
            // The info kind must match the pattern in full. "checksums" also sets a match bit,
            // which validate accepts because the command becomes Info.
            if (kind == "checksums") _app.matchMode |= match::Checksums;
            status = infoOption(kind, false);
            break;
        }
        case 'l': {
            String kind(optarg);
            // "descr" is accepted as the text kind. A kind that is also a valid info kind is
            // rejected as a list option.
            if (kind == "descr") kind = "text";
            if (!_app.patterns.listKind.matches(kind) || _app.patterns.infoKind.matches(kind)) {
                _app.printError("Invalid or missing list option !");
                return 1;
            }
            _app.infoKind = kind;
            status = optionCommand(cmd::List);
            break;
        }
        case 'x': _app.matchMode |= match::Exact; break;
        case 'f': status = forceOption(optarg); break;
        case 'X': status = excludeOption(optarg); break;
        case 't': traceOption(optarg); break;
        case 'T': status = targetOption(optarg); break;
        case 'L': status = locationOption(optarg); break;
        case 'O': status = originOption(optarg); break;
        case 'v': ++_app.verbosity; break;
        case 'q':
            // After -v, a -q only resets the verbosity. Without -v it turns colours off and sets
            // quiet.
            if (_app.verbosity != 0) {
                _app.verbosity = 0;
            } else {
                _app.setColors(false);
                _app.quiet = 1;
            }
            break;
        case 'z': _app.setColors(false); break;
        case 'y': _app.assumeYes = true; break;
        case 'k': _app.exitDelay = true; break;
        case 'n': _app.randomMirrors = false; break;
        case 'Z': _app.finalize = false; break;
        case 'h':
            getopt::printHelp();
            return 0;
        case 'V':
            getopt::printVersion(stdout);
            fputs("\n", stdout);
            return 0;
        default: return unknownOption();
        }
        // A negative status means continue. Zero or more ends the run, as with -h and -V, which
        // return 0.
        if (status >= 0) return status;
    }
    // autoYes follows -y only once parsing is complete. confirm checks both flags.
    _app.autoYes = _app.assumeYes;
    // getopt_long moves non-option arguments to the end, so every operand follows optind.
    for (int i = optind; i < _argc; ++i) _operands.append(_argv[i]);
    return -1;
}

// The order matters. QrCode and the release commands finish before the mixing check. The lock and
// jail checks come after all option combinations are checked.
int Dispatcher::validate() {
    const String& first = _operands.empty() ? emptyString : _operands.front();
    if (_app.command == 0) {
        _app.printError("Command missing, use tolvan --help or man tolvan !");
        return 1;
    }
    if (_app.command == cmd::QrCode) return getopt::printQrCode(_app, first);
    if (_app.command == cmd::OsRelease || _app.command == cmd::LsbRelease) {
        const char* path = _app.command == cmd::OsRelease ? runningOsRelease : runningLsbRelease;
        if (!isFilledFile(path)) {
            _app.printError(_app.command == cmd::OsRelease ? "Invalid or missing OS release file !"
                                                           : "Invalid or missing LSB release file !");
            return 1;
        }
        String text = InputFile::readFile(path);
        fwrite(text.data(), 1, text.size(), stdout);
        fputs("\n", stdout);
        fflush(stdout);
        return 0;
    }
    if (_mixing) {
        _app.printError("Mixing commands, use tolvan --help or man tolvan !");
        return 1;
    }
    if (_app.originGiven && _app.command != cmd::Upgrade) {
        _app.printError("Can only use '--origin' option with upgrade command !");
        return 1;
    }
    if (_app.matchMode != 0 && _app.command != cmd::Info) {
        _app.printError("Can only use search options with --info manifest !");
        return 1;
    }
    bool readOnly = isReadOnlyCommand(_app.command);
    // The lock is required only for commands that are not read-only. Read-only ones run alongside
    // another instance.
    if (!_app.holdsLock && !readOnly) {
        _app.printError("Only info and list commands are allowed; because");
        _app.printError("of a running instance, or stale lock file !");
        _app.printPlain("Try to remove the file /var/run/tolvan.lock !");
        return 1;
    }
    // The scan reads every process's command line: only run it when its
    // answer (or the kill it may send) matters.
    String pid;
    bool jailMatters = !readOnly || (_app.forceBits & force::Kill);
    // With --force kill, even a read-only command scans and sends the kill, and then continues. A
    // command that is not read-only stops whenever a jail process is found, even after killing it.
    if (jailMatters && _app.checkJail(pid) && !readOnly) {
        _app.printError("Only read-only commands can be invoked because");
        _app.printError("of a running Linux jail instance (pid=%s) !", pid);
        _app.printError("Use the --force kill option to terminate it !");
        _app.printError("Or use 'kill -KILL %s' !", pid);
        return 1;
    }
    // A target of "/" means no target, and trailing slashes are trimmed: "/mnt/root//" becomes
    // "/mnt/root".
    if (_app.targetRoot == "/") _app.targetRoot.clear();
    while (_app.targetRoot.length() > 1 && _app.targetRoot.back() == '/') _app.targetRoot.chop(1);
    return -1;
}

// Settings are read before the first protectSystemPaths call, and a target root also becomes the
// configuration root. Path setup and the release identity come before loadSettings, and the
// release and key checks come last.
int Dispatcher::runSetup() {
    if (!_app.loadSettingsFile()) return 1;
    _app.protectSystemPaths(true, false);
    if (!_app.targetRoot.empty()) _app.configRoot = _app.targetRoot;

    bool locationGiven = !_app.networkLocation.empty() || !_app.folderLocation.empty();
    if (locationGiven) {
        // With a location or origin given, Upgrade becomes a cross upgrade. This skips
        // checkRunningRelease here, and sources and databases in runCommand.
        _app.crossUpgrade = _app.command == cmd::Upgrade;
        if (_app.targetRoot.empty() && (_app.command == cmd::List || _app.command == cmd::Info))
            _app.printWarning("Maybe you mean --target and not --location !\n");
    } else if (_app.originGiven) {
        _app.crossUpgrade = _app.command == cmd::Upgrade;
    }

    if (_operands.empty() && needsArgument(_app)) {
        _app.printError("Argument missing, use tolvan --help or man tolvan !");
        return 1;
    }
    if (!_app.migrateLegacyConfig()) {
        _app.printError("Could not initialize distro variables !");
        return 1;
    }
    if (!_app.setupPaths()) {
        _app.printError("Could not initialize package commands !");
        return 1;
    }
    if (!_app.loadReleaseIdentity()) {
        _app.printError("Could not initialize local distro variables !");
        return 1;
    }
    // Called a second time once paths are known, now told whether the command modifies the system.
    _app.protectSystemPaths(false, isModifyingCommand(_app.command));
    if (!_app.loadSettings()) return 1;

    if (!_app.crossUpgrade && !_app.checkRunningRelease()) return 1;
    if (_app.command != cmd::Upgrade) {
        if (!_app.folderLocation.empty() && !_app.checkLocalRelease()) {
            _app.printError("Could not sync with distfiles package metadata !");
            return 1;
        }
        if (!_app.checkRepositoryKeys(false)) {
            // The default is no. With -y, confirm returns true without asking, so verification is
            // switched off silently.
            if (!_app.confirm("Proceed without GnuPG verification (y/n) [n] ? ")) return 1;
            _app.excludeBits |= exclude::Verify;
        }
    }

    // Saves the command and force bits as they were after parsing, before any later code can
    // change the working values.
    _app.givenCommand = _app.command;
    _app.givenForce = _app.forceBits;
    // Status 2 marks a missing network, unlike the status 1 of other failures. --force cmd skips
    // the check.
    if (needsNetwork(_app) && !networkIsUp() && !(_app.forceBits & force::Cmd)) {
        _app.printError("First, enable your internet connection !");
        return 2;
    }
    return -1;
}

int Dispatcher::parseQueryYear(String& year) {
    const String& first = _operands.empty() ? emptyString : _operands.front();
    // A first operand of "advisory" with the Updates command is rejected, pointing the user to -A.
    if (_app.command == cmd::Updates && first == "advisory") {
        _app.printError("Invoke command as '-Q advisory <year>' or '-A <year>' !");
        return 1;
    }
    if (_app.command == cmd::Apps) return -1;
    // With no operand, the year comes from currentYear. Only digits from 2000 to 2057 are
    // accepted: "1999" and "20x5" both fail.
    year = first.empty() ? _app.currentYear() : first;
    bool ok = true;
    long long value = year.toLong(&ok);
    bool digits = !year.empty() && year.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || !ok || value < 2000 || value > 2057) {
        _app.printError("Invalid year argument '%s' !", year);
        return 1;
    }
    return -1;
}

int Dispatcher::checkUpgradeArgument() {
    // The operand may be "version:arch:extra". For example, "5.1:i686" gives version "5.1" and
    // arch "i686". A ";" or "," anywhere in it is rejected.
    String version = _operands.empty() ? emptyString : _operands.front();
    if (version.find(';') >= 0 || version.find(',') >= 0) {
        _app.printError("Invalid upgrade version '%s' !", version);
        return 1;
    }
    if (version.empty() && _app.crossUpgrade) {
        _app.printError("Must specify an upgrade version !");
        return 1;
    }
    String arch;
    if (version.find(':') >= 0) {
        StringList fields;
        fields.split(version, ':', KeepEmpty);
        auto field = fields.begin();
        version = field != fields.end() ? *field++ : emptyString;
        arch = field != fields.end() ? *field++ : emptyString;
        _app.upgradeExtra = field != fields.end() ? *field : emptyString;
    }
    _app.upgradeVersion = version;
    if (!arch.empty()) {
        if (!Regexpr("^(i[3456]86|amd64|x86[_-]64|aarch64)$").matches(arch)) {
            _app.printError("Invalid processor architecture specified (%s) !", arch);
            return 1;
        }
        // Every 32-bit x86 name becomes "i486", and every 64-bit x86 spelling becomes "amd64".
        // Without an architecture given, the host's is used.
        if (Regexpr("^i[3456]86$").matches(arch))
            arch = "i486";
        else if (arch != "aarch64")
            arch = "amd64";
    } else {
        arch = _app.arch;
    }
    _app.upgradeArch = arch;
    // An amd64 target needs an amd64 host, and aarch64 needs aarch64. Any target that differs from
    // the host also needs --target, so it is not installed over the running system.
    if (arch == "amd64" && _app.arch != "amd64") {
        _app.printError("Can only upgrade to a 32-bit installation !");
        return 1;
    }
    if (arch == "aarch64" && _app.arch != "aarch64") {
        _app.printError("Can only upgrade to a Arm 64-bit installation !");
        return 1;
    }
    if (_app.targetRoot.empty() && arch != _app.arch) {
        _app.printError("Cannot upgrade to an %s installation !", arch);
        _app.printError("Use a different root folder with option --target !");
        return 1;
    }
    return -1;
}

bool Dispatcher::isValidArgument(const String& arg) const {
    FileStat status;
    // An existing non-directory is valid for Info when it has a package suffix, and for other
    // commands when it is installable. Otherwise it is judged like any other operand below.
    bool isFile = status.exists(arg) && !status.isDir();
    if (isFile && _app.command == cmd::Info) {
        if (_app.patterns.packageSuffix.search(arg)) return true;
    } else if (isFile && _app.patterns.installableSuffix.search(arg)) {
        return true;
    }
    bool selectorCommand = isBasicCommand(_app.command) || _app.command == cmd::Search ||
                           _app.command == cmd::List || _app.command == cmd::Info ||
                           _app.command == cmd::Restore;
    if (selectorCommand && _app.patterns.groupSelector.matches(arg)) return true;
    // An operand without "/" is taken as a package name. A path is valid only when nothing exists
    // there, except for manifest searches, where it names an existing file.
    if (arg.find('/') < 0) return true;
    // The file-owner search names files that exist.
    if (_app.command == cmd::Info && _app.infoKind.find("manifest") >= 0) return true;
    return !exists(arg);
}

int Dispatcher::scanArguments() {
    for (const String& arg : _operands) {
        // An operand with no letter or digit is reported and skipped rather than ending the scan,
        // so it never reaches packageArgs.
        if (!_app.patterns.letterOrDigit.search(arg)) {
            _app.printError("Invalid argument '%s' !", arg);
            continue;
        }
        // Compressed archives are rejected before the existence checks, whatever the command.
        if (_app.patterns.archiveSuffix.search(arg) || _app.patterns.xzSuffix.search(arg) ||
            _app.patterns.bzipSuffix.search(arg)) {
            _app.printError("Cannot specify compressed archives as arguments !");
            return 1;
        }
        FileStat status;
        if (status.exists(arg) && !status.isDir() && _app.patterns.listSuffix.search(arg)) {
            if (!isBasicCommand(_app.command) && _app.command != cmd::Search) {
                _app.printError("Can only use package list with basic commands;\nsuch as, install, update, remove, etc. !");
                return 1;
            }
            // Package lists are read by the package pipeline, which is not part of this build.
            return notAvailable("package list support");
        }
        if (!isValidArgument(arg)) {
            _app.printError("Invalid argument '%s' !", arg);
            return 1;
        }
        _app.packageArgs.append(arg);
    }
    return -1;
}

// Queries return before sources and databases are opened. A cross upgrade skips both, and the
// databases are opened read-only when there is no lock or the command is read-only.
int Dispatcher::runCommand() {
    if (isQueryCommand(_app.command)) {
        String year;
        int status = parseQueryYear(year);
        if (status >= 0) return status;
        return _app.runQuery(commandName(_app.command), year) ? 0 : 1;
    }
    String invoked(_argc > 0 ? _argv[0] : "");
    _app.invokedName = invoked.baseName('/');
    if (!_app.crossUpgrade) {
        if (!_app.loadSources(false)) return 1;
        bool readOnly = !_app.holdsLock || isReadOnlyCommand(_app.command) || _app.crossUpgrade;
        if (!_app.openDatabases(readOnly, false)) return 1;
        _app.databasesOpen = true;
    }
    switch (_app.command) {
    case cmd::Restore:
        // Restore takes the first operand, or an empty string, and never reaches scanArguments.
        return _app.restoreSet(_operands.empty() ? emptyString : _operands.front()) ? 0 : 1;
    case cmd::Replicate:
    case cmd::Clone:
    case cmd::Websync:
        return notAvailable("command '" + commandName(_app.command) + "'");
    // The upgrade argument is checked in full before the command is reported as not available.
    case cmd::Upgrade: {
        int status = checkUpgradeArgument();
        if (status >= 0) return status;
        return notAvailable("release upgrade");
    }
    default:
        break;
    }
    int status = scanArguments();
    if (status >= 0) return status;
    return runArguments();
}

bool Dispatcher::isSelector(const String& arg) const {
    return _app.patterns.prioritySelector.search(arg) || _app.patterns.statusSelector.search(arg) ||
           _app.patterns.groupSelector.matches(arg);
}

int Dispatcher::runArguments() {
    const StringList& args = _app.packageArgs;
    // Without arguments, only "info activity" runs and Clean falls through. Clean is the only
    // command that reaches the switch with no arguments, so args.front() below always has a value.
    if (args.empty()) {
        if (_app.command == cmd::Info && _app.infoKind == "activity")
            return _app.queryPackage(emptyString, emptyString, "activity", true) == 0 ? 0 : 1;
        if (_app.command != cmd::Clean) {
            _app.printError("One argument must be specified !");
            _app.printError(usageHint);
            return 1;
        }
    }
    if ((_app.command == cmd::List || _app.command == cmd::Info) && args.size() > 1) {
        _app.printError("Only one argument can be specified !");
        _app.printError(usageHint);
        return 1;
    }
    switch (_app.command) {
    case cmd::Clean:
        return notAvailable("command 'clean'");
    case cmd::List:
    case cmd::Info:
        return runListOrInfo(args.front());
    case cmd::Search:
        return runSearch();
    default:
        return notAvailable("package command '" + commandName(_app.command) + "'");
    }
}

int Dispatcher::runListOrInfo(const String& arg) {
    static const Regexpr priorityWord("^(extra|standard|important|essential|required|optional)$");
    static const Regexpr statusWord("^(installed|purged|removed|downgraded|updated)$");
    // For List, priority and status words are selectors, not metadata keys, so they are refused as
    // the key.
    if (_app.command == cmd::List && (priorityWord.matches(_app.infoKind) || statusWord.matches(_app.infoKind))) {
        _app.printError("Cannot use '%s' as metadata key !", _app.infoKind);
        _app.printError(usageHint);
        return 1;
    }
    bool isPackageFile = false, isArchive = false;
    if (!_app.checkFileArgument(arg, isPackageFile, isArchive)) return 1;
    // Selectors are refused here unless the info kind contains "manifest", and users are pointed
    // to --search.
    if (isSelector(arg) && _app.infoKind.find("manifest") < 0) {
        _app.printError("Cannot use '%s' with LIST or INFO command !", arg);
        _app.printError("Use the command 'tolvan --search %s' instead !", arg);
        return 1;
    }
    if (_app.command == cmd::List) return _app.searchPackages(arg, _app.infoKind) ? 0 : 1;
    bool manifestOff = false;
    bool found = _app.showInfo(arg, _app.infoKind, manifestOff);
    // showInfo reports through manifestOff when manifest searches are disabled. The notice is
    // printed after its output.
    if (manifestOff) _app.printError("\nDatabase searches on manifest disabled !");
    return found ? 0 : 1;
}

int Dispatcher::runSearch() {
    // Structured output (sexpr or csv) skips the "all" search, so only the "text" results appear
    // for plain words.
    bool structured = _app.forceBits & (force::Sexpr | force::Csv);
    bool any = false;
    // Each argument is searched even after a failure. The status is 0 when any search found
    // something.
    for (const String& arg : _app.packageArgs) {
        if (isSelector(arg)) {
            any |= _app.searchPackages(arg, "search");
            continue;
        }
        if (!structured) any |= _app.searchPackages(arg, "all");
        any |= _app.searchPackages(arg, "text");
    }
    return any ? 0 : 1;
}

// Each step runs only while the status is negative. exitProgram receives 0 when every step asked
// to continue, and it does not return.
void dispatch(Tolvan& app, int argc, char** argv) {
    Dispatcher dispatcher(app, argc, argv);
    int status = dispatcher.parseOptions();
    if (status < 0) status = dispatcher.validate();
    if (status < 0) status = dispatcher.runSetup();
    if (status < 0) status = dispatcher.runCommand();
    exitProgram(status < 0 ? 0 : status);
}

// The only way lockHeld changes besides exitProgram. Call it right after takeLock succeeds.
void setLockHeld(bool held) { lockHeld = held ? 1 : 0; }

}  // namespace corvel
