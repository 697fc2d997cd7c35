#pragma once

#include <QColor>
#include <QKeySequence>
#include <QList>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/scripting/QNBScriptingTerms.h"
#include "app/shell/QNBActions.h"

class IGameControlManager;
class QAction;
class QMenu;
class QMenuBar;
class QNBInternational;
class QNBPrintClipboard;
class QNBUpdateCheck;
class QObject;
class QWidget;
class UserDefaults;

// A menu item's key equivalent, kept while the Command key plays the Open-Apple key.
struct QNBMenuShortcut {
    QList<QKeySequence> key;
    Qt::KeyboardModifiers modifierMask;
};

// A preset colour of monochrome monitors, under its key ("QNBGreenPhosphor") and its
// localized name.
struct QNBPhosphorColor {
    std::string key;
    QString name;
    QColor color;
};

// The application-wide state the machine documents share and the application's own
// commands: the user defaults it fills in at start, the language tables, the game-control
// manager, the phosphor colours, the print clipboard, the Command-as-Open-Apple choice with
// the menu shortcuts it takes away, the character-set menus, and the application menu's
// commands. One instance, made by the application before any document; main thread only
// unless said.
class QNBAppDelegate : public IActionTarget {
public:
    // The one instance; null before it is made and after it is gone.
    static QNBAppDelegate* qnbAppDelegate();

    // Fills in the missing user defaults (setupUserDefaults).
    explicit QNBAppDelegate(UserDefaults& defaults);
    ~QNBAppDelegate() override;
    QNBAppDelegate(const QNBAppDelegate&) = delete;
    QNBAppDelegate& operator=(const QNBAppDelegate&) = delete;

    // ---- start-up and the user defaults ----
    // Removes "NSShowNonLocalizedStrings", then stores each of the defaults below that is
    // absent, never replacing a stored value (whatever it holds).
    void setupUserDefaults();
    // The devices drawer's edge for a first launch on a screen whose visible area is that
    // large (points; 0 x 0 without a screen): the largest of three window sizes that fits,
    // below the screen (edge 1) before beside it (edge 2); nothing fits: size 0, edge 1.
    static void determineDefaultScreenSize(double visibleWidth, double visibleHeight, int& sizeIndex,
                                           unsigned& edge);
    // Every Qt 6 is newer than the framework the emulator requires.
    static bool haveTiger() { return true; }
    // The user's ROM folder; setupRomDir makes it when missing (failures are ignored).
    static std::string romDirURL();
    static void setupRomDir();

    // Before the first document: the ROM folder, the game-control manager (unless one was
    // set), the phosphor colours, the languages, and the configuration sheet's environment.
    void applicationWillFinishLaunching();
    // The configuration sheet's editors and settings dialogs that live above it (the
    // printers' and the serial card's, app/printers/), registered with the sheet by the
    // class names its outline items and configure buttons carry; again, they replace
    // themselves. Part of applicationWillFinishLaunching.
    static void registerConfigurationEditors();
    // Once launched: the menus' shortcuts follow the stored Command-as-Open-Apple choice.
    void applicationDidFinishLaunching();
    // As the application ends: the game controllers' mappings are stored.
    void applicationWillTerminate();

    QNBInternational* mInternational() const { return mInternationalTables.get(); }
    const std::vector<QNBPhosphorColor>& mMonochromeColorList() const { return mPhosphorColors; }
    IGameControlManager* gameControlManager() const { return mGameControlManager.get(); }
    // Replaces the game-control manager (tests, before the launch makes the real one).
    void setGameControlManager(std::unique_ptr<IGameControlManager> manager);
    UserDefaults& defaults() const { return mDefaults; }

    // The integer user default "DevicesDrawerEdge" (0 left, 1 bottom, 2 right, 3 top).
    unsigned getPreferredDevDrawerEdge() const;
    void setPreferredDevDrawerEdge(unsigned edge);

    // ---- the print clipboard and the application's properties ----
    // A machine turned printing to the clipboard on: the text so far is dropped and the
    // clipboard is offered anew.
    void didEnabledClipboardModeForDoc();
    // Any thread: one printed character.
    void addToPrintClipboard(uint8_t character);
    QNBPrintClipboard& printClipboard() const { return *mPrintClipboard; }
    // The sound-effects switch of the drives and printers (not stored; on at every launch).
    bool soundEffectsEnabled() const;
    void setSoundEffectsEnabled(bool enabled);
    // The properties scripts read and write through the delegate.
    static bool delegateHandlesKey(const std::string& key);
    // "FavoriteDiskFolder" standardised, ending in "/"; none when absent; "" stays "".
    std::optional<std::string> diskfolder() const;
    // 'HRGB' when "HiResColorMode" is 1, otherwise 'HRNT'; other codes are ignored.
    uint32_t hiresRenderingMode() const;
    void setHiresRenderingMode(uint32_t code);
    static constexpr uint32_t kHiResNTSC = QNBScriptingTerms::kHiresRenderingModeCodes[0]; // 'HRNT'
    static constexpr uint32_t kHiResRGB = QNBScriptingTerms::kHiresRenderingModeCodes[1];  // 'HRGB'

