// What a workplace keeps on itself: its local settings laid over the main
// PC's, the main PC's logo, and the journal of an unfinished payment.
#include "app/net/remote_storage.h"

#include "app/core/crypto.h"
#include "app/core/errors.h"
#include "app/net/net_config.h"
#include "app/net/wire_types.h"
#include "app/users/security.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>

namespace app::net {

namespace {

// Divides settings between this computer and the main PC, and records an unfinished payment in a
// small SQLite file. Reading starts from the main PC's settings and puts local values on top;
// saving takes the local keys out, writes them to the connection file and sends what is left. A
// payment runs from begin_payment to finish_payment under one operation id, and pending_payment
// finds it in between, even after the program was closed.
bool is_folder_setting(std::string_view key) { return key == "output_dir" || key == "import_dir" || key == "backup_dir2"; }

const QString kPaymentPending = QStringLiteral("Сначала дождитесь результата предыдущей оплаты.");

// A database failure of the journal as the program reports every other.
[[noreturn]] void journal_failed(const SQLite::Exception& e) { throw DbError(e.getExtendedErrorCode(), e.what()); }

}  // namespace

Json RemoteStorage::settings() {
    List none;
    Json result = from_value<Json>(_call("settings", none));
    const Json own = local();
    // A folder named by the main PC belongs to that computer's disk, so a folder key without a
    // local value is blanked. The two import options keep the main PC's value instead. With no
    // local output_dir, "D:/out" from the main PC reads as an empty string here.
    for (const std::string_view name : LOCAL_SETTINGS) {
        const std::string key(name);
        if (own.contains(key))
            result[key] = own.at(key);
        else if (is_folder_setting(name))
            result[key] = "";
    }
    // Without a cached file, logo_path stays as the main PC sent it.
    if (QFileInfo(_logo).isFile()) result["logo_path"] = _logo.toStdString();
    return result;
}

void RemoteStorage::save_settings(const Json& values) {
    Json rest = values;
    {
        // The lock must end with this block: local() below takes state_mu_ again, and one thread
        // cannot lock a std::mutex twice.
        std::lock_guard guard(state_mu_);
        for (const std::string_view name : LOCAL_SETTINGS) {
            const std::string key(name);
            // A key absent from values keeps its earlier local value, so a partial save is
            // possible.
            if (!rest.contains(key)) continue;
            local_[key] = rest.at(key);
            rest.erase(key);
        }
    }
    // Only the cache path that settings() put in is dropped. Any other path is a new choice and
    // goes to the main PC.
    if (const auto logo = rest.find("logo_path"); logo != rest.end() && *logo == Json(_logo.toStdString()))
        rest.erase("logo_path");
    // Runs before the request, so local values are already written if _call throws. Without a
    // saved connection they stay in memory only.
    if (std::optional<Json> cfg = load_config()) {
        (*cfg)["local"] = local();
        save_config(cfg);
    }
    if (!rest.empty()) {
        List args{to_value(rest)};
        _call("save_settings", args);
    }
    // The save may have changed the logo on the main PC, so the cache is refreshed.
    _fetch_logo();
}

// A network or permission error keeps the old cache file, so neither kind makes the constructor or
// a save fail. An answer without bytes removes the file, because the main PC then has no logo to
// show.
void RemoteStorage::_fetch_logo() {
    Json reply;
    try {
        reply = _request(QStringLiteral("logo"));
    } catch (const NetError&) {
        return;
    } catch (const PermissionError&) {
        return;
    }
    const auto data = reply.find("data");
    const Value bytes = data == reply.end() ? Value() : unpack(*data);
    if (bytes.is<Bytes>() && !bytes.as<Bytes>().data.isEmpty()) {
        // QSaveFile does not create missing folders.
        QDir().mkpath(QFileInfo(_logo).absolutePath());
        QSaveFile file(_logo);
        if (file.open(QIODevice::WriteOnly) && file.write(bytes.as<Bytes>().data) == bytes.as<Bytes>().data.size())
            file.commit();  // a failed write leaves the cache as it was
    } else {
        QFile::remove(_logo);
    }
}

// Each call opens a new connection owned by the caller, which must keep it alive longer than its
// statements.
std::unique_ptr<SQLite::Database> RemoteStorage::_payment_journal() {
    const QString file = QFileInfo(path).dir().filePath(QStringLiteral("payment-pending.sqlite"));
    try {
        auto db = std::make_unique<SQLite::Database>(QFile::encodeName(file).toStdString(),
                                                     SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // A journal locked by another connection is retried for up to 10 seconds before the call
        // fails.
        db->setBusyTimeout(10'000);
        // The primary key on station is what limits each station to one pending row; begin_payment
        // relies on it.
        db->exec("CREATE TABLE IF NOT EXISTS pending (station TEXT PRIMARY KEY, op TEXT, number INTEGER)");
        return db;
    } catch (const SQLite::Exception& e) {
        journal_failed(e);
    }
}

std::optional<std::pair<QString, long long>> RemoteStorage::pending_payment() {
    const auto db = _payment_journal();
    try {
        SQLite::Statement query(*db, "SELECT op, number FROM pending WHERE station=?");
        // The file can hold rows of several stations, so only the row of the connected one counts.
        query.bind(1, payment_station.toStdString());
        if (!query.executeStep()) return std::nullopt;
        return std::pair{QString::fromStdString(query.getColumn(0).getString()), query.getColumn(1).getInt64()};
    } catch (const SQLite::Exception& e) {
        journal_failed(e);
    }
}

// The id is returned only after the commit, so a caller that has one also has its row in the
// journal.
QString RemoteStorage::begin_payment(long long number) {
    const QString operation = QString::fromLatin1(crypto::random_bytes(16).toHex());
    const auto db = _payment_journal();
    try {
        SQLite::Transaction transaction(*db);
        SQLite::Statement insert(*db, "INSERT INTO pending VALUES (?,?,?)");
        insert.bind(1, payment_station.toStdString());
        insert.bind(2, operation.toStdString());
        insert.bind(3, static_cast<int64_t>(number));
        try {
            insert.exec();
        } catch (const SQLite::Exception& e) {
            // With payment 7 pending, begin_payment(8) breaks the primary key here: the caller
            // gets ValueError, the transaction rolls back and the row of 7 stays. Other database
            // errors go on to the outer handler.
            if (e.getExtendedErrorCode() == SQLITE_CONSTRAINT_PRIMARYKEY) throw ValueError(kPaymentPending);
            throw;
        }
        transaction.commit();
    } catch (const SQLite::Exception& e) {
        journal_failed(e);
    }
    return operation;
}

void RemoteStorage::finish_payment(const QString& operation) {
    const auto db = _payment_journal();
    try {
        SQLite::Transaction transaction(*db);
        // Matching the operation as well keeps a late finish of an old payment from deleting a
        // newer one. Deleting no row is not an error.
        SQLite::Statement remove(*db, "DELETE FROM pending WHERE station=? AND op=?");
        remove.bind(1, payment_station.toStdString());
        remove.bind(2, operation.toStdString());
        remove.exec();
        transaction.commit();
    } catch (const SQLite::Exception& e) {
        journal_failed(e);
    }
}

}  // namespace app::net
