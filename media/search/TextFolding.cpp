#include "media/search/TextFolding.h"

#include <QList>
#include <QString>

std::string FoldCase(const std::string& text)
{
    return QString::fromStdString(text).normalized(QString::NormalizationForm_C).toCaseFolded().toStdString();
}

std::string FoldCaseAndDiacritics(const std::string& text)
{
    QList<uint> decomposed = QString::fromStdString(text).normalized(QString::NormalizationForm_D).toUcs4();
    QList<uint> bare;
    bare.reserve(decomposed.size());
    for (uint c : decomposed)
        if (QChar::category(char32_t(c)) != QChar::Mark_NonSpacing)
            bare.push_back(c);
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(bare.constData()), bare.size())
        .toCaseFolded()
        .normalized(QString::NormalizationForm_C)
        .toStdString();
}

std::string ToValidUTF8(const std::string& bytes)
{
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size())).toStdString();
}
