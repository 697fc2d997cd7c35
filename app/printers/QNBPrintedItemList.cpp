#include "app/printers/QNBPrintedItemList.h"

void QNBPrintedItemList::Append(std::unique_ptr<const QNBPrintedItem> item)
{
    if (mCount == mChunks.size() * kChunkSize)
        mChunks.push_back(std::make_shared<Chunk>());
    mChunks.back()->items[mCount % kChunkSize] = std::move(item);
    ++mCount;
}

void QNBPrintedItemList::Clear()
{
    // Frozen copies keep their chunks; the items go with the last of them.
    mChunks.clear();
    mCount = 0;
}

QNBPrintedItemList::Items QNBPrintedItemList::Freeze() const
{
    Items items;
    items.mChunks.assign(mChunks.begin(), mChunks.end());
    items.mCount = mCount;
    return items;
}
