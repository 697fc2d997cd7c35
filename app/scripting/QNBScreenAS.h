#pragma once

#include <QImage>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>

#include "app/international/PictureFile.h"

class AppleIIScreenView;
class QNBDocument;
class QNBScriptCommand;

// Screen regions as scripts name them: 280 columns x 192 rows counted from 1, each 2 x 2
// pixels of the 560 x 384 screen picture. "StartRow" 1 ... 192, "EndRow" StartRow ... 192,
// "StartColumn" 1 ... 280, "EndColumn" StartColumn ... 280; absent ones take their limit.
struct QNBScreenRegion {
    int left = 1;
    int right = 280;
    int top = 1;
    int bottom = 192;

    // False at the first argument that breaks its rule (those read before it stay).
    bool read(const QNBScriptCommand& command);
    // In picture pixels.
    int pixelLeft() const { return 2 * left - 2; }
    int pixelWidth() const { return 2 * (right - left) + 2; }
    int pixelTop() const { return 2 * top - 2; }
    int pixelHeight() const { return 2 * (bottom - top) + 2; }
};

// Pictures scripts compare are the screen's layout: RGBA8888, not premultiplied. Two
// pictures are alike in format when that, their size and their row length agree.
bool SameScreenFormat(const QImage& a, const QImage& b);
// Every byte of the region equal in both; rows or bytes beyond either picture never match.
bool SameRegion(const QImage& reference, const QImage& screen, int left, int width, int top, int height);
// A picture file in the screen's layout; none when there is no picture, and problem says
// why (ReadPictureFile).
std::optional<QImage> ReferencePictureFromFile(const QString& path, PictureFileProblem& problem);
// The screen as scripts see it; none while the screen is empty.
std::optional<QImage> ScriptScreenPicture(const AppleIIScreenView* view);

// The screen picture of one request: a copy taken when it was made.
class QNBScreenPictureAS {
public:
    explicit QNBScreenPictureAS(std::optional<QImage> picture) : mScreen(std::move(picture)) {}
    // "CompareFile" and a region: the result is whether the region equals that of the
    // file's picture (false for a picture of another format).
    void samePicture(QNBScriptCommand& command) const;
    // "DestinationFile", "PictureFormat" ('PF01' TIFF, else PNG).
    void writeScreen(QNBScriptCommand& command) const;

private:
    std::optional<QImage> mScreen;
};

// Waits until a region of a document's screen equals that of a reference picture,
// polling once a second; the command stays suspended until then, until a new wait of the
// same document or the document's end replaces it (a failure), or until the command's
// optional "Timeout" in seconds passes (a failure too: a D-Bus caller cannot wait for
// ever).
class QNBWaitForScreenHandler : public std::enable_shared_from_this<QNBWaitForScreenHandler> {
public:
    // Null after reporting the error to the command.
    static std::shared_ptr<QNBWaitForScreenHandler> initWithApplescriptCommand(
        std::shared_ptr<QNBScriptCommand> command, AppleIIScreenView* view, const std::shared_ptr<QNBDocument>& owner);
    ~QNBWaitForScreenHandler();

    bool doIt();
    void onTimeToCheck();
    // Ends the wait from outside, as a failure; the owner is not called back.
    void endHandler();
    void endScriptCommandWithResult(bool result);
    bool isPolling() const { return mCheckScreenTimer != nullptr; }

private:
    QNBWaitForScreenHandler() = default;
    bool setupReferenceImage(QImage reference);

    int mLeft = 0;
    int mWidth = 0;
    int mTop = 0;
    int mHeight = 0;
    std::weak_ptr<QNBDocument> mOwner;
    QPointer<AppleIIScreenView> mScreenView;
    std::shared_ptr<QNBScriptCommand> mScriptCommand;
    QImage mReferenceImage;
    std::unique_ptr<QTimer> mCheckScreenTimer;
    std::unique_ptr<QTimer> mTimeout;
};

// The document's wait command: replaces a running wait, then starts a new one.
void waitForScreenAS(const std::shared_ptr<QNBDocument>& document, const std::shared_ptr<QNBScriptCommand>& command);
