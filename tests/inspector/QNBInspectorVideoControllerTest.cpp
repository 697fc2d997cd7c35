#include "app/inspector/QNBInspectorVideoController.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/international/CharacterSetPicture.h"
#include "app/international/QNBInternational.h"
#include "app/config/QNBConfigEnvironment.h"
#include "core/AIIVideoInfo.h"
#include "core/IAIIVideo.h"
#include "platform/LocalizedStrings.h"
#include "tests/inspector/InspectedMachine.h"
#include "tests/support/Fixtures.h"

namespace {

using quenby::test::inspector::DefaultROM;
using quenby::test::inspector::EmptyConfiguration;
using quenby::test::inspector::TestMachine;
using quenby::test::inspector::TestSeams;
using quenby::test::inspector::Text;

// The machine's own picture: the last frame its video sent.
class FrameSink final : public IAIIVideo {
public:
    void NewFrame(const AIIVideoInfo* frame) override
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mPixels.assign(frame->GetPixels(), frame->GetPixels() + frame->GetBufferSize());
        ++mFrames;
    }
    void ClearScreen() override {}

    int Frames()
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mFrames;
    }
    std::vector<uint8_t> Pixels()
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mPixels;
    }

private:
    std::mutex mMutex;
    std::vector<uint8_t> mPixels;
    int mFrames = 0;
};

std::vector<uint8_t> Pixels(const QImage& image)
{
    std::vector<uint8_t> pixels;
    for (int y = 0; y < image.height(); ++y)
        pixels.insert(pixels.end(), image.constScanLine(y), image.constScanLine(y) + image.width() * 4);
    return pixels;
}

bool AnyLit(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) & 0xFFFFFF)
                return true;
    return false;
}

class VideoWindowThreads : public ::testing::Test {
protected:
    // A machine of the type on the ROM, stopped, with the video window open.
    void Start(int computerType, const std::filesystem::path& rom)
    {
        machine = std::make_unique<TestMachine>(EmptyConfiguration(computerType, rom));
        ASSERT_TRUE(machine->Built());
        ASSERT_TRUE(machine->Stop());
        machine->controller->onVideo();
        video = machine->controller->videoInspector();
    }
    const QNBInspectorVideoController::Outlets& O() { return video->outlets(); }
    void ChooseMode(int tag) { O().screenMode->button(tag)->click(); }

    TestApplication application;
    TestSeams seams;
    std::unique_ptr<TestMachine> machine;
    QNBInspectorVideoController* video = nullptr;
};

} // namespace

TEST_F(VideoWindowThreads, AnAppleIIPlusOffersNoIIeModesAndShowActualValuesRestoresTheMachines)
{
    Start(1, DefaultROM());
    EXPECT_EQ(video->window()->windowTitle().toStdString(), LocalizedText("VideoInspectorWindowTitle") + " - Untitled");
    // The fallback ROM shows text page 1.
    EXPECT_TRUE(O().text->isChecked());
    EXPECT_TRUE(O().page1->isChecked());
    EXPECT_FALSE(O().showActualValues->isEnabled());
    ASSERT_FALSE(video->currentImage().isNull());
    EXPECT_EQ(video->currentImage().size(), QSize(AIIVideoInfo::kWidth, AIIVideoInfo::kHeight));
    EXPECT_TRUE(AnyLit(video->currentImage()));

    struct Case {
        int mode;
        bool mix;
    };
    const Case cases[] = {{0, false}, {1, false}, {1, true}, {2, false}, {2, true}, {0, false}};
    for (const Case& c : cases) {
        ChooseMode(c.mode);
        if (O().mixWithText->isChecked() != c.mix)
            O().mixWithText->click();
        EXPECT_EQ(O().mixWithText->isEnabled(), c.mode != 0) << c.mode;
        EXPECT_FALSE(O().doubleResolution->isEnabled()) << c.mode << c.mix;
        EXPECT_FALSE(O().columns80->isEnabled()) << c.mode << c.mix;
        EXPECT_FALSE(O().alternateCharset->isEnabled()) << c.mode << c.mix;
        EXPECT_TRUE(O().showActualValues->isEnabled());
    }

    // A page of spaces in low resolution is black; the actual mode lights the message again.
    O().page2->click();
    ChooseMode(2);
    // Mix with text kept its state through text mode.
    const VideoSettings chosen = video->settingsFromUI();
    EXPECT_EQ(chosen.mode, 4);
    EXPECT_EQ(chosen.page, 2u);
    EXPECT_TRUE(chosen.annunciator3);
    EXPECT_FALSE(chosen.columns80);
    O().showActualValues->click();
    EXPECT_TRUE(O().text->isChecked());
    EXPECT_TRUE(O().page1->isChecked());
    EXPECT_FALSE(O().mixWithText->isChecked());
    EXPECT_FALSE(O().showActualValues->isEnabled());
    EXPECT_TRUE(AnyLit(video->currentImage()));

    // Running, every control is off and no picture shows; the picture is kept.
    ASSERT_TRUE(machine->Resume());
    for (QWidget* control : std::initializer_list<QWidget*>{O().text, O().lowResolution, O().highResolution,
                                                            O().page1, O().page2, O().mixWithText,
                                                            O().showActualValues})
        EXPECT_FALSE(control->isEnabled());
    EXPECT_TRUE(O().screen->pixmap().isNull());
    EXPECT_FALSE(video->currentImage().isNull());
    ASSERT_TRUE(machine->Stop());
    EXPECT_TRUE(O().text->isEnabled());
    EXPECT_FALSE(O().screen->pixmap().isNull());
}

