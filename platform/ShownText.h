#pragma once

#include <QString>
#include <QStringView>

#include <string>

// What windows show of names from outside (a path, a URL, a name read from a disk image).
// Such a name may be of any length, and Qt lays out every character of a label, a title
// or an alert: a line of a megabyte holds the main thread for many seconds. Windows show
// a long name shortened in the middle, where its beginning (the folder) and its end (the
// extension) stay readable; the whole name stays where the user can still reach it (a
// tool tip, an alert's details).

// A name, alone or within a title, a tool tip or a line of an alert.
inline constexpr qsizetype kLongestShownName = 100;
// A line of an alert: a sentence with the names it quotes.
inline constexpr qsizetype kLongestShownLine = 600;
inline constexpr qsizetype kMostShownLines = 40;

// The name when it has at most kLongestShownName characters; a longer one keeps its
// beginning and its end around "…", kLongestShownName characters in all.
QString ShownName(const QString& name);
std::string ShownName(const std::string& name);

// A text that names may stand in, as an alert shows it: each run of characters without a
// space (such as a name and its quotes) shortened as ShownName does, so that it fits the
// window's width, where a line breaks only between words; then each line of more than
// kLongestShownLine characters shortened in the middle (a name with spaces), and of more
// than kMostShownLines lines the first and the last ones kept around a line "…". A text
// within these limits comes back unchanged.
QString ShownText(const QString& text);

// The text shortened in the middle to at most `most` characters (at least 3); a pair of
// UTF-16 surrogates is never split.
QString ElidedInTheMiddle(QStringView text, qsizetype most);
