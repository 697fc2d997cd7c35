/*
 * Checks how volume numbers and write protection set on disk images end up in the files, in the
 * generated nibble tracks and in the state of the dialog's controls. Most tests create zero-filled
 * images, pass their paths to a controller's Apply, then read the result back with separate file
 * helpers, so a change is judged by what is on disk and not by what the controller reports. An
 * empty volume text and a mixed protection state both mean "leave as it is", which lets the output
 * of enableDisable be fed straight back into Apply. Two tests run the change as an unprivileged
 * user, because file ownership and mode decide its outcome there.
 */
#include "media/QNBSetDiskPropertiesController.h"

#include "media/DisketteFactories.h"
#include "media/QNBNibbleDiskette.h"
#include "media/core/QNBTrackDenibbilizer.h"
#include "media/core/TrackNibblizer.h"
#include "platform/FlushScheduler.h"
#include "platform/PlatformFiles.h"
#include "platform/RecordingHostServices.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Unprivileged.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <tuple>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using Check = QNBSetDiskPropertiesController::CheckState;

namespace {

// Returns only what the command writes to standard output, read in chunks of up to 255 characters.
// If the pipe cannot be opened the result is empty, so a comparison with expected text fails
// instead of passing silently.
std::string Shell(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        pclose(pipe);
    }
    return out;
}

// The stream is a temporary, so the file is flushed and closed before the path is returned.
// Callers pass 143360 bytes for sector images (35 tracks of 16 sectors of 256 bytes) and 232960
// for nibble images (35 tracks of 6656 bytes).
fs::path MakeImage(const std::string& name, size_t size)
{
    fs::path path = quenby::test::TestTempDir() / name;
    std::ofstream(path, std::ios::binary) << std::string(size, '\0');
    return path;
}

}  // namespace

TEST(DiskPropertiesTest, VolumeSeventeenReachesEveryAddressFieldOfTheSystemMaster)
{
    QUENBY_REQUIRE_FIXTURE(master, "disks/dos33-system-master.dsk");
    // Apply changes the file it is given, so the test works on a copy and the shared fixture keeps
    // its state.
    fs::path copy = quenby::test::CopyFixture("disks/dos33-system-master.dsk", "master17.dsk");
    QNBSetDiskPropertiesController controller({});
    controller.Apply({copy.string()}, "17", Check::kMixed);
    EXPECT_EQ(ReadDOSVolumeNumber(copy.string()), 17);
    // Reads the attribute with an outside tool, so the stored name and text are checked without
    // the code that wrote them. The number is kept as decimal text with no line end, hence the
    // exact match with "17". The quotes keep a path with spaces in one piece.
    std::string shown = Shell("getfattr -n user.com.quenby.volno --only-values '" + copy.string() + "'");
    EXPECT_EQ(shown, "17");

    ManualFlushScheduler scheduler;
    // The scheduler is a local object registered by pointer. It is declared before the diskette,
    // whose inner scope ends first, and it is unregistered before it goes out of scope.
    FlushSchedulers::Install(&scheduler);
    CountingMachineLock lock;
    auto document = std::make_shared<RecordingDocument>();
    {
        auto diskette = CreateDisketteForURL(lock, document, copy.string());
        int fields = 0;
        for (uint32_t track = 0; track < 35; ++track) {
            // The index advances by two for each whole track, so track 34 is read at index 68. The
            // address field's track number, checked below, confirms the mapping.
            auto nibbles = diskette->GetTrackData(2 * track);
            ASSERT_TRUE(nibbles);
            QNBTrackDenibbilizer decoder(std::make_shared<QNBNibbleTrackNibbleProvider>(*nibbles));
            for (int sector = 0; sector < 16; ++sector) {
                auto address = decoder.findNextAddressField();
                ASSERT_TRUE(address) << track;
                EXPECT_EQ(address->volumeNumber, 17u) << track << "/" << sector;
                EXPECT_EQ(address->trackNumber, track);
                ++fields;
                // Consumes the data field that belongs to the address field just found, which also
                // proves that every header is followed by a sector that still decodes.
                ASSERT_TRUE(decoder.sectorDataOfNextDataField());
            }
        }
        EXPECT_EQ(fields, 35 * 16);
    }
    FlushSchedulers::Install(nullptr);
}

