/*
 * Holds the state changes of a script command and the conversions of the loosely typed values
 * scripts pass. Each failure helper ends in setScriptError, and a nonzero error number is what
 * marks the command as failed. A suspended command keeps its reply back until
 * resumeExecutionWithResult stores the result and calls the resume handler. The converters give
 * none for a value of the wrong kind, so the caller chooses the error to report.
 */
#include "app/scripting/QNBScriptCommand.h"

#include <QMetaType>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/KXException.h"
#include "platform/LocalizedStrings.h"
#include "platform/StandardizedPath.h"
#include "platform/TextFormat.h"

// A later error replaces an earlier one. Suspension is untouched, so a suspended command that
// fails must still be resumed.
void QNBScriptCommand::setScriptError(int number, const QString& text)
{
    mErrorNumber = number;
    mErrorString = text;
}

void QNBScriptCommand::failWithKey(const char* key)
{
    // A key the table lacks gives an empty text, not the key.
    setScriptError(kEventFailed, QString::fromStdString(LocalizedStrings::Application().Find(key).value_or("")));
}

void QNBScriptCommand::failWithText(const std::string& text) { setScriptError(kEventFailed, QString::fromStdString(text)); }

void QNBScriptCommand::failWithException(const KXException& error)
{
    failWithText(Format("%@.", LocalizedTextForException(error)));
}

void QNBScriptCommand::resumeExecutionWithResult(QVariant result)
{
    // A command that is not suspended drops the result, so a second resume changes nothing.
    if (!mSuspended)
        return;
    mSuspended = false;
    mResult = std::move(result);
    // Moved out first, so the member is already empty while the handler runs.
    if (auto resume = std::move(mResume)) {
        mResume = nullptr;
        resume(*this);
    }
}

// Highest byte first: 0x53706531 gives "Spe1".
QString FourCharText(uint32_t code)
{
    QString text;
    for (int shift = 24; shift >= 0; shift -= 8)
        text += QChar(char16_t((code >> shift) & 0xFF));
    return text;
}

namespace {

// Bool is not listed, so ScriptBool has to read it before it asks ScriptInteger.
bool IsNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

} // namespace

std::optional<int64_t> ScriptInteger(const QVariant& value)
{
    if (!IsNumber(value))
        return std::nullopt;
    if (value.typeId() == QMetaType::Double) {
        const double real = std::trunc(value.toDouble());
        // Far outside every range the handlers accept; clamped so the conversion is defined.
        if (!std::isfinite(real))
            return std::nullopt;
        return int64_t(std::clamp(real, -9.0e18, 9.0e18));
    }
    // Larger values stop at INT64_MAX instead of turning negative.
    if (value.typeId() == QMetaType::ULongLong)
        return int64_t(std::min<qulonglong>(value.toULongLong(), qulonglong(INT64_MAX)));
    return value.toLongLong();
}

std::optional<double> ScriptReal(const QVariant& value)
{
    if (!IsNumber(value))
        return std::nullopt;
    return value.toDouble();
}

std::optional<QString> ScriptString(const QVariant& value)
{
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

std::optional<bool> ScriptBool(const QVariant& value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    // The fraction is cut first, so 0.5 counts as false.
    if (const std::optional<int64_t> number = ScriptInteger(value))
        return *number != 0;
    return std::nullopt;
}

std::optional<uint32_t> ScriptCode(const QVariant& value)
{
    // Any text is read as characters: "1234" gives 0x31323334, not the number 1234.
    if (const std::optional<QString> text = ScriptString(value)) {
        if (text->size() != 4)
            return std::nullopt;
        uint32_t code = 0;
        for (const QChar character : *text) {
            if (character.unicode() > 0xFF)
                return std::nullopt;
            code = code << 8 | character.unicode();
        }
        return code;
    }
    if (const std::optional<int64_t> number = ScriptInteger(value); number && *number >= 0 && *number <= UINT32_MAX)
        return uint32_t(*number);
    return std::nullopt;
}

QString ExpandTilde(const QString& path)
{
    return QString::fromStdString(PathWithHomeExpanded(path.toStdString()));
}
