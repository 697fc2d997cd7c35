#include "libs/serial/KXSerialPort.h"

#include <cassert>
#include <cerrno>
#include <chrono>
#include <climits>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "libs/serial/KXSerialLog.h"
#include "libs/serial/KXSerialOutputDrain.h"
#include "libs/serial/KXSerialPortManager.h"
#include "libs/serial/KXSerialTermios.h"
#include "libs/serial/KXSerialTermios2.h"

extern "C" {
const int32_t cDefaultBaudrate = 9600;
const int32_t cDefaultNumDatabits = 8;
const uint8_t cDefaultMinBytesToRead = 1;
const uint8_t cDefaultReadTimeout = 1;
}

namespace {

// Closing gives pending output this long to move before discarding it: a peer that
// holds CTS off for good must not keep close (and its caller) waiting forever.
constexpr auto kCloseDrainStall = std::chrono::milliseconds(1000);

// All ports share one lock for lookup-or-create, so two threads asking for the same
// name get the same object.
std::mutex& PortClassLock()
{
    static std::mutex lock;
    return lock;
}

} // namespace

#define KX_ASSERT_OPEN() assert(mFileDesc != -1 && "mFileDesc != -1")

std::shared_ptr<KXSerialPort> KXSerialPort::portForDeviceWithName(const std::string& name)
{
    std::lock_guard<std::mutex> guard(PortClassLock());
    if (std::shared_ptr<KXSerialPort> port =
            KXSerialPortManager::sharedKXSerialPortManager().findPortWithName(name))
        return port;
    return initWithName(name);
}

std::optional<std::string> KXSerialPort::nameFromDeviceProperties(const KXSerialDeviceProperties& properties)
{
    auto base = properties.find(kKXSerialBaseNameKey);
    if (base == properties.end())
        return std::nullopt;
    std::string name = base->second;
    auto suffix = properties.find(kKXSerialSuffixKey);
    if (suffix != properties.end())
        name += suffix->second;
    return name;
}

std::shared_ptr<KXSerialPort> KXSerialPort::initWithName(const std::string& name)
{
    KXSerialPortManager& manager = KXSerialPortManager::sharedKXSerialPortManager();
    std::optional<KXSerialDeviceProperties> properties = manager.getPropertiesForDeviceWithName(name);
    if (!properties) {
        portwell::SystemLog("Portwell: Unable to create serial port with device name %s", name.c_str());
        return nullptr;
    }
    std::shared_ptr<KXSerialPort> port(new KXSerialPort(std::move(*properties)));
    manager.registerPort(port, port->getDeviceName());
    return port;
}

KXSerialPort::KXSerialPort(KXSerialDeviceProperties properties)
    : mDeviceProperties(std::move(properties)),
      mDeviceName(nameFromDeviceProperties(mDeviceProperties).value_or(std::string()))
{
}

KXSerialPort::~KXSerialPort()
{
    close();
    KXSerialPortManager::sharedKXSerialPortManager().deregisterPort(this);
}

int KXSerialPort::open()
{
    if (mFileDesc != -1)
        return 0;
    auto callout = mDeviceProperties.find(kKXSerialCalloutDeviceKey);
    if (callout == mDeviceProperties.end())
        return ENOENT;
    // Without O_NONBLOCK the open of a port without CLOCAL would wait for carrier.
    const int fd = ::open(callout->second.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;

    int error = 0;
    bool exclusive = false;
    bool saved = false;
    // TIOCEXCL keeps other processes out, except root, which it lets through; the lock
    // keeps out every other user of this library, root included.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        error = errno == EWOULDBLOCK ? EBUSY : errno;
    else if (::ioctl(fd, TIOCEXCL) != 0)
        error = errno;
    else
        exclusive = true;
    if (!error) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
            error = errno;
    }
    if (!error) {
        if (::tcgetattr(fd, &mOriginalOptions) != 0)
            error = errno;
        else
            saved = true;
    }
    if (!error) {
        mFileDesc = fd;
        error = setDefaultProperties();
    }
    if (error) {
        // Leave the device as it was found.
        if (saved)
            ::tcsetattr(fd, TCSANOW, &mOriginalOptions);
        if (exclusive)
            ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        mFileDesc = -1;
    }
    return error;
}

