#pragma once

#include <QString>
#include <QStringList>
#include <QValidator>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/inspector/HexNumberFormatter.h"

// Makes a text field take a row of hexadecimal bytes separated by white space (the memory
// editor's bytes). Lower-case digits turn upper case; any other character is refused with
// a beep and the field stays as it was.
class HexStringFormatter : public QValidator {
    Q_OBJECT
public:
    explicit HexStringFormatter(QObject* parent = nullptr);

    // The bytes of the text: each piece between white space, read as a hexadecimal number
    // up to its first other character, gives its low byte (its last two digits). No text,
    // or white space alone, gives no bytes.
    static std::vector<uint8_t> dataFromHexString(const std::optional<QString>& text);
    // The pieces between separators; two separators in a row make an empty piece, and the
    // last piece counts even when empty.
    static QStringList myComponentsOfString(const QString& text, const std::function<bool(QChar)>& isSeparator);

    // For text: its white space and hexadecimal digits (upper case) up to the first other
    // character; anything else gives the empty text.
    QString stringForObjectValue(const QVariant& value) const;
    // The text itself; false when there is no place for it.
    bool getObjectValue(QString* value, const QString& text, std::optional<QString>* errorDescription) const;
    // As HexNumberFormatter's, with white space allowed anywhere and no limit on length.
    bool isPartialStringValid(QString* partialString, HexTextRange* proposedSelectedRange,
                              const QString& originalString, HexTextRange originalSelectedRange,
                              std::optional<QString>* errorDescription) const;

    State validate(QString& input, int& position) const override;

signals:
    // An edit was refused (and the beep sounded).
    void editRefused();
};
