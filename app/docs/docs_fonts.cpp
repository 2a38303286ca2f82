#include "app/docs/docs_fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QString>

#include <mutex>

namespace app {

namespace {

struct Substitute {
    const char* family;      // the face the form names
    const char* faces[2];    // installed stand-ins, best first
};

// Liberation Sans has the metrics of Arial, so lines break where they would
// with the original face; DejaVu Sans is the last resort on any desktop.
const Substitute kSubstitutes[] = {
    {"Arial", {"Liberation Sans", "DejaVu Sans"}},
};

}  // namespace

void install_font_substitutes() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const Substitute& s : kSubstitutes) {
            const QString family = QString::fromLatin1(s.family);
            if (QFontDatabase::hasFamily(family)) continue;
            for (const char* face : s.faces) {
                if (!face) continue;
                const QString name = QString::fromLatin1(face);
                if (!QFontDatabase::hasFamily(name)) continue;
                QFont::insertSubstitution(family, name);
                break;
            }
        }
    });
}

}  // namespace app
