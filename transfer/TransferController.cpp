#include "transfer/TransferController.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "libs/serial/KXSerialPort.h"
#include "media/core/NibbleImageCodec.h"
#include "platform/PlatformFiles.h"
#include "transfer/AppleIIPort.h"
#include "transfer/AppleIIReadiness.h"
#include "transfer/DiskferryTexts.h"
#include "transfer/ReceivedFile.h"
#include "transfer/TrackAnalysis.h"

namespace fs = std::filesystem;

namespace {

// Protocol bytes.
constexpr uint8_t kStatusOK = 0;
constexpr uint8_t kReRead = 5;
constexpr uint8_t kACK = 6;
constexpr uint8_t kCR = 13;
constexpr uint8_t kNAK = 21;
constexpr uint8_t kDrop = 24;
constexpr uint8_t kStatusBadFile = 26;
constexpr uint8_t kStatusFileExists = 28;
constexpr uint8_t kStatusWrongSize = 30;

// A command that saw the cancel flag; it ends quietly.
constexpr int kCancelled = INT_MIN;

// A sector image: 35 tracks of 16 sectors of 256 bytes, moved in 5 parts of 7 tracks.
constexpr int kSectorsPerTrack = 16;
constexpr int kTracksPerPart = 7;
constexpr int kParts = 5;
constexpr int kPagesPerPart = kTracksPerPart * kSectorsPerTrack;
constexpr int kDiskPages = kParts * kPagesPerPart;
constexpr size_t kPartBytes = kPagesPerPart * kPageSize;
constexpr size_t kDiskBytes = kParts * kPartBytes;

// Sector numbers on the line are DOS 3.3 logical sectors; a ProDOS-order image keeps
// DOS sector s of a track at this 256-byte slot: the physical sector that DOS numbers s,
// numbered the way ProDOS interleaves its block halves.
constexpr std::array<uint8_t, 16> kProDOSOrderSlot = {0, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 15};

// Nibble captures: 52 pages of a track, each page led by its number, the track and 2.
constexpr int kNibblePages = static_cast<int>(kNibbleCaptureLength / kPageSize);
constexpr uint8_t kNibblePageMark = 2;
constexpr int kNibbleTracks = 35;
constexpr int kHalfTrackPositions = 70;
// Below this accuracy a capture is read again once.
constexpr double kGoodAccuracy = 0.9;

// A file name has at most 255 bytes on Linux (NAME_MAX); reading a longer one from the
// Apple II stops there.
constexpr size_t kMaxNameBytes = 255;

constexpr size_t kScreenWidth = 40;
constexpr int kRowsPerScreen = 20;

constexpr auto kNotReadyPause = std::chrono::milliseconds(200);

bool HasExtension(const std::string& name, std::initializer_list<const char*> extensions)
{
    std::string extension = fs::path(name).extension().string();
    if (extension.empty())
        return false;
    extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::any_of(extensions.begin(), extensions.end(),
                       [&](const char* candidate) { return extension == candidate; });
}

bool IsProDOSOrder(const std::string& path)
{
    return HasExtension(fs::path(path).filename().string(), {"po"});
}

std::string FileName(const std::string& path)
{
    return fs::path(path).filename().string();
}

// Upper case ASCII as the Apple II shows it; a character beyond ASCII (a UTF-8 sequence or
// a stray byte) becomes one "?".
std::string AppleIIText(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(std::toupper(c));
            ++i;
            continue;
        }
        size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        size_t continuation = 1;
        while (continuation < length && i + continuation < text.size() &&
               (static_cast<unsigned char>(text[i + continuation]) & 0xC0) == 0x80)
            ++continuation;
        out += '?';
        i += continuation;
    }
    return out;
}

// Minutes, seconds and bytes per second of a transfer that started at `start`. The
// speed uses the exact time so that a transfer of under a second does not divide by 0.
struct Elapsed {
    long minutes;
    long seconds;
    double speed;
};

Elapsed ElapsedSince(std::chrono::steady_clock::time_point start, size_t bytes)
{
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const long whole = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
    const double exact = std::max(std::chrono::duration<double>(elapsed).count(), 1e-6);
    return {whole / 60, whole % 60, double(bytes) / exact};
}

} // namespace