TEST(DiskPropertiesTest, WriteProtectionRoundTripsAndMixedChangesNothing)
{
    fs::path a = MakeImage("a.dsk", 143360);
    fs::path b = MakeImage("b.nib", 232960);
    QNBSetDiskPropertiesController controller({});
    // The empty volume text must not store a number, so the sector image still reads as 254, the
    // value reported when none has been set.
    controller.Apply({a.string(), b.string()}, "", Check::kOn);
    EXPECT_TRUE(PlatformFiles::IsImmutable(a.string()));
    EXPECT_FALSE(PlatformFiles::IsWritable(b.string()));
    EXPECT_EQ(ReadDOSVolumeNumber(a.string()), 254);
    // Already locked: nothing to do, nothing changes.
    controller.Apply({a.string()}, "", Check::kOn);
    EXPECT_TRUE(PlatformFiles::IsImmutable(a.string()));
    // A volume number on a locked image leaves it locked.
    controller.Apply({a.string()}, "9", Check::kMixed);
    EXPECT_EQ(ReadDOSVolumeNumber(a.string()), 9);
    EXPECT_TRUE(PlatformFiles::IsImmutable(a.string()));
    controller.Apply({a.string(), b.string()}, "", Check::kOff);
    EXPECT_TRUE(PlatformFiles::IsWritable(a.string()));
    EXPECT_TRUE(PlatformFiles::IsWritable(b.string()));
    // The mode is examined on its own as well, since unlocking has to leave the owner's write bit
    // set in the file itself.
    struct stat info;
    ASSERT_EQ(stat(a.c_str(), &info), 0);
    EXPECT_TRUE(info.st_mode & S_IWUSR);
}

// The image belongs to the unprivileged user but has no write bit, even for its owner. Storing the
// number must succeed all the same, and the mode must be exactly 0444 afterwards.
TEST(DiskPropertiesTest, ReadOnlyImageGetsItsVolumeAndStaysReadOnly)
{
    quenby::test::UnprivilegedPlace place;
    QUENBY_REQUIRE_UNPRIVILEGED_PLACE(place);
    const fs::path image = place.Path() / "readonly.dsk";
    std::ofstream(image, std::ios::binary) << std::string(143360, '\0');
    quenby::test::ChownToUnprivileged(image.string());
    ASSERT_EQ(chmod(image.c_str(), 0444), 0);
    // The callback reports through its return value: 1 means the write was refused, 2 that the
    // mode changed, 3 that the number read back is not 17. The mask 07777 drops the file type bits
    // before the comparison.
    int status = quenby::test::RunAsUnprivileged([&] {
        if (!WriteDOSVolumeNumber(image.string(), 17))
            return 1;
        struct stat info;
        if (stat(image.c_str(), &info) != 0 || (info.st_mode & 07777) != 0444)
            return 2;
        return ReadDOSVolumeNumber(image.string()) == 17 ? 0 : 3;
    });
    EXPECT_EQ(status, 0);
}

