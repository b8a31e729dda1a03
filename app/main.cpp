// The tolvan entry point: the fixed start-up order, then the dispatcher.
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "app/dispatch.h"
#include "app/translations.h"
#include "core/i-environ.h"

// Runs start-up in a fixed order. The start stamp is fixed and the signal handlers are installed
// before anything can fail. Only root may go on; the service identity is in effect only while the
// environment is set up. The lock is recorded with setLockHeld before the application object
// exists, so the exit routine knows whether to remove it. dispatch never returns.
int main(int argc, char** argv) {
    using namespace corvel;
    runTimeStamp = computeRunTimeStamp(time(nullptr));
    installSignalHandlers();
    if (geteuid() != 0) {
        fputs("tolvan: execute only as root !\n", stderr);
        fflush(stderr);
        exit(1);
    }
    if (!dropPrivileges(ServiceUid, ServiceGid)) {
        fputs("Failed to drop privileges to user 'tolvan' !\n", stderr);
        fputs("Add 'tolvan' to /etc/passwd and /etc/shadow !\n", stderr);
        fflush(stderr);
        exit(1);
    }
    initEnvironment(ProgramName, ProgramVersion, "/tmp");
    restorePrivileges();
    loadTranslations(ProgramName, "en_US", true);
    bool held = takeLock(LockFile);
    setLockHeld(held);
    openlog(ProgramName, LOG_PID | LOG_NDELAY | LOG_NOWAIT, LOG_USER);
    application = new Tolvan;
    application->holdsLock = held;
    dispatch(*application, argc, argv);
}
