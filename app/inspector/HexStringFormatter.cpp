#include "app/inspector/HexStringFormatter.h"

#include <QApplication>

#include "app/inspector/model/QNBInspectorHexText.h"

namespace {

int Digit(QChar c)
{
    return c.unicode() > 0x7F ? -1 : QNBInspectorHexText::DigitValue(char(c.unicode()));
}

// The text kept as it may stand in the field (digits upper case), or none when it holds
// another character.
std::optional<QString> Cleaned(const QString& text)
{
    QString cleaned;
    cleaned.reserve(text.size());
    for (QChar c : text) {
        if (c.isSpace())
            cleaned.append(c);
        else if (Digit(c) >= 0)
            cleaned.append(c.toUpper());
        else
            return std::nullopt;
    }
    return cleaned;
}

} // namespace

HexStringFormatter::HexStringFormatter(QObject* parent) : QValidator(parent) {}

QStringList HexStringFormatter::myComponentsOfString(const QString& text, const std::function<bool(QChar)>& isSeparator)
{
    QStringList pieces;
    QString piece;
    for (QChar c : text) {
        if (isSeparator(c)) {
            pieces.append(piece);
            piece.clear();
        } else {
            piece.append(c);
        }
    }
    pieces.append(piece);
    return pieces;
}

std::vector<uint8_t> HexStringFormatter::dataFromHexString(const std::optional<QString>& text)
{
    std::vector<uint8_t> bytes;
    if (!text)
        return bytes;
    for (const QString& piece : myComponentsOfString(*text, [](QChar c) { return c.isSpace(); })) {
        if (piece.isEmpty())
            continue;
        // Only the low byte is kept, so only the last two digits of the number count.
        uint8_t value = 0;
        for (QChar c : piece) {
            const int digit = Digit(c);
            if (digit < 0)
                break;
            value = uint8_t(value << 4 | digit);
        }
        bytes.push_back(value);
    }
    return bytes;
}

QString HexStringFormatter::stringForObjectValue(const QVariant& value) const
{
    if (value.typeId() != QMetaType::QString)
        return QString();
    QString shown;
    for (QChar c : value.toString()) {
        if (c.isSpace())
            shown.append(c);
        else if (Digit(c) >= 0)
            shown.append(c.toUpper());
        else
            break;
    }
    return shown;
}

bool HexStringFormatter::getObjectValue(QString* value, const QString& text,
                                        std::optional<QString>* errorDescription) const
{
    if (errorDescription)
        errorDescription->reset();
    if (!value)
        return false;
    *value = text;
    return true;
}

bool HexStringFormatter::isPartialStringValid(QString* partialString, HexTextRange* proposedSelectedRange,
                                              const QString& originalString, HexTextRange originalSelectedRange,
                                              std::optional<QString>* errorDescription) const
{
    const std::optional<QString> cleaned = Cleaned(*partialString);
    if (!cleaned) {
        *partialString = originalString;
        if (proposedSelectedRange)
            *proposedSelectedRange = originalSelectedRange;
        if (errorDescription)
            *errorDescription = QString();
        return false;
    }
    if (errorDescription)
        errorDescription->reset();
    if (*cleaned == *partialString)
        return true;
    *partialString = *cleaned;
    return false;
}

QValidator::State HexStringFormatter::validate(QString& input, int&) const
{
    const std::optional<QString> cleaned = Cleaned(input);
    if (!cleaned) {
        QApplication::beep();
        // validate is const for Qt; telling of the refusal changes nothing of the formatter.
        emit const_cast<HexStringFormatter*>(this)->editRefused();
        return Invalid;
    }
    input = *cleaned;
    return Acceptable;
}
