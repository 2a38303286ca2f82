#include "app/core/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QSysInfo>

#include <mutex>

namespace app::platform {

QString env(const char* name) { return qEnvironmentVariable(name); }

QString install_root() {
    static QString root;
    static std::once_flag once;
    std::call_once(once, [] {
        QString exe = QCoreApplication::instance() ? QCoreApplication::applicationFilePath()
                                                   : QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
        QFileInfo info(exe);
        QString canonical = info.canonicalFilePath();
        root = QFileInfo(canonical.isEmpty() ? exe : canonical).absolutePath();
    });
    return root;
}

QString user_data_root() {
    QString loc = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return loc.isEmpty() ? QDir::homePath() : loc;
}

QString host_name() { return QSysInfo::machineHostName(); }

bool is_frozen() {
#ifdef VARKEL_FROZEN
    return true;
#else
    return false;
#endif
}

QString source_root() { return QStringLiteral(VARKEL_SOURCE_DIR); }

}  // namespace app::platform
