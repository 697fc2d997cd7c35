#pragma once

class AIISerializable;

// Recreates the objects of a stream's object graph from their stored class names.
class AIIStreamFactory {
public:
    virtual ~AIIStreamFactory() = default;
    // A new, empty object of that class (the caller owns it), or null when the name is
    // not one of this factory's.
    virtual AIISerializable* Create(const char* className) = 0;
};
