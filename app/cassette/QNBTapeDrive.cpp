#include "app/cassette/QNBTapeDrive.h"

#include <cerrno>
#include <filesystem>

#include "app/cassette/QNBCassetteInSource.h"
#include "app/cassette/QNBCassetteOutImplementer.h"
#include "app/config/QNBFilePanelChooser.h"
#include "core/AIIComputer.h"
#include "core/AIIStream.h"
#include "core/KXException.h"
#include "platform/Alerts.h"
#include "platform/HostServices.h"
#include "platform/LocalizedStrings.h"
#include "platform/MainThreadExecutor.h"
#include "platform/NotificationCenter.h"
#include "platform/TextFormat.h"

QNBTapeDrive::QNBTapeDrive(AIIComputer* computer, std::weak_ptr<IMachineDocument> document)
    : mComputer(computer), mDocument(std::move(document))
{
}

QNBTapeDrive::~QNBTapeDrive()
{
    Unload();
}

void QNBTapeDrive::PlayCassette(QWidget* window)
{
    if (IsTapeLoaded())
        return;
    std::weak_ptr<QNBTapeDrive> deck = weak_from_this();
    QNBFilePanelChooser::Current().BeginOpenSheet(window, LocalizedText("PlayText"), {"cass", "aif"},
                                                  [deck](int response, const std::string& path) {
                                                      if (auto self = deck.lock())
                                                          self->openPanelDidEnd(response, path);
                                                  });
}

void QNBTapeDrive::RecordCassette(QWidget* window)
{
    if (IsTapeLoaded())
        return;
    std::weak_ptr<QNBTapeDrive> deck = weak_from_this();
    QNBFilePanelChooser::Current().BeginSaveSheet(window, LocalizedText("RecordText"), "cass",
                                                  [deck](int response, const std::string& path) {
                                                      if (auto self = deck.lock())
                                                          self->savePanelDidEnd(response, path);
                                                  });
}

void QNBTapeDrive::openPanelDidEnd(int response, const std::string& path)
{
    if (response != QNBFilePanelChooser::kOK)
        return;
    if (!PlayCassetteFile(path))
        RunCriticalAlert(AlertWindowOf(mDocument), std::nullopt, "%@", std::nullopt, std::nullopt,
                         CannotPlayText(path));
}

void QNBTapeDrive::savePanelDidEnd(int response, const std::string& path)
{
    if (response != QNBFilePanelChooser::kOK || RecordCassetteFile(path))
        return;
    const int error = errno;
    RunCriticalAlert(AlertWindowOf(mDocument), std::nullopt, "%@", std::nullopt, std::nullopt,
                     CannotRecordText(path, error));
}

bool QNBTapeDrive::PlayCassetteFile(const std::string& path)
{
    auto source = std::make_unique<QNBCassetteInSource>();
    if (!source->OpenFile(path))
        return false;
    Unload();
    mComputer->SetCassetteInputSource(source.get(), source->GetSampleRate());
    mCassetteInput = std::move(source);
    mTapePath = path;
    mCassetteTapeStatus = kPlaying;
    NotificationCenter::Default().Post(kTapeNotification, this);
    return true;
}

bool QNBTapeDrive::RecordCassetteFile(const std::string& path)
{
    // Before the recording starts: the file may be the tape in the deck.
    Unload();
    std::unique_ptr<QNBCassetteOutImplementer> sink = MakeRecorder();
    if (!sink->StartRecording(path, kRecordingMinutes)) {
        // The reason outlives the recorder that met it.
        const int error = errno;
        sink.reset();
        errno = error;
        return false;
    }
    mComputer->SetCassetteOutAudio(sink.get());
    mCassetteOutput = std::move(sink);
    mTapePath = path;
    mCassetteTapeStatus = kRecording;
    NotificationCenter::Default().Post(kTapeNotification, this);
    return true;
}

std::optional<QNBCassetteOutImplementer::Failure> QNBTapeDrive::RemoveCassette()
{
    if (!IsTapeLoaded())
        return std::nullopt;
    std::optional<QNBCassetteOutImplementer::Failure> failure = Unload();
    NotificationCenter::Default().Post(kTapeNotification, this);
    return failure;
}

std::optional<std::string> QNBTapeDrive::TapeFile() const
{
    if (const auto failure = RecordingFailure(); failure && !failure->keptOld)
        return std::nullopt;
    return mTapePath;
}

std::optional<std::string> QNBTapeDrive::TapeName() const
{
    if (!mTapePath)
        return std::nullopt;
    return std::filesystem::path(*mTapePath).stem().string();
}

bool QNBTapeDrive::SerializeStateToStream(AIIStream& stream)
{
    try {
        // A stopped tape is the host's notice, not the machine's: the machine has none.
        const int32_t status = mCassetteTapeStatus == kStopped ? int32_t(kNoTape) : mCassetteTapeStatus;
        stream.WriteInt32(status);
        if (status != kNoTape)
            stream.WriteString(mTapePath.value_or(std::string()));
        return true;
    } catch (const KXException&) {
        return false;
    }
}

