/*
 * Keeps the open machines, finds the one that should take a file, stores the recent files and
 * closes the machines one by one at quit. openDocumentWithContentsOfURL sorts a path into diskette
 * image, hard-disk image or machine document; images look for a machine that holds them, then a
 * free drive, then make a new machine. mDocuments holds the open machines, and the searches run
 * over it through firstDocument. The machine type and the hard disk for a new machine are passed
 * through members that must be set before openUntitledDocumentAndDisplay and are cleared after it.
 * The quit review advances through queued calls, one machine at a time.
 */
#include "app/shell/QNBDocumentController.h"

#include <QApplication>
#include <QMainWindow>
#include <QPointer>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <syslog.h>
#include <unistd.h>

#include "app/config/QNBFilePanelChooser.h"
#include "app/configuration/QNBConfiguration.h"
#include "app/document/QNBDocument.h"
#include "app/shell/QNBWorkspace.h"
#include "core/KXException.h"
#include "media/QNBDOSFolderRegistry.h"
#include "media/QNBDiskDrive.h"
#include "platform/Alerts.h"
#include "platform/AppIdentity.h"
#include "platform/DiskTypes.h"
#include "platform/LocalizedStrings.h"
#include "platform/MainThreadExecutor.h"
#include "platform/PlatformFiles.h"
#include "platform/TextFormat.h"
#include "platform/UserDefaults.h"

namespace {

// The extensions the drive buttons take (compared without regard to case).
constexpr std::array<const char*, 8> kDisketteExtensions = {"dsk", "nib", "qnt", "po", "woz", "do", "gz", "gzip"};
constexpr std::array<const char*, 3> kHardDiskExtensions = {"hdv", "2img", "2mg"};

// Only the last extension counts, and the lists must hold it in lower case without the dot:
// "Games.DSK" gives ".DSK", then "DSK", then "dsk", which is found, while "a.dsk.gz" is judged by
// "gz" alone. A name that ends in a bare dot leaves an empty string, which matches nothing.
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

// A folder by any spelling of its path, as the folder registry compares them.
std::filesystem::path CanonicalFolder(const std::string& folder)
{
    // A folder that cannot be resolved, for instance because it is gone, is compared by the path
    // as given. The error code overload keeps that case from throwing out of a search.
    std::error_code failure;
    std::filesystem::path resolved = std::filesystem::canonical(folder, failure);
    return failure ? std::filesystem::path(folder) : resolved;
}

// A hard-disk image by its size as well as its name: a ".po" beyond 140 KB.
bool IsHardDiskType(const std::string& path)
{
    const std::string type = DiskTypes::TypeForPath(path);
    return type == kDiskTypeHardDisk1 || type == kDiskTypeHardDisk2;
}

// Why a file handed to the application cannot be read, in words: it is not there, its
// user may not read it, a folder or a device stands in its place. None when it can.
std::optional<std::string> WhyItCannotBeRead(const std::string& path)
{
    // The file is opened only as a test and closed at once, so whoever uses it later opens it
    // again. A missing file gets its own message; other failures add the system's reason to the
    // path.
    int error = 0;
    const int fd = PlatformFiles::OpenRegularFile(path, error);
    if (fd >= 0) {
        ::close(fd);
        return std::nullopt;
    }
    if (error == ENOENT)
        return Format(LocalizedFormat(TEXT_KEY("FileDoesntExistErr")), path);
    return Format(LocalizedFormat(TEXT_KEY("FileCannotBeOpenedErr")), path, LocalizedFileErrorText(error));
}

} // namespace

// One review at quit: its asker, the machines asked so far, and the question it waits for.
struct QNBDocumentController::Review {
    std::function<void(bool)> didReviewAll;
    std::vector<std::weak_ptr<QNBDocument>> asked;
    // The machine whose answer is awaited, and a number per question, so that the answer
    // of a machine the review no longer waits for (it went meanwhile) is not taken.
    const QNBDocument* waitingFor = nullptr;
    uint64_t question = 0;

    // The machines are held weakly, so the review keeps none alive. An entry whose machine is gone
    // locks to null and so cannot match a new machine that happens to be made at the same address.
    bool hasAsked(const QNBDocument& document) const
    {
        return std::any_of(asked.begin(), asked.end(),
                           [&document](const auto& held) { return held.lock().get() == &document; });
    }
};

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

