#include "transfer/AppleIIReadiness.h"

#include "platform/LocalizedStrings.h"

bool AppleIIReadiness::appleIIReady(bool useCTS, const ReadCTS& readCTS, int& ioResult, const Log& log)
{
    if (!useCTS) {
        if (!mToldReady) {
            log(TEXT_KEY("UseAppleIIStr"));
            mToldReady = true;
        }
        return true;
    }
    bool cts = false;
    if (int error = readCTS(cts)) {
        ioResult = error;
        return false;
    }
    if (cts) {
        if (!mToldReady) {
            log(TEXT_KEY("DetectedAppeIIStr"));
            log(TEXT_KEY("UseAppleIIStr"));
            mToldReady = true;
            mToldNotReady = false;
        }
        return true;
    }
    if (!mToldNotReady) {
        if (mToldReady)
            log(TEXT_KEY("LostAppleIIStr"));
        log(TEXT_KEY("WaitingForAppleIIStr"));
        mToldNotReady = true;
        mToldReady = false;
    }
    return false;
}
