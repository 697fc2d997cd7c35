#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Alerts.h"

// Tests: records each alert with the thread it ran on and answers as told.
class RecordingAlertPresenter : public IAlertPresenter {
public:
    struct Shown {
        AlertRequest request;
        bool suppressable = false;
        std::thread::id thread;
    };

    bool RunAlert(const AlertRequest& request) override
    {
        Record({request, false, std::this_thread::get_id()});
        if (whileShown)
            whileShown(request);
        return chooseFirstButton;
    }
    AlertButton RunAlertChoosing(const AlertRequest& request) override
    {
        const bool first = RunAlert(request);
        if (const int button = chooseButton; button >= 0)
            return AlertButton(button);
        return first ? AlertButton::First : AlertButton::Second;
    }
    bool RunSuppressableAlert(const std::string& message) override
    {
        AlertRequest request;
        request.text = message;
        Record({request, true, std::this_thread::get_id()});
        return tickNeverAgain;
    }

    std::vector<Shown> Alerts()
    {
        std::lock_guard lock(mMutex);
        return mShown;
    }
    void Clear()
    {
        std::lock_guard lock(mMutex);
        mShown.clear();
    }

    std::atomic<bool> chooseFirstButton{true};
    // The answer to an alert that may have three buttons (an AlertButton); -1: as
    // chooseFirstButton says.
    std::atomic<int> chooseButton{-1};
    // Called as each alert shows, for what a test looks at while the user reads it.
    std::function<void(const AlertRequest&)> whileShown;
    std::atomic<bool> tickNeverAgain{false};

private:
    void Record(Shown shown)
    {
        std::lock_guard lock(mMutex);
        mShown.push_back(std::move(shown));
    }
    std::mutex mMutex;
    std::vector<Shown> mShown;
};
