#include "app/inspector/QNBDiskDriveInspectorController.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRect>
#include <QTableView>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/inspector/QNBInspectorDDDataSource.h"
#include "media/core/TrackNibblizer.h"
#include "platform/LocalizedStrings.h"
#include "tests/inspector/InspectedMachine.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TestFiles.h"

namespace {

using quenby::test::inspector::DefaultROM;
using quenby::test::inspector::DrivePlace;
using quenby::test::inspector::EmptyConfiguration;
using quenby::test::inspector::TestMachine;
using quenby::test::inspector::TestMachineOptions;
using quenby::test::inspector::TestSeams;
using quenby::test::inspector::Text;
using Bytes = std::vector<uint8_t>;

constexpr int kTrackEntry = 12; // where the head stands after power-on: track 6

// Our nibblizer's track 6 of a sector image, as a 6656-nibble track of a ".nib" image (the
// rest of the revolution is sync nibbles).
Bytes PaddedTrack()
{
    Bytes sectors(16 * 256);
    for (size_t i = 0; i < sectors.size(); ++i)
        sectors[i] = uint8_t(i * 7 + i / 256);
    Bytes track;
    NibblizeTrack(kDOSSectorOrder, sectors.data(), 254, 6, track);
    track.resize(kNibImageTrackLength, 0xFF);
    return track;
}

// A ".nib" image whose track 6 holds these nibbles; the other tracks are sync nibbles.
std::filesystem::path NibImage(const std::string& name, const Bytes& track6)
{
    Bytes image(35 * size_t(kNibImageTrackLength), 0xFF);
    std::copy(track6.begin(), track6.end(), image.begin() + 6 * kNibImageTrackLength);
    return quenby::test::WriteFile(name, image);
}

// The annotation characters of one row (after the hex part and its three blanks).
std::string Annotation(QNBDiskDriveInspectorController& window, int row)
{
    const std::string cell =
        window.dataSource()->objectValue(QNBInspectorDDDataSource::kColumns[1], row).value_or("");
    return cell.size() > 52 ? cell.substr(52) : std::string();
}

class DiskInspectorThreads : public ::testing::Test {
protected:
    // A II Plus with a Disk II in slot 6 holding the image in drive 1, stopped.
    void Start(const std::filesystem::path& image, const std::vector<DrivePlace>& drives = {{6, 0}})
    {
        machine = std::make_unique<TestMachine>(EmptyConfiguration(1, DefaultROM()), TestMachineOptions{.drives = drives});
        ASSERT_TRUE(machine->Built());
        if (!image.empty())
            machine->Insert(0, image);
        ASSERT_TRUE(machine->Stop());
        machine->controller->onDiskDrives();
        window = machine->controller->diskDriveInspector();
    }
    const QNBDiskDriveInspectorController::Outlets& O() { return window->outlets(); }
    int Rows() { return window->dataSource()->rowCount(); }

    TestApplication application;
    TestSeams seams;
    std::unique_ptr<TestMachine> machine;
    QNBDiskDriveInspectorController* window = nullptr;
};

} // namespace

TEST_F(DiskInspectorThreads, ASectorImageTrackShowsItsMarkersAndEachAddressFieldsNumbers)
{
    // A 143360-byte DOS-order image, nibblized as it is inserted.
    Bytes sectors(143360);
    for (size_t i = 0; i < sectors.size(); ++i)
        sectors[i] = uint8_t(i * 13 + i / 4096);
    Start(quenby::test::WriteFile("sectors.dsk", sectors));
    EXPECT_EQ(Text(window->window()->windowTitle()), LocalizedText("DiskInspectorWindowTitle") + " - Untitled");
    EXPECT_EQ(Text(O().addressPrologue->text()), "D5 AA 96");
    EXPECT_EQ(Text(O().dataPrologue->text()), "D5 AA AD");
    EXPECT_EQ(Text(O().epilogue->text()), "DE AA xx");
    EXPECT_EQ(Text(O().currentTrack->text()), "6");
    EXPECT_EQ(Text(O().currentPosition->text()), "0000");
    EXPECT_TRUE(O().showCurrentPosition->isEnabled());
    ASSERT_EQ(Rows(), kNibblizedTrackLength / 16);

    // Row 6 holds the end of the first gap and most of sector 0's address field.
    const NibbleTrack* track = window->getCurrentTrackData();
    ASSERT_NE(track, nullptr);
    std::string hex;
    for (int i = 0; i < 16; ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X", (*track)[size_t(96 + i)]);
        hex += (i == 0 ? "" : i == 8 ? "   " : " ") + std::string(pair);
    }
    const std::string gap = LocalizedText("DiskInspectorGap");
    const std::string prologue = LocalizedText("DiskInspectorAddressPrologue");
    const std::string epilogue = LocalizedText("DiskInspectorEpilogue");
    EXPECT_EQ(window->dataSource()->objectValue("HexDataColumn", 6),
              hex + "   " + gap + gap + gap + prologue + prologue + ">FE 0600..<" + epilogue);
    EXPECT_EQ(window->dataSource()->objectValue("HexAddressColumn", 6), "0060");
    EXPECT_EQ(window->dataSource()->objectValue("OtherColumn", 6), std::nullopt);

    // Every sector's address field shows volume 254, track 6 and its sector.
    std::string annotations;
    for (int row = 0; row < Rows(); ++row) {
        std::string line = Annotation(*window, row);
        line.erase(std::remove(line.begin(), line.end(), ' '), line.end());
        annotations += line;
    }
    for (int sector = 0; sector < 16; ++sector) {
        char field[16];
        std::snprintf(field, sizeof field, ">FE06%02X..<", sector);
        EXPECT_NE(annotations.find(field), std::string::npos) << field;
    }
}

