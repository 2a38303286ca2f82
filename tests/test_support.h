#pragma once
// Small helpers shared by the tests.
#include <QString>
#include <ostream>

// Lets GoogleTest print QString values in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

// UTF-8 literal to QString.
inline QString U(const char* utf8) { return QString::fromUtf8(utf8); }
