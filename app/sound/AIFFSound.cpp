#include "app/sound/AIFFSound.h"

#include <cmath>
#include <cstring>

#include "platform/PlatformFiles.h"

namespace {

// Longer than any sound effect by far; a larger file is not one of ours.
constexpr size_t kMaxFileBytes = 64 << 20;
constexpr int kMaxChannels = 32;

bool IsID(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

struct Common {
    int channels = 0;
    uint32_t frames = 0;
    int bits = 0;
    double rate = 0;
};

} // namespace

std::optional<AIFFSound> AIFFSound::Parse(const uint8_t* data, size_t size, std::string& error)
{
    if (size < 12 || !IsID(data, "FORM") || !(IsID(data + 8, "AIFF") || IsID(data + 8, "AIFC"))) {
        error = "not an AIFF file";
        return std::nullopt;
    }
    const bool aifc = IsID(data + 8, "AIFC");
    const uint64_t formEnd = 8 + uint64_t(AIFFSound::Big32(data + 4));
    if (formEnd > size) {
        error = "the file is shorter than its header says";
        return std::nullopt;
    }
    std::optional<Common> common;
    const uint8_t* sound = nullptr; // the SSND chunk's sample bytes
    uint64_t soundBytes = 0;
    for (uint64_t offset = 12; offset < formEnd;) {
        if (formEnd - offset < 8) {
            error = "a chunk header is cut off";
            return std::nullopt;
        }
        const uint8_t* chunk = data + offset;
        const uint64_t chunkSize = AIFFSound::Big32(chunk + 4);
        if (chunkSize > formEnd - offset - 8) {
            error = "a chunk runs past the end of the file";
            return std::nullopt;
        }
        const uint8_t* body = chunk + 8;
        if (IsID(chunk, "COMM")) {
            if (common || chunkSize < (aifc ? 22u : 18u)) {
                error = common ? "two COMM chunks" : "the COMM chunk is too short";
                return std::nullopt;
            }
            if (aifc && !IsID(body + 18, "NONE")) {
                error = "the sound is compressed";
                return std::nullopt;
            }
            common = Common{int16_t(AIFFSound::Big16(body)), AIFFSound::Big32(body + 2), int16_t(AIFFSound::Big16(body + 6)),
                            AIFFExtendedToDouble(body + 8)};
        } else if (IsID(chunk, "SSND")) {
            if (sound || chunkSize < 8) {
                error = sound ? "two SSND chunks" : "the SSND chunk is too short";
                return std::nullopt;
            }
            const uint64_t skip = AIFFSound::Big32(body);
            if (skip > chunkSize - 8) {
                error = "the SSND chunk's offset lies past its end";
                return std::nullopt;
            }
            sound = body + 8 + skip;
            soundBytes = chunkSize - 8 - skip;
        }
        // Chunks are padded to an even length.
        offset += 8 + chunkSize + (chunkSize & 1);
    }
    if (!common) {
        error = "no COMM chunk";
        return std::nullopt;
    }
    if (common->channels < 1 || common->channels > kMaxChannels || common->bits < 1 || common->bits > 32) {
        error = "an unsupported number of channels or sample size";
        return std::nullopt;
    }
    if (!(common->rate >= 1000.0 && common->rate <= 192000.0)) {
        error = "an unsupported sample rate";
        return std::nullopt;
    }
    if (common->frames == 0 || !sound) {
        error = "no sound";
        return std::nullopt;
    }
    const uint64_t bytesPerSample = uint64_t(common->bits + 7) / 8;
    const uint64_t frameBytes = bytesPerSample * uint64_t(common->channels);
    if (uint64_t(common->frames) * frameBytes > soundBytes) {
        error = "the sound data is shorter than the COMM chunk says";
        return std::nullopt;
    }

    AIFFSound result;
    result.sampleRate = common->rate;
    result.samples.resize(common->frames);
    const uint8_t* frame = sound;
    for (uint32_t i = 0; i < common->frames; ++i, frame += frameBytes) {
        int32_t sum = 0;
        for (int channel = 0; channel < common->channels; ++channel) {
            // Samples are left-justified two's complement, most significant byte first.
            const uint8_t* sample = frame + uint64_t(channel) * bytesPerSample;
            const uint8_t low = bytesPerSample > 1 ? sample[1] : 0;
            sum += int16_t(uint16_t(sample[0] << 8 | low));
        }
        result.samples[i] = int16_t(sum / common->channels);
    }
    return result;
}

std::optional<AIFFSound> AIFFSound::Load(const std::string& path, std::string& error)
{
    bool longer = false;
    const std::optional<std::vector<uint8_t>> bytes = PlatformFiles::ReadFile(path, kMaxFileBytes, longer);
    if (!bytes || longer) {
        error = longer ? "the file is too large for a sound effect" : "the file cannot be read";
        return std::nullopt;
    }
    return Parse(bytes->data(), bytes->size(), error);
}

double AIFFExtendedToDouble(const uint8_t* p)
{
    const int exponent = AIFFSound::Big16(p) & 0x7FFF;
    const uint64_t mantissa = uint64_t(AIFFSound::Big32(p + 2)) << 32 | AIFFSound::Big32(p + 6);
    if (exponent == 0x7FFF)
        return NAN;
    const double magnitude = std::ldexp(double(mantissa), exponent - 16383 - 63);
    return (p[0] & 0x80) ? -magnitude : magnitude;
}

void AIFFDoubleToExtended(double value, uint8_t* bytes)
{
    std::memset(bytes, 0, 10);
    if (!(value > 0) || !std::isfinite(value))
        return;
    int exponent = 0;
    // frexp gives a fraction in [0.5, 1): the mantissa's integer bit is its top bit.
    const double fraction = std::frexp(value, &exponent);
    const uint64_t mantissa = uint64_t(std::ldexp(fraction, 64));
    const int biased = exponent - 1 + 16383;
    bytes[0] = uint8_t(biased >> 8);
    bytes[1] = uint8_t(biased);
    for (int i = 0; i < 8; ++i)
        bytes[2 + i] = uint8_t(mantissa >> (56 - 8 * i));
}
