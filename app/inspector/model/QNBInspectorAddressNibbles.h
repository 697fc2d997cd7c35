#pragma once

#include <memory>

#include "app/inspector/model/QNBInspectorTrackPart.h"

// The eight nibbles of an address field, with the volume, track and sector they carry once
// decoded (-1 before).
class QNBInspectorAddressNibbles : public QNBInspectorTrackPart {
public:
    static std::unique_ptr<QNBInspectorAddressNibbles> addressNibblesAt(uint32_t start, uint32_t end,
                                                                        uint32_t trackLength);
    QNBInspectorAddressNibbles(uint32_t start, uint32_t end, uint32_t trackLength);

    int mVolumeNo = -1;
    int mTrackNo = -1;
    int mSectorNo = -1;

    // "AddressNibbles: 0066-006E; Volume=254, Track=6, Sector=0".
    std::string description() const override;
};
