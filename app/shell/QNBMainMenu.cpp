#include "app/shell/QNBMainMenu.h"

#include <algorithm>

#include <QApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>

#include "app/services/ApplicationState.h"
#include "app/document/QNBDocument.h"
#include "app/document/QNBDocumentActions.h"
#include "app/scripting/QNBScriptMenu.h"
#include "app/shell/QNBAppDelegate.h"
#include "app/shell/QNBDocumentController.h"
#include "platform/LocalizedQString.h"
#include "platform/LocalizedStrings.h"
#include "platform/ShownText.h"

#ifndef QUENBY_VERSION
#define QUENBY_VERSION "0"
#endif

namespace {

// The commands the menu bar carries out itself.
constexpr const char* kAboutAction = "orderFrontStandardAboutPanel";
constexpr const char* kQuitAction = "terminate";
constexpr const char* kNewAction = "newDocument";
constexpr const char* kCloseAction = "performClose";
constexpr const char* kCharacterSetAction = "OnCharacterSet";
constexpr const char* kOpenAction = "openDocument";
constexpr const char* kOpenRecentAction = "openRecentDocument";
constexpr const char* kRemoveDiskAction = "OnRemoveDisk";

// One row per item: a menu title starts a menu, a null title a separator, a submenu key
// a character-set submenu, the recent files' submenu or the submenu that ejects a disk.
enum class MenuRowKind { Menu, Item, Separator, CharacterSets, RecentDocuments, EjectDisks };
struct MenuRow {
    MenuRowKind kind;
    const char* titleKey;
    const char* action;
    QKeyCombination shortcut;
    int tag;
};

constexpr QKeyCombination kNone{};
constexpr Qt::KeyboardModifiers kCtrlShift = Qt::ControlModifier | Qt::ShiftModifier;

constexpr MenuRow kMenuRows[] = {
    {MenuRowKind::Menu, TEXT_KEY("MenuApplication"), nullptr, kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuAbout"), kAboutAction, kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuPreferences"), "OnPreferences", QKeyCombination(kCtrlShift, Qt::Key_Comma), 0},
    {MenuRowKind::Separator, nullptr, nullptr, kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuUseCommandAsOpenApple"), "onUseCommandAsOpenApple",
     QKeyCombination(kCtrlShift, Qt::Key_K), 0},
    {MenuRowKind::Item, TEXT_KEY("MenuShowROMFolder"), "onShowROMFolder", kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuCheckForUpdates"), "onCheckForUpdates", kNone, 0},
    {MenuRowKind::Separator, nullptr, nullptr, kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuQuit"), kQuitAction, QKeyCombination(kCtrlShift, Qt::Key_Q), 0},

    {MenuRowKind::Menu, TEXT_KEY("MenuFile"), nullptr, kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuNewMachine"), kNewAction, QKeyCombination(kCtrlShift, Qt::Key_N), 0},
    {MenuRowKind::Item, TEXT_KEY("MenuNewAppleII"), kNewAction, kNone, QNBDocumentController::kNewAppleIITag},
    {MenuRowKind::Item, TEXT_KEY("MenuNewAppleIIPlus"), kNewAction, kNone, QNBDocumentController::kNewAppleIIPlusTag},
    {MenuRowKind::Item, TEXT_KEY("MenuNewAppleIIe"), kNewAction, kNone, QNBDocumentController::kNewAppleIIeTag},
    {MenuRowKind::Item, TEXT_KEY("MenuOpen"), kOpenAction, kNone, 0},
    {MenuRowKind::RecentDocuments, TEXT_KEY("MenuOpenRecent"), nullptr, kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuClose"), kCloseAction, QKeyCombination(kCtrlShift, Qt::Key_W), 0},
    {MenuRowKind::Item, TEXT_KEY("MenuSave"), "saveDocument", QKeyCombination(kCtrlShift, Qt::Key_S), 0},
    {MenuRowKind::Item, TEXT_KEY("MenuSaveAs"), "saveDocumentAs", kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuMakeDefaultConfiguration"), "onMakeDefaultConfiguration", kNone, 0},
    {MenuRowKind::Separator, nullptr, nullptr, kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuExportScreenPicture"), "onExportScreenPicture", kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuMakeMovie"), "onMakeMovie", kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuStopMovie"), "onStopMovieRecording", kNone, 0},
    {MenuRowKind::Separator, nullptr, nullptr, kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuOpenFavoriteDiskFolder"), "onOpenFavoriteDiskFolder",
     QKeyCombination(kCtrlShift, Qt::Key_D), 0},

    {MenuRowKind::Menu, TEXT_KEY("MenuEdit"), nullptr, kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuCopy"), "copy", QKeyCombination(kCtrlShift, Qt::Key_C), 0},
    {MenuRowKind::Item, TEXT_KEY("MenuCopyAsText"), "OnCopyAsText", kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuPaste"), "paste", QKeyCombination(kCtrlShift, Qt::Key_V), 0},
    {MenuRowKind::Item, TEXT_KEY("MenuStopPasting"), "onStopPasting", kNone, 0},
    {MenuRowKind::Separator, nullptr, nullptr, kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuSpeakNewText"), "onSpeakScreenText", kNone, 1},
    {MenuRowKind::Item, TEXT_KEY("MenuSpeakScreen"), "onSpeakScreenText", kNone, 2},
    {MenuRowKind::Item, TEXT_KEY("MenuStopSpeaking"), "onStopSpeakScreenText", kNone, 0},

    {MenuRowKind::Menu, TEXT_KEY("MenuMachine"), nullptr, kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuReset"), "OnReset", QKeyCombination(kCtrlShift, Qt::Key_R), 0},
    {MenuRowKind::Item, TEXT_KEY("MenuRestart"), "OnRestart", QKeyCombination(kCtrlShift, Qt::Key_T), 0},
    {MenuRowKind::Item, TEXT_KEY("FreezeMenuText"), "OnFreeze", QKeyCombination(kCtrlShift, Qt::Key_F), 0},
    {MenuRowKind::Separator, nullptr, nullptr, kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuEditConfiguration"), "OnEditConfiguration", QKeyCombination(kCtrlShift, Qt::Key_E), 0},
    {MenuRowKind::CharacterSets, TEXT_KEY("MenuCharacterSet"), kCharacterSetAction, kNone, 0},
    {MenuRowKind::Separator, nullptr, nullptr, kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuColorMonitor"), "OnColorMonitor", kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuShowScanlines"), "OnShowScanlines", kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuCapsLock"), "OnCanEnterLowercase", kNone, 0},
    {MenuRowKind::Separator, nullptr, nullptr, kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuRegularSpeed"), "OnRegularSpeed", kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuHighSpeed"), "OnHighSpeed", kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuMaximumSpeed"), "OnMaximumSpeed", kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuSlowDownWhenIdle"), "toggleSlowDownWhenIdle", kNone, 0},
    {MenuRowKind::Separator, nullptr, nullptr, kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuPrintToClipboard"), "onPrintToClipboard", kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuTextShowPerformance"), "OnShowPerformance", kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuShowInspector"), "onShowInspector", QKeyCombination(kCtrlShift, Qt::Key_I), 0},
    {MenuRowKind::Separator, nullptr, nullptr, kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuRelativeMouseMode"), "OnRelativeMouseMode", kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuGameIOByMouse"), "onGameIOByMouse", kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuUseArrowsAsJoystick"), "onUseArrowsAsJoystick", kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuInverseUpDownForArrows"), "onInverseUpDownForArrowsAsJoystick", kNone, 0},

    // The picture: which video shows, the phosphor (tags 0 green, 1 amber, 2 white, 3 the
    // colour panel), the window's size (tags: the size factors) or the whole screen, and the
    // devices drawer.
    {MenuRowKind::Menu, TEXT_KEY("MenuDisplay"), nullptr, kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuShowBuiltInVideo"), "OnShowBuiltInVideo", kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuShow80ColumnVideo"), "OnShow80ColumnVideo", kNone, 0},
    {MenuRowKind::Separator, nullptr, nullptr, kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuGreenPhosphor"), "OnChangeMonochromeColor", kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuAmberPhosphor"), "OnChangeMonochromeColor", kNone, 1},
    {MenuRowKind::Item, TEXT_KEY("MenuWhitePhosphor"), "OnChangeMonochromeColor", kNone, 2},
    {MenuRowKind::Item, TEXT_KEY("MenuOtherPhosphor"), "OnChangeMonochromeColor", kNone, 3},
    {MenuRowKind::Separator, nullptr, nullptr, kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuScreenSizeNormal"), "OnScreenSize", kNone, 2},
    {MenuRowKind::Item, TEXT_KEY("MenuScreenSizeLarge"), "OnScreenSize", kNone, 3},
    {MenuRowKind::Item, TEXT_KEY("MenuScreenSizeExtraLarge"), "OnScreenSize", kNone, 4},
    {MenuRowKind::Item, TEXT_KEY("MenuFullScreen"), "toggleFullScreen", QKeyCombination(Qt::Key_F11), 0},
    {MenuRowKind::Separator, nullptr, nullptr, kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuTextShowDevices"), "OnShowDevices", kNone, 0},

    {MenuRowKind::Menu, TEXT_KEY("MenuDisks"), nullptr, kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuLoadDisk"), "OnLoadDisk", QKeyCombination(kCtrlShift, Qt::Key_O), 0},
    {MenuRowKind::Item, TEXT_KEY("MenuLoadHardDisk"), "OnLoadRivaDedi", kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuMountFolderAsDOS"), "OnMountFolderAsDOS", kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuMountFolderAsProDos"), "OnMountFolderAsProDos", kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuInsertBlankDisk"), "OnInsertBlankDisk", kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuInsertBlankHardDisk"), "OnInsertBlankRivaDedi", kNone, 0},
    {MenuRowKind::EjectDisks, TEXT_KEY("MenuEjectDisk"), "OnEjectDisk", QKeyCombination(kCtrlShift, Qt::Key_J), 0},
    {MenuRowKind::Separator, nullptr, nullptr, kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuPlayCassette"), "OnPlayCassette", kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuRecordCassette"), "OnRecordCassette", kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuRemoveCassette"), "OnRemoveCassette", kNone, 0},
    {MenuRowKind::Separator, nullptr, nullptr, kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuAssignDOSTypes"), "onAssignDOSTypes", kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuSetDiskProperties"), "onSetDiskProperties", kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuResetProDosFolder"), "onResetMountedProDosFolder", kNone, 0},
    {MenuRowKind::Separator, nullptr, nullptr, kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuSearchDiskImages"), "onSearchDiskImages", kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuSpotlightIndex"), "onSpotlightIndex", kNone, 0},
    {MenuRowKind::Separator, nullptr, nullptr, kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuExchangeDiskettes"), "onExchangeDiskettes", kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuConvertToHdv"), "onConvertToHdv", kNone, 0},
    {MenuRowKind::Separator, nullptr, nullptr, kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuConfigureGameController"), "onConfigureGameController", kNone, 0},

    {MenuRowKind::Menu, TEXT_KEY("MenuHelp"), nullptr, kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuHelpOnline"), "onShowHelpOnline", QKeyCombination(Qt::Key_F1), 0},
    {MenuRowKind::Item, TEXT_KEY("MenuGotoForum"), "OnGotoForum", kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuVisitWebsite"), "OnVisitWebsite", kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuSendEmail"), "OnSendEmail", kNone, 0},
    {MenuRowKind::Separator, nullptr, nullptr, kNone, 0},
    {MenuRowKind::Item, TEXT_KEY("MenuLink1"), "OnOpenAppleIILink", kNone, 1},
    {MenuRowKind::Item, TEXT_KEY("MenuLink2"), "OnOpenAppleIILink", kNone, 2},
    {MenuRowKind::Item, TEXT_KEY("MenuLink3"), "OnOpenAppleIILink", kNone, 3},
};

// Validation of the commands the menu bar carries out itself; false for other actions.
bool ValidateOwnAction(QNBActionItem& item)
{
    if (item.action == kQuitAction)
        item.enabled = !ApplicationState::Current().inModalPanel();
    else if (item.action == kAboutAction || item.action == kNewAction || item.action == kCloseAction ||
             item.action == kOpenAction || item.action == kOpenRecentAction)
        item.enabled = true;
    else
        return false;
    return true;
}

void PerformOwnAction(const QNBActionItem& item, QMainWindow& window)
{
    const std::string& action = item.action;
    if (action == kAboutAction)
        QMessageBox::about(&window, LocalizedQText("MenuAbout"),
                           QString::fromStdString(Format(LocalizedFormat("AboutText"), std::string(QUENBY_VERSION))));
    else if (action == kQuitAction)
        QuitApplication();
    else if (action == kNewAction)
        // The machine type of the item's tag; the untagged item makes the StartupAction default.
        QNBDocumentController::shared().newDocument(item.tag ? std::optional<int>(item.tag) : std::nullopt);
    else if (action == kCloseAction)
        window.close();
    else if (action == kOpenAction)
        QNBDocumentController::shared().openDocument(&window);
    else if (action == kOpenRecentAction)
        QNBDocumentController::shared().openDocumentFromMenu(item.representedObject.toStdString(), &window);
}

// Who carries out an item's command: the document, then the application delegate.
IActionTarget* TargetFor(const std::string& action, QNBDocumentActions* document)
{
    if (document && document->respondsToAction(action))
        return document;
    QNBAppDelegate* delegate = QNBAppDelegate::qnbAppDelegate();
    if (delegate && delegate->respondsToAction(action))
        return delegate;
    return nullptr;
}

bool Validate(QAction& action, QNBDocumentActions* document, QNBActionItem& item)
{
    item = ActionItemOf(action);
    if (item.action.empty())
        return action.isEnabled();
    if (!ValidateOwnAction(item)) {
        if (IActionTarget* target = TargetFor(item.action, document))
            target->validateAction(item);
        else
            item.enabled = false;
    }
    action.setEnabled(item.enabled);
    if (item.state) {
        action.setCheckable(true);
        action.setChecked(*item.state);
    }
    if (item.title)
        action.setText(*item.title);
    return item.enabled;
}

// Keys that may be a menu's shortcut: with Control, Alt or Super, or a function key.
bool MayBeShortcut(const QKeyEvent& key)
{
    return (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) ||
           (key.key() >= Qt::Key_F1 && key.key() <= Qt::Key_F35);
}

// The style of a machine window's menu bar, which never takes the keyboard for itself. Its
// keyboard navigation would: Escape in a menu, or Alt pressed and released alone (the
// Apple's Open-Apple key, a game's first button), leaves the bar holding the keys, and
// what the user types next chooses menus instead of reaching the machine. The menus open
// with the mouse, and their commands have shortcuts.
class MachineMenuBarStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_MenuBar_AltKeyNavigation)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// The window's side of its menus: it knows the document and carries out the items.
class MenuRouter : public QObject {
public:
    MenuRouter(QMainWindow& window, QNBDocument* document)
        : QObject(&window), mWindow(&window), mDocument(document)
    {
        if (document)
            mActions = std::make_unique<QNBDocumentActions>(*document);
        // Before the window's shortcuts are matched, and before its keys reach the machine.
        qApp->installEventFilter(this);
    }

    void attach(QAction* action)
    {
        connect(action, &QAction::triggered, this, [this, action] { trigger(*action); });
    }

    // An item with a shortcut: the shortcut acts in the whole window, also while the menu
    // bar is hidden (full screen).
    void attachShortcut(QAction* action)
    {
        mWindow->addAction(action);
        mShortcutItems.push_back(action);
    }

    void attachMenu(QMenu* menu)
    {
        connect(menu, &QMenu::aboutToShow, this, [this, menu] { validate(*menu); });
    }

    void attachCharacterSetMenu(QMenu* menu)
    {
        connect(menu, &QMenu::aboutToShow, this, [this, menu] { characterSetMenuNeedsUpdate(*menu); });
    }

    void attachRecentDocumentsMenu(QMenu* menu)
    {
        connect(menu, &QMenu::aboutToShow, this, [this, menu] { recentDocumentsMenuNeedsUpdate(*menu); });
    }

    void attachEjectMenu(QMenu* menu)
    {
        connect(menu, &QMenu::aboutToShow, this, [this, menu] { ejectMenuNeedsUpdate(*menu); });
    }

    // A submenu's own item is validated too when it names a command (the eject menu's).
    void validate(QMenu& menu)
    {
        QNBActionItem item;
        for (QAction* action : menu.actions())
            if (!action->isSeparator())
                Validate(*action, mActions.get(), item);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if ((type != QEvent::ShortcutOverride && type != QEvent::KeyPress) || !mWindow || !watched->isWidgetType() ||
            static_cast<QWidget*>(watched)->window() != mWindow)
            return false;
        const auto& key = *static_cast<QKeyEvent*>(event);
        if (!MayBeShortcut(key))
            return false;
        // The items were validated when their menu last opened, or when the window was
        // made before its machine: the shortcut acts on what holds now.
        if (type == QEvent::ShortcutOverride) {
            validateShortcutItems();
            return false;
        }
        // A command's key never reaches the machine, also while the command is disabled.
        return isMenuShortcut(key);
    }

private:
    void validateShortcutItems()
    {
        QNBActionItem item;
        for (const QPointer<QAction>& action : mShortcutItems)
            if (action && !action->shortcut().isEmpty())
                Validate(*action, mActions.get(), item);
    }

    bool isMenuShortcut(const QKeyEvent& key) const
    {
        const QKeySequence pressed(key.keyCombination());
        for (const QPointer<QAction>& action : mShortcutItems)
            if (action && action->shortcuts().contains(pressed))
                return true;
        return false;
    }

    void trigger(QAction& action)
    {
        QNBActionItem item;
        // A shortcut acts on what holds now, not on what the menu showed last.
        if (!Validate(action, mActions.get(), item))
            return;
        // A submenu's shortcut opens it over the screen, its first item chosen: the arrow
        // keys choose another, Return carries it out, Escape closes it.
        if (QMenu* submenu = action.menu()) {
            QWidget* screen = mWindow->centralWidget() ? mWindow->centralWidget() : mWindow.data();
            submenu->popup(screen->mapToGlobal(QPoint(0, 0)));
            const QList<QAction*> items = submenu->actions();
            if (auto first = std::find_if(items.begin(), items.end(), [](QAction* each) { return each->isEnabled(); });
                first != items.end())
                submenu->setActiveAction(*first);
            return;
        }
        if (ValidateOwnAction(item)) {
            PerformOwnAction(item, *mWindow);
            return;
        }
        if (IActionTarget* target = TargetFor(item.action, mActions.get()))
            target->performAction(item);
    }

    // Rebuilt just before it opens, with the machine's language ticked.
    void characterSetMenuNeedsUpdate(QMenu& menu)
    {
        QNBAppDelegate* delegate = QNBAppDelegate::qnbAppDelegate();
        if (!delegate)
            return;
        delegate->SynchronizeCharSetMenu(menu, kCharacterSetAction);
        for (QAction* action : menu.actions())
            if (!action->isSeparator())
                attach(action);
        if (mDocument) {
            std::string name;
            const int number = mDocument->GetCurrentCustomLanguageName(name);
            const int64_t index = QNBAppDelegate::IndexInMenu(menu, number, QString::fromStdString(name));
            if (index < menu.actions().size())
                menu.actions()[qsizetype(index)]->setChecked(true);
        }
        validate(menu);
    }

    // The recent files, newest first, each by its name with its folder as the tip, then
    // the item that empties the list.
    void recentDocumentsMenuNeedsUpdate(QMenu& menu)
    {
        menu.clear();
        for (const std::string& path : QNBDocumentController::shared().recentDocuments()) {
            const QString file = QString::fromStdString(path);
            QAction* item = menu.addAction(ShownName(QFileInfo(file).fileName()));
            item->setToolTip(file);
            item->setProperty(kActionProperty, QString(kOpenRecentAction));
            item->setProperty(kRepresentedObjectProperty, file);
            attach(item);
        }
        menu.addSeparator();
        QAction* clear = menu.addAction(LocalizedQText("MenuClearRecent"));
        clear->setEnabled(menu.actions().size() > 2);
        connect(clear, &QAction::triggered, this, [] { QNBDocumentController::shared().clearRecentDocuments(); });
        menu.setToolTipsVisible(true);
    }

    // Rebuilt just before it opens: one item per drive that holds a disk, which ejects it
    // as the drive's button in the devices drawer does.
    void ejectMenuNeedsUpdate(QMenu& menu)
    {
        menu.clear();
        if (mDocument)
            for (const QNBDocument::LoadedDisk& disk : mDocument->loadedDisks()) {
                const std::string title =
                    Format(LocalizedFormat("MenuEjectDiskItem"), disk.tag / 10, disk.tag % 10, ShownName(disk.name));
                // An ampersand in a disk's name is no keyboard mnemonic.
                QAction* item = menu.addAction(QString::fromStdString(title).replace('&', "&&"));
                item->setProperty(kActionProperty, QString(kRemoveDiskAction));
                item->setProperty(kTagProperty, disk.tag);
                attach(item);
            }
        validate(menu);
    }

    QPointer<QMainWindow> mWindow;
    QNBDocument* mDocument;
    std::unique_ptr<QNBDocumentActions> mActions;
    std::vector<QPointer<QAction>> mShortcutItems;
};

} // namespace

QNBActionItem ActionItemOf(const QAction& item)
{
    QNBActionItem result;
    result.action = item.property(kActionProperty).toString().toStdString();
    result.tag = item.property(kTagProperty).toInt();
    result.representedObject = item.property(kRepresentedObjectProperty).toString();
    result.state = item.isCheckable() ? std::optional<bool>(item.isChecked()) : std::nullopt;
    return result;
}

void ValidateMenu(QMenu& menu, QNBDocument* document)
{
    std::unique_ptr<QNBDocumentActions> actions;
    if (document)
        actions = std::make_unique<QNBDocumentActions>(*document);
    QNBActionItem item;
    for (QAction* action : menu.actions())
        if (!action->isSeparator())
            Validate(*action, actions.get(), item);
}

void InstallMainMenu(QMainWindow& window, QNBDocument* document)
{
    auto* router = new MenuRouter(window, document);
    QMenuBar* menuBar = window.menuBar();
    // Drawn as the application's style draws (the proxy owns its copy of it).
    auto* menuBarStyle = new MachineMenuBarStyle(QStyleFactory::create(QApplication::style()->name()));
    menuBarStyle->setParent(menuBar);
    menuBar->setStyle(menuBarStyle);
    QMenu* menu = nullptr;
    for (const MenuRow& row : kMenuRows) {
        switch (row.kind) {
        case MenuRowKind::Menu:
            menu = menuBar->addMenu(LocalizedQText(row.titleKey));
            router->attachMenu(menu);
            break;
        case MenuRowKind::Separator:
            menu->addSeparator();
            break;
        case MenuRowKind::CharacterSets: {
            QMenu* submenu = menu->addMenu(LocalizedQText(row.titleKey));
            router->attachCharacterSetMenu(submenu);
            break;
        }
        case MenuRowKind::RecentDocuments: {
            QMenu* submenu = menu->addMenu(LocalizedQText(row.titleKey));
            router->attachRecentDocumentsMenu(submenu);
            break;
        }
        case MenuRowKind::EjectDisks: {
            QMenu* submenu = menu->addMenu(LocalizedQText(row.titleKey));
            QAction* item = submenu->menuAction();
            item->setProperty(kActionProperty, QString(row.action));
            item->setShortcut(QKeySequence(row.shortcut));
            router->attachShortcut(item);
            router->attach(item);
            router->attachEjectMenu(submenu);
            break;
        }
        case MenuRowKind::Item: {
            QAction* item = menu->addAction(LocalizedQText(row.titleKey));
            item->setProperty(kActionProperty, QString(row.action));
            if (row.tag)
                item->setProperty(kTagProperty, row.tag);
            if (row.shortcut != kNone) {
                item->setShortcut(QKeySequence(row.shortcut));
                router->attachShortcut(item);
            }
            if (row.action == std::string_view(kQuitAction))
                item->setMenuRole(QAction::QuitRole);
            else if (row.action == std::string_view(kAboutAction))
                item->setMenuRole(QAction::AboutRole);
            else if (row.action == std::string_view("OnPreferences"))
                item->setMenuRole(QAction::PreferencesRole);
            else if (row.action == std::string_view("toggleSlowDownWhenIdle"))
                item->setToolTip(LocalizedQText("TooltipNeedSlowDownWhenIdle"));
            router->attach(item);
            break;
        }
        }
    }
    for (QAction* top : menuBar->actions())
        if (top->menu())
            router->validate(*top->menu());
    InstallScriptMenu(*menuBar);
    if (QNBAppDelegate* delegate = QNBAppDelegate::qnbAppDelegate())
        delegate->addMainMenuBar(menuBar);
}

void QuitApplication()
{
    const bool controlHeld = QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier;
    QNBDocumentController::shared().reviewUnsavedDocuments(controlHeld, [](bool allClosed) {
        if (allClosed)
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
}
