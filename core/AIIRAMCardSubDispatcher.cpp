#include "core/AIIRAMCardSubDispatcher.h"

#include <algorithm>

#include "core/AIIPageDispatcher.h"
#include "core/AIIStream.h"

AIIRAMCardSubDispatcher::AIIRAMCardSubDispatcher(IAIIMachine* computer, AIIPageDispatcher* dispatcher)
    : AIIAddressbusObserver(computer, AIIPartRAMCardSubDispatcher),
      mDispatcher(dispatcher),
      mEmptySlot(computer)
{
    mReadSources[0] = &mEmptySlot;
    mReadSourceCount = 1;
}

int AIIRAMCardSubDispatcher::Priority(const AIIAddressbusObserver* observer)
{
    const int32_t type = observer->GetPartType();
    if (type >= AIIPartSlot0 && type <= AIIPartSlot7)
        return type + 3;
    if (type == AIIPartRAM)
        return 2;
    if (type == AIIPartROM)
        return 1;
    return 0;
}

bool AIIRAMCardSubDispatcher::IsReadSource(const AIIAddressbusObserver* observer) const
{
    const auto end = mReadSources.begin() + mReadSourceCount;
    return std::find(mReadSources.begin(), end, observer) != end;
}

bool AIIRAMCardSubDispatcher::IsWriteTarget(const AIIAddressbusObserver* observer) const
{
    const auto end = mWriteTargets.begin() + mWriteTargetCount;
    return std::find(mWriteTargets.begin(), end, observer) != end;
}

void AIIRAMCardSubDispatcher::Connect(AIIAddressbusObserver* observer, bool read, bool write)
{
    AIIAddressbusObserver* const firstBefore = mReadSources[0];

    const auto sourcesEnd = mReadSources.begin() + mReadSourceCount;
    const auto source = std::find(mReadSources.begin(), sourcesEnd, observer);
    if (read && source == sourcesEnd && mReadSourceCount < kMaxConnections) {
        const int priority = Priority(observer);
        int at = 0;
        while (at < mReadSourceCount && Priority(mReadSources[at]) >= priority)
            ++at;
        std::copy_backward(mReadSources.begin() + at, sourcesEnd, sourcesEnd + 1);
        mReadSources[at] = observer;
        ++mReadSourceCount;
    } else if (!read && source != sourcesEnd && observer != &mEmptySlot) {
        std::copy(source + 1, sourcesEnd, source);
        mReadSources[--mReadSourceCount] = nullptr;
    }

    const auto targetsEnd = mWriteTargets.begin() + mWriteTargetCount;
    const auto target = std::find(mWriteTargets.begin(), targetsEnd, observer);
    if (write && target == targetsEnd && mWriteTargetCount < kMaxConnections) {
        mWriteTargets[mWriteTargetCount++] = observer;
    } else if (!write && target != targetsEnd) {
        std::copy(target + 1, targetsEnd, target);
        mWriteTargets[--mWriteTargetCount] = nullptr;
    }

    if (mReadSources[0] != firstBefore)
        mDispatcher->RAMCardReadSourceChanged();
}

void AIIRAMCardSubDispatcher::Clear()
{
    AIIAddressbusObserver* const firstBefore = mReadSources[0];
    mReadSources.fill(nullptr);
    mReadSources[0] = &mEmptySlot;
    mReadSourceCount = 1;
    mWriteTargets.fill(nullptr);
    mWriteTargetCount = 0;
    if (firstBefore != &mEmptySlot)
        mDispatcher->RAMCardReadSourceChanged();
}

void AIIRAMCardSubDispatcher::Serialize(AIIStream& stream)
{
    AIIAddressbusObserver::Serialize(stream);
    stream.WriteInt32(1);
}

void AIIRAMCardSubDispatcher::Deserialize(AIIStream& stream)
{
    AIIAddressbusObserver::Deserialize(stream);
    if (stream.ReadInt32() != 1)
        ThrowStateError();
}
