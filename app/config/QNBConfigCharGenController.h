#pragma once

#include <QComboBox>
#include <QImage>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/config/QNBConfigUIProtocol.h"

class QNBInternational;
namespace Ui {
class ConfigCharGen;
}

// A pop-up that asks to be filled again just before its list opens, so that character
// sets added to the user's folder meanwhile are offered.
class QNBCharSetComboBox : public QComboBox {
public:
    using QComboBox::QComboBox;
    std::function<void()> aboutToShowPopup;
    void showPopup() override
    {
        if (aboutToShowPopup)
            aboutToShowPopup();
        QComboBox::showPopup();
    }
};

// One entry of a character-set menu: the set's number (1000 for a custom set, then known
// by its name) and its title.
struct QNBCharSetMenuEntry {
    int number = 0;
    std::string name;
    std::string title;
    std::string iconPath;
};

// The character-generator editor: which language's character set the machine shows,
// with the picture of the set at twice its size. A custom set whose picture cannot serve
// is refused with an alert.
class QNBConfigCharGenController : public QNBConfigEditor {
public:
    QNBConfigCharGenController(QNBConfiguration& configuration, QNBConfigurationPanelController& mainController,
                               int slot, int connection);
    ~QNBConfigCharGenController() override;

    std::unique_ptr<QNBConfigurableItem> commitConfiguration() override;

    // The character sets in menu order: the built-in languages by number, then the
    // custom ones by name.
    static std::vector<QNBCharSetMenuEntry> CharSetMenuEntries(QNBInternational& international);
    // The entry of that set (custom sets matched by name); the largest int when absent.
    static int IndexInMenu(const std::vector<QNBCharSetMenuEntry>& entries, int number, const std::string& name);
    // A character-set picture doubled: each of the first 64 rows becomes two, and each
    // byte's bits are each doubled into two bytes, which for pictures of 0 and 255
    // samples is an enlargement by two. Null when the file cannot be read.
    static QImage MakePreviewImageOf(const std::string& path);

private:
    void SynchronizeCharSetMenu();
    bool updatePreview();
    void onCharSet(int index);
    void menuNeedsUpdate();

    std::unique_ptr<Ui::ConfigCharGen> mUi;
    std::vector<QNBCharSetMenuEntry> mEntries;
    int mCurrentCharSetSelection = 0;
};
