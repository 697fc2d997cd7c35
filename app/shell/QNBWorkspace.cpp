#include "app/shell/QNBWorkspace.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QProcess>

#include <filesystem>
#include <unistd.h>
#include <vector>

#include "app/services/FileDialogFolders.h"

// kBuildTreeApplicationFolder and kBuildTreeHelpers, written by the build (tools/).
#include "app/BuildTreeHelpers.h"

namespace fs = std::filesystem;

namespace {

class DesktopWorkspace final : public QNBWorkspace {
public:
    bool openURL(const QUrl& url) override { return QDesktopServices::openUrl(url); }

    bool launchHelper(const std::string& name) override
    {
        const std::optional<std::string> program = FindHelper(name);
        return program && QProcess::startDetached(QString::fromStdString(*program), {});
    }

    bool startDiskIndexer(std::function<void(bool succeeded)> finished) override
    {
        const std::optional<std::string> program = FindHelper("findrel");
        if (!program)
            return false;
        auto* indexer = new QProcess(QCoreApplication::instance());
        indexer->setProgram(QString::fromStdString(*program));
        indexer->setArguments({"index"});
        indexer->setProcessChannelMode(QProcess::ForwardedChannels);
        // A walk of the whole home folder must not slow the machines down.
        indexer->setChildProcessModifier([] { [[maybe_unused]] int ignored = nice(19); });
        QObject::connect(indexer, &QProcess::finished, indexer,
                         [indexer, finished](int status, QProcess::ExitStatus how) {
                             if (how == QProcess::CrashExit)
                                 qWarning("The disk indexer stopped abnormally");
                             else
                                 qInfo("The disk indexer ended with status %d", status);
                             indexer->deleteLater();
                             if (finished)
                                 finished(how == QProcess::NormalExit && status == 0);
                         });
        indexer->start();
        if (!indexer->waitForStarted()) {
            qWarning("The disk indexer could not start");
            indexer->deleteLater();
            return false;
        }
        return true;
    }

    std::optional<std::string> chooseFolder(QWidget* parent, const QString& title, const QString& prompt) override
    {
        QFileDialog panel(parent, title);
        panel.setFileMode(QFileDialog::Directory);
        panel.setOption(QFileDialog::ShowDirsOnly, true);
        if (!prompt.isEmpty())
            panel.setLabelText(QFileDialog::Accept, prompt);
        FileDialogFolders::Keep(panel, "folder");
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

std::optional<std::string> QNBWorkspace::FindHelper(const std::string& name, const std::string& applicationFolder)
{
    const fs::path folder(applicationFolder);
    std::vector<fs::path> places = {folder.parent_path() / "libexec" / "quenby" / name, folder / name};
    std::error_code error;
    if (fs::equivalent(folder, kBuildTreeApplicationFolder, error) && !error)
        for (const BuildTreeHelper& helper : kBuildTreeHelpers)
            if (helper.name && name == helper.name)
                places.emplace_back(helper.path);
    for (const fs::path& place : places)
        if (fs::is_regular_file(place, error) && access(place.c_str(), X_OK) == 0)
            return place.string();
    return std::nullopt;
}

std::optional<std::string> QNBWorkspace::FindHelper(const std::string& name)
{
    return FindHelper(name, QCoreApplication::applicationDirPath().toStdString());
}

QNBWorkspace& QNBWorkspace::Current() { return gWorkspace ? *gWorkspace : gDesktop; }

void QNBWorkspace::Install(QNBWorkspace* workspace) { gWorkspace = workspace; }

IMountedFolders& IMountedFolders::Current() { return gMountedFolders ? *gMountedFolders : gNothingMounted; }

void IMountedFolders::Install(IMountedFolders* folders) { gMountedFolders = folders; }
