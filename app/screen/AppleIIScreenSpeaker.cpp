#include "app/screen/AppleIIScreenSpeaker.h"

#include <algorithm>

#include "app/sound/QNBAudioMixer.h"
#include "app/screen/EspeakSynthesizer.h"

namespace {

using Lines = std::vector<std::u16string>;

// Whether count lines of a from index i equal those of b from index j.
bool SameLines(const Lines& a, size_t i, const Lines& b, size_t j, size_t count)
{
    return std::equal(a.begin() + long(i), a.begin() + long(i + count), b.begin() + long(j));
}

// How many leading lines of the new screen the previous one showed already. A screen that
// scrolled shows the previous lines higher up: the smallest scroll wins, and at each
// distance a match that includes the previous bottom line wins over one that leaves it out
// (that line may have been edited since). A screen that did not scroll keeps its lines in
// place, and only those below the last unchanged one are new.
size_t OverlapOf(const Lines& previous, const Lines& now)
{
    const size_t n = std::min(previous.size(), now.size());
    const size_t d = previous.size() - n; // the last n previous lines start here
    for (size_t m = 1; n >= 2 && m < n; ++m) {
        if (SameLines(previous, d + m, now, 0, n - m))
            return n - m;
        if (n - m - 1 >= 1 && SameLines(previous, d + m, now, 0, n - m - 1))
            return n - m - 1;
    }
    size_t stayed = 0;
    const size_t start = previous.size() > now.size() ? previous.size() - now.size() : 0;
    while (stayed < now.size() && start + stayed < previous.size() && now[stayed] == previous[start + stayed])
        ++stayed;
    return stayed;
}

} // namespace

AppleIIScreenSpeaker::AppleIIScreenSpeaker()
    : AppleIIScreenSpeaker([]() -> std::unique_ptr<ISpeechSynthesizing> {
          return EspeakSynthesizer::Create(QNBAudioMixer::Shared());
      })
{
}

AppleIIScreenSpeaker::AppleIIScreenSpeaker(SynthesizerMaker maker) : mMaker(std::move(maker)) {}

AppleIIScreenSpeaker::~AppleIIScreenSpeaker() = default;

ISpeechSynthesizing* AppleIIScreenSpeaker::synthesizer()
{
    if (!mMadeSynthesizer) {
        mMadeSynthesizer = true;
        if (mMaker)
            mSynth = mMaker();
    }
    return mSynth.get();
}

void AppleIIScreenSpeaker::speakWithScreenLines(const std::vector<std::u16string>& lines, bool newLinesOnly)
{
    size_t count = lines.size();
    while (count > 0 && lines[count - 1].empty())
        --count;
    if (count == 0)
        return;
    Lines now(lines.begin(), lines.begin() + long(count));
    size_t first = 0;
    if (newLinesOnly && mPreviousScreenLines) {
        const Lines& previous = *mPreviousScreenLines;
        if (previous == now)
            return;
        // The new screen is the bottom part of a longer previous one: nothing new.
        if (previous.size() > now.size() && SameLines(previous, previous.size() - now.size(), now, 0, now.size()))
            return;
        first = OverlapOf(previous, now);
    }
    std::u16string text;
    for (size_t i = first; i < now.size(); ++i)
        text += now[i] + u"\n";
    mPreviousScreenLines = std::move(now);
    if (ISpeechSynthesizing* synth = synthesizer())
        synth->startSpeaking(text);
}

void AppleIIScreenSpeaker::stopSpeaking()
{
    if (ISpeechSynthesizing* synth = synthesizer())
        synth->stopSpeaking();
}

bool AppleIIScreenSpeaker::speechAvailable() { return synthesizer() != nullptr; }

bool AppleIIScreenSpeaker::isSpeaking() { return mSynth && mSynth->isSpeaking(); }
