#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "libs/movie/ReelwrightLog.h"

namespace movietest {

// Collects the library's log lines while it exists.
class LogCapture {
public:
    LogCapture()
    {
        mPrevious = ReelwrightSetLogObserver([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mMutex);
            mLines.push_back(line);
        });
    }
    ~LogCapture() { ReelwrightSetLogObserver(std::move(mPrevious)); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLines;
    }

private:
    std::mutex mMutex;
    std::vector<std::string> mLines;
    ReelwrightLogObserver mPrevious;
};

} // namespace movietest
