// The process entry, the one exit routine, the signal handler and the
// dispatcher that turns the command line into exactly one command.
#pragma once

#include <csignal>
#include <ctime>

#include "app/tolvan.h"

namespace corvel {

// The start time rounded up to the next whole minute.
extern time_t runTimeStamp;
// The one application object, null until start-up creates it.
extern Tolvan* application;
// Set while the program waits for the user or a child, where the signal
// handler may run the full exit routine.
extern volatile sig_atomic_t interruptibleWait;

// Marks a blocking wait (a prompt) during which a signal ends the run
// through the exit routine.
class InterruptibleWait {
public:
    InterruptibleWait() { interruptibleWait = 1; }
    ~InterruptibleWait() { interruptibleWait = 0; }
    InterruptibleWait(const InterruptibleWait&) = delete;
    InterruptibleWait& operator=(const InterruptibleWait&) = delete;
};

time_t computeRunTimeStamp(time_t now);
void installSignalHandlers();
// Takes the lock file with an atomic exclusive create; true when this
// instance holds it.
bool takeLock(const char* path);
// Tells the exit routine and the signal handler whether to remove the lock.
void setLockHeld(bool held);

[[noreturn]] void exitProgram(int status);
void onSignal(int signal);

// The read-only commands may run while another instance holds the lock.
bool isReadOnlyCommand(uint32_t command);
// Commands that change packages and so open the protected system paths.
bool isModifyingCommand(uint32_t command);
// install, update, remove, purge, build, fetch (and the two codes no option
// selects).
bool isBasicCommand(uint32_t command);
String commandName(uint32_t command);

// The stages of a run. Each answers -1 to go on, or the exit status.
class Dispatcher {
public:
    Dispatcher(Tolvan& app, int argc, char** argv);

    int parseOptions();
    int validate();
    int runSetup();
    int runCommand();

    // Command-phase pieces, usable on their own.
    int scanArguments();
    bool isValidArgument(const String& arg) const;
    int checkUpgradeArgument();
    int parseQueryYear(String& year);

    const StringList& operands() const { return _operands; }

private:
    int optionCommand(uint32_t code);
    int infoOption(const String& kind, bool mixOnlyWithOtherCommands);
    int forceOption(const char* value);
    int excludeOption(const char* value);
    void traceOption(const char* value);
    int targetOption(const char* value);
    int locationOption(const char* value);
    int originOption(const char* value);
    int cloneOption(const char* value);
    int queryOption(const char* value);
    int unknownOption();
    int notAvailable(const String& what);
    bool isSelector(const String& arg) const;
    int runArguments();
    int runListOrInfo(const String& arg);
    int runSearch();

    Tolvan& _app;
    int _argc;
    char** _argv;
    bool _mixing = false;
    StringList _operands;
};

[[noreturn]] void dispatch(Tolvan& app, int argc, char** argv);

}  // namespace corvel
