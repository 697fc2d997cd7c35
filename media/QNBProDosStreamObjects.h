#pragma once

#include "core/AIIStream.h"
#include "core/KXException.h"

#include <memory>

// Reading the folder volume's object links. A stored state is outside input: an object of
// another class than the field holds is taken as none for a link, and refused with
// ("AIIStream", 6) where the reader takes ownership.

template <class T>
T* ReadLinkedObject(AIIStream& stream)
{
    return dynamic_cast<T*>(stream.ReadObject());
}

// The object of an owning field. It may have been created earlier by a link that named it
// first (then it comes as a reference); the owner checks that the object belongs to it
// before taking it, so that nothing is owned twice.
template <class T>
T* ReadOwnedObject(AIIStream& stream)
{
    AIISerializable* object = stream.ReadObject();
    if (!object)
        return nullptr;
    T* typed = dynamic_cast<T*>(object);
    if (!typed)
        throw KXException("AIIStream", 6);
    return typed;
}

inline void ReadVersion1(AIIStream& stream)
{
    if (stream.ReadInt32() != 1)
        throw KXException("AIIStream", 6);
}
