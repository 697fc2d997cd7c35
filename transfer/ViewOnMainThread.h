#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/MainThreadExecutor.h"

// A worker thread's way to its window: work is posted to the main thread and reaches the
// view only while the view is attached. Detaching (on the main thread, when the window
// goes) turns work still queued into nothing, so the thread never waits for a window that
// is gone and queued work never touches one.
template <typename View>
class ViewOnMainThread {
public:
    ViewOnMainThread(View& view, IMainThreadExecutor& executor)
        : mLink(std::make_shared<Link>(Link{&view})), mExecutor(executor)
    {
    }
    ~ViewOnMainThread() { detach(); }
    ViewOnMainThread(const ViewOnMainThread&) = delete;
    ViewOnMainThread& operator=(const ViewOnMainThread&) = delete;

    // Main thread only.
    void detach() { mLink->view = nullptr; }

    // Does not wait.
    void post(std::function<void(View&)> work)
    {
        std::shared_ptr<Link> link = mLink;
        mExecutor.Post([link, work = std::move(work)] {
            if (link->view)
                work(*link->view);
        });
    }

    // Runs the work on the main thread and waits for its result; nothing when `abandon`
    // turns true first (looked at every few milliseconds) or the view is detached.
    template <typename Result>
    std::optional<Result> call(std::function<Result(View&)> work, const std::function<bool()>& abandon)
    {
        struct Outcome {
            std::mutex mutex;
            std::condition_variable done;
            bool finished = false;
            std::optional<Result> result;
        };
        auto outcome = std::make_shared<Outcome>();
        std::shared_ptr<Link> link = mLink;
        mExecutor.Post([link, outcome, work = std::move(work)] {
            std::optional<Result> result;
            if (link->view)
                result = work(*link->view);
            std::lock_guard lock(outcome->mutex);
            outcome->result = std::move(result);
            outcome->finished = true;
            outcome->done.notify_all();
        });
        std::unique_lock lock(outcome->mutex);
        while (!outcome->finished) {
            if (abandon())
                return std::nullopt;
            outcome->done.wait_for(lock, std::chrono::milliseconds(20));
        }
        return std::move(outcome->result);
    }

private:
    struct Link {
        View* view; // read and cleared on the main thread only
    };

    std::shared_ptr<Link> mLink;
    IMainThreadExecutor& mExecutor;
};
