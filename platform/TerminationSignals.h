#pragma once

// SIGTERM, SIGINT and SIGHUP ask the program to end: a logout, a shutdown, Ctrl-C. Left
// to their default action they end it at once, and every diskette change since the last
// flush is lost. Once installed, the handler only notes the signal and writes a byte into
// a pipe (a signal handler may do nothing more); the program's own loop looks at Caught(),
// or an event loop watches Descriptor(), and the program ends in order: flushes its disks,
// unlocks its folders, and exits with 128 + the signal, as the shell reports a killed
// program.
class TerminationSignals {
public:
    // Installs the handlers once per process; false when the pipe or a handler cannot be
    // set up (the signals then keep their default action).
    static bool Install();
    // The first termination signal caught since Install, 0 while none came. Never blocks.
    static int Caught();
    // The pipe's reading end: readable once a signal came (for a poll or a socket
    // notifier); -1 before Install.
    static int Descriptor();
    // The exit status of a program ended by the signal.
    static int ExitStatus(int signal) { return 128 + signal; }
};