TEST_F(VideoWindowThreads, OnAIIeDoubleResolutionTakesEightyColumnsAndTextModeTurnsItOff)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2e-enhanced.rom");
    Start(2, rom);
    // Text: 80 columns and the alternate set, no double resolution.
    EXPECT_TRUE(O().columns80->isEnabled());
    EXPECT_TRUE(O().alternateCharset->isEnabled());
    EXPECT_FALSE(O().doubleResolution->isEnabled());

    // High resolution alone shows no text.
    ChooseMode(2);
    EXPECT_TRUE(O().doubleResolution->isEnabled());
    EXPECT_FALSE(O().alternateCharset->isEnabled());
    EXPECT_FALSE(O().columns80->isEnabled());
    O().mixWithText->click();
    EXPECT_TRUE(O().alternateCharset->isEnabled());
    EXPECT_TRUE(O().columns80->isEnabled());
    ASSERT_FALSE(O().columns80->isChecked());

    O().doubleResolution->click();
    EXPECT_TRUE(O().columns80->isChecked());
    EXPECT_FALSE(O().columns80->isEnabled());
    const VideoSettings settings = video->settingsFromUI();
    EXPECT_EQ(settings.mode, 4);
    EXPECT_FALSE(settings.annunciator3);
    EXPECT_TRUE(settings.columns80);

    ChooseMode(0);
    EXPECT_FALSE(O().doubleResolution->isChecked());
    EXPECT_FALSE(O().doubleResolution->isEnabled());
    EXPECT_TRUE(O().columns80->isEnabled());
    EXPECT_TRUE(video->settingsFromUI().annunciator3);
}

TEST_F(VideoWindowThreads, TheActualModeRendersAsTheMachineShowsIt)
{
    struct Case {
        const char* name;
        int computerType;
        const char* fixture; // none: our fallback ROM
    };
    const Case cases[] = {{"II Plus", 1, nullptr}, {"IIe", 2, "roms/apple2e-enhanced.rom"}};
    for (const Case& c : cases) {
        std::filesystem::path rom = DefaultROM();
        if (c.fixture) {
            rom = quenby::test::FindFixture(c.fixture);
            if (rom.empty()) {
                if (quenby::test::MissingFixturesFail())
                    ADD_FAILURE() << "missing fixture " << c.fixture;
                std::printf("%s skipped: missing fixture %s\n", c.name, c.fixture);
                continue;
            }
        }
        video = nullptr;
        machine.reset();
        Start(c.computerType, rom);
        AIIComputer& computer = *machine->computer();
        // The machine draws text with the configured language's picture, as the window does.
        const int language = machine->configuration()->GetCurrentCharSet();
        const std::optional<std::string> file =
            QNBConfigEnvironment::International().characterSetFileForLanguageNo(language);
        ASSERT_TRUE(file) << language;
        const std::optional<QImage> picture = ReadCharacterSetPicture(*file);
        ASSERT_TRUE(picture);
        computer.SetCharacterSet(language, picture->constBits(), int(picture->bytesPerLine()), picture->height(),
                                 picture->depth());
        FrameSink sink;
        computer.SetVideo(&sink);

        // Text page 1 full of normal and inverse characters (no flashing ones, which
        // change with time), while the processor loops in place.
        std::vector<uint8_t> text(0x400);
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = uint8_t(i % 5 ? 0x80 + i % 0x80 : i % 0x40);
        machine->Poke(0x0400, text);
        machine->Poke(0x0300, {0x4C, 0x00, 0x03});
        machine->Jump(0x0300);
        const int before = sink.Frames();
        ASSERT_TRUE(machine->Resume());
        ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return sink.Frames() > before + 2; })) << c.name;
        ASSERT_TRUE(machine->Stop());
        computer.SetVideo(nullptr);

        // The picture the break showed, drawn again.
        video->onShowActualValues();
        const QImage& rendered = video->currentImage();
        ASSERT_EQ(rendered.size(), QSize(AIIVideoInfo::kWidth, AIIVideoInfo::kHeight)) << c.name;
        EXPECT_TRUE(AnyLit(rendered)) << c.name;
        EXPECT_TRUE(Pixels(rendered) == sink.Pixels()) << c.name;
    }
}

TEST_F(VideoWindowThreads, AMissingCustomCharacterSetRendersWithTheFirst)
{
    Start(1, DefaultROM());
    // Every character, normal and inverse, so that national sets differ on the screen.
    std::vector<uint8_t> text(0x400);
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = uint8_t(i % 0x100 < 0x40 ? i : 0x80 + i % 0x80);
    machine->Poke(0x0400, text);
    const auto renderWith = [&](int language, const std::string& name) {
        machine->configuration()->SetCurrentCharSet(language, name);
        video->onShowActualValues();
        return video->currentImage();
    };
    const QImage first = renderWith(1, "");
    const QImage greek = renderWith(3, "");
    ASSERT_TRUE(AnyLit(first));
    ASSERT_FALSE(Pixels(first) == Pixels(greek)) << "the Latin and the Greek set draw alike";

    ASSERT_FALSE(QNBConfigEnvironment::International().characterSetFileForLanguageName("No Such Language"));
    EXPECT_TRUE(Pixels(renderWith(kCustomLanguageNumber, "No Such Language")) == Pixels(first));
}