TEST_F(DiskInspectorThreads, TracksOfEveryShapeShowTheirMarkersAndRoles)
{
    const Bytes standard = PaddedTrack();
    Bytes rotated = standard;
    // Sector 0's address field now starts five nibbles before the end.
    std::rotate(rotated.begin(), rotated.begin() + 99 + 5, rotated.end());
    Bytes three;
    const Bytes zeros(256, 0);
    for (int s = 0; s < 3; ++s) {
        AppendSyncGap(three, 40);
        AppendAddressField(three, 254, 6, uint8_t(s));
        AppendSyncGap(three, 7);
        AppendDataField(three, zeros.data());
    }
    three.resize(kNibImageTrackLength, 0x96);
    // Around the runs, bytes that never repeat as a field would.
    Bytes fourAndFive = quenby::test::RandomBytes(kNibImageTrackLength, 7);
    std::replace(fourAndFive.begin(), fourAndFive.end(), uint8_t(0xFF), uint8_t(0x96));
    std::fill_n(fourAndFive.begin() + 2, 4, 0xFF);
    std::fill_n(fourAndFive.begin() + 8, 5, 0xFF);

    const std::string gap = LocalizedText("DiskInspectorGap");
    const std::string epilogue = LocalizedText("DiskInspectorEpilogue");
    const auto gaps = [&](int count) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += gap;
        return text;
    };
    struct Case {
        const char* name;
        Bytes track;
        const char* addressPrologue;
        const char* dataPrologue;
        const char* epilogue;
        std::string firstRow; // annotation
    };
    const Case cases[] = {
        // Row 0 holds the rest of sector 0's address field, its epilogue and a gap.
        {"a field across the end", rotated, "D5 AA 96", "D5 AA AD", "DE AA xx",
         "0600..<" + epilogue + " " + epilogue + gaps(7)},
        {"three address fields", three, "", "", "", gaps(8) + " " + gaps(8)},
        {"only sync nibbles", Bytes(kNibImageTrackLength, 0xFF), "", "", "", gaps(8) + " " + gaps(8)},
        {"four and five $FF", fourAndFive, "", "", "", "........ " + gaps(5) + "..."},
    };
    Start(NibImage("shapes.nib", standard));
    for (const Case& c : cases) {
        ASSERT_NO_THROW(machine->Drive(0).EjectDiskette(true));
        EXPECT_EQ(Rows(), 1) << c.name; // the no-diskette message
        machine->Insert(0, NibImage(std::string(c.name) + ".nib", c.track));
        EXPECT_EQ(Text(O().addressPrologue->text()), c.addressPrologue) << c.name;
        EXPECT_EQ(Text(O().dataPrologue->text()), c.dataPrologue) << c.name;
        EXPECT_EQ(Text(O().epilogue->text()), c.epilogue) << c.name;
        EXPECT_EQ(Annotation(*window, 0), c.firstRow) << c.name;
        EXPECT_EQ(Rows(), kNibImageTrackLength / 16) << c.name;
    }
}

