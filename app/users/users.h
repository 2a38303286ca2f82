#pragma once
// Accounts, the current person and the action journal of the store.
//
// Every change of business data writes its journal rows inside the change's
// own transaction, so a change that is rolled back leaves no row. While nobody
// logs in the rows name no person but still name the computer.

#include "app/model/models.h"
#include "app/store/store_base.h"

#include <QDate>
#include <QString>
#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace app {

// Journal action keys with their display titles, in display order.
inline constexpr std::array<CodeTitle, 33> ACTIONS{{
    {u"login", u"Вход"},
    {u"logout", u"Выход"},
    {u"owner_mode", u"Режим владельца"},
    {u"order_new", u"Новый наряд"},
    {u"order_edit", u"Изменение наряда"},
    {u"order_close", u"Закрытие наряда"},
    {u"order_reopen", u"Наряд снова в работе"},
    {u"order_delete", u"Удаление наряда"},
    {u"pay", u"Оплата"},
    {u"pay_delete", u"Удаление оплаты"},
    {u"supplier", u"Карточка поставщика"},
    {u"bank_match", u"Сверка выписки"},
    {u"inspection", u"Осмотр автомобиля"},
    {u"purchase", u"Заказ поставщику"},
    {u"supplier_return", u"Возврат поставщику"},
    {u"receipt", u"Приход на склад"},
    {u"writeoff", u"Списание"},
    {u"inventory", u"Инвентаризация"},
    {u"supplier_payment", u"Оплата поставщику"},
    {u"item", u"Карточка склада"},
    {u"item_delete", u"Удаление позиции"},
    {u"appt", u"Запись"},
    {u"appt_delete", u"Удаление записи"},
    {u"client", u"Карточка клиента"},
    {u"client_merge", u"Объединение клиентов"},
    {u"clients_import", u"Загрузка клиентов"},
    {u"remind", u"Напоминание"},
    {u"settings", u"Настройки"},
    {u"catalog", u"Справочник работ"},
    {u"masters", u"Мастера"},
    {u"users", u"Учётные записи"},
    {u"password", u"Пароль владельца"},
    {u"fiscal", u"Касса"},
}};

// The title under which a changed settings key is named in the journal text of
// a settings save. Several keys share one title; keys missing here (the counter,
// service flags) are journalled under a common word by the settings save itself.
inline constexpr std::array<CodeTitle, 40> SETTING_TITLES{{
    {u"payroll_enabled", u"расчёт зарплаты"},
    {u"payroll_administrators", u"администраторы"},
    {u"admin_work_percent", u"доля администратора от работ"},
    {u"admin_parts_percent", u"доля администратора от наценки"},
    {u"hour_rate", u"стоимость нормочаса"},
    {u"org_name", u"название"},
    {u"org_subtitle", u"подпись под названием"},
    {u"slogan", u"слоган"},
    {u"phone1", u"телефоны"},
    {u"phone2", u"телефоны"},
    {u"address", u"адрес"},
    {u"logo_path", u"логотип"},
    {u"master_default", u"мастер по умолчанию"},
    {u"warranty_default", u"гарантия по умолчанию"},
    {u"number_width", u"длина номера"},
    {u"output_dir", u"папка файлов"},
    {u"import_with_vat", u"загрузка документов"},
    {u"import_kind", u"загрузка документов"},
    {u"rates", u"ставки нормочаса"},
    {u"default_markup", u"наценка"},
    {u"agreement", u"условия для клиента"},
    {u"legal_name", u"реквизиты"},
    {u"inn", u"реквизиты"},
    {u"ogrn", u"реквизиты"},
    {u"bank_account", u"реквизиты"},
    {u"bank_name", u"реквизиты"},
    {u"bik", u"реквизиты"},
    {u"corr_account", u"реквизиты"},
    {u"vat_note", u"реквизиты"},
    {u"estimate_days", u"срок сметы"},
    {u"posts", u"посты"},
    {u"work_start", u"рабочее время"},
    {u"work_end", u"рабочее время"},
    {u"slot_minutes", u"шаг записи"},
    {u"backup_dir2", u"папка копий"},
    {u"remind_months", u"срок напоминания"},
    {u"remind_text", u"текст напоминания"},
    {u"kkt_taxation", u"система налогообложения"},
    {u"kkt_vat", u"НДС в чеках"},
    {u"kkt_since", u"касса"},
}};

