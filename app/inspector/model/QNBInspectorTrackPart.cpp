#include "app/inspector/model/QNBInspectorTrackPart.h"

#include <cstdio>
#include <iterator>

namespace {

// By role.
constexpr const char* kRoleNames[] = {
    "Unknown",         "Gap",           "AddressPrologue", "AddressNibbles",
    "AddressEpilogue", "DataPrologue", "DataNibbles",     "DataEpilogue",
};

} // namespace

std::unique_ptr<QNBInspectorTrackPart> QNBInspectorTrackPart::trackPart(int role, uint32_t start, uint32_t end,
                                                                        uint32_t trackLength)
{
    return std::make_unique<QNBInspectorTrackPart>(role, start, end, trackLength);
}

QNBInspectorTrackPart::QNBInspectorTrackPart(int role, uint32_t start, uint32_t end, uint32_t trackLength)
    : mRole(role),
      mStartOffset(trackLength ? start % trackLength : 0),
      mEndOffset(trackLength ? end % trackLength : 0),
      mTrackLength(trackLength)
{
}

uint32_t QNBInspectorTrackPart::length() const
{
    return mStartOffset < mEndOffset ? mEndOffset - mStartOffset : mEndOffset + mTrackLength - mStartOffset;
}

const char* QNBInspectorTrackPart::RoleName(int role)
{
    return role >= 0 && role < int(std::size(kRoleNames)) ? kRoleNames[role] : kRoleNames[kUnknown];
}

std::string QNBInspectorTrackPart::description() const
{
    char text[64];
    std::snprintf(text, sizeof text, "%s: %04X-%04X", RoleName(mRole), unsigned(mStartOffset), unsigned(mEndOffset));
    return text;
}