TEST_F(DiskInspectorThreads, AHalfTrackShowsAsHalfATrackAndAnUnformattedOneAsAMessage)
{
    Start(NibImage("half.nib", PaddedTrack()));
    QNBDiskDrive& drive = machine->Drive(0);
    {
        MachineLockGuard lock(machine->Lock());
        uint64_t cycle = 1000000;
        while (drive.GetHead() < 35)
            drive.StepUp(cycle += 100000);
    }
    window->onDriveChoice();
    // A half-track of a nibble image reads as the track above it, here sync nibbles only.
    EXPECT_EQ(Text(O().currentTrack->text()), "17.5");
    EXPECT_EQ(Rows(), kNibImageTrackLength / 16);
    EXPECT_EQ(Text(O().addressPrologue->text()), "");

    // Past the image's 35 tracks.
    {
        MachineLockGuard lock(machine->Lock());
        uint64_t cycle = 100000000;
        while (drive.GetHead() < 71)
            drive.StepUp(cycle += 100000);
    }
    window->onDriveChoice();
    EXPECT_EQ(Text(O().currentTrack->text()), "35.5");
    ASSERT_EQ(Rows(), 1);
    EXPECT_EQ(window->dataSource()->objectValue("HexDataColumn", 0), LocalizedText("DiskInspectorNoDiskData"));
    EXPECT_EQ(window->dataSource()->objectValue("HexAddressColumn", 0), "0000");
    EXPECT_EQ(Text(O().currentPosition->text()), "0000");
}

TEST_F(DiskInspectorThreads, ABitStreamDisketteShowsOneMessageRow)
{
    QUENBY_REQUIRE_FIXTURE(woz, "disks/dos33-system-master.woz");
    Start(quenby::test::CopyFixture("disks/dos33-system-master.woz", "master.woz"));
    ASSERT_EQ(Rows(), 1);
    EXPECT_EQ(window->dataSource()->objectValue("HexDataColumn", 0),
              LocalizedText("DiskInspectorBitStreamDisksNotSupported"));
    EXPECT_EQ(window->dataSource()->objectValue("HexAddressColumn", 0), "");
    EXPECT_EQ(Text(O().addressPrologue->text()), "");
}

TEST_F(DiskInspectorThreads, WithoutADiskIIEveryDriveControlIsOffAndTheDumpSaysSo)
{
    Start({}, {});
    EXPECT_FALSE(O().slotChoice->isEnabled());
    EXPECT_FALSE(O().drive1->isEnabled());
    EXPECT_FALSE(O().drive2->isEnabled());
    EXPECT_EQ(O().slotChoice->count(), 0);
    EXPECT_FALSE(O().showCurrentPosition->isEnabled());
    ASSERT_EQ(Rows(), 1);
    EXPECT_EQ(window->dataSource()->objectValue("HexDataColumn", 0), LocalizedText("DiskInspectorNoDisk"));
    EXPECT_EQ(window->dataSource()->objectValue("HexAddressColumn", 0), std::nullopt);
}

TEST_F(DiskInspectorThreads, TheSlotChoiceOffersTheDrivesThere)
{
    Start({}, {{6, 0}, {5, 1}, {6, 1}});
    ASSERT_EQ(O().slotChoice->count(), 2);
    EXPECT_EQ(Text(O().slotChoice->itemText(0)), "5");
    EXPECT_EQ(Text(O().slotChoice->currentText()), "6"); // the highest
    EXPECT_TRUE(O().drive1->isEnabled());
    EXPECT_TRUE(O().drive2->isEnabled());
    EXPECT_EQ(window->getCurrentDD(), &machine->Drive(0));

    O().slotChoice->setCurrentIndex(0);
    window->onSlotChoice();
    EXPECT_FALSE(O().drive1->isEnabled());
    EXPECT_TRUE(O().drive2->isChecked());
    EXPECT_EQ(window->getCurrentDD(), &machine->Drive(1));
}

