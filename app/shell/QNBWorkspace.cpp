#include "app/shell/QNBWorkspace.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QProcess>

#include <filesystem>
#include <unistd.h>

namespace {

class DesktopWorkspace final : public QNBWorkspace {
public:
    bool openURL(const QUrl& url) override { return QDesktopServices::openUrl(url); }

    bool launchHelper(const std::string& name) override
    {
        const QString program = QString::fromStdString((std::filesystem::path(helpersFolder()) / name).string());
        if (!QFileInfo(program).isExecutable())
            return false;
        return QProcess::startDetached(program, {});
    }

    bool startDiskIndexer() override
    {
        const QString program = QCoreApplication::applicationDirPath() + "/findrel";
        if (!QFileInfo(program).isExecutable())
            return false;
        auto* indexer = new QProcess(QCoreApplication::instance());
        indexer->setProgram(program);
        indexer->setArguments({"index"});
        indexer->setProcessChannelMode(QProcess::ForwardedChannels);
        // A walk of the whole home folder must not slow the machines down.
        indexer->setChildProcessModifier([] { [[maybe_unused]] int ignored = nice(19); });
        QObject::connect(indexer, &QProcess::finished, indexer, [indexer](int status, QProcess::ExitStatus how) {
            if (how == QProcess::CrashExit)
                qWarning("The disk indexer stopped abnormally");
            else
                qInfo("The disk indexer ended with status %d", status);
            indexer->deleteLater();
        });
        QObject::connect(indexer, &QProcess::errorOccurred, indexer, [indexer](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart) {
                qWarning("The disk indexer could not start");
                indexer->deleteLater();
            }
        });
        indexer->start();
        return true;
    }

    std::optional<std::string> chooseFolder(QWidget* parent, const QString& title, const QString& prompt) override
    {
        QFileDialog panel(parent, title);
        panel.setFileMode(QFileDialog::Directory);
        panel.setOption(QFileDialog::ShowDirsOnly, true);
        if (!prompt.isEmpty())
            panel.setLabelText(QFileDialog::Accept, prompt);
        if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty())
            return std::nullopt;
        // Links resolved, as the folder itself is what the commands change.
        return QFileInfo(panel.selectedFiles().front()).canonicalFilePath().toStdString();
    }
};

class NothingMounted final : public IMountedFolders {
public:
    bool findMountedProDosFolder(const std::string&) override { return false; }
    std::shared_ptr<QNBDiskette> disketteForMountedDOSFolder(const std::string&) override { return nullptr; }
};

DesktopWorkspace gDesktop;
QNBWorkspace* gWorkspace = nullptr;
NothingMounted gNothingMounted;
IMountedFolders* gMountedFolders = nullptr;

} // namespace

std::string QNBWorkspace::helpersFolder()
{
    const std::filesystem::path bin = QCoreApplication::applicationDirPath().toStdString();
    return (bin.parent_path() / "libexec" / "quenby").string();
}

QNBWorkspace& QNBWorkspace::Current() { return gWorkspace ? *gWorkspace : gDesktop; }

void QNBWorkspace::Install(QNBWorkspace* workspace) { gWorkspace = workspace; }

IMountedFolders& IMountedFolders::Current() { return gMountedFolders ? *gMountedFolders : gNothingMounted; }

void IMountedFolders::Install(IMountedFolders* folders) { gMountedFolders = folders; }
