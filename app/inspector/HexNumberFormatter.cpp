#include "app/inspector/HexNumberFormatter.h"

#include <QApplication>

#include "app/inspector/model/QNBInspectorHexText.h"

namespace {

// The character as it stands in the field: a hexadecimal digit in upper case, or none.
std::optional<QChar> AcceptableDigit(QChar c)
{
    if (c.unicode() > 0x7F || QNBInspectorHexText::DigitValue(char(c.unicode())) < 0)
        return std::nullopt;
    return c.toUpper();
}

} // namespace

HexNumberFormatter::HexNumberFormatter(QObject* parent) : QValidator(parent) {}

void HexNumberFormatter::setMaxDigits(unsigned digits)
{
    mMaxDigits = std::min(digits, kMostDigits);
}

QString HexNumberFormatter::stringForObjectValue(uint32_t value) const
{
    return QString::number(value, 16).toUpper().left(int(mMaxDigits));
}

bool HexNumberFormatter::getObjectValue(uint32_t* value, const QString& text,
                                        std::optional<QString>* errorDescription) const
{
    if (errorDescription)
        errorDescription->reset();
    const QString digits = text.size() > int(mMaxDigits) ? text.right(int(mMaxDigits)) : text;
    for (QChar c : digits)
        if (c.unicode() > 0x7F)
            return false;
    uint32_t number = 0;
    for (QChar c : digits) {
        const int digit = QNBInspectorHexText::DigitValue(char(c.unicode()));
        if (digit < 0)
            break;
        number = number << 4 | uint32_t(digit);
    }
    if (value)
        *value = number;
    return true;
}

QString HexNumberFormatter::formatString(const QString& text) const
{
    QString result;
    for (QChar c : text) {
        const std::optional<QChar> accepted = AcceptableDigit(c);
        if (!accepted || result.size() >= int(mMaxDigits))
            break;
        result.append(*accepted);
    }
    return result;
}

bool HexNumberFormatter::isPartialStringValid(QString* partialString, HexTextRange* proposedSelectedRange,
                                              const QString& originalString, HexTextRange originalSelectedRange,
                                              std::optional<QString>* errorDescription) const
{
    const QString formatted = formatString(*partialString);
    if (formatted.compare(*partialString, Qt::CaseInsensitive) != 0) {
        *partialString = originalString;
        if (proposedSelectedRange)
            *proposedSelectedRange = originalSelectedRange;
        if (errorDescription)
            *errorDescription = QString();
        return false;
    }
    if (errorDescription)
        errorDescription->reset();
    if (formatted == *partialString)
        return true;
    *partialString = formatted;
    return false;
}

QValidator::State HexNumberFormatter::validate(QString& input, int&) const
{
    const QString formatted = formatString(input);
    if (formatted.compare(input, Qt::CaseInsensitive) != 0) {
        QApplication::beep();
        // validate is const for Qt; telling of the refusal changes nothing of the formatter.
        emit const_cast<HexNumberFormatter*>(this)->editRefused();
        return Invalid;
    }
    input = formatted;
    return Acceptable;
}