TEST(DiskPropertiesTest, EveryChangeTheHostRefusesComesBackWithItsReason)
{
    // The user may change only their own images. Root's keep their attributes from a user
    // without write permission (EACCES); only the owner changes the mode, which locking and
    // unlocking take (EPERM), so a file that anyone may write still cannot be locked.
    quenby::test::UnprivilegedPlace place;
    QUENBY_REQUIRE_UNPRIVILEGED_PLACE(place);
    const auto image = [&](const std::string& name, mode_t mode, bool locked, bool theirs) {
        const fs::path path = place.Path() / name;
        std::ofstream(path, std::ios::binary) << std::string(143360, '\0');
        // The mode is set explicitly because the one given at creation depends on the process
        // umask.
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        if (locked) {
            EXPECT_TRUE(PlatformFiles::SetImmutable(path.string(), true));
        }
        if (theirs)
            quenby::test::ChownToUnprivileged(path.string());
        return path.string();
    };
    using Change = QNBSetDiskPropertiesController::Refusal::Change;
    struct Case {
        const char* name;
        std::vector<std::string> paths;
        const char* volume;
        Check protection;
        // The refusals as (file, change, errno).
        std::vector<std::tuple<std::string, Change, int>> refused;
    };
    const std::string theirs = image("theirs.dsk", 0644, false, true);
    const std::string root = image("root.dsk", 0644, false, false);
    const std::string shared = image("shared.dsk", 0666, false, false);
    const std::string rootLocked = image("root-locked.dsk", 0644, true, false);
    // The cases share their files and run in order. The first locks the user's own image and the
    // second unlocks it again, which is why it is writable at the end. A file appears once even if
    // two changes were asked for: the root-owned image is listed for its volume but not for its
    // lock. The last case asks for the 254 that image already has, so nothing is written and
    // nothing can be refused.
    const Case cases[] = {
        {"a volume and protection", {theirs, root, shared}, "17", Check::kOn,
         {{root, Change::kVolumeNumber, EACCES}, {shared, Change::kWriteProtect, EPERM}}},
        {"unlocking", {rootLocked, theirs}, "", Check::kOff, {{rootLocked, Change::kWriteEnable, EPERM}}},
        {"nothing to change", {root}, "254", Check::kMixed, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int status = quenby::test::RunAsUnprivileged([&] {
            QNBSetDiskPropertiesController controller({});
            const auto refusals = controller.Apply(c.paths, c.volume, c.protection);
            std::vector<std::tuple<std::string, Change, int>> got;
            for (const auto& refusal : refusals) {
                got.emplace_back(refusal.path, refusal.change, refusal.error);
                std::fprintf(stderr, "refused: %s, change %d, volume %d: %s\n", refusal.path.c_str(),
                             int(refusal.change), refusal.volume, std::strerror(refusal.error));
                if (refusal.change == Change::kVolumeNumber && refusal.volume != 17)
                    return 2;
            }
            // Compares whole vectors, so the refusals must also come in the order in which the
            // paths were passed.
            return got == c.refused ? 0 : 1;
        });
        EXPECT_EQ(status, 0);
    }
    // What the user could change, changed; the rest stays as it was, and a lock refused
    // leaves no half of itself behind.
    EXPECT_EQ(ReadDOSVolumeNumber(theirs), 17);
    EXPECT_TRUE(PlatformFiles::IsWritable(theirs));
    EXPECT_EQ(ReadDOSVolumeNumber(root), 254);
    EXPECT_EQ(ReadDOSVolumeNumber(shared), 17);
    EXPECT_FALSE(PlatformFiles::IsImmutable(shared));
    EXPECT_EQ(fs::status(shared).permissions() & fs::perms::all, fs::perms(0666));
    EXPECT_TRUE(PlatformFiles::IsImmutable(rootLocked));
}

TEST(DiskPropertiesTest, AccessoryControlsFollowTheSelection)
{
    fs::path v254 = MakeImage("v254.dsk", 143360);
    fs::path v17 = MakeImage("v17.do", 143360);
    fs::path nib = MakeImage("n.nib", 232960);
    ASSERT_TRUE(WriteDOSVolumeNumber(v17.string(), 17));
    QNBSetDiskPropertiesController controller({});

    auto none = controller.enableDisable({});
    EXPECT_FALSE(none.writeProtectedEnabled);
    EXPECT_EQ(none.writeProtected, Check::kOff);
    EXPECT_FALSE(none.volumeEnabled);

    // The two images hold 254 and 17, so there is no common number to show and the text stays
    // empty. Applying that empty text must leave both numbers alone.
    auto two = controller.enableDisable({v254.string(), v17.string()});
    EXPECT_TRUE(two.volumeEnabled);
    EXPECT_EQ(two.volumeText, "");
    controller.Apply({v254.string(), v17.string()}, two.volumeText, two.writeProtected);
    EXPECT_EQ(ReadDOSVolumeNumber(v254.string()), 254);
    EXPECT_EQ(ReadDOSVolumeNumber(v17.string()), 17);
    EXPECT_EQ(controller.enableDisable({v17.string()}).volumeText, "17");
    EXPECT_FALSE(controller.enableDisable({v254.string()}).warningShown);

    // One nibble image in the selection is enough to turn the volume field off for all of it, and
    // applying the result must not give that image a volume attribute.
    auto withNibble = controller.enableDisable({v254.string(), nib.string()});
    EXPECT_FALSE(withNibble.volumeEnabled);
    EXPECT_EQ(withNibble.volumeText, "");
    controller.Apply({v254.string(), nib.string()}, withNibble.volumeText, Check::kMixed);
    EXPECT_FALSE(PlatformFiles::GetAttribute(nib.string(), "com.quenby.volno"));

    PlatformFiles::SetImmutable(v17.string(), true);
    // One image is locked and one is not, which gives the mixed state. Applying it keeps each file
    // as it was, and a selection that agrees no longer offers the mixed state.
    auto mixed = controller.enableDisable({v254.string(), v17.string()});
    EXPECT_EQ(mixed.writeProtected, Check::kMixed);
    EXPECT_TRUE(mixed.mixedAllowed);
    controller.Apply({v254.string(), v17.string()}, "", mixed.writeProtected);
    EXPECT_TRUE(PlatformFiles::IsWritable(v254.string()));
    EXPECT_FALSE(PlatformFiles::IsWritable(v17.string()));
    EXPECT_EQ(controller.enableDisable({v17.string()}).writeProtected, Check::kOn);
    EXPECT_FALSE(controller.enableDisable({v17.string()}).mixedAllowed);
}

TEST(DiskPropertiesTest, VolumeFieldKeepsDigitsUpTo255)
{
    struct Case {
        const char* typed;
        std::optional<size_t> insertion;
        const char* shown;
        bool warning;
    };
    // Non-digits and leading zeros go, and values above 255 become 255. A fourth digit is removed
    // before that limit applies: "1234" gives "123", not "255". The insertion point matters too:
    // "2554" with the cursor at 2 loses a 5 and gives "254", where cutting the last digit would
    // give "255". Both 0 and 255 are accepted but bring up the warning.
    const Case cases[] = {
        {"300", 3, "255", true}, {"0", 1, "0", true},     {"1", 1, "1", false},  {"12a", 3, "12", false},
        {"1234", 4, "123", false}, {"2554", 2, "254", false}, {"", 0, "", false}, {"abc", 3, "", false},
        {"007", 3, "7", false},
    };
    for (const Case& c : cases) {
        bool changed = false;
        std::string shown = QNBSetDiskPropertiesController::controlTextDidChange(c.typed, c.insertion, changed);
        EXPECT_EQ(shown, c.shown) << c.typed;
        // The flag must be true exactly when the text was altered, as for "12a", and stay false
        // for "1".
        EXPECT_EQ(changed, shown != c.typed) << c.typed;
        EXPECT_EQ(QNBSetDiskPropertiesController::showHideWarning(shown), c.warning) << c.typed;
    }
    // Blank text counts as no number; read as zero it would raise the warning.
    EXPECT_FALSE(QNBSetDiskPropertiesController::showHideWarning("   "));
}

TEST(DiskPropertiesTest, DisksThatAMachineHoldsCannotBeChosenOrChanged)
{
    fs::path held = MakeImage("held disk.dsk", 143360);
    fs::path other = MakeImage("other.dsk", 143360);
    fs::path link = quenby::test::TestTempDir() / "link.dsk";
    // Removes the link itself and not its target. Creating a symlink fails if the name is taken,
    // and removing a missing one is no error.
    fs::remove(link);
    fs::create_symlink(held, link);
    auto first = std::make_shared<RecordingDocument>();
    // The mounted disk is given as a URL with its space written as %20, yet it has to match the
    // plain path. The web address ends in the same file name as the other image, which must
    // nevertheless stay selectable.
    first->mountedDisks = {"file://" + quenby::test::TestTempDir().string() + "/held%20disk.dsk",
                           "http://example.org/other.dsk"};
    auto second = std::make_shared<RecordingDocument>();
    second->mountedDisks = {"/no/such/folder"};
    auto paths = QNBSetDiskPropertiesController::allMountedVolumePaths({first, second});
    EXPECT_EQ(paths.size(), 2u);
    QNBSetDiskPropertiesController controller(paths);
    EXPECT_FALSE(controller.shouldEnableURL(held.string()));
    EXPECT_FALSE(controller.shouldEnableURL(link.string()));
    EXPECT_FALSE(controller.shouldEnableURL("file://" + held.string()));
    EXPECT_FALSE(controller.shouldEnableURL("http://example.org/other.dsk"));
    EXPECT_TRUE(controller.shouldEnableURL(other.string()));
    // Apply makes the check itself and does not rely on the caller having asked shouldEnableURL.
    // The link resolves to the held image, which is skipped, while the other image in the same
    // call is still changed.
    controller.Apply({link.string(), other.string()}, "5", Check::kOn);
    EXPECT_EQ(ReadDOSVolumeNumber(held.string()), 254);
    EXPECT_TRUE(PlatformFiles::IsWritable(held.string()));
    EXPECT_EQ(ReadDOSVolumeNumber(other.string()), 5);
    EXPECT_FALSE(PlatformFiles::IsWritable(other.string()));
}
