#pragma once

#include <QString>
#include <QValidator>

#include <cstdint>
#include <optional>

// A selection in a text field: where it starts and how many characters it covers.
struct HexTextRange {
    int location = 0;
    int length = 0;
    friend bool operator==(const HexTextRange&, const HexTextRange&) = default;
};

// Makes a text field take a hexadecimal number of at most maxDigits digits (4 for an
// address or the program counter, 2 for a byte register). Every keystroke is checked:
// lower-case digits turn upper case, anything else is refused with a beep and the field
// stays as it was.
class HexNumberFormatter : public QValidator {
    Q_OBJECT
public:
    static constexpr unsigned kMostDigits = 8;

    explicit HexNumberFormatter(QObject* parent = nullptr);

    unsigned maxDigits() const { return mMaxDigits; }
    // At most kMostDigits.
    void setMaxDigits(unsigned digits);

    // "%X" of the value, cut to its first maxDigits characters.
    QString stringForObjectValue(uint32_t value) const;
    // The number the text's last maxDigits characters give, read up to the first character
    // that is not a hexadecimal digit (no digits: 0); false for text that is not ASCII.
    // The error description is set to none.
    bool getObjectValue(uint32_t* value, const QString& text, std::optional<QString>* errorDescription) const;
    // The text's acceptable characters from the start, upper case, at most maxDigits of
    // them, up to the first one that is not.
    QString formatString(const QString& text) const;
    // Whether an edit stands as typed. A refused edit puts back the text and selection
    // from before it and sets the error description to the empty text (the caller beeps);
    // an edit that differs only in letter case becomes upper case and answers false.
    bool isPartialStringValid(QString* partialString, HexTextRange* proposedSelectedRange,
                              const QString& originalString, HexTextRange originalSelectedRange,
                              std::optional<QString>* errorDescription) const;

    // A field's check of every edit: refused edits beep.
    State validate(QString& input, int& position) const override;

signals:
    // An edit was refused (and the beep sounded).
    void editRefused();

private:
    unsigned mMaxDigits = kMostDigits;
};