TransferController::TransferController(TransferView& view, IMainThreadExecutor& mainThread,
                                       const IDiskferryTexts& texts, TransferSettings settings, WorkingFolder folder)
    : mView(view, mainThread), mTexts(texts), mSettings(std::move(settings)), mFolder(std::move(folder)),
      mRandom(std::random_device{}())
{
}

TransferController::~TransferController()
{
    cancelProcessingThread();
    join();
    mView.detach();
}

void TransferController::windowDidLoad()
{
    {
        std::lock_guard lock(mLock);
        mCancelAll = false;
    }
    try {
        mProcessingThread = std::thread([this] { doProcessing(); });
    } catch (const std::system_error&) {
        return;
    }
    std::unique_lock lock(mInitFinishedMutex);
    mInitFinishedCond.wait(lock, [this] { return mInitFinishedPredicate; });
}

void TransferController::cancelProcessingThread()
{
    std::lock_guard lock(mLock);
    mCancelAll = true;
    mCancelled.notify_all();
}

bool TransferController::mustContinueMainLoop()
{
    std::lock_guard lock(mLock);
    return !mCancelAll;
}

void TransferController::join()
{
    if (mProcessingThread.joinable())
        mProcessingThread.join();
}

uint32_t TransferController::currentProtocol()
{
    std::lock_guard lock(mLock);
    return mCurrentProtocol;
}

std::optional<std::string> TransferController::alertTextForCode(int code, const IDiskferryTexts& texts)
{
    switch (code) {
    case 0:
        return std::nullopt;
    case kAnalysisFailed:
        return texts.text(TEXT_KEY("AnalysisFailedErr"));
    case kDiskferryTooOld:
        return texts.text(TEXT_KEY("DiskferryTooOldErr"));
    case kAppleIIProgramTooOld:
        return texts.text(TEXT_KEY("ADTTooOldErr"));
    case kNonMatchingProtocols:
        return texts.text(TEXT_KEY("NonMatchingProtocolsErr"));
    case kDataComm:
        return texts.text(TEXT_KEY("DataCommErr"));
    default:
        return texts.format(TEXT_KEY("CommError"), {code, ErrorText(code)});
    }
}

// ---- The thread ----

void TransferController::doProcessing()
{
    std::shared_ptr<KXSerialPort> port;
    const int openError = OpenAppleIIPort(mSettings.portName, mSettings.baudrate, port);
    {
        std::lock_guard lock(mInitFinishedMutex);
        mInitFinishedPredicate = true;
    }
    mInitFinishedCond.notify_all();
    if (openError) {
        errorAlertOnMainThread(
            mTexts.format(TEXT_KEY("OpenSerialPortErr"), {openError, ErrorText(openError)}));
        return;
    }
    mPort = port.get();

    // Reads return after at most 0.1 s, so that every wait sees the cancel flag in time.
    int code = port->setMinBytesToRead(0, 1);
    AppleIIReadiness readiness;
    const auto readCTS = [&](bool& cts) {
        KXSerialLinesIn lines{};
        const int error = port->getInputLineState(&lines);
        cts = lines.CTS != 0;
        return error;
    };
    const auto log = [this](const char* key) { printLine(mTexts.text(key)); };
    while (code == 0 && mustContinueMainLoop()) {
        if (!readiness.appleIIReady(mSettings.useCTS, readCTS, code, log)) {
            if (code == 0)
                sleepUnlessCancelled(kNotReadyPause);
            continue;
        }
        uint8_t command = 0;
        bool got = false;
        code = readOnce(command, got);
        if (code || !got)
            continue;
        code = runCommand(static_cast<uint8_t>(command & 0x7F));
        if (code == kCancelled)
            code = 0;
    }
    if (code != 0) {
        errorAlertOnMainThread(code == kFileWriteFailed
                                   ? mTexts.format(TEXT_KEY("ReceivedFileWriteErr"), {mFailedFile, ErrorText(mFileError)})
                                   : *alertTextForCode(code, mTexts));
        mView.post([](TransferView& view) { view.closeWindow(); });
    }
    port->close();
    mPort = nullptr;
}

