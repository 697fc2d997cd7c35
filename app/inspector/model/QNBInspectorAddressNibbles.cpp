#include "app/inspector/model/QNBInspectorAddressNibbles.h"

#include <cstdio>

std::unique_ptr<QNBInspectorAddressNibbles> QNBInspectorAddressNibbles::addressNibblesAt(uint32_t start, uint32_t end,
                                                                                         uint32_t trackLength)
{
    return std::make_unique<QNBInspectorAddressNibbles>(start, end, trackLength);
}

QNBInspectorAddressNibbles::QNBInspectorAddressNibbles(uint32_t start, uint32_t end, uint32_t trackLength)
    : QNBInspectorTrackPart(kAddressNibbles, start, end, trackLength)
{
}

std::string QNBInspectorAddressNibbles::description() const
{
    char text[64];
    std::snprintf(text, sizeof text, "; Volume=%d, Track=%d, Sector=%d", mVolumeNo, mTrackNo, mSectorNo);
    return QNBInspectorTrackPart::description() + text;
}
