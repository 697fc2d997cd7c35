#pragma once

#include <string>

class QAction;
class QMainWindow;
class QMenu;
class QNBDocument;
struct QNBActionItem;

// The menu bar of a machine window: the application's menu, File, Machine, Disks and
// Help. Each item names its command (kActionProperty); the window's document carries out
// its own commands and the application delegate the application's, and each decides
// before a menu opens, and again before a shortcut acts, whether the item is enabled.
// Shortcuts take Ctrl+Shift (or function keys), since Ctrl with a letter types the Apple's
// control characters. The bar joins the application's main menu, whose shortcuts follow
// the Command-as-Open-Apple option.
void InstallMainMenu(QMainWindow& window, QNBDocument* document);

// The command of a menu item as its target sees it.
QNBActionItem ActionItemOf(const QAction& item);

// Validates every item of the menu (not its submenus) against the document, then the
// application delegate; items nobody handles are disabled.
void ValidateMenu(QMenu& menu, QNBDocument* document);

// The Quit command: each machine is asked in turn whether it may close (Control held asks
// the save question even with "RequireCtrlToSaveState"); the application ends once all
// have closed, and goes on when one stays.
void QuitApplication();
