#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class IMountedFolders;
class QNBDiskette;
class QNBDocument;
class QWidget;

// Keeps the open machine documents and makes new ones: of a requested machine type or the
// StartupAction default, for a document file, or for a disk image handed to the
// application, which goes into the machine that holds it already, else into the first
// machine with a free drive of its kind, else into a new machine. It also knows which host
// folders are mounted as DOS 3.3 diskettes, in all machines. Main thread only.
class QNBDocumentController {
public:
    static QNBDocumentController& shared();

    // ---- what a new document is made for ----
    // The New Machine commands' tags: 1001 Apple II, 1002 II Plus, 1003 IIe.
    static constexpr int kNewAppleIITag = 1001;
    static constexpr int kNewAppleIIPlusTag = 1002;
    static constexpr int kNewAppleIIeTag = 1003;

    // The next new documents are of that machine type (0 II, 1 II Plus, 2 IIe) until
    // prepareNewDefaultMachine or a New Machine command.
    void prepareNewMachineType(int machineType);
    void prepareNewDefaultMachine();
    // True, with the type, while a machine type is asked for; the type stays asked for.
    bool UseNewMachineType(int& machineType) const;
    // A New Machine command: the tag's type, or without one of those tags the default.
    std::shared_ptr<QNBDocument> newDocument(std::optional<int> tag);
    // True while a document is made to open a file (its configuration then comes from it).
    bool mOpeningFile = false;
    // A hard-disk image to insert into the next machine that is built.
    std::optional<std::string> mHDToInsertOnCreation;
    static const char* defaultType();

    // ---- opening ----
    // A file handed to the application: a diskette or hard-disk image goes into a machine
    // (usedExistingDocument says whether that machine was open already), anything else
    // opens as a machine document. Null, with the reason in error, when nothing opened: a
    // file that cannot be read (it is not there, say), or an image the machine with the free
    // drive refused; no machine came forward for it, and none was made.
    std::shared_ptr<QNBDocument> openDocumentWithContentsOfURL(const std::string& path, bool display,
                                                               bool& usedExistingDocument, std::string& error);
    // The file types a disk image opens by: the 5.25-inch drive's and the hard-disk
    // drive's extensions, in any case. A ".po" is a hard disk when it is too large for a
    // diskette.
    static bool isDiskImageFile(const std::string& path);
    static bool isHardDiskImageFile(const std::string& path);
    std::shared_ptr<QNBDocument> openDocumentWithDisketteImage(const std::string& path, bool display,
                                                               bool& usedExistingDocument, std::string& error);
    std::shared_ptr<QNBDocument> openDocumentWithHardDiskImage(const std::string& path, bool display,
                                                               bool& usedExistingDocument, std::string& error);
    // A new untitled machine; its window is shown when asked. Null when it cannot be made.
    std::shared_ptr<QNBDocument> openUntitledDocumentAndDisplay(bool display = true);
    // Reads a machine document file; null, with the reason, when it cannot. The document
    // archive's reader; until one is installed, documents cannot be opened from files.
    using DocumentFileReader = std::function<std::shared_ptr<QNBDocument>(const std::string& path, std::string& error)>;
    void setDocumentFileReader(DocumentFileReader reader) { mReadDocumentFile = std::move(reader); }
    // Makes the document of a new machine (QNBDocument::Create when none is set).
    using DocumentMaker = std::function<std::shared_ptr<QNBDocument>()>;
    void setDocumentMaker(DocumentMaker maker) { mMakeDocument = std::move(maker); }

