#include "app/shell/QNBDocumentController.h"

#include <QApplication>
#include <QMainWindow>

#include <algorithm>
#include <array>
#include <filesystem>
#include <syslog.h>

#include "app/document/QNBDocument.h"
#include "core/KXException.h"
#include "media/QNBDOSFolderRegistry.h"
#include "platform/AppIdentity.h"
#include "platform/DiskTypes.h"
#include "platform/LocalizedStrings.h"
#include "platform/UserDefaults.h"

namespace {

// The extensions the drive buttons take (compared without regard to case).
constexpr std::array<const char*, 8> kDisketteExtensions = {"dsk", "nib", "qnt", "po", "woz", "do", "gz", "gzip"};
constexpr std::array<const char*, 3> kHardDiskExtensions = {"hdv", "2img", "2mg"};

template <size_t N>
bool HasExtension(const std::string& path, const std::array<const char*, N>& extensions)
{
    std::string extension = std::filesystem::path(path).extension().string();
    if (extension.empty())
        return false;
    extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

// A hard-disk image by its size as well as its name: a ".po" beyond 140 KB.
bool IsHardDiskType(const std::string& path)
{
    const std::string type = DiskTypes::TypeForPath(path);
    return type == kDiskTypeHardDisk1 || type == kDiskTypeHardDisk2;
}

} // namespace

QNBDocumentController& QNBDocumentController::shared()
{
    static QNBDocumentController controller;
    return controller;
}

// ---- new documents ----

void QNBDocumentController::prepareNewMachineType(int machineType)
{
    mNewMachineType = machineType;
    mUseNewMachineType = true;
}

void QNBDocumentController::prepareNewDefaultMachine() { mUseNewMachineType = false; }

bool QNBDocumentController::UseNewMachineType(int& machineType) const
{
    machineType = mNewMachineType;
    return mUseNewMachineType;
}

std::shared_ptr<QNBDocument> QNBDocumentController::newDocument(std::optional<int> tag)
{
    switch (tag.value_or(0)) {
    case kNewAppleIITag: prepareNewMachineType(0); break;
    case kNewAppleIIPlusTag: prepareNewMachineType(1); break;
    case kNewAppleIIeTag: prepareNewMachineType(2); break;
    default: prepareNewDefaultMachine(); break;
    }
    std::shared_ptr<QNBDocument> document = openUntitledDocumentAndDisplay(true);
    mUseNewMachineType = false;
    return document;
}

const char* QNBDocumentController::defaultType() { return kConfigurationTypeIdentifier; }

std::shared_ptr<QNBDocument> QNBDocumentController::openUntitledDocumentAndDisplay(bool display)
{
    mOpeningFile = false;
    std::shared_ptr<QNBDocument> document;
    try {
        document = mMakeDocument ? mMakeDocument() : QNBDocument::Create();
    } catch (const KXException& error) {
        syslog(LOG_ERR, "Cannot make a new machine: %s", error.Describe().c_str());
        return nullptr;
    }
    addDocument(document);
    // The window is made in any case: the machine is built when it loads.
    document->makeWindowControllers();
    if (display)
        document->showWindows();
    return document;
}

// ---- opening ----

bool QNBDocumentController::isDiskImageFile(const std::string& path)
{
    return HasExtension(path, kDisketteExtensions) && !IsHardDiskType(path);
}

bool QNBDocumentController::isHardDiskImageFile(const std::string& path)
{
    return HasExtension(path, kHardDiskExtensions) || (HasExtension(path, kDisketteExtensions) && IsHardDiskType(path));
}

std::shared_ptr<QNBDocument> QNBDocumentController::openDocumentWithContentsOfURL(const std::string& path, bool display,
                                                                                  bool& usedExistingDocument,
                                                                                  std::string& error)
{
    mOpeningFile = false;
    usedExistingDocument = false;
    if (isDiskImageFile(path))
        return openDocumentWithDisketteImage(path, display, usedExistingDocument);
    if (isHardDiskImageFile(path))
        return openDocumentWithHardDiskImage(path, display, usedExistingDocument);
    if (std::shared_ptr<QNBDocument> open = firstDocument([&path](const QNBDocument& document) {
            return !document.filePath().empty() && document.filePath() == path;
        })) {
        usedExistingDocument = true;
        if (display)
            open->showWindows();
        return open;
    }
    if (!mReadDocumentFile) {
        error = LocalizedText("UnknownError");
        return nullptr;
    }
    mOpeningFile = true;
    std::shared_ptr<QNBDocument> document = mReadDocumentFile(path, error);
    if (!document)
        return nullptr;
    addDocument(document);
    document->makeWindowControllers();
    if (display)
        document->showWindows();
    return document;
}

std::shared_ptr<QNBDocument> QNBDocumentController::openDocumentWithDisketteImage(const std::string& path, bool display,
                                                                                  bool& usedExistingDocument)
{
    usedExistingDocument = true;
    if (std::shared_ptr<QNBDocument> holder = findInsertedDisk(path)) {
        holder->showWindows();
        return holder;
    }
    if (std::shared_ptr<QNBDocument> free = findEmptyDisketteDrive()) {
        free->showWindows();
        free->insertDisketteInDefaultDrive(path);
        return free;
    }
    usedExistingDocument = false;
    std::shared_ptr<QNBDocument> document = openUntitledDocumentAndDisplay(display);
    if (document)
        document->insertDisketteInDefaultDrive(path);
    else
        syslog(LOG_ERR, "Error opening document with diskette. %s", path.c_str());
    return document;
}

std::shared_ptr<QNBDocument> QNBDocumentController::openDocumentWithHardDiskImage(const std::string& path, bool display,
                                                                                  bool& usedExistingDocument)
{
    usedExistingDocument = true;
    if (std::shared_ptr<QNBDocument> holder = findInsertedHardDisk(path)) {
        holder->showWindows();
        return holder;
    }
    if (std::shared_ptr<QNBDocument> free = findEmptyVadiDrive()) {
        free->showWindows();
        free->insertHardDiskInDefaultDrive(path);
        return free;
    }
    usedExistingDocument = false;
    // The new machine inserts it while it is built, so it boots from it.
    mHDToInsertOnCreation = path;
    std::shared_ptr<QNBDocument> document = openUntitledDocumentAndDisplay(display);
    mHDToInsertOnCreation.reset();
    if (!document)
        syslog(LOG_ERR, "Error opening document with hard disk image. %s", path.c_str());
    return document;
}

// ---- the open documents ----

void QNBDocumentController::addDocument(std::shared_ptr<QNBDocument> document)
{
    if (std::find(mDocuments.begin(), mDocuments.end(), document) == mDocuments.end())
        mDocuments.push_back(std::move(document));
}

void QNBDocumentController::removeDocument(const QNBDocument* document)
{
    auto found = std::find_if(mDocuments.begin(), mDocuments.end(),
                              [document](const auto& held) { return held.get() == document; });
    if (found == mDocuments.end())
        return;
    // The document may be what is running now (its window's close): it goes after this.
    std::shared_ptr<QNBDocument> last = std::move(*found);
    mDocuments.erase(found);
    QMetaObject::invokeMethod(qApp, [last]() mutable { last.reset(); }, Qt::QueuedConnection);
}

std::shared_ptr<QNBDocument> QNBDocumentController::currentDocument() const
{
    for (const auto& document : mDocuments)
        if (document->mainWindow() && document->mainWindow()->isActiveWindow())
            return document;
    return nullptr;
}

void QNBDocumentController::closeAllDocuments()
{
    const std::vector<std::shared_ptr<QNBDocument>> open = mDocuments;
    for (const auto& document : open)
        document->close();
}

std::shared_ptr<QNBDocument>
QNBDocumentController::firstDocument(const std::function<bool(const QNBDocument&)>& test) const
{
    for (const auto& document : mDocuments)
        if (test(*document))
            return document;
    return nullptr;
}

std::shared_ptr<QNBDocument> QNBDocumentController::findInsertedDisk(const std::string& path) const
{
    return firstDocument([&path](const QNBDocument& document) { return document.hasInsertedDiskette(path); });
}

std::shared_ptr<QNBDocument> QNBDocumentController::findInsertedHardDisk(const std::string& path) const
{
    return firstDocument([&path](const QNBDocument& document) { return document.hasInsertedHardDisk(path); });
}

std::shared_ptr<QNBDocument> QNBDocumentController::findMountedProDosFolder(const std::string& path) const
{
    // The folder registry's rule: the same folder by any spelling of its path.
    auto canonical = [](const std::string& folder) {
        std::error_code failure;
        std::filesystem::path resolved = std::filesystem::canonical(folder, failure);
        return failure ? std::filesystem::path(folder) : resolved;
    };
    const std::filesystem::path wanted = canonical(path);
    return firstDocument([&](const QNBDocument& document) {
        for (const MountedDiskInfo& disk : document.mountedDisks())
            if (disk.mDiskStorageType == MountedDiskInfo::kProDosFolder && canonical(disk.mDiskID) == wanted)
                return true;
        return false;
    });
}

std::shared_ptr<QNBDocument> QNBDocumentController::findEmptyDisketteDrive() const
{
    return firstDocument([](const QNBDocument& document) { return document.hasFreeDisketteDrive(); });
}

std::shared_ptr<QNBDocument> QNBDocumentController::findEmptyVadiDrive() const
{
    return firstDocument([](const QNBDocument& document) { return document.hasFreeVadiDrive(); });
}

// ---- DOS 3.3 folders ----

void QNBDocumentController::registerMountedDOSFolder(const std::string& path)
{
    QNBDOSFolderRegistry::Default().registerMountedDOSFolder(path);
}

void QNBDocumentController::deregisterMountedDOSFolder(const std::string& path)
{
    QNBDOSFolderRegistry::Default().deregisterMountedDOSFolder(path);
}

bool QNBDocumentController::isDOSFolderRegistered(const std::string& path) const
{
    return QNBDOSFolderRegistry::Default().isDOSFolderRegistered(path);
}

// ---- quitting ----

void QNBDocumentController::tellDocumentsTheyCannotSkipSaveQuestion()
{
    for (const auto& document : mDocuments)
        document->setDocIsNotAllowedToSkipSaveQuestion();
}

void QNBDocumentController::reviewUnsavedDocuments(bool controlKeyHeld, const std::function<void(bool)>& didReviewAll)
{
    if (UserDefaults::Standard().boolForKey("RequireCtrlToSaveState") && !controlKeyHeld) {
        didReviewAll(true);
        return;
    }
    tellDocumentsTheyCannotSkipSaveQuestion();
    closeAllDocuments();
    didReviewAll(mDocuments.empty());
}
