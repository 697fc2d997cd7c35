#include "platform/archive/BinaryPlistCheck.h"

#include <algorithm>
#include <cstring>
#include <vector>

// The layout: "bplist00", the objects, a table of their offsets, and a 32-byte trailer
// (six unused bytes, the offset and reference sizes, the object count, the top object and
// the table's offset, big-endian). An object begins with a marker byte: the kind in the high
// nibble, a size or count in the low one (15: an integer object with the count follows).
namespace {

constexpr size_t kHeaderSize = 8;
constexpr size_t kTrailerSize = 32;

enum Marker : uint8_t {
    kSimple = 0x0,
    kInteger = 0x1,
    kReal = 0x2,
    kData = 0x4,
    kASCII = 0x5,
    kUTF16 = 0x6,
    kUID = 0x8,
    kArray = 0xA,
    kDictionary = 0xD,
};

class Walker {
public:
    explicit Walker(std::span<const uint8_t> bytes) : mBytes(bytes) {}

    std::optional<std::string> Check()
    {
        if (mBytes.size() < kHeaderSize + 1 + kTrailerSize || std::memcmp(mBytes.data(), "bplist00", 8) != 0)
            return "not a binary property list";
        const size_t trailer = mBytes.size() - kTrailerSize;
        mOffsetSize = mBytes[trailer + 6];
        mReferenceSize = mBytes[trailer + 7];
        const uint64_t count = Big(trailer + 8, 8);
        const uint64_t top = Big(trailer + 16, 8);
        mTable = Big(trailer + 24, 8);
        // Offsets and references take as many bytes as their largest value needs: libplist
        // writes three-byte offsets once a file passes 64 KiB, as CoreFoundation may.
        auto isWidth = [](uint8_t size) { return size >= 1 && size <= 8; };
        if (!isWidth(mOffsetSize) || !isWidth(mReferenceSize))
            return "bad offset or reference size";
        if (mTable < kHeaderSize + 1 || mTable > trailer || count == 0 || count > (trailer - mTable) / mOffsetSize ||
            top >= count)
            return "bad object table";
        mCount = count;
        mState.assign(count, kNew);
        mCost.assign(count, 0);
        mHeight.assign(count, 0);
        mBudget = kPlistExpansion * mBytes.size();
        uint64_t cost = 0;
        if (auto problem = Walk(top, 1, false, cost))
            return problem;
        if (cost > mBudget)
            return "expands too much";
        return std::nullopt;
    }

private:
    enum State : uint8_t { kNew, kOpen, kDone };

    uint64_t Big(size_t at, size_t width) const
    {
        uint64_t value = 0;
        for (size_t i = 0; i < width; ++i)
            value = value << 8 | mBytes[at + i];
        return value;
    }

    // The count in a marker's low nibble, or in the integer object after it; `at` moves past.
    bool Count(uint8_t marker, uint64_t& at, uint64_t& count) const
    {
        if ((marker & 0x0F) != 0x0F) {
            count = marker & 0x0F;
            return true;
        }
        if (at >= mTable || mBytes[at] >> 4 != kInteger || (mBytes[at] & 0x0F) > 3)
            return false;
        const uint64_t width = uint64_t(1) << (mBytes[at] & 0x0F);
        if (width > mTable - at - 1)
            return false;
        count = Big(at + 1, width);
        at += 1 + width;
        return true;
    }

