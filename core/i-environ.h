// Process-wide environment values, the stack of effective identities, the
// running of external tools, and small probes of the system.
#pragma once

#include <sys/types.h>

#include "core/i-string.h"

namespace corvel {

// Set once by initEnvironment, read-only afterwards.
extern String appName;      // "tolvan"
extern String hostName;     // gethostname, at most 127 bytes
extern String machineName;  // uname machine
extern String archName;     // package architecture derived from machineName
extern String tmpDir;       // the private temporary folder, "/tmp/tolvan"

// The unprivileged identity for work on downloaded material.
constexpr uid_t serviceUid = 317;
constexpr gid_t serviceGid = 100;

// Sets the values above, seeds random(), creates tmpDir (mode 0700) when it
// is missing. Start-up passes "tolvan", the version text and "/tmp". False
// when tmpDir could not be created, or was already there but is not a real
// folder owned by the effective user or root (a warning is written then).
bool initEnvironment(const String& name, const String& version, const String& tmpRequest);

// The package architecture for a kernel machine name: "x86_64"/"amd64" give
// "amd64", "x86_32" "i486", "armv8" "armv8", "armv7" "armv7", others "i486".
String archForMachine(const String& machine);
// The temporary folder for a request: "/tmp" gives "/tmp/" + name; a request
// containing "/tmp/" + name is taken; anything else gives "/tmp/" + name and
// sets *rejected (when given).
String tmpDirForRequest(const String& name, const String& tmpRequest, bool* rejected = nullptr);

// Records the current effective identity and switches the effective IDs to
// uid/gid. Only when the real user is root.
bool dropPrivileges(uid_t uid, gid_t gid);
// Switches back to the last recorded identity and forgets it.
bool restorePrivileges();
// Identities currently recorded (pairs on the stack).
int privilegeDepth();

// Runs a command line through /bin/sh and waits for it; the raw wait status
// (0 success). When the effective identity differs from the real one, the
// command runs fully as the effective identity (real, effective and saved
// IDs, supplementary groups), so it can not regain root.
int runCommand(const String& commandLine);
// runCommand under the service identity (317/100). Does not run the command
// (answers -1) when the identity switch fails.
int runCommandAsService(const String& commandLine);

// The folders searched after PATH.
extern const char* const fixedExecutableFolders;  // "/usr/bin/:/usr/sbin/:..."

// The full path of an executable program found through PATH and the fixed
// folders, or name unchanged.
String findExecutable(const String& name);
// The same with the search spelled out: pathValue stands for $PATH (nullptr
// for unset), fixedFolders for the fixed list.
String findExecutable(const String& name, const char* pathValue,
                      const char* fixedFolders = fixedExecutableFolders);

// Whether one of ppp0, ppp1, eth0, eth1, wlan0, wlan1 reports a carrier.
bool networkIsUp();
// The same under another folder standing for "/sys/class/net".
bool networkIsUp(const String& netRoot);

// Creates a file (mode 0600) with content, or refreshes the time stamp of an
// existing readable one (true then only for an empty content).
bool touch(const String& path, const String& content = emptyString);

// Login name of the effective user, empty when there is none.
String currentUserName();

// A new UUID, 36 lower-case characters; time-based or random.
String newUuid(bool timeBased = false);

}  // namespace corvel
