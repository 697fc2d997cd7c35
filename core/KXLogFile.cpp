/*
 * Writes log lines to a file opened for appending and keeps one process-wide pointer to the global
 * log. The public calls test the active flag and the threshold, then pass their arguments to one
 * writer, which builds the whole line first and takes the line mutex just for the output. Opening
 * and closing hold a second mutex, taken before the line mutex. The line mutex must be recursive,
 * because the log's own lines are written by methods that already hold it.
 */
#include "core/KXLogFile.h"

#include <pthread.h>
#include <sys/time.h>

#include <vector>

namespace {

std::atomic<KXLogFile*> gGlobalLog{nullptr};

const char* const kRule =
    "==============================================================================";

std::string Format(const char* format, va_list arguments)
{
    va_list measure;
    // Measuring uses up a va_list, so it works on a copy and the original stays fresh for the real
    // formatting below.
    va_copy(measure, arguments);
    int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0)
        return {};
    // The measured length leaves out the terminating zero: "abc" measures 3 and needs 4 bytes, of
    // which 3 go into the result.
    std::vector<char> text(size_t(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, arguments);
    return std::string(text.data(), size_t(length));
}

} // namespace

KXLogFile::KXLogFile() = default;

KXLogFile::~KXLogFile()
{
    // A failed compare-exchange overwrites its first argument with the value found, so a local
    // variable is passed instead of `this`.
    KXLogFile* self = this;
    gGlobalLog.compare_exchange_strong(self, nullptr);
    int previous = 0;
    // Writing and closing a file can be cancellation points. Cancellation stays off until Close
    // has released its locks, then the thread's former state comes back.
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
    Close();
    pthread_setcancelstate(previous, nullptr);
}

bool KXLogFile::Open(const char* path)
{
    KXMutexLocker openClose(mOpenCloseMutex);
    if (!path || !*path)
        return false;
    {
        KXMutexLocker line(mLineMutex);
        if (mFile)
            return false;
        mFile = std::fopen(path, "a");
        if (!mFile)
            return false;
    }
    KXLogFile* none = nullptr;
    // Takes effect just when no log is global. When the global log closes, the pointer goes back
    // to null, and a log that is already open does not move up; the next one opened does.
    gGlobalLog.compare_exchange_strong(none, this);
    WriteOwnLine("%s", kRule);
    WriteOwnLine("Log opened");
    WriteOwnLine("Log settings: %s; Threshold=%c; Direct flush=%s",
                 IsActive() ? "active" : "not active", LevelLetter(GetThreshold()),
                 IsDirectFlush() ? "true" : "false");
    return true;
}

void KXLogFile::Close()
{
    KXMutexLocker openClose(mOpenCloseMutex);
    {
        KXMutexLocker line(mLineMutex);
        if (!mFile)
            return;
        // Written while mFile is still open and the line mutex is held, so no other thread's line
        // can follow the closing rule.
        WriteOwnLine("Log closed");
        WriteOwnLine("%s", kRule);
        std::fclose(mFile);
        mFile = nullptr;
    }
    KXLogFile* self = this;
    gGlobalLog.compare_exchange_strong(self, nullptr);
}

std::string KXLogFile::FormatStamp(time_t seconds, long microseconds)
{
    // Rounded to the nearest millisecond, except that the last half millisecond of a
    // second stays at 999 rather than showing 1000 beside the old second.
    long milliseconds = (microseconds + 500) / 1000;
    // 1499 microseconds give 1 and 1500 give 2, while 999600 would give 1000 and is held at 999.
    if (milliseconds > 999)
        milliseconds = 999;
    struct tm local;
    // localtime_r fills a caller's struct, so threads stamping lines at the same time do not share
    // a result.
    if (!localtime_r(&seconds, &local))
        return "19700101 00:00:00.000";
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d %02d:%02d:%02d.%03ld", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  milliseconds);
    return stamp;
}

void KXLogFile::Write(Kind kind, char letter, bool newline, bool flush, const char* format,
                      va_list arguments)
{
    // Formatted before the lock so that a slow format holds up no other thread.
    std::string line;
    if (kind == Kind::Stamped) {
        // The time is taken before the lock, so two threads' lines may reach the file slightly out
        // of stamp order.
        struct timeval now;
        gettimeofday(&now, nullptr);
        line = FormatStamp(now.tv_sec, long(now.tv_usec));
        line += ' ';
        line += letter;
        line += ' ';
    }
    line += Format(format, arguments);
    if (newline)
        line += '\n';

    KXMutexLocker lock(mLineMutex);
    // Tested under the lock because Close may have run while the line was being formatted; the
    // line is then dropped.
    if (!mFile)
        return;
    std::fwrite(line.data(), 1, line.size(), mFile);
    if (flush)
        std::fflush(mFile);
}

