#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "media/core/QNBNibbleProvider.h"

// The decoded contents of one address field.
struct QNBTrackAddressField {
    uint32_t volumeNumber = 0;
    uint32_t trackNumber = 0;
    uint32_t sectorNumber = 0;
};

// Finds address and data fields in a nibble stream and decodes them. Callers alternate
// findNextAddressField and sectorDataOfNextDataField: a data field belongs to the
// address field before it.
class QNBTrackDenibbilizer {
public:
    explicit QNBTrackDenibbilizer(std::shared_ptr<QNBNibbleProvider> provider)
        : mProvider(std::move(provider))
    {
    }

    std::optional<QNBTrackAddressField> findNextAddressField();
    std::optional<std::array<uint8_t, 256>> sectorDataOfNextDataField();
    // Reads the next data field's 342 six-bit values (X[0..85] then M[0..255]). When it
    // fails, prologueFound tells whether its D5 AA AD stood where it belongs: a field that
    // is there but does not decode (written part-way, say) from one that is missing.
    bool denibbilizeNextDataFieldIn(uint8_t values[342], bool* prologueFound = nullptr);
    static void postNibbilize(const uint8_t values[342], uint8_t sector[256]);

    const std::shared_ptr<QNBNibbleProvider>& nibbleProvider() const { return mProvider; }
    void setNibbleProvider(std::shared_ptr<QNBNibbleProvider> provider) { mProvider = std::move(provider); }

private:
    // Reads one nibble; false when the provider is exhausted after the read.
    bool Next(uint8_t& nibble);

    std::shared_ptr<QNBNibbleProvider> mProvider;
};
