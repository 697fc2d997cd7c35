#include "core/AIIVBLDispatcher.h"

#include <algorithm>

#include "core/IAIIMachine.h"
#include "core/IAIIVBLObserver.h"
#include "core/KXException.h"
#include "core/KXLogFile.h"

void AIIVBLDispatcher::AddObserver(IAIIVBLObserver* observer)
{
    KXMutexLocker guard(mListMutex);
    if (std::find(mObservers.begin(), mObservers.end(), observer) == mObservers.end())
        mObservers.insert(mObservers.begin(), observer);
}

void AIIVBLDispatcher::RemoveObserver(IAIIVBLObserver* observer)
{
    KXMutexLocker guard(mListMutex);
    mObservers.erase(std::remove(mObservers.begin(), mObservers.end(), observer), mObservers.end());
}

void AIIVBLDispatcher::DispatchVBLNotification()
{
    AIIMachineLockGuard lock(mComputer);
    // A copy, so that an observer that adds or removes observers from OnVBL does not pull
    // the list from under this loop.
    {
        KXMutexLocker guard(mListMutex);
        mDispatching.assign(mObservers.begin(), mObservers.end());
    }
    try {
        for (IAIIVBLObserver* observer : mDispatching)
            observer->OnVBL();
    } catch (const KXException&) {
        LogErrorMessage("Exception thrown from an IAIIVBLObserver; caught in DispatchVBLNotification");
    }
}