    // ---- File > Open... and Open Recent ----
    // The open panel over the window (any machine document or disk image); the chosen file
    // opens as a file handed to the application does.
    void openDocument(QWidget* window);
    // Opens a file for a command; null when nothing opened. Why not is shown over the window
    // the user acted in, or, with none (a file handed over by a second start), as the
    // application's alert: another machine is never brought forward for it.
    std::shared_ptr<QNBDocument> openDocumentFromMenu(const std::string& path, QWidget* actedIn = nullptr);
    // The files opened or saved lately, newest first, at most kMaximumRecentDocuments
    // (the user default "RecentDocuments"); files that are gone are left out.
    static constexpr int kMaximumRecentDocuments = 10;
    void noteNewRecentDocument(const std::string& path);
    std::vector<std::string> recentDocuments() const;
    void clearRecentDocuments();

    // ---- the open documents, in the order they were opened ----
    void addDocument(std::shared_ptr<QNBDocument> document);
    // Lets go of the document (it goes once nothing else holds it).
    void removeDocument(const QNBDocument* document);
    const std::vector<std::shared_ptr<QNBDocument>>& documents() const { return mDocuments; }
    // The document whose window is active, else none.
    std::shared_ptr<QNBDocument> currentDocument() const;
    // Closes every window; the documents go as their windows close.
    void closeAllDocuments();
    // The first document that holds the image or folder at that path, or has a free drive.
    std::shared_ptr<QNBDocument> findInsertedDisk(const std::string& path) const;
    std::shared_ptr<QNBDocument> findInsertedHardDisk(const std::string& path) const;
    std::shared_ptr<QNBDocument> findMountedProDosFolder(const std::string& path) const;
    std::shared_ptr<QNBDocument> findEmptyDisketteDrive() const;
    std::shared_ptr<QNBDocument> findEmptyVadiDrive() const;

    // ---- host folders mounted as DOS 3.3 diskettes (by canonical path) ----
    // A folder registered already keeps its first registration.
    void registerMountedDOSFolder(const std::string& path);
    void deregisterMountedDOSFolder(const std::string& path);
    bool isDOSFolderRegistered(const std::string& path) const;
    // The diskette an open machine presents the folder as (not owned: it goes with its
    // drive); null when no machine has it mounted.
    QNBDiskette* disketteForMountedDOSFolder(const std::string& path) const;
    // The controller as the application's record of mounted folders (IMountedFolders),
    // for the commands that must not change a folder behind its machine's back.
    static IMountedFolders& mountedFolders();

    // ---- quitting ----
    void tellDocumentsTheyCannotSkipSaveQuestion();
    // Before the application quits, each machine in turn (in the order of opening) is asked
    // whether it may close, as its window's close asks (its drives write their changes back
    // or the user lets them go; its save question, on the window, unless it skips it), and
    // closes when it may. With "RequireCtrlToSaveState" on and Control not held no machine
    // asks its save question; otherwise every one does. A machine that may not close ends
    // the review: it and the machines after it stay open, and those keep their own rule for
    // their next close. didReviewAll(true) follows once every machine closed,
    // didReviewAll(false) when one stayed; the answers may come later, from the sheets. A
    // second review while one runs is answered false at once: the first decides.
    void reviewUnsavedDocuments(bool controlKeyHeld, std::function<void(bool)> didReviewAll);
    bool isReviewingDocuments() const { return mReview != nullptr; }

private:
    // A machine document or configuration file (the one already open comes to the front).
    std::shared_ptr<QNBDocument> openMachineDocument(const std::string& path, bool display, bool& usedExistingDocument,
                                                     std::string& error);
    std::shared_ptr<QNBDocument> firstDocument(const std::function<bool(const QNBDocument&)>& test) const;
    struct Review;
    // Asks the next machine the review has not asked, or ends the review.
    void reviewNextDocument();
    void documentReviewed(const std::shared_ptr<Review>& review, uint64_t question, bool shouldClose);
    void endReview(bool allClosed);

    std::vector<std::shared_ptr<QNBDocument>> mDocuments;
    bool mUseNewMachineType = false;
    int mNewMachineType = 1;
    DocumentFileReader mReadDocumentFile;
    DocumentMaker mMakeDocument;
    std::shared_ptr<Review> mReview; // the review at quit under way
};
