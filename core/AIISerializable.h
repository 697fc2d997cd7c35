#pragma once

#include <string>

class AIIStream;

// An object that travels through a machine-state stream's object graph: the stream
// stores its class name, and a registered AIIStreamFactory recreates an empty object of
// that class before Deserialize fills it.
class AIISerializable {
public:
    virtual ~AIISerializable() = default;
    virtual void Serialize(AIIStream& stream) = 0;
    virtual void Deserialize(AIIStream& stream) = 0;
    // The identifier under which a factory recreates the object.
    virtual std::string GetClassName() const = 0;
};
