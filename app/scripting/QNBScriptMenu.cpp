#include "app/scripting/QNBScriptMenu.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>

#include <algorithm>

#include "platform/AppFolders.h"
#include "platform/LocalizedStrings.h"

std::vector<std::string> ScriptsInFolder(const std::string& folder)
{
    std::vector<std::string> scripts;
    const QFileInfoList entries =
        QDir(QString::fromStdString(folder)).entryInfoList(QDir::Files | QDir::Executable, QDir::Name);
    for (const QFileInfo& entry : entries)
        scripts.push_back(entry.absoluteFilePath().toStdString());
    return scripts;
}

QMenu* InstallScriptMenu(QMenuBar& bar)
{
    auto* menu = new QMenu(QString::fromStdString(LocalizedText("MenuScripts")), &bar);
    const QList<QAction*> menus = bar.actions();
    bar.insertMenu(menus.isEmpty() ? nullptr : menus.last(), menu);
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] {
        menu->clear();
        const std::string folder = AppFolders::ScriptsFolder();
        const std::vector<std::string> scripts = ScriptsInFolder(folder);
        if (scripts.empty()) {
            menu->addAction(QString::fromStdString(LocalizedText("MenuNoScripts")))->setEnabled(false);
            return;
        }
        for (const std::string& script : scripts) {
            const QString path = QString::fromStdString(script);
            QObject::connect(menu->addAction(QFileInfo(path).fileName()), &QAction::triggered, menu,
                             [path, folder] {
                                 if (!QProcess::startDetached(path, {}, QString::fromStdString(folder)))
                                     qWarning("The script %s could not be started.", qUtf8Printable(path));
                             });
        }
    });
    return menu;
}