    bool TextIsClean(uint8_t kind, uint64_t at, uint64_t count) const
    {
        if (kind == kASCII)
            return std::all_of(&mBytes[at], &mBytes[at] + count, [](uint8_t c) { return c != 0 && c < 0x80; });
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t unit = Big(at + 2 * i, 2);
            if (unit == 0 || (unit >= 0xDC00 && unit <= 0xDFFF))
                return false;
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                if (++i == count)
                    return false;
                const uint64_t low = Big(at + 2 * i, 2);
                if (low < 0xDC00 || low > 0xDFFF)
                    return false;
            }
        }
        return true;
    }

    static void Add(uint64_t& total, uint64_t more, uint64_t ceiling) { total = std::min(total + more, ceiling + 1); }

    std::optional<std::string> Walk(uint64_t index, int depth, bool mustBeText, uint64_t& cost)
    {
        if (depth > kMaximumPlistDepth)
            return "nested too deeply";
        const uint64_t start = Big(mTable + index * mOffsetSize, mOffsetSize);
        if (start < kHeaderSize || start >= mTable)
            return "object offset out of range";
        const uint8_t marker = mBytes[start];
        const uint8_t kind = marker >> 4;
        if (mustBeText && kind != kASCII && kind != kUTF16)
            return "dictionary key is not text";
        if (mState[index] == kOpen)
            return "an object contains itself";
        if (mState[index] == kDone) {
            if (depth + mHeight[index] > kMaximumPlistDepth)
                return "nested too deeply";
            cost = mCost[index];
            return std::nullopt;
        }
        uint64_t at = start + 1;
        const uint64_t room = mTable - at;
        uint64_t payload = 0;
        uint64_t count = 0;
        switch (kind) {
        case kSimple:
            if (marker != 0x08 && marker != 0x09)
                return "unsupported object";
            break;
        case kInteger:
            // Sixteen-byte integers hold values past the 64-bit range: not ours.
            if ((marker & 0x0F) > 3)
                return "unsupported integer size";
            payload = uint64_t(1) << (marker & 0x0F);
            break;
        case kReal:
            if (marker != 0x22 && marker != 0x23)
                return "unsupported real size";
            payload = uint64_t(1) << (marker & 0x0F);
            break;
        case kUID:
            if (marker != 0x80 && marker != 0x81 && marker != 0x83 && marker != 0x87)
                return "unsupported UID size";
            payload = (marker & 0x0F) + 1;
            break;
        case kData:
        case kASCII:
        case kUTF16:
            if (!Count(marker, at, count))
                return "bad length";
            if (kind == kUTF16 && count > (mTable - at) / 2)
                return "object runs past the table";
            payload = kind == kUTF16 ? 2 * count : count;
            if (payload > mTable - at)
                return "object runs past the table";
            if (kind != kData && !TextIsClean(kind, at, count))
                return "text is not clean ASCII or UTF-16";
            break;
        case kArray:
        case kDictionary:
            if (!Count(marker, at, count))
                return "bad length";
            break;
        default:
            return "unsupported object";
        }
        if (kind != kArray && kind != kDictionary) {
            if (payload > room)
                return "object runs past the table";
            cost = std::min<uint64_t>(1 + payload, mBudget + 1);
            mState[index] = kDone;
            mCost[index] = cost;
            return std::nullopt;
        }

        const uint64_t references = kind == kDictionary ? 2 * count : count;
        if (count > (mTable - at) / mReferenceSize || references > (mTable - at) / mReferenceSize)
            return "object runs past the table";
        mState[index] = kOpen;
        uint64_t total = 1;
        int height = 0;
        for (uint64_t i = 0; i < references; ++i) {
            const uint64_t child = Big(at + i * mReferenceSize, mReferenceSize);
            if (child >= mCount)
                return "reference out of range";
            uint64_t childCost = 0;
            if (auto problem = Walk(child, depth + 1, kind == kDictionary && i < count, childCost))
                return problem;
            Add(total, childCost, mBudget);
            if (total > mBudget)
                return "expands too much";
            height = std::max(height, 1 + mHeight[child]);
        }
        mState[index] = kDone;
        mCost[index] = total;
        mHeight[index] = height;
        cost = total;
        return std::nullopt;
    }

    std::span<const uint8_t> mBytes;
    uint8_t mOffsetSize = 0;
    uint8_t mReferenceSize = 0;
    uint64_t mTable = 0;
    uint64_t mCount = 0;
    uint64_t mBudget = 0;
    std::vector<State> mState;
    std::vector<uint64_t> mCost;
    std::vector<int> mHeight;
};

} // namespace

std::optional<std::string> BinaryPlistProblem(std::span<const uint8_t> bytes)
{
    return Walker(bytes).Check();
}
