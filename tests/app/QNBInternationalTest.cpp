#include "app/international/QNBInternational.h"

#include <QFile>
#include <QImage>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/international/CharacterSetPicture.h"
#include "platform/AppFolders.h"
#include "platform/PropertyList.h"
#include "tests/support/Fixtures.h"

namespace fs = std::filesystem;

namespace {

QVariantMap Language(const QString& picture, const QString& icon, const QVariantMap& table = {})
{
    QVariantMap language{{"CharacterSet", picture}, {"Icon", icon}};
    if (!table.isEmpty())
        language.insert("KeyboardTranslation", table);
    return language;
}

void WriteTable(const fs::path& folder, const QVariantMap& table)
{
    fs::create_directories(folder);
    std::optional<QByteArray> xml = PropertyList::XML(table);
    ASSERT_TRUE(xml);
    std::ofstream(folder / "International.plist", std::ios::binary).write(xml->constData(), xml->size());
}

void Touch(const fs::path& file)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "picture";
}

// Collects the warnings the code under test logs while it lives.
class LogRecorder {
public:
    LogRecorder() { sLines.clear(), mPrevious = qInstallMessageHandler(&Record); }
    ~LogRecorder() { qInstallMessageHandler(mPrevious); }
    static const std::vector<std::string>& Lines() { return sLines; }

private:
    static void Record(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        sLines.push_back(message.toStdString());
    }
    static inline std::vector<std::string> sLines;
    QtMessageHandler mPrevious;
};

class QNBInternationalTest : public ::testing::Test {
protected:
    QNBInternational Make() { return QNBInternational("International.plist", builtIn.string(), custom.string()); }
    const fs::path folder =
        quenby::test::TestTempDir() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const fs::path builtIn = folder / "builtin";
    const fs::path custom = folder / "custom";
};

} // namespace

TEST_F(QNBInternationalTest, ACustomLanguageLiesOverTheBuiltInOneOfItsNameAndIsNoCustomName)
{
    WriteTable(builtIn, {{"German", Language("GermanChars.tiff", "GermanIcon.png", {{"ä", 123}})},
                         {"Latin", Language("LatinChars.tiff", "LatinIcon.png")}});
    WriteTable(custom, {{"Klingon", Language("Klingon.tiff", "Klingon.png")},
                        {"German", Language("MyGerman.tiff", "MyGerman.png")},
                        {"Elvish", Language("Elvish.tiff", "Elvish.png")}});
    QNBInternational international = Make();

    EXPECT_EQ(international.customLanguageKeys(), (std::vector<std::string>{"Elvish", "Klingon"}));
    EXPECT_TRUE(international.isLanguagePresent("German"));
    EXPECT_TRUE(international.isLanguagePresent("Klingon"));
    EXPECT_FALSE(international.isLanguagePresent("Vulcan"));
    // Built-in number 4 is German, now the user's.
    EXPECT_EQ(international.characterSetFileForLanguageNo(4), (custom / "MyGerman.tiff").string());
    EXPECT_EQ(international.iconFileForLanguageName("German"), (custom / "MyGerman.png").string());
    EXPECT_FALSE(international.keyboardTransationTableForLanguageNo(4));
    EXPECT_EQ(international.characterSetFileForLanguageNo(1), (custom / "LatinChars.tiff").string());
}

TEST_F(QNBInternationalTest, AFileIsTakenFromTheCustomFolderThenTheBuiltInOneElseTheCustomPath)
{
    struct Case {
        const char* name;
        bool inCustom;
        bool inBuiltIn;
        bool expectCustom;
    };
    const Case cases[] = {
        {"OnlyCustom", true, false, true},
        {"OnlyBuiltIn", false, true, false},
        {"Both", true, true, true},
        {"Neither", false, false, true},
    };
    QVariantMap table;
    for (const Case& c : cases) {
        const QString name = c.name;
        table.insert(name, Language(name + ".tiff", name + ".png"));
        for (const char* suffix : {".tiff", ".png"}) {
            if (c.inCustom)
                Touch(custom / (std::string(c.name) + suffix));
            if (c.inBuiltIn)
                Touch(builtIn / (std::string(c.name) + suffix));
        }
    }
    WriteTable(builtIn, table);
    QNBInternational international = Make();
    for (const Case& c : cases) {
        const fs::path expected = (c.expectCustom ? custom : builtIn) / c.name;
        EXPECT_EQ(international.characterSetFileForLanguageName(c.name), expected.string() + ".tiff") << c.name;
        EXPECT_EQ(international.iconFileForLanguageName(c.name), expected.string() + ".png") << c.name;
    }
    EXPECT_FALSE(international.characterSetFileForLanguageName("Unknown"));
    EXPECT_FALSE(international.iconFileForLanguageName("Unknown"));
    EXPECT_FALSE(international.keyboardTransationTableForLanguageName("Unknown"));
}

