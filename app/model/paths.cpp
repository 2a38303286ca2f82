#include "app/model/paths.h"

#include "app/core/platform.h"
#include "app/core/pystr.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <cmath>
#include <cstdint>
#include <limits>

namespace app {

namespace {

QString resource_root() { return is_frozen() ? platform::install_root() : platform::source_root(); }

// The digit count the order number is padded to. The setting is kept loosely
// typed, so anything that is not a whole number reads as no padding rather than
// stopping every printout.
long long number_width(const Json& settings) {
    if (!settings.is_object()) return 1;
    const auto it = settings.find("number_width");
    if (it == settings.end() || !truthy(*it)) return 1;
    const Json& v = *it;
    switch (v.type()) {
    case Json::value_t::boolean:
        return 1;  // true counts as 1; false was taken above
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return whole_number(v).value_or(1);
    case Json::value_t::string:
        return py_int(qstr(v)).value_or(1);
    default:
        return 1;
    }
}

QString executable() {
    if (QCoreApplication::instance()) return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

bool is_forbidden_in_name(char32_t c) {
    switch (c) {
    case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        return true;
    default:
        return false;  // \r, \n and \t are white space and handled with it
    }
}

}  // namespace

bool is_frozen() { return platform::is_frozen(); }

QString resource(const QString& rel) {
    // Joined component by component, so that doubled slashes and "." steps in
    // rel leave no marks in the result; an absolute rel stands for itself.
    QString path = rel.startsWith(u'/') ? QString() : resource_root();
    for (QStringView part : QStringView(rel).split(u'/', Qt::SkipEmptyParts)) {
        if (part == u".") continue;
        if (!path.endsWith(u'/')) path += u'/';
        path += part;
    }
    return path.isEmpty() ? QStringLiteral("/") : path;
}

QString logo_path(const Json& settings) {
    QString custom;
    if (settings.is_object()) {
        const auto it = settings.find("logo_path");
        if (it != settings.end() && it->is_string()) custom = py_strip(qstr(*it));
    }
    // A text with a NUL cannot name a file; QFileInfo would cut it short.
    if (!custom.isEmpty() && !custom.contains(QChar(0)) && QFileInfo(custom).isFile()) return custom;
    return resource(QStringLiteral("assets/logo.png"));
}

QString order_title(const Json& settings, long long number) {
    const long long width = number_width(settings);
    QString digits = QString::number(number);
    if (number >= 0) return width > 1 ? digits.rightJustified(qsizetype(width), u'0') : digits;
    digits.remove(0, 1);
    return u'-' + (width > 2 ? digits.rightJustified(qsizetype(width - 1), u'0') : digits);
}

QString safe_filename(QStringView text) {
    QString out;
    out.reserve(text.size());
    bool gap = false;
    // Runs of forbidden characters and white space, in any mixture, become one
    // space. All of them are in the Basic Multilingual Plane, so walking UTF-16
    // units copies surrogate pairs through untouched.
    for (QChar ch : text) {
        if (is_forbidden_in_name(ch.unicode()) || py_isspace(ch.unicode())) {
            gap = true;
            continue;
        }
        if (gap) out += u' ';
        gap = false;
        out += ch;
    }
    qsizetype b = 0, e = out.size();
    auto trimmed = [](QChar ch) { return ch == u' ' || ch == u'.'; };
    while (b < e && trimmed(out[b])) ++b;
    while (e > b && trimmed(out[e - 1])) --e;
    return out.mid(b, e - b);
}

void relaunch(const QStringList& args) {
    // A development run also restarts the built executable: there is no
    // interpreter between the sources and the running program.
    QProcess::startDetached(executable(), args);
}

}  // namespace app