int TransferController::runCommand(uint8_t command)
{
    switch (command) {
    case 'D':
        return send_directory();
    case 'R':
        return send_disk();
    case 'S':
        return receive_disk();
    case 'N':
        return receive_nibbledisk();
    case 'V':
        return receive_qnt_disk();
    default:
        return 0;
    }
}

void TransferController::printLine(const std::string& text)
{
    mView.call<bool>(
        [text](TransferView& view) {
            view.appendLogLine(text);
            return true;
        },
        [this] { return !mustContinueMainLoop(); });
}

void TransferController::setProgress(double percent)
{
    mView.post([percent](TransferView& view) { view.setProgress(percent); });
}

void TransferController::errorAlertOnMainThread(const std::string& text)
{
    mView.post([text](TransferView& view) { view.showCriticalAlert(text); });
}

bool TransferController::sleepUnlessCancelled(std::chrono::milliseconds duration)
{
    std::unique_lock lock(mLock);
    return !mCancelled.wait_for(lock, duration, [this] { return mCancelAll; });
}

// ---- Byte primitives ----

int TransferController::readOnce(uint8_t& byte, bool& got)
{
    got = false;
    if (mReadPosition == mReadCount) {
        uint64_t count = sizeof mReadBuffer;
        int error = mPort->serialRead(mReadBuffer, &count);
        if (error == EINTR)
            return 0;
        if (error)
            return error;
        mReadPosition = 0;
        mReadCount = static_cast<size_t>(count);
        if (count == 0)
            return 0;
    }
    byte = mReadBuffer[mReadPosition++];
    got = true;
    return 0;
}

int TransferController::waitForNextByteFromPort(uint8_t& byte)
{
    for (;;) {
        bool got = false;
        if (int error = readOnce(byte, got))
            return error;
        if (got)
            return 0;
        if (!mustContinueMainLoop())
            return kCancelled;
    }
}

int TransferController::waitForStartOfTransferAck()
{
    for (;;) {
        uint8_t byte = 0;
        bool got = false;
        if (int error = readOnce(byte, got))
            return error;
        if (!mustContinueMainLoop())
            return kCancelled;
        if (got && byte == kACK)
            return 0;
    }
}

int TransferController::sendBytes(const uint8_t* bytes, size_t length)
{
    if (int error = WriteAll(*mPort, bytes, length))
        return error;
    return mustContinueMainLoop() ? 0 : kCancelled;
}

int TransferController::sendLine(const std::string& text, bool truncate, size_t* sent)
{
    std::string line = AppleIIText(text);
    if (truncate && line.size() > kScreenWidth)
        line.resize(kScreenWidth);
    if (int error = sendBytes(reinterpret_cast<const uint8_t*>(line.data()), line.size()))
        return error;
    size_t count = line.size();
    // A line of exactly 40 characters wraps on the Apple II's screen by itself.
    if (count == 0 || count % kScreenWidth != 0) {
        if (int error = sendByte(kCR))
            return error;
        ++count;
    }
    if (sent)
        *sent = count;
    return 0;
}

// ---- Protocol steps ----

int TransferController::setupProtocolNoFromPort(int& firstNameByte)
{
    firstNameByte = -1;
    uint8_t b0 = 0;
    if (int error = waitForNextByteFromPort(b0))
        return error;
    if (b0 >= 32) {
        // The first protocol has no number: this is already the file name.
        std::lock_guard lock(mLock);
        mCurrentProtocol = 0;
        firstNameByte = b0;
        return 0;
    }
    uint8_t b1 = 0;
    uint8_t b2 = 0;
    if (int error = waitForNextByteFromPort(b1))
        return error;
    if (int error = waitForNextByteFromPort(b2))
        return error;
    if (b2 != 0)
        return kNonMatchingProtocols;
    const uint32_t version = b0 * 256u + b1;
    if (version != kProtocolNumber) {
        if (int error = sendByte(kNAK))
            return error;
        return version < kProtocolNumber ? kAppleIIProgramTooOld : kDiskferryTooOld;
    }
    if (int error = sendByte(kACK))
        return error;
    std::lock_guard lock(mLock);
    mCurrentProtocol = kProtocolNumber;
    return 0;
}