TEST_F(QNBInternationalTest, OnlyNumbersOneToNineNameBuiltInLanguages)
{
    const char* names[] = {"Latin", "LatinUppercaseOnly", "Greek", "German", "French",
                           "British", "Italian", "Swedish", "Bulgarian"};
    QVariantMap table;
    for (const char* name : names)
        table.insert(name, Language(QString(name) + ".tiff", QString(name) + ".png", {{"x", 1}}));
    WriteTable(builtIn, table);
    Touch(builtIn / "Latin.tiff");
    QNBInternational international = Make();

    for (int number = 1; number <= 9; ++number) {
        const std::string name = names[number - 1];
        EXPECT_EQ(QNBInternational::BuiltInLanguageName(number), name);
        EXPECT_EQ(international.iconFileForLanguageNo(number), (custom / (name + ".png")).string()) << number;
        EXPECT_TRUE(international.keyboardTransationTableForLanguageNo(number)) << number;
    }
    EXPECT_EQ(international.characterSetFileForLanguageNo(1), (builtIn / "Latin.tiff").string());
    for (int number : {0, 10, -1, kCustomLanguageNumber}) {
        EXPECT_FALSE(QNBInternational::BuiltInLanguageName(number)) << number;
        EXPECT_FALSE(international.characterSetFileForLanguageNo(number)) << number;
        EXPECT_FALSE(international.iconFileForLanguageNo(number)) << number;
        EXPECT_FALSE(international.keyboardTransationTableForLanguageNo(number)) << number;
    }
}

TEST_F(QNBInternationalTest, RefreshRereadsTheCustomTable)
{
    WriteTable(builtIn, {{"German", Language("GermanChars.tiff", "GermanIcon.png")}});
    QNBInternational international = Make();
    EXPECT_TRUE(international.customLanguageKeys().empty());

    WriteTable(custom, {{"Runic", Language("Runic.tiff", "Runic.png")},
                        {"German", Language("MyGerman.tiff", "MyGerman.png")}});
    EXPECT_FALSE(international.isLanguagePresent("Runic")) << "read only on refresh";
    international.refresh();
    EXPECT_EQ(international.customLanguageKeys(), std::vector<std::string>{"Runic"});
    EXPECT_EQ(international.characterSetFileForLanguageName("German"), (custom / "MyGerman.tiff").string());

    fs::remove(custom / "International.plist");
    international.refresh();
    EXPECT_TRUE(international.customLanguageKeys().empty());
    EXPECT_FALSE(international.isLanguagePresent("Runic"));
    EXPECT_EQ(international.characterSetFileForLanguageName("German"), (custom / "GermanChars.tiff").string());
}

TEST_F(QNBInternationalTest, TablesThatCannotBeReadCountAsEmpty)
{
    struct Case {
        const char* name;
        const char* builtInText; // nullptr: no file
        const char* customText;
    };
    const Case cases[] = {
        {"no files", nullptr, nullptr},
        {"not property lists", "not a property list", "<plist><dict><key>A</key>"},
        {"roots that are no dictionaries", "<plist><array><string>German</string></array></plist>",
         "<plist><string>German</string></plist>"},
    };
    for (const Case& c : cases) {
        fs::remove_all(builtIn);
        fs::remove_all(custom);
        for (auto [place, text] : {std::pair{builtIn, c.builtInText}, std::pair{custom, c.customText}})
            if (text) {
                fs::create_directories(place);
                std::ofstream(place / "International.plist") << text;
            }
        QNBInternational international = Make();
        EXPECT_TRUE(international.customLanguageKeys().empty()) << c.name;
        EXPECT_FALSE(international.isLanguagePresent("German")) << c.name;
        EXPECT_FALSE(international.characterSetFileForLanguageNo(4)) << c.name;
    }
}

TEST_F(QNBInternationalTest, AMalformedEntryGivesNoFilesAndNoTable)
{
    WriteTable(custom, {{"NoDictionary", QString("Chars.tiff")},
                        {"NoFiles", QVariantMap{{"KeyboardTranslation", QString("none")}}},
                        {"NumberedFiles", QVariantMap{{"CharacterSet", 7}, {"Icon", 8}}}});
    QNBInternational international = Make();
    for (const char* name : {"NoDictionary", "NoFiles", "NumberedFiles"}) {
        EXPECT_TRUE(international.isLanguagePresent(name)) << name;
        EXPECT_FALSE(international.characterSetFileForLanguageName(name)) << name;
        EXPECT_FALSE(international.iconFileForLanguageName(name)) << name;
        EXPECT_FALSE(international.keyboardTransationTableForLanguageName(name)) << name;
    }
}

