#include "core/AIIKeyboard.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/AIIBus.h"
#include "core/AIIGameInput.h"
#include "core/AIIKeyboardFeed.h"
#include "core/AIIPageDispatcher.h"
#include "core/AIIStream.h"
#include "core/KXException.h"
#include "tests/support/TestMachine.h"

using quenby::test::TestMachine;
using quenby::test::TestObserver;
using quenby::test::TestProcessorLines;

namespace {

struct KeyboardRig {
    explicit KeyboardRig(int model = 1)
        : machine(model), dispatcher(model, &machine), bus(&machine, &dispatcher), input(&machine),
          memory(&machine, AIIPartRAM, 0x11), video(&machine, AIIPartVideoGenerator, 0x22)
    {
        if (model == 2)
            keyboard = std::make_unique<AIIeKeyboard>(&machine, &dispatcher, &memory, &video, &input);
        else
            keyboard = std::make_unique<AIIKeyboard>(&machine, &dispatcher);
        dispatcher.AttachObserver(keyboard.get());
        dispatcher.AttachObserver(&input);
        dispatcher.SetProcessor(&lines);
        feed = std::make_unique<AIIKeyboardFeedImpl>(&machine, keyboard.get(), &bus, false, false, &input);
    }

    uint8_t Read(uint16_t address)
    {
        uint8_t value = 0;
        dispatcher.Read(address, value);
        return value;
    }
    // Lets the paste pacing pass: more than 1023 cycles since the strobe was cleared.
    void Wait() { machine.cycles += 2000; }
    void Paste(const std::u16string& text)
    {
        feed->PasteText(reinterpret_cast<const uint16_t*>(text.data()), static_cast<long>(text.size()));
    }

    TestMachine machine;
    AIIPageDispatcher dispatcher;
    AIIBus bus;
    AIIGameInput input;
    TestObserver memory;
    TestObserver video;
    TestProcessorLines lines;
    std::unique_ptr<AIIKeyboard> keyboard;
    std::unique_ptr<AIIKeyboardFeedImpl> feed;
};

} // namespace

TEST(AIIKeyboard, KeyTableMatchesTheKeyboardLayout)
{
    KeyboardRig rig;
    struct Case {
        int index;
        bool shift, control;
        uint8_t code;
    };
    // Codes from the Apple II Reference Manual's keyboard chart.
    const Case cases[] = {
        {0, false, false, 0xB1}, {0, true, false, 0xA1}, {10, true, false, 0xAA}, {11, true, true, 0xBD},
        {23, true, false, 0xC0}, {23, true, true, 0x80}, {25, false, false, 0x8D}, {26, false, true, 0x81},
        {43, true, false, 0xDE}, {44, true, true, 0x9D}, {36, false, false, 0x88}, {49, false, false, 0x8A},
        {12, false, true, 0x00}, {50, false, false, 0x00}, {-1, false, false, 0x00},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rig.feed->TranslateKey(c.index, c.shift, c.control), c.code) << c.index;
}

TEST(AIIKeyboard, EnterCharacterLatchesAndClearsThroughTheStrobe)
{
    struct Case {
        uint16_t character;
        bool lowercase;
        bool accepted;
        uint8_t latch;
    };
    const Case cases[] = {
        {'a', false, true, 0xC1}, {'a', true, true, 0xE1}, {'A', false, true, 0xC1},
        {136, false, true, 0x88}, {149, false, true, 0x95}, {200, false, false, 0x00},
    };
    for (const Case& c : cases) {
        KeyboardRig rig;
        rig.feed->SetCanEnterLowercase(c.lowercase);
        EXPECT_EQ(rig.feed->EnterCharacter(c.character), c.accepted) << c.character;
        EXPECT_EQ(rig.Read(0xC000), c.latch) << c.character;
        rig.Read(0xC010);
        EXPECT_EQ(rig.Read(0xC000), c.latch & 0x7F) << c.character;
    }
    KeyboardRig frozen;
    frozen.machine.SetFrozen(true);
    EXPECT_FALSE(frozen.feed->EnterCharacter('A'));
    EXPECT_EQ(frozen.Read(0xC000), 0);
}

TEST(AIIKeyboard, PastedTextWaitsForTheProgramToTakeEachKey)
{
    for (bool lowercase : {false, true}) {
        KeyboardRig rig;
        rig.feed->SetCanEnterLowercase(lowercase);
        rig.Paste(u"ab");
        rig.Wait();
        EXPECT_EQ(rig.Read(0xC000), 0xE1);
        // Without a strobe clear the second key never comes.
        rig.Wait();
        EXPECT_EQ(rig.Read(0xC000), 0xE1);
        rig.Read(0xC010);
        // Less than 1023 cycles after the strobe: not yet.
        EXPECT_EQ(rig.Read(0xC000), 0x61);
        rig.Wait();
        EXPECT_EQ(rig.Read(0xC000), 0xE2);
        rig.Read(0xC010);
        EXPECT_FALSE(rig.keyboard->IsPasting());
        // A key typed while text is pasted is dropped.
        rig.Paste(u"x");
        rig.feed->EnterCharacter('Q');
        rig.Wait();
        EXPECT_EQ(rig.Read(0xC000), 0xF8);
    }
}

