// A machine's language: the character-set picture its video draws text with, the icon in
// its window and the keyboard table that typing goes through. Built-in languages are
// numbered 1-9; a custom one is number 1000 with its name.
#include "app/document/QNBDocument.h"

#include "app/international/CharacterSetPicture.h"
#include "app/configuration/QNBConfiguration.h"
#include "app/shell/QNBAppDelegate.h"
#include "core/AIIComputer.h"
#include "core/KXException.h"
#include "platform/Alerts.h"
#include "platform/AppFolders.h"
#include "platform/LocalizedStrings.h"
#include "platform/QNBSuppressableAlertController.h"

namespace {

// The texts of the picture check's results, which travel as ("CharacterSet", result).
[[maybe_unused]] constexpr const char* kCharacterSetErrors[] = {
    TEXT_KEY("CharacterSet01"), TEXT_KEY("CharacterSet02"), TEXT_KEY("CharacterSet03"), TEXT_KEY("CharacterSet05")};

// Null while there is no application delegate, so callers test the result before they use it.
QNBInternational* Languages()
{
    const QNBAppDelegate* delegate = QNBAppDelegate::qnbAppDelegate();
    return delegate ? delegate->mInternational() : nullptr;
}

// The bytes per row go along with the pixels because QImage pads its rows: the distance from one
// row to the next cannot be worked out from width and depth alone.
void SetCharacterSetFromPicture(AIIComputer& computer, int number, const QImage& picture)
{
    computer.SetCharacterSet(number, picture.constBits(), int(picture.bytesPerLine()), picture.height(),
                             picture.depth());
}

} // namespace

// Changes the running machine and its window only. Recording the choice in the configuration and
// marking the document changed are left to UseLanguage.
void QNBDocument::UseLanguageNumber(int number)
{
    QNBInternational* languages = Languages();
    if (!_computer || !languages)
        return;
    if (std::optional<std::string> file = languages->characterSetFileForLanguageNo(number))
        if (std::optional<QImage> picture = ReadCharacterSetPicture(*file))
            SetCharacterSetFromPicture(*_computer, number, *picture);
    // An unreadable picture keeps the machine's characters; the icon and keys still switch.
    showLanguageIcon(languages->iconFileForLanguageNo(number));
    _keyboardTranslationTable = languages->keyboardTransationTableForLanguageNo(number);
}

// Stricter than UseLanguageNumber: when the picture cannot be read it returns before anything is
// touched, so characters, icon, keys and the remembered name stay in step with each other.
void QNBDocument::UseCharsetFile(const std::string& path, const std::string& languageName)
{
    QNBInternational* languages = Languages();
    if (!_computer || !languages)
        return;
    std::optional<QImage> picture = ReadCharacterSetPicture(path);
    if (!picture)
        return;
    SetCharacterSetFromPicture(*_computer, kCustomLanguageNumber, *picture);
    showLanguageIcon(languages->iconFileForLanguageName(languageName));
    _keyboardTranslationTable = languages->keyboardTransationTableForLanguageName(languageName);
    mCurrentCustomLanguageName = languageName;
    alertNowOrLater(
        [] { QNBSuppressableAlertController::showSuppressableAlert("ShareCharSetReminder", "ShareCharSetReminder", true); });
}

// With updateConfig false a language that can be used is applied without touching the
// configuration or marking the document changed.
void QNBDocument::UseLanguage(int number, const std::string& name, bool updateConfig)
{
    if (number >= 1 && number <= 9) {
        UseLanguageNumber(number);
        if (updateConfig) {
            _configuration->SetCurrentCharSet(number, "");
            updateChangeCount(ChangeDone);
        }
        return;
    }
    // Numbers that are neither 1-9 nor the custom one, such as 0 or 10, change nothing and raise
    // no alert.
    if (number != kCustomLanguageNumber)
        return;
    QNBInternational* languages = Languages();
    if (!languages || !languages->isLanguagePresent(name)) {
        // The name is captured by value because the alert may run after this call has returned.
        alertNowOrLater([this, name] {
            RunCriticalAlert(alertWindow(), std::nullopt, LocalizedFormat("NoSuchIntlErr"), std::nullopt, std::nullopt,
                             name);
        });
    } else {
        const std::string picture = languages->characterSetFileForLanguageName(name).value_or("");
        // The file is checked here first because UseCharsetFile returns silently on a picture it
        // cannot read; the result code is what lets the user be told why.
        const int check = VerifyCharSetFile(picture);
        if (check == kCharSetFileUsable) {
            UseCharsetFile(picture, name);
            if (updateConfig) {
                _configuration->SetCurrentCharSet(kCustomLanguageNumber, name);
                updateChangeCount(ChangeDone);
            }
            return;
        }
        const KXException failure("CharacterSet", check);
        // The text is made now and carried by the alert, which then needs neither the exception
        // nor the path. It is passed as an argument to "%@", so a percent sign in it is not taken
        // for a format.
        alertNowOrLater([this, text = LocalizedTextForException(failure, picture.c_str())] {
            RunCriticalAlert(alertWindow(), std::nullopt, "%@", std::nullopt, std::nullopt, text);
        });
    }
    // The model's own language, kept by the configuration whatever was asked.
    const int fallback = QNBConfiguration(_configuration->GetComputerType()).GetCurrentCharSet();
    // Reached when the custom language is absent or its picture fails the check. The machine and
    // the configuration are both set to the fallback, so they name the same language.
    UseLanguageNumber(fallback);
    _configuration->SetCurrentCharSet(fallback, "");
}

// The tag is the language number; the name matters only when that number is the custom one.
void QNBDocument::OnCharacterSet(int tag, const std::string& name)
{
    if (_computer)
        UseLanguage(tag, name, true);
}

// Returns the character set's number and fills in the name. The name is the last custom one that
// was applied and is not cleared by UseLanguageNumber, so read it only together with a custom
// number. Without a machine the answer is 0 and an empty name.
int QNBDocument::GetCurrentCustomLanguageName(std::string& name) const
{
    if (!_computer) {
        name.clear();
        return 0;
    }
    name = mCurrentCustomLanguageName;
    return _computer->GetCharacterSetNumber();
}

// Sets the 80-column characters from a bundled picture, apart from the language's own set. If the
// picture cannot be read, the call to the machine is skipped.
void QNBDocument::SetupTerm80CharSet()
{
    if (!_computer)
        return;
    if (std::optional<QImage> picture = ReadCharacterSetPicture(AppFolders::ResourcePath("Term80Chars.tiff")))
        _computer->Set80ColumnCharacterSet(picture->constBits(), int(picture->bytesPerLine()), picture->height(),
                                           picture->depth());
}
