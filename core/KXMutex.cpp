/*
 * Sets up a recursive pthread mutex, which its holder may lock again as long as each lock gets its
 * own unlock. If initialization fails, the constructor throws with pthread's error number as the
 * code.
 */
#include "core/KXMutex.h"

#include "core/KXException.h"

KXMutex::KXMutex()
{
    pthread_mutexattr_t attributes;
    int error = pthread_mutexattr_init(&attributes);
    if (error == 0) {
        error = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
        if (error == 0)
            error = pthread_mutex_init(&mMutex, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    if (error != 0)
        throw KXException("pthread", error, "Could not initialize mutex in KXMutex::KXMutex");
}

KXMutex::~KXMutex()
{
    pthread_mutex_destroy(&mMutex);
}
