/*
 * Builds, recognises and formats the library's error values, with one domain string serving both
 * the making and the test.
 */
#include "libs/movie/ReelwrightError.h"

const char* const ReelwrightErrorDomain = "Reelwright";

ReelwrightError ReelwrightError::Make(ReelwrightErrorCode code)
{
    return ReelwrightError(ReelwrightErrorDomain, code);
}

bool ReelwrightError::IsReelwright(ReelwrightErrorCode code) const
{
    // The domain is compared by its text, not by its address.
    return mDomain == ReelwrightErrorDomain && mCode == code;
}

std::string ReelwrightError::Describe() const
{
    std::string text = mDomain + " " + std::to_string(mCode);
    if (!mDescription.empty())
        text += ": " + mDescription;
    return text;
}
