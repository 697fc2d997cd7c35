// The menus the application delegate reshapes at run time: the shortcuts it takes away
// while Command plays the Open-Apple key, and the character-set menus.
#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <algorithm>
#include <limits>

#include "app/international/QNBInternational.h"
#include "app/shell/QNBAppDelegate.h"
#include "platform/LocalizedStrings.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

namespace {

// Commands the Command key must still reach while it is the Open-Apple key: the option
// itself, and the machine's Reset and Restart.
constexpr const char* kKeepsShortcut[] = {"onUseCommandAsOpenApple", "OnReset", "OnRestart"};

bool KeepsShortcut(const QAction& item)
{
    const QByteArray action = item.property(kActionProperty).toString().toUtf8();
    return std::any_of(std::begin(kKeepsShortcut), std::end(kKeepsShortcut),
                       [&action](const char* name) { return action == name; });
}

Qt::KeyboardModifiers ModifierMask(const QAction& item)
{
    const QKeySequence shortcut = item.shortcut();
    return shortcut.isEmpty() ? Qt::NoModifier : shortcut[0].keyboardModifiers();
}

// The Command key is the Super key here (Qt's Meta): only shortcuts that hold it would
// take the Open-Apple key's presses away from the machine. Ctrl and Alt ones do not clash.
bool HoldsCommandKey(const QKeySequence& shortcut)
{
    for (int i = 0; i < shortcut.count(); ++i)
        if (shortcut[i].keyboardModifiers() & Qt::MetaModifier)
            return true;
    return false;
}

bool UsesCommandKey(const QAction& item)
{
    const QList<QKeySequence> shortcuts = item.shortcuts();
    return std::any_of(shortcuts.begin(), shortcuts.end(), HoldsCommandKey);
}

// The built-in languages in menu order, with the language number each item carries.
struct CharSetRow {
    int tag;
    const char* titleKey;
};
constexpr CharSetRow kBuiltInCharSets[] = {
    {1, TEXT_KEY("CharSetMenuLatin")},   {2, TEXT_KEY("CharSetMenuLatinUpper")}, {6, TEXT_KEY("CharSetMenuBritish")},
    {5, TEXT_KEY("CharSetMenuFrench")},  {4, TEXT_KEY("CharSetMenuGerman")},     {3, TEXT_KEY("CharSetMenuGreek")},
    {7, TEXT_KEY("CharSetMenuItalian")}, {8, TEXT_KEY("CharSetMenuSwedish")},    {9, TEXT_KEY("CharSetMenuBulgarian")},
};
} // namespace

bool QNBAppDelegate::useCommandKeyAsOpenApple() const { return mDefaults.boolForKey(kCommandKeyIsOpenAppleKey); }

void QNBAppDelegate::setUseCommandKeyAsOpenApple(bool use)
{
    if (use == useCommandKeyAsOpenApple())
        return;
    mDefaults.setBool(kCommandKeyIsOpenAppleKey, use);
    updateMenuShortcuts();
    NotificationCenter::Default().Post(kUseCommandAsOpenAppleChangedNotification, this);
}

void QNBAppDelegate::addMainMenuBar(QMenuBar* menuBar)
{
    mMainMenuBars.erase(std::remove(mMainMenuBars.begin(), mMainMenuBars.end(), nullptr), mMainMenuBars.end());
    mMainMenuBars.emplace_back(menuBar);
    updateMenuShortcutsOf(menuBar->actions(), useCommandKeyAsOpenApple());
}

void QNBAppDelegate::updateMenuShortcuts()
{
    for (const QPointer<QMenuBar>& menuBar : mMainMenuBars)
        if (menuBar)
            recursiveUpdateMenuShortcuts(menuBar->actions());
}

void QNBAppDelegate::recursiveUpdateMenuShortcuts(const QList<QAction*>& items)
{
    updateMenuShortcutsOf(items, useCommandKeyAsOpenApple());
}

void QNBAppDelegate::updateMenuShortcutsOf(const QList<QAction*>& items, bool on)
{
    for (QAction* item : items) {
        if (QMenu* submenu = item->menu()) {
            updateMenuShortcutsOf(submenu->actions(), on);
            continue;
        }
        if (KeepsShortcut(*item))
            continue;
        if (on) {
            if (!UsesCommandKey(*item))
                continue;
            if (!mMenuShortcuts.count(item)) {
                mMenuShortcuts[item] = {item->shortcuts(), ModifierMask(*item)};
                // An item that goes (its window closed) takes its saved shortcut along, so
                // that a later item at the same address cannot inherit it.
                QObject::connect(item, &QObject::destroyed, [this, item] { mMenuShortcuts.erase(item); });
            }
            QList<QKeySequence> kept = item->shortcuts();
            kept.removeIf(HoldsCommandKey);
            item->setShortcuts(kept);
        } else if (auto saved = mMenuShortcuts.find(item); saved != mMenuShortcuts.end()) {
            item->setShortcuts(saved->second.key);
        }
    }
}

void QNBAppDelegate::SynchronizeCharSetMenu(QMenu& menu, const std::string& action)
{
    menu.clear();
    const QString actionName = QString::fromStdString(action);
    auto addItem = [&](const QString& title, int tag, const QString& name) {
        QAction* item = menu.addAction(title);
        item->setProperty(kActionProperty, actionName);
        item->setProperty(kTagProperty, tag);
        if (!name.isEmpty())
            item->setProperty(kRepresentedObjectProperty, name);
        item->setCheckable(true);
    };
    for (const CharSetRow& row : kBuiltInCharSets)
        addItem(QString::fromStdString(LocalizedText(row.titleKey)), row.tag, {});
    if (!mInternationalTables)
        return;
    mInternationalTables->refresh();
    const std::vector<std::string>& custom = mInternationalTables->customLanguageKeys();
    if (custom.empty())
        return;
    menu.addSeparator();
    for (const std::string& name : custom)
        addItem(QString::fromStdString(name), kCustomLanguageNumber, QString::fromStdString(name));
}

int64_t QNBAppDelegate::IndexInMenu(const QMenu& menu, int languageNo, const QString& name)
{
    const QList<QAction*> items = menu.actions();
    for (qsizetype index = 0; index < items.size(); ++index) {
        const int tag = items[index]->property(kTagProperty).toInt();
        if (tag == 0)
            continue;
        const bool matches = tag == kCustomLanguageNumber
                                 ? languageNo == kCustomLanguageNumber &&
                                       items[index]->property(kRepresentedObjectProperty).toString() == name
                                 : tag == languageNo;
        if (matches)
            return int64_t(index);
    }
    return std::numeric_limits<int64_t>::max();
}
