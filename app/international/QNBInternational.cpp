#include "app/international/QNBInternational.h"

#include <QFileInfo>
#include <QString>
#include <QtGlobal>

#include "platform/PropertyList.h"
#include "platform/StandardizedPath.h"

namespace {

// The built-in languages by number (the character-set number of a configuration), from 1.
constexpr const char* kBuiltInNames[] = {
    "Latin", "LatinUppercaseOnly", "Greek", "German", "French", "British", "Italian", "Swedish", "Bulgarian",
};

std::string JoinPath(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

QVariantMap ReadTable(const std::string& path)
{
    std::optional<QVariant> table = PropertyList::Read(path);
    return table && table->typeId() == QMetaType::QVariantMap ? table->toMap() : QVariantMap();
}

// An integer or real value of a translation table as a number; none for every other kind
// (texts, booleans, data, containers).
std::optional<double> NumberOf(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Float:
    case QMetaType::Double:
        return value.toDouble();
    default:
        return std::nullopt;
    }
}

constexpr int kAppleIICodes = 128;

} // namespace

std::unique_ptr<QNBInternational> QNBInternational::internationalFromFile(const std::string& fileName,
                                                                          const std::string& builtInDirectory,
                                                                          const std::string& customDirectory)
{
    return std::make_unique<QNBInternational>(fileName, builtInDirectory, customDirectory);
}

QNBInternational::QNBInternational(const std::string& fileName, const std::string& builtInDirectory,
                                   const std::string& customDirectory)
    : mBuiltInFile(JoinPath(PathWithHomeExpanded(builtInDirectory), fileName)),
      mCustomFile(JoinPath(PathWithHomeExpanded(customDirectory), fileName)),
      mBuiltInDir(PathWithHomeExpanded(builtInDirectory)),
      mCustomDir(PathWithHomeExpanded(customDirectory))
{
    if (std::optional<QVariant> table = PropertyList::Read(mBuiltInFile);
        table && table->typeId() == QMetaType::QVariantMap)
        mBuiltInLanguages = table->toMap();
    refresh();
}

void QNBInternational::refresh()
{
    mLanguages = mBuiltInLanguages.value_or(QVariantMap());
    const QVariantMap custom = ReadTable(mCustomFile);
    mCustomLanguageKeys.clear();
    for (auto entry = custom.begin(); entry != custom.end(); ++entry) {
        mLanguages.insert(entry.key(), entry.value());
        if (!mBuiltInLanguages || !mBuiltInLanguages->contains(entry.key()))
            mCustomLanguageKeys.push_back(entry.key().toStdString());
    }
}

bool QNBInternational::isLanguagePresent(const std::string& name) const
{
    return mLanguages.contains(QString::fromStdString(name));
}

std::optional<std::string> QNBInternational::BuiltInLanguageName(int number)
{
    if (number < 1 || number > int(std::size(kBuiltInNames)))
        return std::nullopt;
    return kBuiltInNames[number - 1];
}

std::optional<std::string> QNBInternational::FileOfLanguage(const std::string& name, const char* key) const
{
    const auto language = mLanguages.constFind(QString::fromStdString(name));
    if (language == mLanguages.constEnd())
        return std::nullopt;
    const QVariant file = language->toMap().value(key);
    if (file.typeId() != QMetaType::QString || file.toString().isEmpty())
        return std::nullopt;
    const std::string fileName = file.toString().toStdString();
    const std::string custom = JoinPath(mCustomDir, fileName);
    if (QFileInfo::exists(QString::fromStdString(custom)))
        return custom;
    const std::string builtIn = JoinPath(mBuiltInDir, fileName);
    if (QFileInfo::exists(QString::fromStdString(builtIn)))
        return builtIn;
    return custom;
}

std::optional<std::string> QNBInternational::characterSetFileForLanguageName(const std::string& name) const
{
    return FileOfLanguage(name, "CharacterSet");
}

std::optional<std::string> QNBInternational::characterSetFileForLanguageNo(int number) const
{
    std::optional<std::string> name = BuiltInLanguageName(number);
    return name ? characterSetFileForLanguageName(*name) : std::nullopt;
}

std::optional<std::string> QNBInternational::iconFileForLanguageName(const std::string& name) const
{
    return FileOfLanguage(name, "Icon");
}

std::optional<std::string> QNBInternational::iconFileForLanguageNo(int number) const
{
    std::optional<std::string> name = BuiltInLanguageName(number);
    return name ? iconFileForLanguageName(*name) : std::nullopt;
}

std::optional<QNBKeyboardTranslationTable>
QNBInternational::keyboardTransationTableForLanguageName(const std::string& name) const
{
    const auto language = mLanguages.constFind(QString::fromStdString(name));
    if (language == mLanguages.constEnd())
        return std::nullopt;
    const QVariant table = language->toMap().value("KeyboardTranslation");
    if (table.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return table.toMap();
}

std::optional<QNBKeyboardTranslationTable> QNBInternational::keyboardTransationTableForLanguageNo(int number) const
{
    std::optional<std::string> name = BuiltInLanguageName(number);
    return name ? keyboardTransationTableForLanguageName(*name) : std::nullopt;
}

void QNBInternational::convertCharSetNo(int oldNumber, const std::string& oldName, int& languageNumber,
                                        std::string& languageName) const
{
    languageName.clear();
    if (oldNumber != kCustomLanguageNumber) {
        languageNumber = oldNumber;
        return;
    }
    languageNumber = 1;
    if (oldName.empty())
        return;
    const QString picture = QString::fromStdString(oldName);
    for (auto language = mLanguages.begin(); language != mLanguages.end(); ++language) {
        const QVariant file = language.value().toMap().value("CharacterSet");
        if (file.typeId() == QMetaType::QString && file.toString() == picture) {
            languageNumber = kCustomLanguageNumber;
            languageName = language.key().toStdString();
            return;
        }
    }
    qWarning("Unable to find a matching language configuration for character set \"%s\"; read the documentation "
             "to learn how to convert the custom character set.",
             oldName.c_str());
}

int QNBInternational::translateUnicode(char16_t character, const QNBKeyboardTranslationTable* table)
{
    if (!table)
        return -1;
    const auto entry = table->constFind(QString(QChar(character)));
    if (entry == table->constEnd())
        return -1;
    if (std::optional<double> number = NumberOf(*entry))
        return *number >= 0 && *number < kAppleIICodes ? int(*number) : -1;
    if (entry->typeId() == QMetaType::QString) {
        const QString text = entry->toString();
        return !text.isEmpty() && text.at(0).unicode() < kAppleIICodes ? text.at(0).unicode() : -1;
    }
    return -1;
}

char16_t QNBInternational::translateAppleIIChar(uint8_t code, const QNBKeyboardTranslationTable* table)
{
    if (!table)
        return code;
    for (auto entry = table->begin(); entry != table->end(); ++entry) {
        if (NumberOf(entry.value()) != double(code))
            continue;
        return entry.key().isEmpty() ? char16_t(code) : char16_t(entry.key().at(0).unicode());
    }
    return code;
}
