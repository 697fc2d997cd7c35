#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "app/printers/QNBPrintedItem.h"

// The printed items in print order. Items are only ever appended (on the output thread)
// or all dropped (tear-off); a frozen copy shares the filled part with the list, so the
// main thread draws and writes PDF from it without holding the view's lock and without
// copying a long printout.
class QNBPrintedItemList {
    static constexpr size_t kChunkSize = 1024;
    struct Chunk {
        std::unique_ptr<const QNBPrintedItem> items[kChunkSize];
    };

public:
    // The items that were in the list when it was frozen.
    class Items {
    public:
        size_t size() const { return mCount; }
        bool empty() const { return mCount == 0; }
        const QNBPrintedItem& operator[](size_t index) const
        {
            return *mChunks[index / kChunkSize]->items[index % kChunkSize];
        }

    private:
        friend class QNBPrintedItemList;
        std::vector<std::shared_ptr<const Chunk>> mChunks;
        size_t mCount = 0;
    };

    // All of these run under the owner's lock.
    void Append(std::unique_ptr<const QNBPrintedItem> item);
    void Clear();
    size_t size() const { return mCount; }
    bool empty() const { return mCount == 0; }
    // Items already frozen are never written again: later appends go to slots no frozen
    // copy reads.
    Items Freeze() const;

private:
    std::vector<std::shared_ptr<Chunk>> mChunks;
    size_t mCount = 0;
};