// The journal's time stamp of the current local time, to the second:
// 2026-03-05 14:07:09. Account records use it for their creation time too.
// (The store's own stamp for write-offs and the diary has minutes only.)
QString journal_stamp();

// This computer's host name; the empty text when it cannot be read.
QString this_pc();

// Account roles with their titles.
inline const QString ROLE_OWNER = QStringLiteral("owner");
inline const QString ROLE_STAFF = QStringLiteral("staff");
inline constexpr std::array<CodeTitle, 2> ROLES{{
    {u"owner", u"Владелец"},
    {u"staff", u"Сотрудник"},
}};

// One journal row as read back.
struct AuditRow {
    long long id = 0;
    QString ts;
    QString user;  // the person's account name at the time; empty without a person
    QString pc;
    QString action;
    QString title;  // the action's title, or the key itself when it has none
    QString entity;
    std::optional<long long> entity_id;
    QString text;
    friend bool operator==(const AuditRow&, const AuditRow&) = default;

    static constexpr auto fields() {
        return std::tuple{Field{"id", &AuditRow::id}, Field{"ts", &AuditRow::ts}, Field{"user", &AuditRow::user}, Field{"pc", &AuditRow::pc}, Field{"action", &AuditRow::action}, Field{"title", &AuditRow::title}, Field{"entity", &AuditRow::entity}, Field{"entity_id", &AuditRow::entity_id}, Field{"text", &AuditRow::text}};
    }
};

// An employee account as the owner's settings show it, with a new password
// (none or empty: unchanged).
using StaffEntry = std::pair<User, std::optional<QString>>;

// The account of a `users` row (never its password hash).
User _user(const Row& row);

class UsersMixin : public virtual StoreBase {
public:
    // Sets the current person and drops the owner-session flag; the computer
    // name changes only when one is given (an empty text is a name too).
    void set_actor(std::optional<User> user, std::optional<QString> pc = std::nullopt);
    // The current person's account name, or the empty text. Reads nothing.
    QString actor_name() const;

    // One journal row in the caller's open transaction; commits nothing, so the
    // row stays or goes with the change it records.
    void log(const QString& action, const QString& text = QStringLiteral(""),
             const QString& entity = QStringLiteral(""),
             std::optional<long long> entity_id = std::nullopt) override;

    // The same row in a transaction of its own, committed at once.
    void log_now(const QString& action, const QString& text = QStringLiteral(""),
                 const QString& entity = QStringLiteral(""), std::optional<long long> entity_id = std::nullopt);
    // Journal rows stamped from the first day to the last (both included),
    // newest first. At most `limit` rows are read; the person (exact name) and
    // the text (any case, over title, text, name and computer) filter those.
    std::vector<AuditRow> audit(const QDate& first, const QDate& last,
                                const std::optional<QString>& user = std::nullopt,
                                const QString& query = QStringLiteral(""), int limit = 5000);
    // Every person's name found in the journal, in character-code order.
    std::vector<QString> audit_users();

    // ---- accounts
    // Active accounts (all with include_inactive), the owner first, then by name.
    std::vector<User> users(bool include_inactive = false);
    // One account by id, switched off or not.
    std::optional<User> user(long long user_id);
    // The owner's account, made (and committed) when there is none yet.
    User owner_user();
    // Login by accounts is on while the owner password is set and some active
    // employee has a password.
    bool accounts_on();
    // Whether the password opens this active account: the owner's is the owner
    // password or the recovery code. Never raises for a wrong password.
    bool check_user(long long user_id, const QString& password);
    // Whether an active account other than `exclude_id` has this name, ignoring
    // letter case and runs of white space.
    bool name_taken(const QString& name, std::optional<long long> exclude_id);
    // Saves the accounts list from the owner's settings, in one transaction,
    // with one journal row of what changed. New accounts get their ids written
    // into their records after the commit; a failure leaves the records as
    // they were. An employee of the list that no longer exists is an error.
    void save_users(const QString& owner_name, std::vector<StaffEntry>& staff);

    // Opening step: creates the accounts and journal tables where missing, adds
    // the account columns an older file lacks and takes this computer's name
    // for the journal. Runs inside the opening's transaction and commits nothing.
    void _init_users();

protected:
    UsersMixin() {}  // the store itself opens the one connection
};

}  // namespace app
