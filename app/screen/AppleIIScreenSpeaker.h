#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What the screen speaker needs of a speech synthesizer: start speaking a text (replacing
// one being spoken), whether it speaks, and stop.
class ISpeechSynthesizing {
public:
    virtual ~ISpeechSynthesizing() = default;
    virtual bool startSpeaking(const std::u16string& text) = 0;
    virtual bool isSpeaking() const = 0;
    virtual void stopSpeaking() = 0;
};

// Reads the text screen aloud: all of it, or only the lines that are new since the last
// reading, recognising a screen that scrolled. The synthesizer is made on first use; when
// none can be made (no speech engine data) the speaker stays silent for good. Main thread.
class AppleIIScreenSpeaker {
public:
    using SynthesizerMaker = std::function<std::unique_ptr<ISpeechSynthesizing>()>;

    // The application's synthesizer: espeak-ng through the sound mixer.
    AppleIIScreenSpeaker();
    explicit AppleIIScreenSpeaker(SynthesizerMaker maker);
    ~AppleIIScreenSpeaker();

    // The screen's lines, trailing spaces already stripped, empty rows kept.
    void speakWithScreenLines(const std::vector<std::u16string>& lines, bool newLinesOnly);
    void stopSpeaking();
    bool speechAvailable();
    bool isSpeaking();

    const std::optional<std::vector<std::u16string>>& previousScreenLines() const { return mPreviousScreenLines; }

private:
    ISpeechSynthesizing* synthesizer();

    SynthesizerMaker mMaker;
    bool mMadeSynthesizer = false;
    std::unique_ptr<ISpeechSynthesizing> mSynth;
    std::optional<std::vector<std::u16string>> mPreviousScreenLines;
};
