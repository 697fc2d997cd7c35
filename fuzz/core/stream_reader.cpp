// Reads a machine-state stream from outside input: a script of reads whose own operands
// come from the stream, including an object graph of nodes that hold nested objects,
// byte buffers and option dictionaries. Every failure must be a KXException; objects
// that read completely must write and read back the same.
#include "core/AIIDictionary.h"
#include "core/AIISerializable.h"
#include "core/AIIStream.h"
#include "core/AIIStreamFactory.h"
#include "core/KXByteBuf.h"
#include "core/KXException.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

std::set<class Node*>* gLiveNodes;

class Node : public AIISerializable {
public:
    Node() { gLiveNodes->insert(this); }
    ~Node() override { gLiveNodes->erase(this); }

    enum : int32_t { kLink = 1, kBuffer = 2, kOptions = 4, kName = 8 };

    void Serialize(AIIStream& stream) override
    {
        stream.WriteInt32(mKind);
        if (mKind & kLink)
            stream.WriteObject(mLink);
        if (mKind & kBuffer)
            mBuffer.Serialize(stream);
        if (mKind & kOptions)
            mOptions.Serialize(stream);
        if (mKind & kName)
            stream.WriteString(mName);
    }
    void Deserialize(AIIStream& stream) override
    {
        mKind = stream.ReadInt32() & 15;
        if (mKind & kLink)
            mLink = static_cast<Node*>(stream.ReadObject());
        if (mKind & kBuffer)
            mBuffer.Deserialize(stream);
        if (mKind & kOptions)
            mOptions.Deserialize(stream);
        if (mKind & kName)
            mName = stream.ReadString();
    }
    std::string GetClassName() const override { return "Node"; }

    bool SameAs(const Node& other, int depth) const
    {
        if (mKind != other.mKind || mName != other.mName || mOptions != other.mOptions ||
            mBuffer.mLength != other.mBuffer.mLength ||
            mBuffer.mCapacity != other.mBuffer.mCapacity ||
            std::string(mBuffer.mData.get(), mBuffer.mData.get() + mBuffer.mLength) !=
                std::string(other.mBuffer.mData.get(),
                            other.mBuffer.mData.get() + other.mBuffer.mLength))
            return false;
        if ((mLink == nullptr) != (other.mLink == nullptr))
            return false;
        return !mLink || depth == 0 || mLink->SameAs(*other.mLink, depth - 1);
    }

    int32_t mKind = 0;
    Node* mLink = nullptr; // not owned: every node is freed through gLiveNodes
    KXByteBuf mBuffer{16};
    AIIDictionary mOptions;
    std::string mName;
};

class NodeFactory : public AIIStreamFactory {
public:
    AIISerializable* Create(const char* className) override
    {
        return std::string(className) == "Node" ? new Node : nullptr;
    }
};

void FreeNodes()
{
    while (!gLiveNodes->empty())
        delete *gLiveNodes->begin();
}

// A node read completely writes out and reads back the same.
void CheckRoundTrip(Node* node, NodeFactory& factory)
{
    AIIStream out;
    out.WriteObject(node);
    std::vector<uint8_t> bytes = out.GetContents();
    AIIStream in(bytes.data(), int(bytes.size()));
    in.AddFactory(&factory);
    AIISerializable* back = in.ReadObject();
    if (!back || !node->SameAs(*static_cast<Node*>(back), 8))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::set<Node*> live;
    gLiveNodes = &live;
    NodeFactory factory;
    AIIStream stream(data, int(size));
    stream.AddFactory(&factory);
    std::vector<Node*> complete;
    try {
        for (int step = 0; step < 64 && stream.GetRemaining() > 0; ++step) {
            switch (stream.ReadUInt16() % 9) {
            case 0:
                stream.ReadInt16();
                break;
            case 1:
                stream.ReadInt32();
                break;
            case 2:
                stream.ReadInt64();
                break;
            case 3:
                stream.ReadBool();
                break;
            case 4:
                stream.ReadString();
                break;
            case 5:
                stream.ReadDouble();
                break;
            case 6: {
                int n = stream.ReadInt16();
                std::vector<uint8_t> target(n > 0 ? size_t(n) : 0);
                stream.ReadBytes(n > 0 ? target.data() : nullptr, n);
                break;
            }
            case 7: {
                AIIDictionary options;
                options.Deserialize(stream);
                break;
            }
            default:
                if (auto* node = static_cast<Node*>(stream.ReadObject()))
                    complete.push_back(node);
                break;
            }
        }
    } catch (const KXException&) {
    }
    for (Node* node : complete) {
        try {
            CheckRoundTrip(node, factory);
        } catch (const KXException& e) {
            // Only a buffer whose length ran past its capacity may refuse to be written.
            if (std::string(e.GetContext() ? e.GetContext() : "") != "KXByteBuf")
                std::abort();
        }
    }
    FreeNodes();
    gLiveNodes = nullptr;
    return 0;
}
