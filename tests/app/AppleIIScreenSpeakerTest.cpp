// Reading the screen aloud: which lines a reading speaks (new lines after a scroll, an
// edited bottom line, lines added below), a speaker without a synthesizer, and espeak-ng's
// samples through the sound mixer, which stopping silences.
#include "app/screen/AppleIIScreenSpeaker.h"

#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/screen/EspeakSynthesizer.h"
#include "tests/app/TestMixer.h"

namespace {

using Lines = std::vector<std::u16string>;

// Writes down what it is asked to speak.
class RecordingSynthesizer final : public ISpeechSynthesizing {
public:
    explicit RecordingSynthesizer(std::vector<std::u16string>& spoken) : mSpoken(spoken) {}
    bool startSpeaking(const std::u16string& text) override
    {
        mSpoken.push_back(text);
        return true;
    }
    bool isSpeaking() const override { return false; }
    void stopSpeaking() override {}

private:
    std::vector<std::u16string>& mSpoken;
};

std::string Utf8(const std::u16string& text) { return QString::fromStdU16String(text).toStdString(); }

} // namespace

TEST(AppleIIScreenSpeaker, NewLinesOnlySpeaksWhatTheScreenGainedSinceTheLastReading)
{
    const struct {
        const char* what;
        Lines previous;
        Lines now;
        std::u16string spoken; // u"-": nothing is handed to the synthesizer
    } cases[] = {
        {"the same screen", {u"A", u"B"}, {u"A", u"B"}, u"-"},
        {"scrolled up by one with a new bottom line", {u"A", u"B", u"C"}, {u"B", u"C", u"D"}, u"D\n"},
        {"scrolled while the bottom line was being edited", {u"A", u"B", u"C"}, {u"B", u"CAT", u"D"}, u"CAT\nD\n"},
        {"lines added below without scrolling", {u"A", u"B"}, {u"A", u"B", u"C", u"D"}, u"C\nD\n"},
        {"the bottom part of a longer previous screen", {u"A", u"B", u"C"}, {u"B", u"C"}, u"-"},
        {"scrolled by two", {u"A", u"B", u"C", u"D"}, {u"C", u"D", u"E", u"F"}, u"E\nF\n"},
        {"cleared and new text", {u"A", u"B"}, {u"X", u"Y"}, u"X\nY\n"},
        {"the top line kept, the rest new", {u"]", u"A"}, {u"]", u"B", u"C"}, u"B\nC\n"},
        {"empty lines at the end do not count", {u"A"}, {u"A", u"B", u"", u""}, u"B\n"},
        {"an empty line within is spoken as its line end", {u"A"}, {u"A", u"", u"B"}, u"\nB\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::u16string> spoken;
        AppleIIScreenSpeaker speaker([&] { return std::make_unique<RecordingSynthesizer>(spoken); });
        speaker.speakWithScreenLines(c.previous, false);
        spoken.clear();
        speaker.speakWithScreenLines(c.now, true);
        EXPECT_EQ(spoken.empty() ? std::string("-") : Utf8(spoken.front()), Utf8(c.spoken)) << c.what;
    }
}

TEST(AppleIIScreenSpeaker, AllLinesAlwaysSpeaksTheWholeTrimmedScreenAndEmptyScreensNothing)
{
    std::vector<std::u16string> spoken;
    AppleIIScreenSpeaker speaker([&] { return std::make_unique<RecordingSynthesizer>(spoken); });
    speaker.speakWithScreenLines({u"", u"", u""}, false);
    EXPECT_TRUE(spoken.empty());
    EXPECT_FALSE(speaker.previousScreenLines());

    speaker.speakWithScreenLines({u"HELLO", u"", u"WORLD", u"", u""}, true);
    speaker.speakWithScreenLines({u"HELLO", u"", u"WORLD"}, true);
    speaker.speakWithScreenLines({u"HELLO", u"", u"WORLD"}, false);
    EXPECT_EQ(spoken, (std::vector<std::u16string>{u"HELLO\n\nWORLD\n", u"HELLO\n\nWORLD\n"}));
    EXPECT_EQ(*speaker.previousScreenLines(), (Lines{u"HELLO", u"", u"WORLD"}));
    // An empty screen leaves the previous lines alone.
    speaker.speakWithScreenLines({u""}, true);
    EXPECT_EQ(*speaker.previousScreenLines(), (Lines{u"HELLO", u"", u"WORLD"}));
}

TEST(AppleIIScreenSpeaker, WithoutASynthesizerNothingIsSpokenButTheScreenIsRemembered)
{
    int made = 0;
    AppleIIScreenSpeaker speaker([&]() -> std::unique_ptr<ISpeechSynthesizing> {
        ++made;
        return nullptr;
    });
    EXPECT_FALSE(speaker.speechAvailable());
    EXPECT_FALSE(speaker.isSpeaking());
    speaker.speakWithScreenLines({u"A"}, false);
    speaker.stopSpeaking();
    EXPECT_EQ(*speaker.previousScreenLines(), Lines{u"A"});
    // Tried once for the speaker's life.
    EXPECT_EQ(made, 1);
}

// espeak-ng's samples reach the mixer, and stopping silences them at once.
TEST(EspeakSynthesizer, ALineOfTextSoundsUntilItIsStopped)
{
    quenby::test::TestMixer test;
    std::unique_ptr<EspeakSynthesizer> synth = EspeakSynthesizer::Create(test.mixer);
    if (!synth)
        GTEST_SKIP() << "espeak-ng finds no voice data";
    auto loudest = [](const std::vector<int16_t>& samples) {
        int peak = 0;
        for (int16_t sample : samples)
            peak = std::max(peak, std::abs(int(sample)));
        return peak;
    };

    EXPECT_FALSE(synth->isSpeaking());
    ASSERT_TRUE(synth->startSpeaking(u"HELLO FROM THE APPLE TWO\n"));
    EXPECT_TRUE(synth->isSpeaking());
    // The engine works on its own thread: a tenth of a second at a time, for up to 3 s.
    int peak = 0;
    for (int block = 0; block < 30 && peak < 1000; ++block) {
        peak = std::max(peak, loudest(test.Render(4410)));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(peak, 1000) << "the speech is silent";
    EXPECT_TRUE(synth->isSpeaking());

    synth->stopSpeaking();
    EXPECT_FALSE(synth->isSpeaking());
    EXPECT_EQ(loudest(test.Render(8820)), 0);

    // A short text ends by itself once it has played.
    ASSERT_TRUE(synth->startSpeaking(u"OK\n"));
    for (int block = 0; block < 100 && synth->isSpeaking(); ++block) {
        test.Render(4410);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(synth->isSpeaking());
}
