#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/LocalizedStrings.h"
#include "platform/SystemLog.h"

namespace quenby::test {

// The system log's lines while it exists.
class SystemLogLines {
public:
    SystemLogLines()
    {
        mPrevious = SetSystemLogObserver([this](const std::string& line) {
            std::lock_guard lock(mMutex);
            mLines.push_back(line);
        });
    }
    ~SystemLogLines() { SetSystemLogObserver(std::move(mPrevious)); }
    SystemLogLines(const SystemLogLines&) = delete;
    SystemLogLines& operator=(const SystemLogLines&) = delete;

    std::vector<std::string> Lines()
    {
        std::lock_guard lock(mMutex);
        return mLines;
    }
    void Clear()
    {
        std::lock_guard lock(mMutex);
        mLines.clear();
    }

private:
    std::mutex mMutex;
    std::vector<std::string> mLines;
    SystemLogObserver mPrevious;
};

// The line a write-back the host refused leaves: the file and the host's reason, in words.
inline std::string RefusedWriteBackLine(const std::string& file, int error)
{
    return Format(LocalizedFormat("DiskFileNotSaved"), file, LocalizedFileErrorText(error));
}

} // namespace quenby::test