// Keys typed while the previous one is unread wait their turn: each reaches the latch
// once the program has cleared the strobe and had its 1023 cycles, as pasted keys do.
// Meanwhile the processor may not read the latch as a plain byte, or the waiting keys
// would never come.
TEST(AIIKeyboard, KeysTypedAheadWaitForTheStrobeInOrder)
{
    for (int model : {1, 2}) {
        SCOPED_TRACE(model);
        KeyboardRig rig(model);
        auto plainPoll = [&rig] { return rig.dispatcher.GetDirectPages().softSwitchRead[0x00] != nullptr; };
        ASSERT_TRUE(plainPoll());
        for (char c : std::string("ABC"))
            EXPECT_TRUE(rig.feed->EnterCharacter(uint16_t(c)));
        EXPECT_FALSE(plainPoll());
        EXPECT_EQ(rig.Read(0xC000), 0xC1);
        rig.Wait();
        EXPECT_EQ(rig.Read(0xC000), 0xC1) << "the strobe is still set";
        rig.Read(0xC010);
        EXPECT_EQ(rig.Read(0xC000), 0x41) << "less than 1023 cycles after the strobe";
        rig.Wait();
        EXPECT_EQ(rig.Read(0xC000), 0xC2);
        rig.dispatcher.Write(0xC010, 0);
        rig.Wait();
        EXPECT_EQ(rig.Read(0xC000), 0xC3);
        EXPECT_TRUE(plainPoll());
        rig.Read(0xC010);
        rig.Wait();
        EXPECT_EQ(rig.Read(0xC000), 0x43);
        EXPECT_FALSE(rig.feed->TakeTypeAheadOverflow());
    }
}

// The host's auto-repeat of a held key is typed only while nothing waits: held keys must
// not pile up behind a slow program.
TEST(AIIKeyboard, AutoRepeatIsNotQueued)
{
    KeyboardRig rig;
    rig.feed->EnterCharacter('A');
    rig.feed->EnterCharacter('A', true);
    rig.feed->EnterCharacter('B');
    rig.feed->EnterCharacter('B', true);
    rig.feed->EnterKey(37, false, false, true);
    std::string read;
    for (int i = 0; i < 4; ++i) {
        rig.Wait();
        if (const uint8_t key = rig.Read(0xC000); key & 0x80)
            read += char(key & 0x7F);
        rig.Read(0xC010);
    }
    EXPECT_EQ(read, "AB");
    // With nothing waiting a repeat is typed as any key.
    rig.feed->EnterKey(37, false, false, true);
    EXPECT_EQ(rig.Read(0xC000), 0x95);
}

// A full queue loses the newest key and says so once, for the host's beep; the keys
// already waiting still come, in order.
TEST(AIIKeyboard, AFullTypeAheadQueueDropsTheNewestKey)
{
    KeyboardRig rig;
    const std::string typed = "0123456789ABCDEFG"; // the latch, then a full queue
    ASSERT_EQ(typed.size(), AIIKeyboard::kTypeAheadKeys + 1);
    for (char c : typed)
        EXPECT_TRUE(rig.feed->EnterCharacter(uint16_t(c)));
    EXPECT_FALSE(rig.feed->TakeTypeAheadOverflow());
    EXPECT_FALSE(rig.feed->EnterCharacter('X'));
    rig.feed->EnterKey(36, false, false);
    EXPECT_TRUE(rig.feed->TakeTypeAheadOverflow());
    EXPECT_FALSE(rig.feed->TakeTypeAheadOverflow()) << "reported once";
    std::string read;
    for (size_t i = 0; i < typed.size() + 2; ++i) {
        rig.Wait();
        if (const uint8_t key = rig.Read(0xC000); key & 0x80)
            read += char(key & 0x7F);
        rig.Read(0xC010);
    }
    EXPECT_EQ(read, typed);
}

