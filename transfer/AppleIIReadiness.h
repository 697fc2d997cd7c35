#pragma once

#include <functional>
#include <string>

// Whether the Apple II is ready for commands. Without the CTS check it always is; with it,
// the Apple II raises CTS while its transfer program runs. The log hears of each change
// once.
class AppleIIReadiness {
public:
    using Log = std::function<void(const char* key)>;
    // Reads the CTS line: 0 and the line, or an error number.
    using ReadCTS = std::function<int(bool& cts)>;

    // A failing line read stores its error in ioResult and counts as not ready.
    bool appleIIReady(bool useCTS, const ReadCTS& readCTS, int& ioResult, const Log& log);

private:
    bool mToldNotReady = false;
    bool mToldReady = false;
};