int TransferController::getPathFromPort(bool forReceiving, TransferView::Kind kind, int firstNameByte,
                                        std::optional<std::string>& path, bool& chosenByUser)
{
    path.reset();
    chosenByUser = false;
    std::string name;
    if (firstNameByte >= 0)
        name += static_cast<char>(firstNameByte & 0x7F);
    bool tooLong = false;
    for (;;) {
        uint8_t byte = 0;
        if (int error = waitForNextByteFromPort(byte))
            return error;
        byte &= 0x7F;
        if (byte == 0)
            break;
        name += static_cast<char>(byte);
        if (name.size() >= kMaxNameBytes) {
            tooLong = true;
            break;
        }
    }
    if (name.empty() && !tooLong)
        return 0;

    const auto refuse = [this](const std::string& text, uint8_t status) {
        if (!text.empty())
            printLine(text);
        return sendByte(status);
    };

    std::string candidate;
    if (name == "@") {
        const auto abandon = [this] { return !mustContinueMainLoop(); };
        std::optional<std::optional<std::string>> chosen =
            forReceiving ? mView.call<std::optional<std::string>>(
                               [kind](TransferView& view) { return view.chooseFileToReceive(kind); }, abandon)
                         : mView.call<std::optional<std::string>>(
                               [](TransferView& view) { return view.chooseFileToSend(); }, abandon);
        if (!mustContinueMainLoop())
            return kCancelled;
        if (!chosen || !*chosen)
            return refuse({}, kStatusBadFile);
        if (forReceiving) {
            chosenByUser = true;
            path = **chosen;
            return 0;
        }
        candidate = **chosen;
    } else {
        const bool invalid = tooLong || std::any_of(name.begin(), name.end(), [](char c) {
                                 return c == '/' || static_cast<unsigned char>(c) < 32;
                             });
        if (invalid)
            return refuse(mTexts.text(TEXT_KEY("InvalidFilenameErr")), kStatusBadFile);
        switch (kind) {
        case TransferView::SectorImage:
            if (!HasExtension(name, {"dsk", "do", "po"}))
                name += ".dsk";
            break;
        case TransferView::NibbleImage:
            if (!HasExtension(name, {"nib"}))
                name += ".nib";
            break;
        case TransferView::HalfTrackImage:
            if (!HasExtension(name, {"qnt"}))
                name += ".qnt";
            break;
        }
        candidate = (fs::path(mFolder.path) / name).string();
        if (forReceiving) {
            struct stat info {};
            if (::lstat(candidate.c_str(), &info) == 0)
                return refuse(mTexts.format(TEXT_KEY("FileExistsErr"), {name}), kStatusFileExists);
            path = candidate;
            return 0;
        }
    }

    struct stat info {};
    if (::stat(candidate.c_str(), &info) != 0)
        return refuse(mTexts.format(TEXT_KEY("FileDoesntExistErr"), {FileName(candidate)}), kStatusBadFile);
    if (!S_ISREG(info.st_mode) || static_cast<size_t>(info.st_size) != kDiskBytes)
        return refuse(mTexts.format(TEXT_KEY("FileHasWrongSizeErr"), {FileName(candidate), kDiskBytes}),
                      kStatusWrongSize);
    path = candidate;
    return 0;
}

int TransferController::openFileForReceive(const std::string& path, bool chosenByUser, uint64_t length,
                                           std::unique_ptr<ReceivedFile>& file)
{
    struct stat info {};
    const bool replace = chosenByUser && ::lstat(path.c_str(), &info) == 0;
    int error = 0;
    file = ReceivedFile::create(path, replace, error);
    // A disk without room for the image refuses it now, while the Apple II can still be
    // told, rather than after it has sent what nothing can keep.
    if (file && length > 0)
        error = file->reserve(length);
    if (file && error == 0)
        return 0;
    file.reset();
    printLine(mTexts.format(TEXT_KEY("UnableToCreateFileErr"), {FileName(path), ErrorText(error)}));
    return sendByte(kStatusBadFile);
}

