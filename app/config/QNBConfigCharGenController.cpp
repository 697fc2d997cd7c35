#include "app/config/QNBConfigCharGenController.h"

#include <QIcon>

#include <algorithm>
#include <climits>

#include "app/international/AIIBitmapConversions.h"
#include "app/international/CharacterSetPicture.h"
#include "app/international/PictureFile.h"
#include "app/international/QNBInternational.h"
#include "app/config/QNBConfigEnvironment.h"
#include "app/configuration/QNBConfiguration.h"
#include "core/KXException.h"
#include "platform/Alerts.h"
#include "platform/LocalizedStrings.h"
#include "platform/StandardizedPath.h"
#include "ui_QNBConfigCharGenController.h"

namespace {

constexpr int kBuiltInLanguages = 9;
constexpr int kPreviewRows = 128;

// The four bits of a nibble, each made two equal bits of a byte: bit 3 to bits 7-6, bit
// 2 to bits 5-4, bit 1 to bits 3-2, bit 0 to bits 1-0.
uint8_t DoubledBits(uint8_t nibble)
{
    uint8_t doubled = 0;
    for (int bit = 0; bit < 4; ++bit)
        if (nibble & (1 << bit))
            doubled |= uint8_t(3 << (2 * bit));
    return doubled;
}

} // namespace

QNBConfigCharGenController::QNBConfigCharGenController(QNBConfiguration& configuration,
                                                       QNBConfigurationPanelController& mainController, int, int)
    : QNBConfigEditor(configuration, mainController), mUi(std::make_unique<Ui::ConfigCharGen>())
{
    mUi->setupUi(mView);
    SynchronizeCharSetMenu();
    std::string name;
    int number = mConfiguration.GetCurrentCharSet(&name);
    mCurrentCharSetSelection = IndexInMenu(mEntries, number, name);
    if (mCurrentCharSetSelection == INT_MAX || !updatePreview()) {
        // The configured set is gone or unusable: the machine type's own set takes its
        // place in the configuration.
        const QNBConfiguration defaults(mConfiguration.GetComputerType());
        number = defaults.GetCurrentCharSet(&name);
        mConfiguration.SetCurrentCharSet(number, name);
        mCurrentCharSetSelection = IndexInMenu(mEntries, number, name);
        if (mCurrentCharSetSelection != INT_MAX)
            updatePreview();
    }
    if (mCurrentCharSetSelection != INT_MAX)
        mUi->mCharSetChoice->setCurrentIndex(mCurrentCharSetSelection);
    mUi->mCharSetChoice->aboutToShowPopup = [this] { menuNeedsUpdate(); };
    connect(mUi->mCharSetChoice, &QComboBox::activated, this, [this](int index) { onCharSet(index); });
}

QNBConfigCharGenController::~QNBConfigCharGenController() = default;

std::vector<QNBCharSetMenuEntry> QNBConfigCharGenController::CharSetMenuEntries(QNBInternational& international)
{
    international.refresh();
    std::vector<QNBCharSetMenuEntry> entries;
    for (int number = 1; number <= kBuiltInLanguages; ++number) {
        QNBCharSetMenuEntry entry;
        entry.number = number;
        entry.title = LocalizedText(Format("CharSetName%d", number));
        entry.iconPath = international.iconFileForLanguageNo(number).value_or(std::string());
        entries.push_back(std::move(entry));
    }
    std::vector<std::string> custom = international.customLanguageKeys();
    std::sort(custom.begin(), custom.end());
    for (const std::string& name : custom) {
        QNBCharSetMenuEntry entry;
        entry.number = kCustomLanguageNumber;
        entry.name = name;
        entry.title = name;
        entry.iconPath = international.iconFileForLanguageName(name).value_or(std::string());
        entries.push_back(std::move(entry));
    }
    return entries;
}

int QNBConfigCharGenController::IndexInMenu(const std::vector<QNBCharSetMenuEntry>& entries, int number,
                                            const std::string& name)
{
    for (size_t index = 0; index < entries.size(); ++index)
        if (entries[index].number == number && (number != kCustomLanguageNumber || entries[index].name == name))
            return int(index);
    return INT_MAX;
}

