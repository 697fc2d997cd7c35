#include "platform/ShownText.h"

#include <QList>

#include <algorithm>

namespace {

constexpr QChar kEllipsis(0x2026);

} // namespace

QString ElidedInTheMiddle(QStringView text, qsizetype most)
{
    if (text.size() <= most)
        return text.toString();
    const qsizetype kept = std::max<qsizetype>(most, 3) - 1;
    qsizetype head = (kept + 1) / 2;
    qsizetype tail = kept - head;
    // A character beyond the Basic Multilingual Plane is two UTF-16 units: it is kept
    // whole or left out whole.
    if (head > 0 && text.at(head - 1).isHighSurrogate())
        --head;
    if (tail > 0 && text.at(text.size() - tail).isLowSurrogate())
        --tail;
    QString shown;
    shown.reserve(head + 1 + tail);
    shown.append(text.left(head));
    shown.append(kEllipsis);
    shown.append(text.right(tail));
    return shown;
}

QString ShownName(const QString& name)
{
    return ElidedInTheMiddle(name, kLongestShownName);
}

std::string ShownName(const std::string& name)
{
    // UTF-8 never takes fewer bytes than UTF-16 takes units: a name of this many bytes
    // fits as it is.
    if (name.size() <= size_t(kLongestShownName))
        return name;
    return ShownName(QString::fromStdString(name)).toStdString();
}

QString ShownText(const QString& text)
{
    QList<QStringView> lines = QStringView(text).split(u'\n');
    if (lines.size() > kMostShownLines) {
        const qsizetype first = kMostShownLines / 2;
        const qsizetype last = kMostShownLines - first - 1;
        const QList<QStringView> tail = lines.mid(lines.size() - last);
        lines.resize(first);
        lines.append(QStringView(&kEllipsis, 1));
        lines.append(tail);
    }
    QString shown;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            shown += u'\n';
        const QStringView line = lines[i];
        QString words;
        for (qsizetype start = 0, end = 0; start < line.size(); start = end) {
            const bool space = line[start].isSpace();
            while (end < line.size() && line[end].isSpace() == space)
                ++end;
            const QStringView run = line.sliced(start, end - start);
            words += space ? run.toString() : ElidedInTheMiddle(run, kLongestShownName);
        }
        shown += ElidedInTheMiddle(words, kLongestShownLine);
    }
    return shown;
}