// RESET and a restored state forget the keys typed ahead; pasted text waits behind them
// and loses none of its own.
TEST(AIIKeyboard, TypeAheadMeetsResetRestoreAndPaste)
{
    KeyboardRig reset;
    reset.feed->EnterCharacter('A');
    reset.feed->EnterCharacter('B');
    reset.keyboard->Reset(1);
    reset.Wait();
    EXPECT_EQ(reset.Read(0xC000), 0x00);

    KeyboardRig restored;
    AIIStream out;
    restored.keyboard->Serialize(out);
    std::vector<uint8_t> bytes = out.GetContents();
    restored.feed->EnterCharacter('A');
    restored.feed->EnterCharacter('B');
    AIIStream in(bytes.data(), static_cast<int>(bytes.size()));
    restored.keyboard->Deserialize(in);
    restored.Wait();
    EXPECT_EQ(restored.Read(0xC000), 0x00);

    KeyboardRig pasting;
    pasting.feed->EnterCharacter('A');
    pasting.feed->EnterCharacter('B');
    pasting.Paste(u"xy");
    std::string read;
    for (int i = 0; i < 5; ++i) {
        pasting.Wait();
        if (const uint8_t key = pasting.Read(0xC000); key & 0x80)
            read += char(key & 0x7F);
        pasting.Read(0xC010);
    }
    EXPECT_EQ(read, "ABxy");
}

TEST(AIIKeyboard, PastedAppleKeysPressTheIIeButtons)
{
    KeyboardRig iie(2);
    iie.Paste(u"\u21E9");
    EXPECT_EQ(iie.Read(0xC061), 0x00);
    iie.Read(0xC000);
    EXPECT_EQ(iie.Read(0xC061), 0x80);
    iie.Paste(u"\u21E7\u2B07");
    iie.Read(0xC000);
    iie.Read(0xC000);
    EXPECT_EQ(iie.Read(0xC061), 0x00);
    EXPECT_EQ(iie.Read(0xC062), 0x80);

    KeyboardRig ii(1);
    ii.Paste(u"\u21E9Z");
    ii.Wait();
    ii.Read(0xC000);
    EXPECT_EQ(ii.Read(0xC061), 0x00);
    EXPECT_EQ(ii.Read(0xC000), 0xDA);
}

// A program that never takes its keys (a loop that only looks for Ctrl-C) would keep a
// paste, and with it the keyboard, until RESET: the user can end the paste.
TEST(AIIKeyboard, AnEndedPasteGivesTheKeyboardBack)
{
    // The pasted key the program saw but did not take goes with the rest.
    KeyboardRig stuck;
    stuck.Paste(u"RUN\r");
    stuck.Wait();
    EXPECT_EQ(stuck.Read(0xC000), 0xD2);
    stuck.feed->EnterCharacter(3);
    stuck.Wait();
    EXPECT_EQ(stuck.Read(0xC000), 0xD2) << "a key typed during the paste is dropped";
    EXPECT_TRUE(stuck.feed->IsPasting());
    stuck.feed->EndPaste();
    EXPECT_FALSE(stuck.feed->IsPasting());
    EXPECT_EQ(stuck.Read(0xC000), 0x52);
    stuck.feed->EnterCharacter(3);
    EXPECT_EQ(stuck.Read(0xC000), 0x83);

    // A key typed before the paste is no part of it and stays.
    KeyboardRig typed;
    typed.feed->EnterCharacter('A');
    typed.Paste(u"xy");
    typed.feed->EndPaste();
    typed.Wait();
    EXPECT_EQ(typed.Read(0xC000), 0xC1);
    typed.Read(0xC010);
    typed.Wait();
    EXPECT_EQ(typed.Read(0xC000), 0x41);

    // An apple key the text pressed and had yet to let go of goes up.
    KeyboardRig iie(2);
    iie.Paste(u"\u21E9\u2B07a\u21E7\u2B06");
    iie.Wait();
    // A read of the latch takes one apple code at a time.
    iie.Read(0xC000);
    iie.Read(0xC000);
    EXPECT_EQ(iie.Read(0xC000), 0xE1);
    EXPECT_EQ(iie.Read(0xC061), 0x80);
    EXPECT_EQ(iie.Read(0xC062), 0x80);
    iie.feed->EndPaste();
    EXPECT_EQ(iie.Read(0xC061), 0x00);
    EXPECT_EQ(iie.Read(0xC062), 0x00);
    EXPECT_FALSE(iie.feed->IsPasting());
}

TEST(AIIKeyboard, ControlResetPulsesTheResetLine)
{
    struct Case {
        int key;
        bool control;
        std::vector<int> resets;
    };
    const Case cases[] = {
        {12, true, {0, 1}},
        {12, false, {}},
        {24, true, {}},
    };
    for (const Case& c : cases) {
        KeyboardRig rig;
        rig.feed->EnterKey(c.key, false, c.control);
        EXPECT_EQ(rig.lines.resetLevels, c.resets) << c.key << " " << c.control;
    }
    KeyboardRig rig;
    rig.feed->EnterCharacter('K');
    rig.feed->PressReset(0, true);
    rig.feed->ReleaseReset();
    EXPECT_EQ(rig.Read(0xC000), 0x00);
}