void KXLogFile::WriteOwnLine(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    // Calls Write directly, past the active flag and the threshold, so that "Log deactivated"
    // still gets into the file.
    Write(Kind::Stamped, 'L', true, IsDirectFlush(), format, arguments);
    va_end(arguments);
}

void KXLogFile::InfoV(const char* format, va_list arguments)
{
    if (IsActive() && GetThreshold() <= 0)
        Write(Kind::Stamped, 'I', true, IsDirectFlush(), format, arguments);
}

void KXLogFile::WarningV(const char* format, va_list arguments)
{
    if (IsActive() && GetThreshold() <= 1)
        Write(Kind::Stamped, 'W', true, IsDirectFlush(), format, arguments);
}

void KXLogFile::ErrorV(const char* format, va_list arguments)
{
    // A threshold of 1 or 2 keeps errors, but 3 or more drops them too. The flush is forced so
    // that an error does not wait in the stdio buffer.
    if (IsActive() && GetThreshold() <= 2)
        Write(Kind::Stamped, 'E', true, true, format, arguments);
}

void KXLogFile::TraceV(const char* format, va_list arguments)
{
    if (IsActive())
        Write(Kind::Stamped, 'T', true, IsDirectFlush(), format, arguments);
}

void KXLogFile::TraceNoNewlineV(const char* format, va_list arguments)
{
    if (IsActive())
        Write(Kind::Stamped, 'T', false, IsDirectFlush(), format, arguments);
}

void KXLogFile::AppendV(const char* format, va_list arguments)
{
    if (IsActive())
        Write(Kind::Continuation, 0, true, IsDirectFlush(), format, arguments);
}

void KXLogFile::AppendNoNewlineV(const char* format, va_list arguments)
{
    if (IsActive())
        Write(Kind::Continuation, 0, false, IsDirectFlush(), format, arguments);
}

// Each variadic method just wraps its arguments in a va_list for the V method of the same name,
// where the filtering is done; a new level needs both.
#define KX_FORWARD_VARIADIC(Name)                       \
    void KXLogFile::Name(const char* format, ...)       \
    {                                                   \
        va_list arguments;                              \
        va_start(arguments, format);                    \
        Name##V(format, arguments);                     \
        va_end(arguments);                              \
    }
KX_FORWARD_VARIADIC(Info)
KX_FORWARD_VARIADIC(Warning)
KX_FORWARD_VARIADIC(Error)
KX_FORWARD_VARIADIC(Trace)
KX_FORWARD_VARIADIC(TraceNoNewline)
KX_FORWARD_VARIADIC(Append)
KX_FORWARD_VARIADIC(AppendNoNewline)
#undef KX_FORWARD_VARIADIC

void KXLogFile::SetThreshold(int threshold)
{
    KXMutexLocker lock(mLineMutex);
    // The exchange returns the old value in the same step, so a call that changes nothing logs
    // nothing. The lock covers both the change and its line, and WriteOwnLine takes it a second
    // time.
    int previous = mThreshold.exchange(threshold);
    if (previous != threshold && mFile)
        WriteOwnLine("Threshold from %c to %c", LevelLetter(previous), LevelLetter(threshold));
}

void KXLogFile::SetActive(bool active)
{
    KXMutexLocker lock(mLineMutex);
    if (mActive.exchange(active) != active && mFile)
        WriteOwnLine(active ? "Log activated" : "Log deactivated");
}

void KXLogFile::SetDirectFlush(bool directFlush)
{
    KXMutexLocker lock(mLineMutex);
    if (mDirectFlush.exchange(directFlush) != directFlush && mFile)
        WriteOwnLine(directFlush ? "Direct flush activated" : "Direct flush deactivated");
}

char KXLogFile::LevelLetter(int level)
{
    switch (level) {
    case 0:
        return 'I';
    case 1:
        return 'W';
    case 2:
        return 'E';
    default:
        return '?';
    }
}

KXLogFile* KXLogFile::GetGlobal()
{
    return gGlobalLog.load();
}

void LogMessage(const char* format, ...)
{
    // Loaded once, so that the null test and the call below use the same pointer.
    KXLogFile* log = gGlobalLog.load();
    if (!log)
        return;
    va_list arguments;
    va_start(arguments, format);
    log->TraceV(format, arguments);
    va_end(arguments);
}

void LogErrorMessage(const char* format, ...)
{
    KXLogFile* log = gGlobalLog.load();
    if (!log)
        return;
    va_list arguments;
    va_start(arguments, format);
    log->ErrorV(format, arguments);
    va_end(arguments);
}

void DeleteGlobalLogFile()
{
    // Exchanging first means that of two callers just one gets the pointer to delete. The global
    // log must therefore have been created with new; its destructor closes the file.
    delete gGlobalLog.exchange(nullptr);
}