TEST_F(DiskInspectorThreads, SearchFindsWithinTheTrackAndHighlightsTheHit)
{
    Bytes rotated = PaddedTrack();
    std::rotate(rotated.begin(), rotated.begin() + 99 + 5, rotated.end());
    Start(NibImage("search.nib", rotated));
    const auto& o = O();
    const auto type = [&](const char* text) {
        o.searchString->clear();
        QTest::keyClicks(o.searchString, text);
    };

    type("FE AB AE AA A");
    EXPECT_FALSE(o.findFirstButton->isEnabled()); // an odd number of digits
    // Sector 0's volume, track and sector nibbles lie across the end.
    type("FEABAEAAAA");
    ASSERT_TRUE(o.findFirstButton->isEnabled());
    o.findFirstButton->click();
    EXPECT_EQ(window->currentFindStart(), window->currentFindEnd());

    // Every address prologue in turn, then Find Next stays on the last.
    type("D5 AA 96");
    o.findFirstButton->click();
    EXPECT_TRUE(o.findNextButton->isEnabled());
    std::vector<uint32_t> hits{window->currentFindStart()};
    for (int i = 0; i < 20; ++i) {
        o.findNextButton->click();
        if (window->currentFindStart() != hits.back())
            hits.push_back(window->currentFindStart());
    }
    EXPECT_EQ(hits.size(), 16u);
    EXPECT_EQ(window->currentFindStart(), kNibImageTrackLength - 5u);
    EXPECT_EQ(window->currentFindEnd(), kNibImageTrackLength - 2u);
    // Scrolled to it.
    const QModelIndex lastRow = window->dataSource()->index((kNibImageTrackLength - 5) / 16, 1);
    EXPECT_TRUE(o.hexDump->viewport()->rect().intersects(o.hexDump->visualRect(lastRow)));

    // Return searches on.
    type("DE AA EB FF");
    QTest::keyClick(o.searchString, Qt::Key_Return);
    const uint32_t first = window->currentFindStart();
    QTest::keyClick(o.searchString, Qt::Key_Return);
    EXPECT_GT(window->currentFindStart(), first);
}

TEST_F(DiskInspectorThreads, TheHighlightCoversTheHitsDigitsAndAnnotationsInEachRow)
{
    Start(NibImage("hilite.nib", PaddedTrack()));
    const auto& o = O();
    // Sector 0's address epilogue and the gap's first nibble: offsets 110-113, rows 6 and 7.
    QTest::keyClicks(o.searchString, "DEAAEBFF");
    o.findFirstButton->click();
    ASSERT_EQ(window->currentFindStart(), 110u);
    const QRect cell(10, 20, 800, 14);
    constexpr double width = 7;
    struct Case {
        uint32_t row;
        bool lit;
        int hexColumn, hexLength, asciiColumn, asciiLength;
    };
    const Case cases[] = {
        {6, true, 44, 5, 67, 2}, // nibbles 14 and 15
        {7, true, 0, 5, 52, 2},  // nibbles 0 and 1
        {5, false, 0, 0, 0, 0},
        {8, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        QRect hex, ascii;
        ASSERT_EQ(window->makeHiliteRects(cell, width, c.row * 16, &hex, &ascii), c.lit) << c.row;
        if (!c.lit)
            continue;
        EXPECT_EQ(hex, QRect(10 + int(c.hexColumn * width) + 1, 20, int(c.hexLength * width) + 1, 14)) << c.row;
        EXPECT_EQ(ascii, QRect(10 + int(c.asciiColumn * width) + 1, 20, int(c.asciiLength * width) + 1, 14)) << c.row;
    }
}

TEST_F(DiskInspectorThreads, InsertsAndEjectsDuringABreakAreFollowedAndRunModeEmptiesTheDump)
{
    const auto image = NibImage("follow.nib", PaddedTrack());
    Start(image);
    EXPECT_EQ(Text(O().addressPrologue->text()), "D5 AA 96");
    machine->Drive(0).EjectDiskette(true);
    ASSERT_EQ(Rows(), 1);
    EXPECT_EQ(window->dataSource()->objectValue("HexDataColumn", 0), LocalizedText("DiskInspectorNoDisk"));
    EXPECT_EQ(Text(O().addressPrologue->text()), "");
    EXPECT_FALSE(O().showCurrentPosition->isEnabled());
    machine->Insert(0, image);
    EXPECT_EQ(Text(O().addressPrologue->text()), "D5 AA 96");
    EXPECT_EQ(Rows(), kNibImageTrackLength / 16);

    ASSERT_TRUE(machine->Resume());
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(Text(O().currentTrack->text()), "");
    EXPECT_EQ(Text(O().currentPosition->text()), "");
    for (QWidget* control : std::initializer_list<QWidget*>{O().searchString, O().findFirstButton, O().findNextButton,
                                                            O().showCurrentPosition})
        EXPECT_FALSE(control->isEnabled());
    // Outside a break a change of diskette is only seen at the next break.
    machine->Drive(0).EjectDiskette(true);
    EXPECT_EQ(Rows(), 0);
    ASSERT_TRUE(machine->Stop());
    EXPECT_EQ(Rows(), 1);
}