void KXSerialPort::close()
{
    if (mFileDesc == -1)
        return;
    // Errors are of no use here: the port closes whatever happens. Output is discarded only
    // when it would not drain: on a pseudo-terminal, flushing output throws away what the
    // other end has not read yet, although nothing is pending on this side.
    const bool drained = portwell::DrainOutput(mFileDesc, kCloseDrainStall);
    ::tcflush(mFileDesc, drained ? TCIFLUSH : TCIOFLUSH);
    ::tcsetattr(mFileDesc, TCSANOW, &mOriginalOptions);
    ::ioctl(mFileDesc, TIOCNXCL);
    ::close(mFileDesc);
    mFileDesc = -1;
}

std::optional<termios> KXSerialPort::readOptions()
{
    KX_ASSERT_OPEN();
    termios options{};
    if (::tcgetattr(mFileDesc, &options) != 0)
        return std::nullopt;
    return options;
}

template <typename Change>
int KXSerialPort::changeOptions(Change change)
{
    KX_ASSERT_OPEN();
    termios options{};
    if (::tcgetattr(mFileDesc, &options) != 0)
        return errno;
    if (const int error = change(options))
        return error;
    if (::tcsetattr(mFileDesc, TCSANOW, &options) != 0)
        return errno;
    return 0;
}

int32_t KXSerialPort::getBaudrate()
{
    std::optional<termios> options = readOptions();
    if (!options)
        return -1;
    // A rate without a speed code is held in the kernel's termios2 record only.
    const int32_t rate = portwell::RateForSpeedCode(::cfgetospeed(&*options));
    return rate >= 0 ? rate : portwell::CurrentRate(mFileDesc);
}

int KXSerialPort::setBaudrate(uint32_t rate)
{
    KX_ASSERT_OPEN();
    std::optional<speed_t> code = portwell::SpeedCodeForRate(rate);
    if (!code)
        return portwell::SetAnyRate(mFileDesc, rate);
    return changeOptions([code](termios& options) { return ::cfsetspeed(&options, *code) != 0 ? EINVAL : 0; });
}

int32_t KXSerialPort::getNumDatabits()
{
    std::optional<termios> options = readOptions();
    return options ? portwell::DataBits(*options) : -1;
}

int KXSerialPort::setNumDatabits(uint32_t bits)
{
    assert(bits >= 5 && bits <= 8 && "aValue >= 5 && aValue <= 8");
    if (bits < 5 || bits > 8)
        return EINVAL;
    return changeOptions([bits](termios& options) {
        portwell::SetDataBits(options, bits);
        return 0;
    });
}

int32_t KXSerialPort::getNumStopbits()
{
    std::optional<termios> options = readOptions();
    return options ? portwell::StopBits(*options) : -1;
}

int KXSerialPort::setNumStopbits(uint32_t bits)
{
    assert((bits == 1 || bits == 2) && "aValue == 1 || aValue == 2");
    if (bits != 1 && bits != 2)
        return EINVAL;
    return changeOptions([bits](termios& options) {
        portwell::SetStopBits(options, bits);
        return 0;
    });
}

int32_t KXSerialPort::getParity()
{
    std::optional<termios> options = readOptions();
    return options ? portwell::Parity(*options) : -1;
}

int KXSerialPort::setParity(uint32_t parity)
{
    assert(parity <= cKXSerialOddParity && "aValue <= cKXSerialOddParity");
    if (parity > cKXSerialOddParity)
        return EINVAL;
    return changeOptions([parity](termios& options) {
        portwell::SetParity(options, parity);
        return 0;
    });
}

int32_t KXSerialPort::getHardwareFlowControl()
{
    std::optional<termios> options = readOptions();
    return options ? portwell::HardwareFlow(*options) : -1;
}

int KXSerialPort::setHardwareFlowControl(bool on)
{
    return changeOptions([on](termios& options) {
        portwell::SetHardwareFlow(options, on);
        return 0;
    });
}

int32_t KXSerialPort::getSoftwareFlowControl()
{
    std::optional<termios> options = readOptions();
    return options ? portwell::SoftwareFlow(*options) : -1;
}

int KXSerialPort::setSoftwareFlowControl(bool on)
{
    return changeOptions([on](termios& options) {
        portwell::SetSoftwareFlow(options, on);
        return 0;
    });
}

int KXSerialPort::setMinBytesToRead(uint8_t minBytes, uint8_t timeout)
{
    return changeOptions([minBytes, timeout](termios& options) {
        options.c_cc[VMIN] = minBytes;
        options.c_cc[VTIME] = timeout;
        return 0;
    });
}

