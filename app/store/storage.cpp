// The store object, its shared constants and the data folder.
#include "app/store/storage.h"

#include "app/core/errors.h"
#include "app/core/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>

namespace app {

const std::vector<std::pair<QString, QString>> MOVEMENT_TITLES = {
    {QStringLiteral("supplier_return"), QStringLiteral("Возврат поставщику")},
    {QStringLiteral("initial"), QStringLiteral("Начальный остаток")},
    {QStringLiteral("in"), QStringLiteral("Приход")},
    {QStringLiteral("out"), QStringLiteral("По наряду")},
    {QStringLiteral("writeoff"), QStringLiteral("Списание")},
    {QStringLiteral("inventory"), QStringLiteral("Инвентаризация")},
};

// Each pair is Cyrillic first, Latin second, in lower case only, so capitals match nothing until
// they are lowered.
const std::vector<std::pair<char16_t, char16_t>> _LOOKALIKE = {
    {u'а', u'a'}, {u'в', u'b'}, {u'е', u'e'}, {u'к', u'k'}, {u'м', u'm'}, {u'н', u'h'},
    {u'о', u'o'}, {u'р', u'p'}, {u'с', u'c'}, {u'т', u't'}, {u'у', u'y'}, {u'х', u'x'},
};

QString Storage::resolve_path(const QString& db_path) {
    if (!db_path.isEmpty()) return db_path;
    return QDir(data_dir()).filePath(QStringLiteral("data.db"));
}

// StoreBase is a virtual base, so this constructor chooses the path it is built with, and the
// empty path BookingMixin passes to it is ignored.
Storage::Storage(const QString& db_path) : StoreBase(resolve_path(db_path)) {
    try {
        _init();
    } catch (...) {
        db.close();
        throw;
    }
}

// ------------------------------------------------------------------ data folder

bool _writable(const QString& folder) {
    if (!QDir().mkpath(folder)) return false;
    const QString probe = QDir(folder).filePath(QStringLiteral(".write_test"));
    QFile file(probe);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    const bool written = file.write("ok") == 2;
    file.close();
    // The probe is closed before removal because Windows does not normally delete an open file. A
    // folder where files can be created but not deleted counts as not writable.
    const bool removed = QFile::remove(probe);
    return written && removed;
}

std::optional<QString> install_root() {
    // Decided once per process: the answer must not change under a running program.
    static std::optional<QString> root;
    static std::once_flag once;
    // root stays empty unless the program is frozen and its data subfolder passes the probe. An
    // exception inside leaves the flag unset, so the next call tries again.
    std::call_once(once, [] {
        if (!platform::is_frozen()) return;
        const QString folder = platform::install_root();
        if (_writable(QDir(folder).filePath(QStringLiteral("data")))) root = folder;
    });
    return root;
}

QString data_dir() {
    // The probe in install_root() has already created this subfolder, so only the fallback below
    // needs mkpath.
    if (auto root = install_root()) return QDir(*root).filePath(QStringLiteral("data"));
    QString base = platform::env("APPDATA");
    if (base.isEmpty()) base = platform::user_data_root();
    const QString folder = QDir(base).filePath(QString::fromLatin1(APP_NAME));
    if (!QDir().mkpath(folder))
        throw UserError(QStringLiteral("Не удаётся создать папку для данных программы: %1. "
                                       "Проверьте права на запись в эту папку.")
                            .arg(QDir::toNativeSeparators(folder)));
    return folder;
}

// Follows the same choice as data_dir(): beside the data subfolder when install_root() gives a
// folder, otherwise under the user's home.
QString default_output_dir() {
    if (auto root = install_root()) return QDir(*root).filePath(QStringLiteral("Наряды"));
    return QDir(QDir::homePath()).filePath(QStringLiteral("Documents/Заказ-наряды"));
}

}  // namespace app
