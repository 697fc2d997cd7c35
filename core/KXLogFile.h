#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include "core/KXMutex.h"

#define KX_PRINTF_FORMAT(formatIndex, firstArgument) \
    __attribute__((format(printf, formatIndex, firstArgument)))

// A text log of timestamped lines. Nothing in the machine opens one; when some component
// does, the first log opened becomes the global log that LogMessage and LogErrorMessage
// write to. A line reads "YYYYMMDD hh:mm:ss.mmm X text" with the level letter X:
//   I Info, W Warning (written when the threshold allows), E Error (always flushed),
//   T Trace (threshold ignored), L the log's own lines (always written);
// Append continues a line without stamp or letter. Lines from several threads never
// interleave.
class KXLogFile {
public:
    KXLogFile();
    // Clears the global log when it is this one, then closes.
    virtual ~KXLogFile();
    KXLogFile(const KXLogFile&) = delete;
    KXLogFile& operator=(const KXLogFile&) = delete;

    // Opens the path for appending; false without a path, when a file is already open or
    // when it cannot be opened.
    bool Open(const char* path);
    void Close();

    void Info(const char* format, ...) KX_PRINTF_FORMAT(2, 3);
    void InfoV(const char* format, va_list arguments);
    void Warning(const char* format, ...) KX_PRINTF_FORMAT(2, 3);
    void WarningV(const char* format, va_list arguments);
    void Error(const char* format, ...) KX_PRINTF_FORMAT(2, 3);
    void ErrorV(const char* format, va_list arguments);
    void Trace(const char* format, ...) KX_PRINTF_FORMAT(2, 3);
    void TraceV(const char* format, va_list arguments);
    void TraceNoNewline(const char* format, ...) KX_PRINTF_FORMAT(2, 3);
    void TraceNoNewlineV(const char* format, va_list arguments);
    void Append(const char* format, ...) KX_PRINTF_FORMAT(2, 3);
    void AppendV(const char* format, va_list arguments);
    void AppendNoNewline(const char* format, ...) KX_PRINTF_FORMAT(2, 3);
    void AppendNoNewlineV(const char* format, va_list arguments);

    // 0 information, 1 warning, 2 error: lines below the threshold are not written.
    int GetThreshold() const { return mThreshold.load(std::memory_order_relaxed); }
    void SetThreshold(int threshold);
    bool IsActive() const { return mActive.load(std::memory_order_relaxed); }
    void SetActive(bool active);
    bool IsDirectFlush() const { return mDirectFlush.load(std::memory_order_relaxed); }
    void SetDirectFlush(bool directFlush);

    // 'I', 'W', 'E' for 0, 1, 2; '?' otherwise.
    static char LevelLetter(int level);
    static KXLogFile* GetGlobal();

    // The stamp of a line taken at that time: local time, milliseconds rounded to the
    // nearest but never 1000.
    static std::string FormatStamp(time_t seconds, long microseconds);

private:
    enum class Kind { Stamped, Continuation };
    void Write(Kind kind, char letter, bool newline, bool flush, const char* format,
               va_list arguments);
    void WriteOwnLine(const char* format, ...) KX_PRINTF_FORMAT(2, 3);

    KXMutex mOpenCloseMutex;
    KXMutex mLineMutex; // guards mFile and every write
    std::atomic<bool> mActive{true};
    std::atomic<int> mThreshold{0};
    std::atomic<bool> mDirectFlush{false};
    FILE* mFile = nullptr;
};

// A trace line in the global log; nothing when there is none.
void LogMessage(const char* format, ...) KX_PRINTF_FORMAT(1, 2);
// An error line in the global log; nothing when there is none.
void LogErrorMessage(const char* format, ...) KX_PRINTF_FORMAT(1, 2);
// Destroys the global log (at application exit), when there is one.
void DeleteGlobalLogFile();