// The type is written even when the result is false, and may then be left from an earlier new
// machine: callers must go by the result before they use it.
bool QNBDocumentController::UseNewMachineType(int& machineType) const
{
    machineType = mNewMachineType;
    return mUseNewMachineType;
}

std::shared_ptr<QNBDocument> QNBDocumentController::newDocument(std::optional<int> tag)
{
    // A missing tag is looked up as 0. The choice must be made before the document is opened,
    // because the machine is built during that call.
    switch (tag.value_or(0)) {
    case kNewAppleIITag: prepareNewMachineType(0); break;
    case kNewAppleIIPlusTag: prepareNewMachineType(1); break;
    case kNewAppleIIeTag: prepareNewMachineType(2); break;
    default: prepareNewDefaultMachine(); break;
    }
    std::shared_ptr<QNBDocument> document = openUntitledDocumentAndDisplay(true);
    // The choice holds for this one machine. Left set, it would also shape the next machine made
    // for an opened disk image, which does not pass through this method.
    mUseNewMachineType = false;
    return document;
}

const char* QNBDocumentController::defaultType() { return kConfigurationTypeIdentifier; }

std::shared_ptr<QNBDocument> QNBDocumentController::openUntitledDocumentAndDisplay(bool display)
{
    // openMachineDocument leaves this flag set after it has read a file, so it is cleared here
    // before a machine that comes from no file is made.
    mOpeningFile = false;
    std::shared_ptr<QNBDocument> document;
    try {
        document = mMakeDocument ? mMakeDocument() : QNBDocument::Create();
    } catch (const KXException& error) {
        // The failure ends here as a log entry and a null result; callers get no text from this
        // method that they could show to the user.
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

// The two tests exclude each other, as the extension lists share no entry and the shared case is
// split by IsHardDiskType. A ".po" file is therefore a diskette or a hard disk by its type, while
// ".hdv" is a hard disk whatever its type says.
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
    std::shared_ptr<QNBDocument> document;
    if (isDiskImageFile(path))
        document = openDocumentWithDisketteImage(path, display, usedExistingDocument, error);
    else if (isHardDiskImageFile(path))
        document = openDocumentWithHardDiskImage(path, display, usedExistingDocument, error);
    else
        document = openMachineDocument(path, display, usedExistingDocument, error);
    // A file also moves to the top of the recent ones when a machine that already had it merely
    // came forward. One that could not be opened is not noted.
    if (document)
        noteNewRecentDocument(path);
    return document;
}

std::shared_ptr<QNBDocument> QNBDocumentController::openMachineDocument(const std::string& path, bool display,
                                                                        bool& usedExistingDocument, std::string& error)
{
    // A machine that was never saved has an empty path and is passed over, so an empty path cannot
    // bring one forward. The search comes before the check of the file, so an open machine is
    // found even when its file has since gone.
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
    // What the reader would call no machine, or damaged, may not be there at all.
    if (const std::optional<std::string> unreadable = WhyItCannotBeRead(path)) {
        error = *unreadable;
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
                                                                                  bool& usedExistingDocument,
                                                                                  std::string& error)
{
    // The order matters: a machine that already holds the image must be found first, or the same
    // file would go into a second drive. Machines found this way are shown whatever `display`
    // says, which governs only a newly made one.
    usedExistingDocument = true;
    if (std::shared_ptr<QNBDocument> holder = findInsertedDisk(path)) {
        holder->showWindows();
        return holder;
    }
    // A file no machine can take is no machine's business: none comes forward for it, and
    // none is made.
    if (const std::optional<std::string> unreadable = WhyItCannotBeRead(path)) {
        error = *unreadable;
        return nullptr;
    }
    // When the drive refuses the image, the opening ends with the reason. It does not go on to
    // another machine or make a new one.
    if (std::shared_ptr<QNBDocument> free = findEmptyDisketteDrive()) {
        if (const std::optional<std::string> refused = free->takeDisketteIntoDefaultDrive(path)) {
            error = *refused;
            return nullptr;
        }
        free->showWindows();
        return free;
    }
    usedExistingDocument = false;
    std::shared_ptr<QNBDocument> document = openUntitledDocumentAndDisplay(display);
    if (document)
        document->insertOpenedImage(path, QNBDeviceDiskII);
    else
        syslog(LOG_ERR, "Error opening document with diskette. %s", path.c_str());
    return document;
}

std::shared_ptr<QNBDocument> QNBDocumentController::openDocumentWithHardDiskImage(const std::string& path, bool display,
                                                                                  bool& usedExistingDocument,
                                                                                  std::string& error)
{
    usedExistingDocument = true;
    if (std::shared_ptr<QNBDocument> holder = findInsertedHardDisk(path)) {
        holder->showWindows();
        return holder;
    }
    if (const std::optional<std::string> unreadable = WhyItCannotBeRead(path)) {
        error = *unreadable;
        return nullptr;
    }
    if (std::shared_ptr<QNBDocument> free = findEmptyVadiDrive()) {
        if (const std::optional<std::string> refused = free->takeHardDiskIntoDefaultDrive(path)) {
            error = *refused;
            return nullptr;
        }
        free->showWindows();
        return free;
    }
    usedExistingDocument = false;
    // The new machine inserts it while it is built, so it boots from it.
    mHDToInsertOnCreation = path;
    // The path has to be in place before this call, since the machine is built within it, and is
    // dropped straight afterwards, or the next new machine would get the same disk. A diskette, by
    // contrast, is inserted once its machine exists.
    std::shared_ptr<QNBDocument> document = openUntitledDocumentAndDisplay(display);
    mHDToInsertOnCreation.reset();
    if (!document)
        syslog(LOG_ERR, "Error opening document with hard disk image. %s", path.c_str());
    return document;
}

// ---- File > Open... and Open Recent ----

namespace {

constexpr const char* kRecentDocumentsKey = "RecentDocuments";

// What the open panel offers: machine documents, diskette and hard-disk images.
const std::vector<std::string> kOpenPanelExtensions = {"qnb", "dsk", "do", "po", "nib", "qnt", "woz", "gz", "gzip",
                                                       "hdv", "2mg", "2img"};

std::vector<std::string> StoredRecentDocuments()
{
    std::vector<std::string> paths;
    for (const QVariant& entry : UserDefaults::Standard().objectForKey(kRecentDocumentsKey).toList())
        if (const QString path = entry.toString(); !path.isEmpty())
            paths.push_back(path.toStdString());
    return paths;
}

void StoreRecentDocuments(const std::vector<std::string>& paths)
{
    QVariantList list;
    for (const std::string& path : paths)
        list.push_back(QString::fromStdString(path));
    UserDefaults::Standard().setObject(kRecentDocumentsKey, list);
}

} // namespace

void QNBDocumentController::openDocument(QWidget* window)
{
    // The window may be closed while the panel is open. The guarded pointer then turns null, and
    // an alert about the chosen file is asked for without a parent instead of with a dangling one.
    QPointer<QWidget> actedIn = window;
    QNBFilePanelChooser::Current().BeginOpenSheet(window, LocalizedText("OpenButtonText"), kOpenPanelExtensions,
                                                  [this, actedIn](int response, const std::string& path) {
                                                      if (response == QNBFilePanelChooser::kOK)
                                                          openDocumentFromMenu(path, actedIn);
                                                  });
}

std::shared_ptr<QNBDocument> QNBDocumentController::openDocumentFromMenu(const std::string& path, QWidget* actedIn)
{
    bool usedExistingDocument = false;
    std::string error;
    std::shared_ptr<QNBDocument> document = openDocumentWithContentsOfURL(path, true, usedExistingDocument, error);
    // An empty `error` without a document brings up no alert, as when a new machine could not be
    // made and this was only logged. The message is passed as an argument to "%@", so a percent
    // sign in a file name is not read as part of a format.
    if (!document && !error.empty())
        RunCriticalAlert(actedIn, std::nullopt, "%@", std::nullopt, std::nullopt, error);
    return document;
}

void QNBDocumentController::noteNewRecentDocument(const std::string& path)
{
    std::error_code failure;
    // The path is made absolute so that it still holds when the application next starts in another
    // folder, and tidied so that "/d/x/../a.dsk" and "/d/a.dsk" are one entry. Links are not
    // resolved. Erasing before inserting moves a known file up: noting c in [a, b, c] gives [c, a,
    // b], and the oldest entries fall off the end.
    const std::string absolute = std::filesystem::absolute(path, failure).lexically_normal().string();
    std::vector<std::string> paths = StoredRecentDocuments();
    std::erase(paths, absolute);
    paths.insert(paths.begin(), absolute);
    if (paths.size() > size_t(kMaximumRecentDocuments))
        paths.resize(size_t(kMaximumRecentDocuments));
    StoreRecentDocuments(paths);
}

std::vector<std::string> QNBDocumentController::recentDocuments() const
{
    std::vector<std::string> paths = StoredRecentDocuments();
    // Files that are missing now are left out of the result only. The stored list keeps them, so a
    // file on a drive that is not mounted comes back once the drive does.
    std::erase_if(paths, [](const std::string& path) {
        std::error_code failure;
        return !std::filesystem::exists(path, failure);
    });
    return paths;
}

void QNBDocumentController::clearRecentDocuments() { UserDefaults::Standard().removeObjectForKey(kRecentDocumentsKey); }

// ---- the open documents ----

void QNBDocumentController::addDocument(std::shared_ptr<QNBDocument> document)
{
    // A document is held once even if it is added again; a second entry would outlive
    // removeDocument, which erases just one.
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
    // A machine the review at quit waits for went without answering (a script closed it):
    // it is closed, and the review goes on.
    if (mReview && mReview->waitingFor == document) {
        // Raising the number makes a late answer worthless: if question 2 was pending, it is now
        // 3, and documentReviewed drops an answer that carries 2. The next step is queued so that
        // the close now running can finish before another machine is asked.
        mReview->waitingFor = nullptr;
        ++mReview->question;
        QMetaObject::invokeMethod(qApp, [this] { reviewNextDocument(); }, Qt::QueuedConnection);
    }
    // The queued call holds its own reference, so the document outlives `last` and is let go only
    // from the event loop, after the methods now on the stack have returned.
    QMetaObject::invokeMethod(qApp, [last]() mutable { last.reset(); }, Qt::QueuedConnection);
}

std::shared_ptr<QNBDocument> QNBDocumentController::currentDocument() const
{
    // None is current while another application has the focus or a window other than a machine's
    // main window is active, so callers must expect null even with machines open.
    for (const auto& document : mDocuments)
        if (document->mainWindow() && document->mainWindow()->isActiveWindow())
            return document;
    return nullptr;
}

void QNBDocumentController::closeAllDocuments()
{
    // The loop runs over a copy, because closing a machine may take it out of mDocuments, which
    // would invalidate the iteration. The copy also keeps each machine alive until the loop ends.
    const std::vector<std::shared_ptr<QNBDocument>> open = mDocuments;
    for (const auto& document : open)
        document->close();
}

std::shared_ptr<QNBDocument>
QNBDocumentController::firstDocument(const std::function<bool(const QNBDocument&)>& test) const
{
    // Machines are tried in the order they were added, so when several qualify, for example with a
    // free drive each, the one opened earliest is taken.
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
    const std::filesystem::path wanted = CanonicalFolder(path);
    return firstDocument([&](const QNBDocument& document) {
        for (const MountedDiskInfo& disk : document.mountedDisks())
            if (disk.mDiskStorageType == MountedDiskInfo::kProDosFolder && CanonicalFolder(disk.mDiskID) == wanted)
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

namespace {

// The diskette an open machine presents the folder as, held through its machine's
// document, so that it stays while a command on the main thread uses it.
std::shared_ptr<QNBDiskette> MountedDOSDiskette(const std::vector<std::shared_ptr<QNBDocument>>& documents,
                                                const std::string& path)
{
    const std::filesystem::path wanted = CanonicalFolder(path);
    for (const auto& document : documents) {
        QNBConfiguration* configuration = document->configuration();
        if (!configuration)
            continue;
        for (const MountedDiskInfo& disk : document->mountedDisks()) {
            if (disk.mDiskStorageType != MountedDiskInfo::kDOSFolder || CanonicalFolder(disk.mDiskID) != wanted)
                continue;
            // The cast gives null when the slot's device is no disk drive, and a drive may have no
            // diskette at this moment; either way the search goes on.
            auto* drive =
                dynamic_cast<QNBDiskDrive*>(configuration->SlotDevice(disk.mSlotNo, disk.mConnectionNo).GetImplementer());
            // The pointer returned shares ownership of the document while pointing at the
            // diskette: it keeps the whole machine alive but does not keep the diskette in its
            // drive.
            if (drive && drive->GetDiskette())
                return std::shared_ptr<QNBDiskette>(document, drive->GetDiskette());
        }
    }
    return nullptr;
}

// The open machines' folders, for the application's commands.
class ControllerMountedFolders final : public IMountedFolders {
public:
    bool findMountedProDosFolder(const std::string& path) override
    {
        return QNBDocumentController::shared().findMountedProDosFolder(path) != nullptr;
    }
    std::shared_ptr<QNBDiskette> disketteForMountedDOSFolder(const std::string& path) override
    {
        return MountedDOSDiskette(QNBDocumentController::shared().documents(), path);
    }
};

} // namespace

QNBDiskette* QNBDocumentController::disketteForMountedDOSFolder(const std::string& path) const
{
    // The shared hold ends with this statement. The plain pointer is good only while the document
    // stays open and the diskette stays in its drive, so it should be used at once and not stored.
    return MountedDOSDiskette(mDocuments, path).get();
}

IMountedFolders& QNBDocumentController::mountedFolders()
{
    static ControllerMountedFolders folders;
    return folders;
}

// ---- quitting ----

void QNBDocumentController::tellDocumentsTheyCannotSkipSaveQuestion()
{
    for (const auto& document : mDocuments)
        document->setDocIsNotAllowedToSkipSaveQuestion();
}

void QNBDocumentController::reviewUnsavedDocuments(bool controlKeyHeld, std::function<void(bool)> didReviewAll)
{
    // A second request during a review is answered with false straight away, and the first review
    // carries on undisturbed with its own callback.
    if (mReview) {
        didReviewAll(false);
        return;
    }
    // Without the question the machines still close one by one: a machine whose changed
    // diskette cannot be written back keeps the application from quitting, or the user
    // lets the changes go.
    if (!UserDefaults::Standard().boolForKey("RequireCtrlToSaveState") || controlKeyHeld)
        tellDocumentsTheyCannotSkipSaveQuestion();
    mReview = std::make_shared<Review>();
    mReview->didReviewAll = std::move(didReviewAll);
    reviewNextDocument();
}

void QNBDocumentController::reviewNextDocument()
{
    const std::shared_ptr<Review> review = mReview;
    if (!review)
        return;
    // The list is searched afresh at each step, so machines opened or closed during the review are
    // taken into account.
    std::shared_ptr<QNBDocument> next =
        firstDocument([&review](const QNBDocument& document) { return !review->hasAsked(document); });
    if (!next) {
        // Nobody is left to ask, but a machine that agreed may still be open. The review counts as
        // complete only if the list is really empty.
        endReview(mDocuments.empty());
        return;
    }
    review->asked.push_back(next);
    review->waitingFor = next.get();
    // The answer carries both its review and its number. With the first question numbered 1 and
    // the second 2, a repeated answer to the first no longer fits once the second is asked.
    const uint64_t question = ++review->question;
    next->canCloseDocument([this, review, question](bool shouldClose) {
        // The answer may come while the machine is still deciding: the review goes on
        // once it has finished.
        PostQueued(qApp, [this, review, question, shouldClose] { documentReviewed(review, question, shouldClose); });
    });
}

void QNBDocumentController::documentReviewed(const std::shared_ptr<Review>& review, uint64_t question,
                                             bool shouldClose)
{
    // An answer from a review that has ended, or to a question that was overtaken, must not close
    // anything. The review is compared as well because the numbers start again from 0 in each one.
    if (mReview != review || review->question != question)
        return;
    const QNBDocument* answered = review->waitingFor;
    // This is cleared before the machine is closed. Otherwise removeDocument, if the close leads
    // there, would take the machine for one that went without answering and queue a second step
    // beside the one below.
    review->waitingFor = nullptr;
    if (!shouldClose) {
        endReview(false);
        return;
    }
    // The plain pointer does not keep the machine alive, so it is only compared with the open ones
    // and never followed. The document found is held here until its close has returned.
    std::shared_ptr<QNBDocument> document =
        firstDocument([answered](const QNBDocument& open) { return &open == answered; });
    if (document)
        document->close();
    reviewNextDocument();
}

void QNBDocumentController::endReview(bool allClosed)
{
    // The review leaves the member before anything else happens, so the callback at the end may
    // start a new one without being turned away. The local hold keeps the list of asked machines
    // and the callback usable until then.
    const std::shared_ptr<Review> review = std::move(mReview);
    mReview.reset();
    if (!allClosed) {
        // Machines the review did not reach were never asked: their next close follows
        // "RequireCtrlToSaveState" again.
        for (const auto& document : mDocuments)
            if (!review->hasAsked(*document))
                document->setDocIsAllowedToSkipSaveQuestion();
    }
    // The callback comes last, when the machines' settings are restored, since it may go on to
    // quit the application.
    review->didReviewAll(allClosed);
}