TEST(AIIKeyboard, IIeSwitchesGoToMemoryDispatcherAndVideo)
{
    KeyboardRig rig(2);
    rig.feed->EnterCharacter('A');
    EXPECT_EQ(rig.Read(0xC013), 0x11);
    EXPECT_EQ(rig.Read(0xC01A), 0x22);
    EXPECT_EQ(rig.Read(0xC017), 0xC1); // SLOTC3ROM on, latch below
    rig.dispatcher.Write(0xC00A, 0);
    EXPECT_FALSE(rig.dispatcher.IsSlotC3ROM());
    rig.dispatcher.Write(0xC007, 0);
    EXPECT_EQ(rig.Read(0xC015) & 0x80, 0x80);
    rig.dispatcher.Write(0xC003, 0);
    rig.dispatcher.Write(0xC00D, 0);
    ASSERT_EQ(rig.memory.writes.size(), 1u);
    EXPECT_EQ(rig.memory.writes[0].address, 0xC003);
    ASSERT_EQ(rig.video.writes.size(), 1u);
    // $C010 reports any key down in bit 7 and clears the strobe.
    rig.feed->SetAnyKeyDown(true);
    EXPECT_EQ(rig.Read(0xC010), 0xC1);
    EXPECT_EQ(rig.Read(0xC000), 0x41);
}

TEST(AIIKeyboard, StateRoundTripsAndRefusesOtherVersions)
{
    KeyboardRig rig(2);
    rig.feed->EnterCharacter('Z');
    rig.feed->SetAnyKeyDown(true);
    AIIStream out;
    rig.keyboard->Serialize(out);
    std::vector<uint8_t> bytes = out.GetContents();

    KeyboardRig copy(2);
    AIIStream in(bytes.data(), static_cast<int>(bytes.size()));
    copy.keyboard->Deserialize(in);
    EXPECT_EQ(copy.Read(0xC000), 0xDA);
    EXPECT_EQ(copy.Read(0xC010) & 0x80, 0x80);

    // The keyboard's own version follows the observer header (5 x 4 bytes... ) at offset 12.
    std::vector<uint8_t> bad = bytes;
    bad[15] = 2;
    AIIStream badIn(bad.data(), static_cast<int>(bad.size()));
    KeyboardRig other(2);
    try {
        other.keyboard->Deserialize(badIn);
        ADD_FAILURE() << "read a state of version 2";
    } catch (const KXException& e) {
        EXPECT_STREQ(e.GetContext(), "AIIComputerPart");
        EXPECT_EQ(e.GetCode(), 1);
    }
    AIIStream truncated(bytes.data(), static_cast<int>(bytes.size()) - 3);
    EXPECT_THROW(other.keyboard->Deserialize(truncated), KXException);
}

// Idle detection measures a second of wall-clock time: tolerance is the loop's own 10 ms steps.
TEST(AIIKeyboardTiming, PollingWithoutAKeyMakesTheMachineIdle)
{
    KeyboardRig rig;
    rig.keyboard->SetSlowDownWhenIdle(true);
    auto start = std::chrono::steady_clock::now();
    while (!rig.machine.idle && std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
        rig.machine.cycles += 50;
        rig.Read(0xC000);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(rig.machine.idle);
    EXPECT_GE(seconds, 1.0);
    ASSERT_FALSE(rig.machine.realTimeCalls.empty());
    EXPECT_EQ(rig.machine.realTimeCalls.back(), -1);
    rig.feed->EnterCharacter('K');
    rig.machine.cycles += 50;
    rig.Read(0xC000);
    EXPECT_FALSE(rig.machine.idle);
    EXPECT_EQ(rig.machine.realTimeCalls.back(), 0);
}

// Two pasted keys with a 0.3 s delay: latched at least 0.3 s apart (measured on the monotonic clock).
TEST(AIIKeyboardTiming, PasteDelaySpacesPastedKeys)
{
    KeyboardRig rig;
    rig.machine.keyboardDelay = 0.3f;
    rig.Paste(u"AB");
    std::vector<std::chrono::steady_clock::time_point> latched;
    auto start = std::chrono::steady_clock::now();
    while (latched.size() < 2 && std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
        rig.Wait();
        if (rig.Read(0xC000) & 0x80) {
            latched.push_back(std::chrono::steady_clock::now());
            rig.Read(0xC010);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(latched.size(), 2u);
    EXPECT_GE(std::chrono::duration<double>(latched[1] - latched[0]).count(), 0.3);
}