int TransferController::fileWriteFailed(const ReceivedFile& file, int error)
{
    mFailedFile = file.path();
    mFileError = error;
    return kFileWriteFailed;
}

int TransferController::send_sector(const uint8_t* bytes, int track, int part, int sector)
{
    Page page;
    std::copy(bytes, bytes + kPageSize, page.begin());
    std::vector<uint8_t> coded;
    coded.reserve(2 * kPageSize + 2);
    EncodePage(page, coded);
    for (;;) {
        if (int error = sendBytes(coded.data(), coded.size()))
            return error;
        uint8_t answer = 0;
        if (int error = waitForNextByteFromPort(answer))
            return error;
        if (answer == kACK)
            return 0;
        printLine(mTexts.format(TEXT_KEY("BadCRCReportedErr"), {part * kTracksPerPart + track, sector}));
    }
}

int TransferController::receivePageIntoBuf(Page& page, bool& crcGood)
{
    return DecodePage([this](uint8_t& byte) { return waitForNextByteFromPort(byte); }, page, crcGood);
}

int TransferController::receive_sector(Page& page, int track, int part, int sector)
{
    for (;;) {
        bool crcGood = false;
        if (int error = receivePageIntoBuf(page, crcGood))
            return error;
        if (crcGood)
            return sendByte(kACK);
        printLine(mTexts.format(TEXT_KEY("BadCRCErr"), {part * kTracksPerPart + track, sector}));
        if (int error = sendByte(kNAK))
            return error;
    }
}

int TransferController::receiveNibbleTrack(int track, std::vector<uint8_t>& capture)
{
    capture.resize(kNibbleCaptureLength);
    const bool headers = currentProtocol() == kProtocolNumber;
    for (int number = 0; number < kNibblePages; ++number) {
        for (;;) {
            if (headers) {
                uint8_t header[3];
                for (uint8_t& byte : header) {
                    if (int error = waitForNextByteFromPort(byte))
                        return error;
                }
                if (header[0] != number || header[1] != static_cast<uint8_t>(track) || header[2] != kNibblePageMark)
                    return kDataComm;
            }
            Page page;
            bool crcGood = false;
            if (int error = receivePageIntoBuf(page, crcGood))
                return error;
            if (crcGood) {
                std::copy(page.begin(), page.end(), capture.begin() + number * static_cast<long>(kPageSize));
                if (int error = sendByte(kACK))
                    return error;
                break;
            }
            printLine(mTexts.format(TEXT_KEY("BadNibCRCErr"), {track}));
            if (int error = sendByte(kNAK))
                return error;
        }
    }
    return 0;
}

int TransferController::continueWithNextDirScreen(bool& stop)
{
    stop = true;
    const uint8_t endOfScreen[] = {0, 1};
    if (int error = sendBytes(endOfScreen, sizeof endOfScreen))
        return error;
    printLine(mTexts.text(TEXT_KEY("DirCommandWaitStr")));
    uint8_t answer = 0;
    if (int error = waitForNextByteFromPort(answer))
        return error == kCancelled ? 0 : error;
    stop = answer == 0;
    return 0;
}

void TransferController::sleepBeforeReRead()
{
    // A short random pause lets the drive turn to a different place before reading again.
    const int tenthsOfMillisecond = static_cast<int>(mRandom() % 2000);
    sleepUnlessCancelled(std::chrono::milliseconds(tenthsOfMillisecond / 10));
}

void TransferController::Reliability::add(double accuracy)
{
    // A track that repeated perfectly counts once, any other ten times, so that doubtful
    // tracks weigh on the result.
    const double weight = accuracy < 1 ? 10 : 1;
    weightedAccuracy += accuracy * weight;
    weights += weight;
}

// ---- Commands ----

