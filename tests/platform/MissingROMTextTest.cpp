// What a machine without its ROM image tells the user: the image its model needs, and the
// images of the ROM folder it passed over.
#include "platform/MissingROMText.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/AppFolders.h"
#include "platform/LocalizedStrings.h"
#include "platform/ROMCandidateList.h"
#include "platform/TextFormat.h"
#include "tests/support/Fixtures.h"

namespace fs = std::filesystem;

namespace {

bool MissingROMTextHolds(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::string Named(const char* key, const std::string& file, int model)
{
    return Format(LocalizedFormat(key), file, LocalizedText(Format("CfgMachine%d", model)));
}

} // namespace

TEST(MissingROMText, NamesTheModelsImageAndEachImageItPassedOver)
{
    QUENBY_REQUIRE_FIXTURE(plus, "roms/apple2plus.rom");
    QUENBY_REQUIRE_FIXTURE(original, "roms/apple2.rom");
    QUENBY_REQUIRE_FIXTURE(originalIIe, "roms/apple2e.rom");
    QUENBY_REQUIRE_FIXTURE(enhanced, "roms/apple2e-enhanced.rom");
    QUENBY_REQUIRE_FIXTURE(diskII, "roms/diskii.rom");
    const fs::path folder = AppFolders::ROMFolder();
    fs::create_directories(folder);
    // Names that say nothing: Quenby goes by size and checksum.
    fs::copy_file(plus, folder / "a.rom");
    fs::copy_file(original, folder / "b.rom");
    fs::copy_file(originalIIe, folder / "c.rom");
    fs::copy_file(enhanced, folder / "d.rom");
    fs::copy_file(diskII, folder / "diskii.rom");
    std::vector<std::string> candidates;
    AppendROMCandidateList(candidates, folder.string());

    const std::string unknown12 =
        Format(LocalizedFormat("ROMImageUnknownRevision"), std::string("b.rom"), LocalizedText("ROMImageOfSize12288"));
    const std::string unknown16 =
        Format(LocalizedFormat("ROMImageUnknownRevision"), std::string("c.rom"), LocalizedText("ROMImageOfSize16384"));
    const struct {
        int model;
        std::vector<std::string> named;
        std::vector<std::string> notNamed;
    } cases[] = {
        {0, {Named("ROMImageOtherModel", "a.rom", 1), Named("ROMImageOtherModel", "d.rom", 2), unknown12, unknown16},
         {}},
        {1, {Named("ROMImageOtherModel", "d.rom", 2), unknown12, unknown16}, {"“a.rom”"}},
        {2, {Named("ROMImageOtherModel", "a.rom", 1), unknown12, unknown16}, {"“d.rom”"}},
    };
    for (const auto& c : cases) {
        const std::string text = MissingROMText(c.model, candidates);
        const std::string model = LocalizedText(Format("CfgMachine%d", c.model));
        const std::string needs = Format(LocalizedFormat("NoROMImageErr"), model,
                                         LocalizedText(Format("ROMImageNeeded%d", c.model)), folder.string());
        EXPECT_EQ(text.rfind(needs, 0), 0u) << text;
        for (const std::string& named : c.named)
            EXPECT_TRUE(MissingROMTextHolds(text, named)) << c.model << ": " << named << "\n" << text;
        for (const std::string& notNamed : c.notNamed)
            EXPECT_FALSE(MissingROMTextHolds(text, notNamed)) << c.model << ": " << notNamed << "\n" << text;
        EXPECT_FALSE(MissingROMTextHolds(text, "diskii.rom")) << "card firmware is no machine's ROM";
    }
    // With nothing passed over, the text is the need alone; an image elsewhere goes by its path.
    EXPECT_EQ(MissingROMText(2, {}).find("\n"), std::string::npos);
    EXPECT_TRUE(MissingROMTextHolds(MissingROMText(2, {plus.string()}), "“" + plus.string() + "”"));
}