    // ---- menu shortcuts and character-set menus ----
    // The user default "CommandKeyIsOpenApple".
    bool useCommandKeyAsOpenApple() const;
    // A change is stored, applied to every menu bar and announced
    // (kUseCommandAsOpenAppleChangedNotification); the stored value does nothing.
    void setUseCommandKeyAsOpenApple(bool use);
    // A window's menu bar joins the main menu: the shortcut walk reaches it from now on, and
    // it follows the stored choice at once.
    void addMainMenuBar(QMenuBar* menuBar);
    // Walks every menu bar of the main menu.
    void updateMenuShortcuts();
    // With the option on, takes away every shortcut that holds the Command (Super) key
    // (saving the item's shortcuts once), except those of the Open-Apple option, Reset and
    // Restart; with it off, gives the saved ones back.
    void recursiveUpdateMenuShortcuts(const QList<QAction*>& items);
    const std::map<const QAction*, QNBMenuShortcut>& menuShortcuts() const { return mMenuShortcuts; }

    // Rebuilds a character-set menu: the nine built-in languages, then, after a separator,
    // the custom ones (tag 1000, the name as represented object). Items carry the action.
    void SynchronizeCharSetMenu(QMenu& menu, const std::string& action);
    // The index of the language's item; INT64_MAX when the menu has none.
    static int64_t IndexInMenu(const QMenu& menu, int languageNo, const QString& name);

    // ---- the application's commands (QNBAppDelegateCommands.cpp) ----
    bool respondsToAction(const std::string& action) const override;
    void performAction(const QNBActionItem& sender) override;
    bool validateAction(QNBActionItem& item) override;

    void onShowROMFolder();
    void OnSendEmail();
    // "ForumURL", "HelpURL", "WebPageURL", "DownloadURL" or "Link<tag>" of the table
    // "Global", in the web browser; an alert names the address when none opens it.
    void openGlobalURL(const std::string& key);
    void onConfigureGameController();
    bool configGameControllerEnabled() const;
    void onUseCommandAsOpenApple() { setUseCommandKeyAsOpenApple(!useCommandKeyAsOpenApple()); }
    void OnPreferences();
    void onAssignDOSTypes();
    void onOpenFavoriteDiskFolder();
    void onResetMountedProDosFolder();
    // Our helpers Diskferry and the disk indexer (an alert says when one is missing), and
    // the outside Hdvforge (silent when missing); QNBWorkspace::FindHelper finds them.
    void onExchangeDiskettes();
    void onConvertToHdv();
    void onSpotlightIndex();
    void onSearchDiskImages();
    void onCheckForUpdates() { DoCheckUpdateAndReportUpToDate(true); }
    void onSetDiskProperties();
    // Asks the version list on a worker; the answer is shown on the main thread.
    void DoCheckUpdateAndReportUpToDate(bool report);
    // How many update checks have come to an answer (shown or not).
    int updateChecksAnswered() const { return mUpdateChecksAnswered; }
    // Where the update check asks instead of "VersionlistURL", trusting these certificate
    // authorities instead of the system's (tests).
    void setUpdateCheckSource(std::string versionListURL, std::string caFile)
    {
        mVersionListURL = std::move(versionListURL);
        mUpdateCheckCAFile = std::move(caFile);
    }

    // The table "Global" of addresses (resource "Global.txt").
    static std::string GlobalText(const std::string& key);

private:
    void updateMenuShortcutsOf(const QList<QAction*>& items, bool on);

    UserDefaults& mDefaults;
    std::unique_ptr<QNBInternational> mInternationalTables;
    std::unique_ptr<IGameControlManager> mGameControlManager;
    std::vector<QNBPhosphorColor> mPhosphorColors;
    std::unique_ptr<QNBPrintClipboard> mPrintClipboard;
    std::unique_ptr<QNBUpdateCheck> mUpdateCheck;
    int mUpdateChecksAnswered = 0;
    std::string mVersionListURL;
    std::string mUpdateCheckCAFile;
    std::vector<QPointer<QMenuBar>> mMainMenuBars;
    std::map<const QAction*, QNBMenuShortcut> mMenuShortcuts;
};

// User-default keys read across the application.
inline constexpr const char* kStartupActionKey = "StartupAction";
inline constexpr const char* kDevicesDrawerEdgeKey = "DevicesDrawerEdge";
inline constexpr const char* kShowIOActivityKey = "ShowIOActivity";
inline constexpr const char* kHiResColorModeKey = "HiResColorMode";
inline constexpr const char* kSuppressPausedIndicatorKey = "SuppressPausedIndicator";
inline constexpr const char* kCommandKeyIsOpenAppleKey = "CommandKeyIsOpenApple";
inline constexpr const char* kFavoriteDiskFolderKey = "FavoriteDiskFolder";
// Posted (NotificationCenter) when the Command-as-Open-Apple choice changed.
inline constexpr const char* kUseCommandAsOpenAppleChangedNotification = "QNBUseCommandAsOpenAppleChanged";
// The property of a menu or toolbar QAction that names its command ("OnReset"), and those
// of its tag and represented object.
inline constexpr const char* kActionProperty = "qnbAction";
inline constexpr const char* kTagProperty = "qnbTag";
inline constexpr const char* kRepresentedObjectProperty = "qnbRepresentedObject";
