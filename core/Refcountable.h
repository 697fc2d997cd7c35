#pragma once

#include <cstdint>
#include <mutex>

// An intrusive reference count for objects that several owners share across threads
// (serial connections, palettes). The creator holds the first reference; the release that
// takes the count from 1 to 0 deletes the object.
class Refcountable {
public:
    Refcountable() = default;
    virtual ~Refcountable() = default;
    Refcountable(const Refcountable&) = delete;
    Refcountable& operator=(const Refcountable&) = delete;

    void AddRef();
    void Release();

private:
    std::mutex mMutex;
    int32_t mCount = 1;
};
