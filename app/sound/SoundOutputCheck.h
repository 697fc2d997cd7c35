#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <vector>

// The sound output tried in a process of its own (quenby-soundcheck) before the application
// opens it. SDL's open waits for the sound server's answer as long as the server's library
// lets it (PulseAudio's client library waits 30 seconds for each reply) on the mixer's device
// thread, which every end of the application joins: a server that takes the connection and
// never answers held each end that long. A process that waits can be killed; a thread is
// only ever stopped by a flag and a join. The check's answer is the first line it writes:
// kOpens, or why not in words.
class SoundOutputCheck {
public:
    enum class Outcome { Opens, Fails, Stopped };
    static constexpr const char* kOpens = "opens";

    // Runs the program with the arguments (its standard output a pipe, its standard input
    // /dev/null, in a process group of its own so that a terminal's Ctrl-C leaves it to us)
    // and waits for its answer. No answer within `limit` is a failure: the sound server does
    // not answer. A stop requested meanwhile returns Stopped at once. Whatever the outcome,
    // the process has been killed and reaped on return.
    static Outcome Run(const std::string& program, const std::vector<std::string>& arguments,
                       std::chrono::milliseconds limit, std::stop_token stop, std::string& whyNot);
};