int TransferController::send_directory()
{
    {
        std::lock_guard lock(mLock);
        mCurrentProtocol = 0;
    }
    printLine(mTexts.text(TEXT_KEY("DirCommandStartStr")));
    size_t headerBytes = 0;
    if (int error = sendLine(mTexts.format(TEXT_KEY("DirectoryOfStr"), {mFolder.display}), false, &headerBytes))
        return error;
    if (int error = sendLine(std::string(kScreenWidth, '-'), true))
        return error;
    int rows = static_cast<int>((headerBytes - 1) / kScreenWidth) + 2;

    std::vector<std::string> names;
    std::error_code listError;
    for (fs::directory_iterator it(mFolder.path, listError), end; !listError && it != end; it.increment(listError)) {
        const std::string name = it->path().filename().native();
        if (!name.empty() && name[0] != '.')
            names.push_back(name);
    }
    if (names.empty()) {
        if (int error = sendLine(mTexts.text(TEXT_KEY("NoFilesStr")), false))
            return error;
    }
    for (size_t i = 0; i < names.size(); ++i) {
        const int rowsBefore = rows++;
        if (int error = sendLine(names[i], true))
            return error;
        if (rowsBefore >= kRowsPerScreen && i + 1 < names.size()) {
            bool stop = true;
            if (int error = continueWithNextDirScreen(stop))
                return error;
            if (stop)
                return 0;
            printLine(mTexts.text(TEXT_KEY("DirCommandContinueStr")));
            rows = 0;
        }
    }
    const uint8_t endOfListing[] = {0, 0};
    if (int error = sendBytes(endOfListing, sizeof endOfListing))
        return error;
    printLine(mTexts.text(TEXT_KEY("DirCommandStopStr")));
    return 0;
}

int TransferController::send_disk()
{
    int firstNameByte = -1;
    if (int code = setupProtocolNoFromPort(firstNameByte))
        return code;
    std::optional<std::string> path;
    bool chosen = false;
    if (int code = getPathFromPort(false, TransferView::SectorImage, firstNameByte, path, chosen))
        return code;
    if (!path)
        return 0;
    const bool proDOS = IsProDOSOrder(*path);
    const std::string name = FileName(*path);
    setProgress(0);
    // Its size was checked, but what the name leads to may have changed since: never a wait
    // on a FIFO put there meanwhile.
    int openError = 0;
    const int fd = PlatformFiles::OpenRegularFile(*path, openError);
    if (fd < 0) {
        printLine(mTexts.format(TEXT_KEY("UnableToOpenFileErr"), {name}));
        return sendByte(kStatusBadFile);
    }
    struct FileCloser {
        int fd;
        ~FileCloser() { ::close(fd); }
    } closer{fd};

    printLine(mTexts.format(TEXT_KEY("SendingDiskStr"), {name}));
    if (int code = sendByte(kStatusOK))
        return code;
    const auto start = std::chrono::steady_clock::now();
    if (int code = waitForStartOfTransferAck())
        return code;

    std::vector<uint8_t> part(kPartBytes);
    for (int p = 0; p < kParts; ++p) {
        size_t have = 0;
        while (have < kPartBytes) {
            const ssize_t got = ::pread(fd, part.data() + have, kPartBytes - have,
                                        static_cast<off_t>(p * kPartBytes + have));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return got < 0 ? errno : EIO; // the file shrank since its size was checked
            have += static_cast<size_t>(got);
        }
        int pages = 0;
        for (int track = 0; track < kTracksPerPart; ++track) {
            for (int sector = kSectorsPerTrack - 1; sector >= 0; --sector) {
                const int slot = proDOS ? kProDOSOrderSlot[static_cast<size_t>(sector)] : sector;
                const uint8_t* bytes = part.data() + (track * kSectorsPerTrack + slot) * kPageSize;
                if (int code = send_sector(bytes, track, p, sector))
                    return code;
                ++pages;
                setProgress((pages + p * kPagesPerPart) * 100.0 / kDiskPages);
            }
        }
    }
    setProgress(100);
    uint8_t final = 0;
    if (int code = waitForNextByteFromPort(final))
        return code;
    const Elapsed elapsed = ElapsedSince(start, kDiskBytes);
    printLine(mTexts.format(final == 0 ? TEXT_KEY("FinishedSendSuccessStr") : TEXT_KEY("FinishedSendWithErrorsStr"),
                            {name, elapsed.minutes, elapsed.seconds, elapsed.speed}));
    return 0;
}

