#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/PlatformFiles.h"

class KXException;

// One script request as the handlers see it: the direct parameter, the evaluated arguments
// by key, the error the handler reports, and, for the commands that outlive their handler
// (waiting for the screen, a URL download), suspension until they resume with a result.
// The D-Bus service (QNBScriptingService) fills it from a method call and turns it into
// the reply. Main thread only.
class QNBScriptCommand {
public:
    // The two error numbers scripts see: the command failed (with a text), and a value
    // that is no member of its enumeration (without one).
    static constexpr int kEventFailed = -10000;
    static constexpr int kNotAnEnumerationMember = -10023;
    // A value of the wrong kind for a property (a text for a number), as the scripting
    // layer's coercion reports it.
    static constexpr int kCannotCoerce = -1700;

    QNBScriptCommand() = default;
    QNBScriptCommand(std::optional<QVariant> directParameter, QVariantMap arguments, uint32_t eventCode = 0)
        : mDirectParameter(std::move(directParameter)), mArguments(std::move(arguments)), mEventCode(eventCode)
    {
    }

    const std::optional<QVariant>& directParameter() const { return mDirectParameter; }
    const QVariantMap& evaluatedArguments() const { return mArguments; }
    bool hasArgument(const QString& key) const { return mArguments.contains(key); }
    QVariant argument(const QString& key) const { return mArguments.value(key); }
    // The four-character event identifier the command was sent as (0 for none).
    uint32_t eventCode() const { return mEventCode; }

    // ---- errors ----
    void setScriptError(int number, const QString& text);
    // -10000 with the localized text of a message key (empty when the table lacks it).
    void failWithKey(const char* key);
    // -10000 with a finished text.
    void failWithText(const std::string& text);
    // -10000 with the exception's text and a full stop.
    void failWithException(const KXException& error);
    void failNotEnumerationMember() { setScriptError(kNotAnEnumerationMember, QString()); }
    void failWrongKindOfValue() { setScriptError(kCannotCoerce, QString()); }
    bool failed() const { return mErrorNumber != 0; }
    int errorNumber() const { return mErrorNumber; }
    const QString& errorString() const { return mErrorString; }

    // ---- the result and suspension ----
    void setResult(QVariant result) { mResult = std::move(result); }
    const QVariant& result() const { return mResult; }
    // The reply waits until resumeExecutionWithResult.
    void suspendExecution() { mSuspended = true; }
    bool isSuspended() const { return mSuspended; }
    void resumeExecutionWithResult(QVariant result);
    // Called once as a suspended command resumes (the service sends its reply here).
    void setResumeHandler(std::function<void(QNBScriptCommand&)> handler) { mResume = std::move(handler); }

private:
    std::optional<QVariant> mDirectParameter;
    QVariantMap mArguments;
    uint32_t mEventCode = 0;
    int mErrorNumber = 0;
    QString mErrorString;
    QVariant mResult;
    bool mSuspended = false;
    std::function<void(QNBScriptCommand&)> mResume;
};

// ---- values as scripts pass them ----

// Four-character codes (FourCharCode, platform/PlatformFiles.h) are the 32-bit numbers
// scripts carry ('Spe1').
QString FourCharText(uint32_t code);

// A number of any numeric kind, as its integer value (a fraction is cut off); none for
// anything else, a text included.
std::optional<int64_t> ScriptInteger(const QVariant& value);
std::optional<double> ScriptReal(const QVariant& value);
// A text; none for anything else.
std::optional<QString> ScriptString(const QVariant& value);
std::optional<bool> ScriptBool(const QVariant& value);
// An enumeration value: a number, or its four characters as a text.
std::optional<uint32_t> ScriptCode(const QVariant& value);
// A path with a leading "~" expanded to the home folder.
QString ExpandTilde(const QString& path);
