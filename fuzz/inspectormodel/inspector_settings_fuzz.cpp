// Reads inspector settings from outside input, as opening a machine document does: no input
// may crash or hang the reader (an unreadable archive gives default settings), and what it
// read must write without failing and read back the same.
#include "app/inspector/model/QNBInspectorSettings.h"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

bool Same(const QNBInspectorSettings& a, const QNBInspectorSettings& b)
{
    const auto& ab = a.GetBreakpoints();
    const auto& bb = b.GetBreakpoints();
    if (ab.size() != bb.size())
        return false;
    for (size_t i = 0; i < ab.size(); ++i)
        if (ab[i].enabled != bb[i].enabled || ab[i].address != bb[i].address || ab[i].comment != bb[i].comment ||
            a.HasBreakpointAt(ab[i].address) != b.HasBreakpointAt(ab[i].address))
            return false;
    const auto& am = a.GetMemoryWatchpoints();
    const auto& bm = b.GetMemoryWatchpoints();
    if (am.size() != bm.size())
        return false;
    for (size_t i = 0; i < am.size(); ++i)
        if (am[i].enabled != bm[i].enabled || am[i].address != bm[i].address ||
            am[i].referenceValue != bm[i].referenceValue || am[i].comment != bm[i].comment)
            return false;
    const auto& ap = a.GetProcessorWatchpoints();
    const auto& bp = b.GetProcessorWatchpoints();
    if (ap.size() != bp.size())
        return false;
    for (size_t i = 0; i < ap.size(); ++i)
        if (ap[i].enabled != bp[i].enabled || ap[i].item != bp[i].item || ap[i].referenceValue != bp[i].referenceValue)
            return false;
    for (int i = 0; i < QNBInspectorSettings::kIOAddressCount; ++i)
        if (a.GetIOBreak(i).fetch != b.GetIOBreak(i).fetch || a.GetIOBreak(i).put != b.GetIOBreak(i).put)
            return false;
    return a.GetBreakOnBRK() == b.GetBreakOnBRK() && a.GetBreakOnInvalid() == b.GetBreakOnInvalid() &&
           a.GetTrailActive() == b.GetTrailActive() && a.GetTrailSize() == b.GetTrailSize();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QNBInspectorSettings settings(nullptr, std::span<const uint8_t>(data, size));
    const std::vector<uint8_t> archive = settings.Archive();
    if (!Same(settings, QNBInspectorSettings(nullptr, archive)))
        std::abort();
    return 0;
}