int TransferController::startReceiving(TransferView::Kind kind, const char* logKey, uint64_t length,
                                       std::unique_ptr<ReceivedFile>& file,
                                       std::chrono::steady_clock::time_point& start)
{
    int firstNameByte = -1;
    if (int code = setupProtocolNoFromPort(firstNameByte))
        return code;
    std::optional<std::string> path;
    bool chosen = false;
    if (int code = getPathFromPort(true, kind, firstNameByte, path, chosen))
        return code;
    if (!path)
        return 0;
    setProgress(0);
    if (int code = openFileForReceive(*path, chosen, length, file))
        return code;
    if (!file)
        return 0;
    printLine(mTexts.format(logKey, {FileName(*path)}));
    if (int code = sendByte(kStatusOK))
        return code;
    start = std::chrono::steady_clock::now();
    return waitForStartOfTransferAck();
}

int TransferController::finishReceiving(ReceivedFile& file, uint32_t hfsType, uint8_t& finalByte,
                                        const std::vector<uint8_t>& lastBytes)
{
    if (int code = waitForNextByteFromPort(finalByte))
        return code;
    setProgress(100);
    if (int error = file.write(lastBytes.data(), lastBytes.size()))
        return fileWriteFailed(file, error);
    if (int error = file.commit())
        return fileWriteFailed(file, error);
    mView.post([path = file.path(), hfsType](TransferView& view) { view.finishDiskFile(path, hfsType); });
    return 0;
}

int TransferController::receiveAndAnalyseTrack(int track, bool keepNaturalLength, bool logReRead,
                                               AnalysedTrack& result)
{
    if (int code = receiveNibbleTrack(track, mCapture))
        return code;
    result.analysed = AnalyzeTrackBuffer(mCapture.data(), mCapture.size(), result.bytes, result.length,
                                         result.accuracy, keepNaturalLength, track, nullptr);
    if (!result.analysed || result.accuracy >= kGoodAccuracy)
        return 0;
    sleepBeforeReRead();
    if (logReRead)
        printLine(mTexts.format(TEXT_KEY("ReReadWarningWholeTrack"), {track}));
    if (int code = sendByte(kReRead))
        return code;
    if (int code = receiveNibbleTrack(track, mCapture))
        return code;
    AnalysedTrack second;
    second.analysed = AnalyzeTrackBuffer(mCapture.data(), mCapture.size(), second.bytes, second.length,
                                         second.accuracy, keepNaturalLength, track, nullptr);
    if (second.analysed && second.accuracy > result.accuracy)
        result = std::move(second);
    return 0;
}

int TransferController::receive_disk()
{
    std::unique_ptr<ReceivedFile> file;
    auto start = std::chrono::steady_clock::now();
    if (int code = startReceiving(TransferView::SectorImage, TEXT_KEY("ReceivingDiskStr"), kDiskBytes, file, start))
        return code;
    if (!file)
        return 0;
    const bool proDOS = IsProDOSOrder(file->path());
    const std::string name = FileName(file->path());

    std::vector<uint8_t> part(kPartBytes);
    for (int p = 0; p < kParts; ++p) {
        int pages = 0;
        for (int track = 0; track < kTracksPerPart; ++track) {
            for (int sector = kSectorsPerTrack - 1; sector >= 0; --sector) {
                Page page;
                if (int code = receive_sector(page, track, p, sector))
                    return code;
                const int slot = proDOS ? kProDOSOrderSlot[static_cast<size_t>(sector)] : sector;
                std::copy(page.begin(), page.end(), part.begin() + (track * kSectorsPerTrack + slot) * kPageSize);
                ++pages;
                setProgress((pages + p * kPagesPerPart) * 100.0 / kDiskPages);
            }
        }
        // The Apple II waits only for each page's ACK: it cannot be told of this.
        if (int error = file->write(part.data(), part.size()))
            return fileWriteFailed(*file, error);
    }
    uint8_t final = 0;
    if (int code = finishReceiving(*file, FourCharCode("DISK"), final))
        return code;
    const Elapsed elapsed = ElapsedSince(start, kDiskBytes);
    const char* finished =
        final == 0 ? TEXT_KEY("FinishedReceiveSuccessStr") : TEXT_KEY("FinishedReceiveWithErrorsStr");
    printLine(mTexts.format(finished, {name, elapsed.minutes, elapsed.seconds, elapsed.speed}));
    return 0;
}

