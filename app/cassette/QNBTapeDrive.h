#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/cassette/QNBCassetteOutImplementer.h"
#include "app/configuration/QNBDeviceConfig.h"
#include "app/document/ITapeDeckState.h"

class AIIComputer;
class AIIStream;
class IMachineDocument;
class QNBCassetteInSource;
class QWidget;

// Posted on the main thread, with the deck as sender, after every tape played, recorded
// or removed.
inline constexpr const char* kTapeNotification = "QNB_TapeNotification";

// The cassette recorder of a machine: it plays an AIFF file into the cassette input or
// records the cassette output into a new AIFF file, and carries that across a saved machine
// state. The document makes it with std::make_shared (the panels' completions and the
// recorder's failure reports hold it weakly) and keeps it as the host object of the
// configuration's fixed device 0. It works on the main thread, without the machine lock;
// it goes after its computer has been switched off (or while it never ran), before the
// computer is deleted.
//
// A recording the host cannot write or finish stops at its first failure, which the user
// is told of in an alert (handed to the main thread); the tape then stays in the deck,
// stopped, until it is taken out, and the document says once more that it is incomplete
// as it goes.
class QNBTapeDrive final : public QNBFixedDeviceHost,
                           public ITapeDeckState,
                           public std::enable_shared_from_this<QNBTapeDrive> {
public:
    // kStopped: a recording that failed, whose tape stays in the deck to be taken out; a
    // state saved then holds no tape.
    enum Status : int32_t { kNoTape = 0, kPlaying = 1, kRecording = 2, kStopped = 3 };
    // A recording stops growing after this much tape time.
    static constexpr int kRecordingMinutes = 30;

    QNBTapeDrive(AIIComputer* computer, std::weak_ptr<IMachineDocument> document);
    // Detaches and finishes a recording, detaches a tape that plays; posts nothing.
    ~QNBTapeDrive() override;

    // With no tape in the deck: the open ("cass", "aif") or save ("cass") panel as a sheet
    // on the window; a tape that cannot be played, or whose recording cannot start, is
    // reported in an alert.
    void PlayCassette(QWidget* window);
    void RecordCassette(QWidget* window);
    // The panels' completions; response 1 is OK.
    void openPanelDidEnd(int response, const std::string& path);
    void savePanelDidEnd(int response, const std::string& path);

    // Callers test IsTapeLoaded first; a tape still in the deck is taken out before the new
    // one goes in. False when the file cannot be played, or cannot be made for the
    // recording, with errno set then (type 'Cass', creator 'Qnby'; a file already at the
    // path is replaced once the recording ends whole).
    bool PlayCassetteFile(const std::string& path);
    bool RecordCassetteFile(const std::string& path);
    // A recording's output is detached first, then the file is finished; a finish that
    // fails is reported as a failed recording is. The failure of the recording taken out,
    // met before or in its finish, comes back, so that a caller without the window (a
    // script) can say it too.
    std::optional<QNBCassetteOutImplementer::Failure> RemoveCassette();

    bool IsTapeLoaded() const { return mCassetteTapeStatus != kNoTape; }
    bool IsPlaying() const { return mCassetteTapeStatus == kPlaying; }
    bool IsRecording() const { return mCassetteTapeStatus == kRecording; }
    bool IsStopped() const { return mCassetteTapeStatus == kStopped; }
    // The failure of the recording in the deck: the stopped tape's, or one the recorder met
    // and that has not reached the main thread yet.
    std::optional<QNBCassetteOutImplementer::Failure> RecordingFailure() const;
    // What the user is told of a tape the deck refuses to play, and of one it cannot record
    // (with the errno RecordCassetteFile left).
    static std::string CannotPlayText(const std::string& path);
    static std::string CannotRecordText(const std::string& path, int error);
    // What the user is told of a failed recording: the tape, the reason and what the tape
    // holds since.
    static std::string IncompleteText(const QNBCassetteOutImplementer::Failure& failure);
    // The tape file's name without folder and extension.
    std::optional<std::string> TapeName() const;
    const std::optional<std::string>& mFilename() const { return mTapePath; }
    // The tape file the deck holds: none when it is empty, or when its recording failed and
    // the incomplete new tape was removed.
    std::optional<std::string> TapeFile() const;

    // The deck's part of a saved machine state: the status and, with a tape, its path. It
    // comes before the machine's own state, which holds the recorder's or player's part.
    // Both run while the machine is frozen; false on a KXException.
    bool SerializeStateToStream(AIIStream& stream) override;
    // Takes the current tape out, then puts an empty recorder or player for the saved
    // tape in place; the machine's state, read next, reopens the file. Posts nothing of
    // its own.
    bool DeserializeStateFromStream(AIIStream& stream) override;
    void StateRestored() override;

private:
    // Takes the tape out without telling anyone; the failure of a recording taken out.
    std::optional<QNBCassetteOutImplementer::Failure> Unload();
    // A recorder whose failure is handed to the main thread: there the deck stops it (when
    // it is still the deck's) and the user is told.
    std::unique_ptr<QNBCassetteOutImplementer> MakeRecorder();
    void recordingDidFail(const QNBCassetteOutImplementer* sink, const QNBCassetteOutImplementer::Failure& failure);

    AIIComputer* const mComputer; // not owned
    const std::weak_ptr<IMachineDocument> mDocument;
    int32_t mCassetteTapeStatus = kNoTape;
    std::unique_ptr<QNBCassetteOutImplementer> mCassetteOutput; // exactly while recording
    std::unique_ptr<QNBCassetteInSource> mCassetteInput;        // exactly while playing
    // Finished recorders, detached, which the sound thread may still call (and which then
    // write nothing).
    std::vector<std::unique_ptr<QNBCassetteOutImplementer>> mRetiredOutputs;
    std::optional<std::string> mTapePath;
    std::optional<QNBCassetteOutImplementer::Failure> mFailure; // exactly while stopped
};