QImage QNBConfigCharGenController::MakePreviewImageOf(const std::string& path)
{
    const std::optional<QImage> picture = ReadPictureFile(PathWithHomeExpanded(path));
    if (!picture)
        return QImage();
    const QImage grey = aiiCompatibleCharactersBitmap(*picture);
    QImage preview(grey.width() * 2, kPreviewRows, QImage::Format_Grayscale8);
    preview.fill(0);
    const int rows = std::min(grey.height(), kPreviewRows / 2);
    for (int row = 0; row < rows; ++row) {
        const uchar* source = grey.constScanLine(row);
        uchar* upper = preview.scanLine(2 * row);
        uchar* lower = preview.scanLine(2 * row + 1);
        for (int column = 0; column < grey.width(); ++column) {
            const uint8_t high = DoubledBits(uint8_t(source[column] >> 4));
            const uint8_t low = DoubledBits(uint8_t(source[column] & 0x0F));
            upper[2 * column] = lower[2 * column] = high;
            upper[2 * column + 1] = lower[2 * column + 1] = low;
        }
    }
    return preview;
}

void QNBConfigCharGenController::SynchronizeCharSetMenu()
{
    mEntries = CharSetMenuEntries(QNBConfigEnvironment::International());
    mUi->mCharSetChoice->clear();
    for (const QNBCharSetMenuEntry& entry : mEntries) {
        const std::optional<QImage> icon = ReadPictureFile(entry.iconPath);
        mUi->mCharSetChoice->addItem(icon ? QIcon(QPixmap::fromImage(*icon)) : QIcon(),
                                     QString::fromStdString(entry.title));
    }
}

bool QNBConfigCharGenController::updatePreview()
{
    if (mCurrentCharSetSelection < 0 || mCurrentCharSetSelection >= int(mEntries.size()))
        return false;
    const QNBCharSetMenuEntry& entry = mEntries[size_t(mCurrentCharSetSelection)];
    QNBInternational& international = QNBConfigEnvironment::International();
    std::optional<std::string> path;
    if (entry.number == kCustomLanguageNumber) {
        path = international.characterSetFileForLanguageName(entry.name);
        const int check = path ? VerifyCharSetFile(*path) : int(kCharSetFileMissing);
        if (check != kCharSetFileUsable) {
            RunCriticalAlert(mView ? mView->window() : nullptr, std::nullopt, "%@", std::nullopt, std::nullopt,
                             LocalizedTextForException(KXException("CharacterSet", check),
                                                       path ? path->c_str() : entry.name.c_str()));
            return false;
        }
    } else {
        path = international.characterSetFileForLanguageNo(entry.number);
    }
    mUi->mPreview->setPixmap(QPixmap::fromImage(MakePreviewImageOf(path.value_or(std::string()))));
    return true;
}

void QNBConfigCharGenController::onCharSet(int index)
{
    const int previous = mCurrentCharSetSelection;
    mCurrentCharSetSelection = index;
    if (!updatePreview()) {
        mCurrentCharSetSelection = previous;
        mUi->mCharSetChoice->setCurrentIndex(previous);
    }
}

void QNBConfigCharGenController::menuNeedsUpdate()
{
    // The sets are found again by what they are, not by their place: a custom set added
    // meanwhile may come before the one shown.
    int number = 0;
    std::string name;
    const bool known = mCurrentCharSetSelection >= 0 && mCurrentCharSetSelection < int(mEntries.size());
    if (known) {
        number = mEntries[size_t(mCurrentCharSetSelection)].number;
        name = mEntries[size_t(mCurrentCharSetSelection)].name;
    }
    SynchronizeCharSetMenu();
    const int found = known ? IndexInMenu(mEntries, number, name) : INT_MAX;
    if (found != INT_MAX)
        mCurrentCharSetSelection = found;
    mUi->mCharSetChoice->setCurrentIndex(std::min(mCurrentCharSetSelection, int(mEntries.size()) - 1));
}

std::unique_ptr<QNBConfigurableItem> QNBConfigCharGenController::commitConfiguration()
{
    const int index = mUi->mCharSetChoice->currentIndex();
    if (index >= 0 && index < int(mEntries.size()))
        mConfiguration.SetCurrentCharSet(mEntries[size_t(index)].number, mEntries[size_t(index)].name);
    return nullptr;
}