int TransferController::receive_nibbledisk()
{
    std::unique_ptr<ReceivedFile> file;
    auto start = std::chrono::steady_clock::now();
    if (int code = startReceiving(TransferView::NibbleImage, TEXT_KEY("ReceivingNibDiskStr"),
                                  uint64_t(kNibbleTracks) * kNibbleImageTrackLength, file, start))
        return code;
    if (!file)
        return 0;
    const std::string name = FileName(file->path());

    Reliability reliability;
    AnalysedTrack track;
    for (int t = 0; t < kNibbleTracks; ++t) {
        setProgress(t * 100.0 / kNibbleTracks);
        if (int code = receiveAndAnalyseTrack(t, false, true, track))
            return code;
        if (!track.analysed) {
            setProgress(0);
            if (int error = sendByte(kNAK))
                return error;
            return kAnalysisFailed;
        }
        if (track.accuracy == 0)
            printLine(mTexts.format(TEXT_KEY("AnalyzeWarning"), {t}));
        // A track that cannot be kept is refused as one that cannot be read, which ends the
        // Apple II's side too; the last is on the disk before the Apple II hears it went well.
        int error = file->write(track.bytes.data(), kNibbleImageTrackLength);
        if (error == 0 && t == kNibbleTracks - 1)
            error = file->sync();
        if (error) {
            setProgress(0);
            if (int code = sendByte(kNAK))
                return code;
            return fileWriteFailed(*file, error);
        }
        if (int code = sendByte(kACK))
            return code;
        reliability.add(track.accuracy);
    }
    uint8_t final = 0;
    if (int code = finishReceiving(*file, FourCharCode("NIBL"), final))
        return code;
    logNibbleDiskFinished(name, final, start, reliability);
    return 0;
}

int TransferController::receive_qnt_disk()
{
    std::unique_ptr<ReceivedFile> file;
    auto start = std::chrono::steady_clock::now();
    if (int code = startReceiving(TransferView::HalfTrackImage, TEXT_KEY("ReceivingQntDiskStr"), 0, file, start))
        return code;
    if (!file)
        return 0;
    const std::string name = FileName(file->path());

    Reliability reliability;
    std::vector<std::vector<uint8_t>> positions(kHalfTrackPositions);
    AnalysedTrack track;
    for (int h = 0; h < kHalfTrackPositions; ++h) {
        setProgress(h * 100.0 / kHalfTrackPositions);
        if (int code = receiveAndAnalyseTrack(h, true, false, track))
            return code;
        if (!track.analysed || track.accuracy < kGoodAccuracy) {
            if (int code = sendByte(kDrop))
                return code;
            continue;
        }
        positions[static_cast<size_t>(h)].assign(track.bytes.begin(), track.bytes.begin() + track.length);
        if (int code = sendByte(kACK))
            return code;
        reliability.add(track.accuracy);
    }
    uint8_t final = 0;
    if (int code = finishReceiving(*file, FourCharCode("QNIB"), final, NibbleImageCodec::WriteQntImage(positions)))
        return code;
    logNibbleDiskFinished(name, final, start, reliability);
    return 0;
}

void TransferController::logNibbleDiskFinished(const std::string& name, uint8_t finalByte,
                                              std::chrono::steady_clock::time_point start,
                                              const Reliability& reliability)
{
    const Elapsed elapsed = ElapsedSince(start, 0);
    if (finalByte != 0) {
        printLine(mTexts.format(TEXT_KEY("FinishedReceiveNibWithErrorsStr"), {name, elapsed.minutes, elapsed.seconds}));
        return;
    }
    printLine(mTexts.format(TEXT_KEY("FinishedReceiveNibSuccessStr"), {name, elapsed.minutes, elapsed.seconds}));
    // With every position of a half-track disk dropped there is nothing to rate.
    if (reliability.weights > 0)
        printLine(mTexts.format(TEXT_KEY("OverallReliabilityStr"),
                                {100 * reliability.weightedAccuracy / reliability.weights}));
}