bool QNBTapeDrive::DeserializeStateFromStream(AIIStream& stream)
{
    try {
        RemoveCassette();
        const int32_t status = stream.ReadInt32();
        if (status == kNoTape)
            return true;
        if (status != kPlaying && status != kRecording)
            throw KXException("AIIComputerPart", 1);
        mTapePath = stream.ReadString();
        if (status == kPlaying) {
            // Its file, and with it the rate, come with the machine's state.
            mCassetteInput = std::make_unique<QNBCassetteInSource>();
            mComputer->SetCassetteInputSource(mCassetteInput.get(), 0.0);
        } else {
            mCassetteOutput = MakeRecorder();
            mComputer->SetCassetteOutAudio(mCassetteOutput.get());
        }
        mCassetteTapeStatus = status;
        return true;
    } catch (const KXException&) {
        return false;
    }
}

void QNBTapeDrive::StateRestored()
{
    std::optional<KXException> why;
    if (mCassetteInput)
        why = mCassetteInput->NotBackFromState();
    else if (mCassetteOutput)
        why = mCassetteOutput->NotBackFromState();
    if (!why)
        return;
    RemoveCassette();
    const std::string text = Format(LocalizedFormat("TapeNotBackFromState"), LocalizedTextForException(*why));
    MainThreadExecutors::Current().Post([text, machine = mDocument] {
        RunCriticalAlert(AlertWindowOf(machine), std::nullopt, "%@", std::nullopt, std::nullopt, text);
    });
}

std::optional<QNBCassetteOutImplementer::Failure> QNBTapeDrive::Unload()
{
    std::optional<QNBCassetteOutImplementer::Failure> failure = RecordingFailure();
    if (mCassetteOutput) {
        // Detached first: no new sound segment gets the recorder. The segment the sound
        // thread is in keeps its pointer to the end; the recorder's lock keeps its blocks
        // apart from the finishing, and once the file is closed they are dropped. The
        // object itself is kept until the deck goes (after its machine has stopped), since
        // the machine cannot say when that thread has let go of it; freezing the machine to
        // find out would resume a break in the inspector.
        mComputer->SetCassetteOutAudio(nullptr);
        // A finish that fails reports itself (MakeRecorder).
        mCassetteOutput->FinishFile();
        if (!failure)
            failure = mCassetteOutput->GetFailure();
        mRetiredOutputs.push_back(std::move(mCassetteOutput));
    }
    if (mCassetteInput) {
        // Taken under the machine lock, under which the processor thread reads the source.
        mComputer->RemoveCassetteInputSource();
        mCassetteInput.reset();
    }
    mTapePath.reset();
    mFailure.reset();
    mCassetteTapeStatus = kNoTape;
    return failure;
}

std::unique_ptr<QNBCassetteOutImplementer> QNBTapeDrive::MakeRecorder()
{
    std::weak_ptr<QNBTapeDrive> deck = weak_from_this();
    auto report = [deck, machine = mDocument](QNBCassetteOutImplementer* sink,
                                              const QNBCassetteOutImplementer::Failure& failure) {
        // The sink is only compared on the main thread, never called: the deck keeps every
        // recorder it had until it goes itself.
        MainThreadExecutors::Current().Post([deck, machine, sink, failure] {
            if (std::shared_ptr<QNBTapeDrive> self = deck.lock())
                self->recordingDidFail(sink, failure);
            // Also when the tape or the machine went meanwhile: the tape is as the failure
            // left it all the same.
            RunCriticalAlert(AlertWindowOf(machine), std::nullopt, "%@", std::nullopt, std::nullopt,
                             IncompleteText(failure));
        });
    };
    return std::make_unique<QNBCassetteOutImplementer>(mComputer, mDocument, std::move(report));
}

void QNBTapeDrive::recordingDidFail(const QNBCassetteOutImplementer* sink,
                                    const QNBCassetteOutImplementer::Failure& failure)
{
    if (!mCassetteOutput || mCassetteOutput.get() != sink)
        return;
    mComputer->SetCassetteOutAudio(nullptr);
    mCassetteOutput->FinishFile();
    mRetiredOutputs.push_back(std::move(mCassetteOutput));
    mFailure = failure;
    mCassetteTapeStatus = kStopped;
    NotificationCenter::Default().Post(kTapeNotification, this);
}

std::optional<QNBCassetteOutImplementer::Failure> QNBTapeDrive::RecordingFailure() const
{
    if (mFailure)
        return mFailure;
    return mCassetteOutput ? mCassetteOutput->GetFailure() : std::nullopt;
}

std::string QNBTapeDrive::CannotPlayText(const std::string& path)
{
    return Format(LocalizedFormat("QNBTapeErrOpen"), path);
}

std::string QNBTapeDrive::CannotRecordText(const std::string& path, int error)
{
    return Format(LocalizedFormat("QNBTapeErrRecord"), path, LocalizedFileErrorText(error));
}

std::string QNBTapeDrive::IncompleteText(const QNBCassetteOutImplementer::Failure& failure)
{
    return Format(failure.keptOld ? LocalizedFormat("TapeIncompleteKept") : LocalizedFormat("TapeIncompleteRemoved"),
                  failure.path, LocalizedFileErrorText(failure.error));
}
