#include "app/cassette/QNBTapeDrive.h"

#include <fcntl.h>
#include <unistd.h>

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
#include "platform/NotificationCenter.h"
#include "platform/PlatformFiles.h"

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
        RunCriticalAlert(std::nullopt, LocalizedFormat("QNBTapeErrOpen"), std::nullopt, std::nullopt, path);
}

void QNBTapeDrive::savePanelDidEnd(int response, const std::string& path)
{
    // A recording that cannot start leaves the deck empty, which the user sees.
    if (response == QNBFilePanelChooser::kOK)
        RecordCassetteFile(path);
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
    // Before the file is replaced: it may be the tape in the deck.
    Unload();
    // A missing file is the common case; a folder at the path fails the creation below.
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    ::close(fd);
    PlatformFiles::SetHFSCodes(path, FourCharCode("Cass"), FourCharCode("Qnby"));
    auto sink = std::make_unique<QNBCassetteOutImplementer>(mComputer, mDocument);
    if (!sink->StartRecording(path, kRecordingMinutes))
        return false;
    mComputer->SetCassetteOutAudio(sink.get());
    mCassetteOutput = std::move(sink);
    mTapePath = path;
    mCassetteTapeStatus = kRecording;
    NotificationCenter::Default().Post(kTapeNotification, this);
    return true;
}

void QNBTapeDrive::RemoveCassette()
{
    if (!IsTapeLoaded())
        return;
    Unload();
    NotificationCenter::Default().Post(kTapeNotification, this);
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
        stream.WriteInt32(mCassetteTapeStatus);
        if (IsTapeLoaded())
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
            mCassetteOutput = std::make_unique<QNBCassetteOutImplementer>(mComputer, mDocument);
            mComputer->SetCassetteOutAudio(mCassetteOutput.get());
        }
        mCassetteTapeStatus = status;
        return true;
    } catch (const KXException&) {
        return false;
    }
}

void QNBTapeDrive::Unload()
{
    if (mCassetteOutput) {
        // Detached first: no new sound segment gets the recorder. The segment the sound
        // thread is in keeps its pointer to the end; the recorder's lock keeps its blocks
        // apart from the finishing, and once the file is closed they are dropped. The
        // object itself is kept until the deck goes (after its machine has stopped), since
        // the machine cannot say when that thread has let go of it; freezing the machine to
        // find out would resume a break in the inspector.
        mComputer->SetCassetteOutAudio(nullptr);
        mCassetteOutput->FinishFile();
        mRetiredOutputs.push_back(std::move(mCassetteOutput));
    }
    if (mCassetteInput) {
        // Taken under the machine lock, under which the processor thread reads the source.
        mComputer->RemoveCassetteInputSource();
        mCassetteInput.reset();
    }
    mTapePath.reset();
    mCassetteTapeStatus = kNoTape;
}
