#pragma once
// Small helpers shared by the tests.
#include "app/core/errors.h"

#include <QString>
#include <functional>
#include <ostream>

// Lets GoogleTest print QString values in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

// UTF-8 literal to QString.
inline QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// The message of the error of type E that the call raises; empty when it raises none.
template <class E = app::UserError>
QString refusal(const std::function<void()>& call) {
    try {
        call();
    } catch (const E& e) {
        return e.message();
    }
    return QString();
}
