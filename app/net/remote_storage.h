#pragma once
// The store of a workplace: every operation of the main PC's store, carried
// out on the main PC through the hub under the person logged in here and
// this computer's name. Beside forwarding by name it keeps the session alive
// across a restart of the main PC (a new hello with the re-login ticket, the
// same database checked, the held orders taken back), copies what the main
// PC changed in the caller's arguments back into the caller's own objects,
// serves the operations that use ops of their own (login, owner mode, edit
// locks, the change poll, the keep-alive), and keeps on this computer what
// belongs to it: local settings, the main PC's logo and the payment journal.
//
// Typed calls that take either this store or the main PC's own store go
// through StoreRef and invoke<&Storage::member> (app/net/store_ref.h).

#include "app/core/json.h"
#include "app/net/connection.h"
#include "app/net/wire.h"
#include "app/store/order_locks.h"
#include "app/store/store_base.h"

#include <QString>

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace SQLite {
class Database;
}

namespace app {
struct BackupCrypto;
}

namespace app::net {

// A name the workplace's store never sends (one beginning with an underscore).
class AttributeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Settings keys whose values belong to this computer, kept in the connection
// file and laid over the main PC's settings; the first three are folders.
inline constexpr std::array<std::string_view, 5> LOCAL_SETTINGS{"output_dir", "import_dir", "backup_dir2",
                                                                 "import_with_vat", "import_kind"};

class RemoteStorage {
public:
    static constexpr bool remote = true;

    // Connects with the saved settings (load_config) and greets the main PC;
    // the store comes back with a live session and nobody logged in.
    static std::unique_ptr<RemoteStorage> connect(const Json& cfg);
    // `hello` is the reply of a successful hello on `conn`; `local` the
    // settings' own local settings. Fetches the main PC's logo.
    RemoteStorage(std::unique_ptr<Connection> conn, const Json& hello, const std::optional<Json>& local = std::nullopt);
    ~RemoteStorage();
    RemoteStorage(const RemoteStorage&) = delete;
    RemoteStorage& operator=(const RemoteStorage&) = delete;

    // One hello on `conn` with a re-login ticket (empty for a fresh session);
    // the reply. NetError when the main PC speaks another protocol version
    // (the token then stays empty).
    static Json _hello(Connection& conn, const QString& ticket = QString());
    // One request, greeting the main PC again and repeating the request once
    // when it no longer knew the session.
    Json _request(const QString& op, const Json& fields = Json::object(), double timeout = 0);
    // Greets a restarted main PC again: one at a time, and not at all when
    // another thread already replaced `failed_token`.
    void _resume(const QString& failed_token);

    // The store operation `name` run on the main PC (op "call", or "report"
    // for a report). A positional record that the main PC changed comes back
    // into `args` (a new order's id and number); named values never do.
    Value _call(std::string_view name, List& args, const Map& kwargs = {}, const QString& op = QStringLiteral("call"));
    // Forwarding by name: any public name goes to the main PC as op "call";
    // a name beginning with an underscore is refused here (AttributeError
    // with the name) and nothing is sent.
    Value call(std::string_view name, List& args, const Map& kwargs = {});
    // The report `name` computed on the main PC's store.
    Value remote_report(std::string_view name, List args, const Map& kwargs = {});

    // ---- operations served with ops of their own, or here
    bool accounts_on();
    // Logs in on the main PC; true when it accepted, and then the re-login ticket is kept.
    bool check_user(long long user_id, const QString& password);
    // The person working here; `pc` is ignored: this computer keeps its own name.
    void set_actor(std::optional<User> user, std::optional<QString> pc = std::nullopt);
    QString actor_name() const;
    std::optional<User> actor() const;
    void drop_owner_mode();
    // Takes the order for editing: none when this workplace now holds it, else its holder.
    std::optional<LockHolder> lock_order(long long order_id);
    // Forgets the order first, then frees it on the main PC.
    void unlock_order(long long order_id);
    // The change poll: the mark, and whether nobody but this workplace wrote since the previous poll.
    std::pair<long long, bool> change_mark();
    void ping();
    std::optional<BackupCrypto> backup_crypto();

    // ---- this computer's part
    // The main PC's settings with this computer's local settings laid over them.
    Json settings();
    // Keeps the local settings here and sends the rest to the main PC.
    void save_settings(const Json& values);
    void _fetch_logo();
    // The payment journal, opened with its table ensured.
    std::unique_ptr<SQLite::Database> _payment_journal();
    // This main PC's unfinished payment operation: its id and number.
    std::optional<std::pair<QString, long long>> pending_payment();
    // A new payment operation id, kept until finish_payment; ValueError while one is pending.
    QString begin_payment(long long number);
    void finish_payment(const QString& operation);

    // ---- state
    const std::unique_ptr<Connection> conn;
    const QString server_pc;
    const QString payment_station;
    const QString actor_pc;
    const QString path;   // network.json
    const QString _logo;  // server_logo.png
    Json local() const;
    QString ticket() const;
    std::set<long long> locks() const;
    Json since() const;
    bool need_login() const;

private:
    // Small fields shared between the window's thread and the poll; never
    // held across a request. Taken after resume_mu_ when both are.
    mutable std::mutex state_mu_;
    Json local_ = Json::object();
    std::optional<User> actor_;
    QString ticket_;
    std::set<long long> locks_;
    Json since_;
    bool need_login_ = false;
    std::mutex resume_mu_;  // one resume at a time
};

}  // namespace app::net
