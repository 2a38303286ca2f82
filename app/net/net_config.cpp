// The connection file: its two byte forms, reading it back, and accepting an
// invitation into it.
#include "app/net/net_config.h"

#include "app/core/errors.h"
#include "app/core/platform.h"
#include "app/net/connection.h"
#include "app/net/sealed.h"
#include "app/store/storage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace app::net {

namespace {

const QString kFileName = QStringLiteral("network.json");
// The one field of the protected form, holding the whole settings as hex; load_config tells the
// two forms apart by its presence.
constexpr char kProtected[] = "relay_dpapi";

[[noreturn]] void unreadable(const QString& path, const QString& reason) {
    throw NetError(QStringLiteral("Файл подключения к главному ПК «%1» не удалось прочитать: %2 Рабочее место не "
                                  "открыто, чтобы не начать работу на отдельной базе. Восстановите файл или "
                                  "подключите это рабочее место к главному ПК заново.")
                       .arg(QDir::toNativeSeparators(path), reason));
}

bool non_empty_text(const Json& cfg, const char* name) {
    const auto it = cfg.find(name);
    return it != cfg.end() && it->is_string() && !it->get<std::string>().empty();
}

// Serves both layers, the file itself and the text unprotected from it, so damage in either ends
// in the same NetError.
Json parse_object(const QByteArray& bytes, const QString& path) {
    Json value;
    try {
        value = loads(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    } catch (const JsonDecodeError&) {
        unreadable(path, QStringLiteral("в нём не настройки подключения."));
    }
    if (!value.is_object()) unreadable(path, QStringLiteral("в нём не настройки подключения."));
    return value;
}

void write_file(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    // The order matters: commit replaces the old file only after every byte was taken, and a
    // QSaveFile destroyed without it discards its temporary file.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw UserError(QStringLiteral("Не удалось записать настройки подключения в «%1»: %2")
                            .arg(QDir::toNativeSeparators(path), file.errorString()));
}

}  // namespace

QString config_path() { return QDir(data_dir()).filePath(kFileName); }

std::optional<Json> load_config() {
    const QString path = config_path();
    // exists() follows links, so a link whose target is gone looks absent; isSymLink sends it on
    // to the failing open and a NetError instead of none.
    if (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink()) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) unreadable(path, QStringLiteral("нет доступа к файлу."));
    const QByteArray bytes = file.readAll();
    // readAll returns whatever it got, so a read broken off midway shows only in error().
    if (file.error() != QFileDevice::NoError) unreadable(path, QStringLiteral("нет доступа к файлу."));
    Json cfg = parse_object(bytes, path);
    if (const auto it = cfg.find(kProtected); it != cfg.end()) {
        const QByteArray hex = it->is_string() ? QByteArray::fromStdString(it->get<std::string>()) : QByteArray();
        const QByteArray sealed = QByteArray::fromHex(hex);
        // fromHex skips characters that are not hex digits, so the bytes are turned back and
        // compared: "zz0a" gives the byte 0a, then "0a", which differs and is refused. toHex
        // writes lower case, hence toLower.
        const bool is_hex = !hex.isEmpty() && sealed.toHex() == hex.toLower();
        const std::optional<QByteArray> plain = is_hex ? platform::unprotect_data(sealed) : std::nullopt;
        if (!plain)
            unreadable(path, QStringLiteral("он защищён для другого пользователя или другого компьютера либо "
                                            "повреждён."));
        cfg = parse_object(*plain, path);
    }
    // Tested after unwrapping, so both forms obey it. What save_config writes in the plain form
    // has no usable key and therefore loads as none.
    const auto mode = cfg.find("mode");
    if (mode == cfg.end() || *mode != Json("client") || !non_empty_text(cfg, "host") || !non_empty_text(cfg, "key"))
        return std::nullopt;
    return cfg;
}

void save_config(const std::optional<Json>& cfg) {
    const QString path = config_path();
    if (!cfg) {
        if (QFileInfo(path).exists() && !QFile::remove(path))
            throw UserError(QStringLiteral("Не удалось удалить настройки подключения «%1».")
                                .arg(QDir::toNativeSeparators(path)));
        return;
    }
    // Checked before anything is written; an empty key passes, since settings may be saved without
    // one.
    if (const auto key = cfg->find("key"); key != cfg->end() && key->is_string() && !key->get<std::string>().empty())
        if (!valid_key(QString::fromStdString(key->get<std::string>()))) throw ValueError(KEY_REFUSAL);
    if (non_empty_text(*cfg, "key") || non_empty_text(*cfg, "relay_ticket")) {
        const std::string content = dumps(*cfg, DumpOptions{.ensure_ascii = true});
        QByteArray sealed;
        try {
            sealed = platform::protect_data(QByteArray::fromStdString(content));
        } catch (const std::exception&) {
            std::throw_with_nested(NetError(
                QStringLiteral("Не удалось защитить настройки подключения: ключ защиты этого пользователя недоступен.")));
        }
        // Hex digits and the fixed field name need no JSON escaping, so the object is put together
        // by hand.
        write_file(path, QByteArray("{\"") + kProtected + "\": \"" + sealed.toHex() + "\"}");
        return;
    }
    write_file(path, QByteArray::fromStdString(dumps(*cfg, DumpOptions{.indent = 1})));
}

void accept_invitation(Json& cfg) {
    const std::unique_ptr<Connection> conn = Connection::for_config(cfg);
    const Json reply = conn->request(QStringLiteral("accept"));
    const auto key = reply.find("key");
    // An empty key must be stopped here, because save_config lets one through unchecked.
    if (key == reply.end() || !key->is_string() || key->get<std::string>().empty())
        throw NetError(QStringLiteral("Ответ главного ПК не прошёл проверку."));
    // Set only once the reply has passed, so a refused request leaves cfg as it was. If
    // save_config then throws, cfg already holds the new key while the file keeps its former
    // content.
    cfg["key"] = key->get<std::string>();
    save_config(cfg);
}

}  // namespace app::net
