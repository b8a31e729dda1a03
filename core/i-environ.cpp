/*
 * Fills the process-wide values once through initEnvironment, which also seeds random() and
 * creates or checks the private temporary folder. dropPrivileges and restorePrivileges switch the
 * effective user and group and keep each replaced identity on one stack, user ID pushed before
 * group ID, so each drop needs one restore. runCommand forks /bin/sh much as system() does, the
 * child taking the caller's effective identity for good; runCommandAsService wraps it in a drop
 * and a restore. The rest are standalone probes: executable search, network carrier, file
 * touching, user name and UUIDs.
 */
#include "core/i-environ.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#include <uuid.h>

#include <deque>
#include <string>

#include "core/i-debug.h"
#include "core/i-shell.h"

namespace corvel {

String appName;
String hostName;
String machineName;
String archName;
String tmpDir;

const char* const fixedExecutableFolders = "/usr/bin/:/usr/sbin/:/bin/:/sbin/:/opt/bin/:/etc/desktop/bin/";

namespace {

// Effective identities in force before each change: user ID, then group ID.
std::deque<int> identityStack;

// Tried in this order; the first whose carrier file reads as a non-zero number makes the network
// count as up.
const char* const carrierInterfaces[] = {"ppp0", "ppp1", "eth0", "eth1", "wlan0", "wlan1"};

void reportDropFailure(uid_t uid) {
    std::fprintf(stderr, "Failed to drop privileges to UID %u !\n", static_cast<unsigned>(uid));
}

// Creates every missing folder of `path` with mode 0700.
bool makeFolders(const std::string& path) {
    // Calls mkdir for each prefix that ends before a slash and for the whole path, so "/tmp/a/b"
    // tries "/tmp", "/tmp/a", "/tmp/a/b"; EEXIST is accepted for parts already there.
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/') continue;
        std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// In a child about to run a tool: takes the effective identity for real
// (real, effective and saved IDs, only its own group), so that the tool can
// not switch back to root.
bool becomeEffectiveIdentity(uid_t uid, gid_t gid) {
    // With a real root user the effective ID is raised back to root first, since the group changes
    // need it; groups go before the user ID, which would take that power away.
    if (::getuid() == 0 && ::seteuid(0) != 0) return false;
    gid_t groups[1] = {gid};
    if (::setgroups(1, groups) != 0) return false;
    if (::setresgid(gid, gid, gid) != 0) return false;
    return ::setresuid(uid, uid, uid) == 0;
}

}  // namespace

String archForMachine(const String& machine) {
    if (machine == "x86_64" || machine == "amd64") return String("amd64");
    if (machine == "armv8") return String("armv8");
    if (machine == "armv7") return String("armv7");
    return String("i486");
}

String tmpDirForRequest(const String& name, const String& tmpRequest, bool* rejected) {
    if (rejected) *rejected = false;
    std::string wanted = "/tmp/" + std::string(name);
    if (tmpRequest == "/tmp") return String(wanted);
    // The request is matched as a substring anywhere, so "/var/tmp/prog/x" is taken for name
    // "prog", while "/tmp/" with its trailing slash neither equals "/tmp" nor contains "/tmp/prog"
    // and is rejected.
    if (std::string(tmpRequest).find(wanted) != std::string::npos) return tmpRequest;
    if (rejected) *rejected = true;
    return String(wanted);
}

bool initEnvironment(const String& name, const String& version, const String& tmpRequest) {
    (void)version;
    struct timeval now{};
    ::gettimeofday(&now, nullptr);
    String seed = newUuid(false);
    ::srandom(static_cast<unsigned>(static_cast<unsigned long long>(now.tv_sec | now.tv_usec) | seed.hashCode()));

    appName = name;

    char host[128] = {};
    ::gethostname(host, sizeof host - 1);
    hostName = String(host);

    struct utsname system{};
    if (::uname(&system) != 0) {
        std::fprintf(stderr, "Could not get processor architecture\n");
        machineName.clear();
        archName.clear();
    } else {
        machineName = String(system.machine);
        archName = archForMachine(machineName);
    }

    bool rejected = false;
    tmpDir = tmpDirForRequest(name, tmpRequest, &rejected);
    if (rejected)
        std::fprintf(stderr, "\033[1;31mTemporary folder does not include /tmp/%s\033[0m\n", name.c_str());

    struct stat st{};
    // A failing lstat is taken as a missing folder, created with all its parents; lstat also makes
    // a symbolic link fail the folder test below.
    if (::lstat(tmpDir.c_str(), &st) != 0) return makeFolders(tmpDir);
    // A folder that someone else placed in /tmp beforehand is not ours.
    bool ours = S_ISDIR(st.st_mode) && (st.st_uid == ::geteuid() || st.st_uid == 0);
    if (!ours)
        std::fprintf(stderr, "\033[1;31mTemporary folder %s is not a folder of this program\033[0m\n",
                     tmpDir.c_str());
    return ours;
}

bool dropPrivileges(uid_t uid, gid_t gid) {
    uid_t euid = ::geteuid();
    gid_t egid = ::getegid();
    // Only a real root user can switch back and forth, so any other caller gets the message and no
    // stack entry.
    if (::getuid() != 0) {
        reportDropFailure(uid);
        return false;
    }
    // The old identity is pushed before any switch, even when the target equals it, so a failed or
    // empty switch still leaves a pair for restorePrivileges; runCommandAsService depends on this
    // through privilegeDepth.
    identityStack.push_back(static_cast<int>(euid));
    identityStack.push_back(static_cast<int>(egid));
    if (uid == euid && gid == egid) return true;
    if (::seteuid(0) != 0) {
        reportDropFailure(uid);
        return false;
    }
    // The group is set while the effective user is still root; after seteuid(uid) a non-root user
    // could no longer change it.
    if (::setegid(gid) != 0) return false;
    return ::seteuid(uid) == 0;
}

bool restorePrivileges() {
    if (::getuid() != 0 || identityStack.size() < 2) return false;
    gid_t gid = static_cast<gid_t>(identityStack.back());
    identityStack.pop_back();
    uid_t uid = static_cast<uid_t>(identityStack.back());
    identityStack.pop_back();
    // Every step is tried even after an earlier one failed, and any failure makes the answer
    // false; root is regained first so the group can be set.
    bool ok = ::seteuid(0) == 0;
    ok = ::setegid(gid) == 0 && ok;
    ok = ::seteuid(uid) == 0 && ok;
    return ok;
}

int privilegeDepth() { return static_cast<int>(identityStack.size() / 2); }

int runCommand(const String& commandLine) {
    const std::string& line = commandLine;
    // A NUL byte would cut the command short where the shell can not see it.
    if (line.find('\0') != std::string::npos) return -1;
    if (debugLevel > 1) std::fprintf(stderr, "runCommand '%s'\n", line.c_str());
    // Flushing every stream before the fork puts text this process has already printed ahead of
    // the command's output.
    std::fflush(nullptr);

    // As system() does: the caller ignores SIGINT and SIGQUIT and holds
    // SIGCHLD back while the command runs.
    struct sigaction ignore{}, oldInt{}, oldQuit{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &oldInt);
    ::sigaction(SIGQUIT, &ignore, &oldQuit);
    sigset_t childSignal, oldMask;
    sigemptyset(&childSignal);
    sigaddset(&childSignal, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &childSignal, &oldMask);

    uid_t euid = ::geteuid();
    gid_t egid = ::getegid();
    bool switched = euid != ::getuid() || egid != ::getgid();

    int status = -1;
    pid_t child = ::fork();
    // The child puts back the caller's signal handling before running the command, and exits with
    // 127 when the identity switch or the exec fails.
    if (child == 0) {
        ::sigaction(SIGINT, &oldInt, nullptr);
        ::sigaction(SIGQUIT, &oldQuit, nullptr);
        ::sigprocmask(SIG_SETMASK, &oldMask, nullptr);
        if (switched && !becomeEffectiveIdentity(euid, egid)) ::_exit(127);
        ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (child > 0) {
        while (::waitpid(child, &status, 0) < 0) {
            if (errno != EINTR) {
                status = -1;
                break;
            }
        }
    }
    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGQUIT, &oldQuit, nullptr);
    ::sigprocmask(SIG_SETMASK, &oldMask, nullptr);
    return status;
}

int runCommandAsService(const String& commandLine) {
    // The depth is compared afterwards instead of trusting the answer, because dropPrivileges can
    // push a pair and still fail; a caller that is not root pushes nothing and so has nothing to
    // restore.
    int depth = privilegeDepth();
    bool dropped = dropPrivileges(serviceUid, serviceGid);
    // Never run the tool as root because the switch failed.
    int status = dropped ? runCommand(commandLine) : -1;
    if (privilegeDepth() > depth) restorePrivileges();
    return status;
}

String findExecutable(const String& name) { return findExecutable(name, std::getenv("PATH")); }

String findExecutable(const String& name, const char* pathValue, const char* fixedFolders) {
    if (name.empty() || name[0] == '/') return name;
    std::string list = pathValue ? pathValue : "";
    // The list is PATH, a colon, then the fixed folders, so PATH "/usr/local/bin" and name "ls"
    // tries "/usr/local/bin/ls" before "/usr/bin/ls".
    if (!list.empty()) list += ":";
    list += fixedFolders ? fixedFolders : "";
    size_t from = 0;
    while (from <= list.size()) {
        size_t colon = list.find(':', from);
        if (colon == std::string::npos) colon = list.size();
        std::string folder = list.substr(from, colon - from);
        from = colon + 1;
        // An empty entry would mean the current folder: never searched.
        if (folder.empty()) continue;
        std::string candidate = folder.back() == '/' ? folder + std::string(name) : folder + "/" + std::string(name);
        struct stat st{};
        if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // A regular file qualifies when any read bit and any execute bit are set, for owner, group
        // or others alike; whether this user may run it is not checked.
        if ((st.st_mode & 0444) && (st.st_mode & 0111)) return String(candidate);
    }
    return name;
}

bool networkIsUp() { return networkIsUp(String("/sys/class/net")); }

bool networkIsUp(const String& netRoot) {
    for (const char* interface : carrierInterfaces) {
        std::string path = std::string(netRoot) + "/" + interface + "/carrier";
        FILE* stream = std::fopen(path.c_str(), "r");
        if (!stream) continue;
        char line[64] = {};
        bool read = std::fgets(line, sizeof line, stream) != nullptr;
        std::fclose(stream);
        if (read && std::strtol(line, nullptr, 10) != 0) return true;
    }
    return false;
}

bool touch(const String& path, const String& content) {
    struct stat st{};
    // An existing path with any read bit only has its time stamp refreshed by /bin/touch on the
    // shell-quoted path; the content is never written then, so a non-empty content answers false.
    if (::lstat(path.c_str(), &st) == 0 && (st.st_mode & 0444)) {
        int status = runCommand(String("/bin/touch -- " + std::string(shellQuote(path))));
        return status == 0 && content.empty();
    }
    // Otherwise the file is created or truncated; an existing file with no read bits also lands
    // here and loses its content.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = true;
    const char* data = content.data();
    size_t left = content.size();
    while (ok && left > 0) {
        ssize_t written = ::write(fd, data, left);
        // A partial write resumes at the first unwritten byte and an interrupted one is retried; a
        // write of nothing or any other error ends with false, as does a failed close.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            ok = false;
            break;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    if (::close(fd) != 0) ok = false;
    return ok;
}

String currentUserName() {
    struct passwd* entry = ::getpwuid(::geteuid());
    return entry && entry->pw_name ? String(entry->pw_name) : String();
}

String newUuid(bool timeBased) {
    uuid_t id;
    if (timeBased)
        uuid_generate_time(id);
    else
        uuid_generate(id);
    char text[37] = {};
    uuid_unparse_lower(id, text);
    return String(text);
}

}  // namespace corvel