int KXSerialPort::getInputLineState(KXSerialLinesIn* lines)
{
    KX_ASSERT_OPEN();
    int bits = 0;
    if (::ioctl(mFileDesc, TIOCMGET, &bits) != 0)
        return errno;
    *lines = portwell::LinesInFromModemBits(bits);
    return 0;
}

int KXSerialPort::getOutputLineState(KXSerialLinesOut* lines)
{
    KX_ASSERT_OPEN();
    int bits = 0;
    if (::ioctl(mFileDesc, TIOCMGET, &bits) != 0)
        return errno;
    *lines = portwell::LinesOutFromModemBits(bits);
    return 0;
}

int KXSerialPort::setOutputLineState(const KXSerialLinesOut* lines)
{
    KX_ASSERT_OPEN();
    std::lock_guard<std::mutex> guard(mLock);
    int bits = 0;
    if (::ioctl(mFileDesc, TIOCMGET, &bits) != 0)
        return errno;
    bits = portwell::ModemBitsWithLinesOut(bits, *lines);
    if (::ioctl(mFileDesc, TIOCMSET, &bits) != 0)
        return errno;
    return 0;
}

int KXSerialPort::serialRead(void* buffer, uint64_t* count)
{
    KX_ASSERT_OPEN();
    const size_t wanted = *count > SSIZE_MAX ? SSIZE_MAX : static_cast<size_t>(*count);
    const ssize_t got = ::read(mFileDesc, buffer, wanted);
    if (got < 0)
        return errno;
    if (got == 0 && wanted > 0) {
        // A hung-up tty reads as empty at once, just like a timed-out read; only poll
        // tells them apart.
        pollfd probe{mFileDesc, POLLIN, 0};
        if (::poll(&probe, 1, 0) > 0 && (probe.revents & (POLLHUP | POLLERR | POLLNVAL)))
            return EIO;
    }
    *count = static_cast<uint64_t>(got);
    return 0;
}

int KXSerialPort::serialWrite(const void* bytes, uint64_t* count)
{
    KX_ASSERT_OPEN();
    const size_t wanted = *count > SSIZE_MAX ? SSIZE_MAX : static_cast<size_t>(*count);
    const ssize_t written = ::write(mFileDesc, bytes, wanted);
    if (written < 0)
        return errno;
    *count = static_cast<uint64_t>(written);
    return 0;
}

int KXSerialPort::serialDrain()
{
    KX_ASSERT_OPEN();
    return ::tcdrain(mFileDesc) == 0 ? 0 : errno;
}

int KXSerialPort::serialFlushInput()
{
    KX_ASSERT_OPEN();
    return ::tcflush(mFileDesc, TCIFLUSH) == 0 ? 0 : errno;
}

int KXSerialPort::serialFlushOutput()
{
    KX_ASSERT_OPEN();
    return ::tcflush(mFileDesc, TCOFLUSH) == 0 ? 0 : errno;
}

int KXSerialPort::serialSendBreak()
{
    KX_ASSERT_OPEN();
    return ::tcsendbreak(mFileDesc, 1) == 0 ? 0 : errno;
}

void KXSerialPort::incrementReaderCount()
{
    std::lock_guard<std::mutex> guard(mLock);
    ++mReaderCount;
}

void KXSerialPort::decrementReaderCount()
{
    std::lock_guard<std::mutex> guard(mLock);
    --mReaderCount;
}

int32_t KXSerialPort::getReaderCount()
{
    std::lock_guard<std::mutex> guard(mLock);
    return mReaderCount;
}

int KXSerialPort::setDefaultProperties()
{
    if (int error = setBaudrate(cDefaultBaudrate))
        return error;
    if (int error = setNumDatabits(cDefaultNumDatabits))
        return error;
    if (int error = setNumStopbits(1))
        return error;
    if (int error = setParity(cKXSerialNoParity))
        return error;
    if (int error = setHardwareFlowControl(true))
        return error;
    if (int error = setSoftwareFlowControl(false))
        return error;
    if (int error = setupInternalProperties())
        return error;
    return setMinBytesToRead(cDefaultMinBytesToRead, cDefaultReadTimeout);
}

int KXSerialPort::setupInternalProperties()
{
    // Linux has no DTR/DSR flow control; CLOCAL (in MakeRaw) is what lets an open port
    // work without carrier.
    return changeOptions([](termios& options) {
        portwell::MakeRaw(options);
        return 0;
    });
}