TEST_F(QNBInternationalTest, APictureInTheCharacterSetsFolderIsACustomLanguage)
{
    const fs::path sets = AppFolders::CharacterSetsFolder();
    // The user's folder is shared by every test of this process.
    struct Cleanup {
        fs::path path;
        ~Cleanup() { fs::remove_all(path); }
    } cleanup{sets};
    WriteTable(sets, {{"Runic", Language("Runic.png", "RunicIcon.png")}});
    QImage picture(128, 64, QImage::Format_Grayscale8);
    picture.fill(0);
    ASSERT_TRUE(picture.save(QString::fromStdString((sets / "Runic.png").string())));

    // As the application makes it: the resources and "~/…" for the user's folder, which
    // the tests' private home holds as $XDG_DATA_HOME.
    const fs::path home = std::getenv("HOME");
    ASSERT_EQ(sets, home / ".local/share/Quenby/CharacterSets");
    std::unique_ptr<QNBInternational> international = QNBInternational::internationalFromFile(
        "International.plist", AppFolders::ResourceFolder(), "~/.local/share/Quenby/CharacterSets");

    EXPECT_EQ(international->customLanguageKeys(), std::vector<std::string>{"Runic"});
    const std::optional<std::string> file = international->characterSetFileForLanguageName("Runic");
    ASSERT_EQ(file, (sets / "Runic.png").string());
    EXPECT_EQ(VerifyCharSetFile(*file), kCharSetFileUsable);
    int number = 0;
    std::string name;
    international->convertCharSetNo(kCustomLanguageNumber, "Runic.png", number, name);
    EXPECT_EQ(number, kCustomLanguageNumber);
    EXPECT_EQ(name, "Runic");
}

TEST_F(QNBInternationalTest, OldCharacterSetSettingsBecomeLanguages)
{
    WriteTable(builtIn, {{"German", Language("GermanChars.tiff", "GermanIcon.png")}});
    WriteTable(custom, {{"Mine", Language("Mine.tiff", "Mine.png")}});
    QNBInternational international = Make();
    struct Case {
        int oldNumber;
        const char* oldName;
        int number;
        const char* name;
        size_t logLines;
    };
    const Case cases[] = {
        {4, "Anything.tiff", 4, "", 0},
        {4, "", 4, "", 0},
        {1000, "", 1, "", 0},
        {1000, "Mine.tiff", 1000, "Mine", 0},
        {1000, "GermanChars.tiff", 1000, "German", 0},
        {1000, "Nobody.tiff", 1, "", 1},
    };
    for (const Case& c : cases) {
        LogRecorder log;
        int number = -7;
        std::string name = "previous";
        international.convertCharSetNo(c.oldNumber, c.oldName, number, name);
        EXPECT_EQ(number, c.number) << c.oldNumber << " " << c.oldName;
        EXPECT_EQ(name, c.name) << c.oldNumber << " " << c.oldName;
        ASSERT_EQ(LogRecorder::Lines().size(), c.logLines) << c.oldNumber << " " << c.oldName;
        if (c.logLines) {
            EXPECT_EQ(LogRecorder::Lines()[0], "Unable to find a matching language configuration for character set "
                                               "\"Nobody.tiff\"; read the documentation to learn how to convert the "
                                               "custom character set.");
        }
    }
}

TEST_F(QNBInternationalTest, HostCharactersTranslateToAppleIICodes)
{
    // Through a table file, so that the values have the kinds a property list gives.
    WriteTable(builtIn, {{"Test", Language("T.tiff", "T.png",
                                           {{"é", 123},
                                            {"ü", 200},
                                            {"ö", -1},
                                            {"ä", QString("{")},
                                            {"ß", QString("é")},
                                            {"ø", QString("")},
                                            {"å", true},
                                            {"ç", 92.0},
                                            {"æ", QVariantList{123}}})}});
    const std::optional<QNBKeyboardTranslationTable> table = Make().keyboardTransationTableForLanguageName("Test");
    ASSERT_TRUE(table);
    struct Case {
        char16_t character;
        int code;
    };
    const Case cases[] = {
        {u'é', 123}, // a number 0-127
        {u'ü', -1},  // a number above 127
        {u'ö', -1},  // a negative number
        {u'ä', 123}, // a text: its character
        {u'ß', -1},  // a text whose character is above 127
        {u'ø', -1},  // an empty text
        {u'å', -1},  // a boolean
        {u'ç', 92},  // a real
        {u'æ', -1},  // an array
        {u'x', -1},  // no entry
    };
    for (const Case& c : cases)
        EXPECT_EQ(QNBInternational::translateUnicode(c.character, &*table), c.code) << int(c.character);
    EXPECT_EQ(QNBInternational::translateUnicode(u'é', nullptr), -1);
}

TEST_F(QNBInternationalTest, AppleIICodesTranslateBackThroughNumberEntriesOnly)
{
    struct Case {
        const char* name;
        QNBKeyboardTranslationTable table;
        uint8_t code;
        char16_t character;
    };
    const Case cases[] = {
        {"only a text entry", {{"ä", QString("{")}}, 123, u'{'},
        {"a number entry", {{"é", 123}}, 123, u'é'},
        {"both", {{"é", 123}, {"ä", QString("{")}}, 123, u'é'},
        {"the first key of several", {{"α", 65}, {"Α", 65}}, 65, u'Α'},
        {"an empty key", {{"", 65}}, 65, u'A'},
        {"another code", {{"é", 123}}, 124, u'|'},
        {"a real", {{"ç", 92.0}}, 92, u'ç'},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QNBInternational::translateAppleIIChar(c.code, &c.table), c.character) << c.name;
    EXPECT_EQ(QNBInternational::translateAppleIIChar(123, nullptr), u'{');
}
