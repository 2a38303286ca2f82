#pragma once
// The client base of the store: mechanics directory, client and car cards and
// the marks of handled service reminders, with the links of work orders to them.

#include "app/core/decimal.h"
#include "app/model/models.h"
#include "app/store/store_base.h"

#include <QDate>
#include <QString>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

namespace app {

// ---------------------------------------------------------------- matching keys

// The phone key: the decimal digits of the text, the last 10 when there are more.
QString norm_phone(QStringView s);
// The name key: lower case, ё as е, words joined by one space.
QString norm_name(QStringView s);
// The plate key: upper case, no ordinary spaces, Latin look-alike letters as Cyrillic.
QString norm_plate(QStringView s);

// ---------------------------------------------------------------- mechanics

// Pay rules of a mechanic.
inline const QString PAY_PERCENT = QStringLiteral("percent");  // a percent of his works sum
inline const QString PAY_HOUR = QStringLiteral("hour");        // roubles per norm-hour

// A mechanic of the directory. Mechanics are never deleted, only switched off,
// so reports over earlier orders keep their names and pay rules.
struct Master {
    std::optional<long long> id;  // none while not stored
    QString name = QStringLiteral("");
    QString pay_mode = PAY_PERCENT;  // any other text counts as per norm-hour
    Decimal pay_value{};             // the percent, or roubles per norm-hour
    bool active = true;

    // The pay for a works sum and norm-hours, rounded to kopecks half to even.
    Decimal pay(const Decimal& works_sum, const Decimal& hours) const;
    // The rule in short: "40 % от работ", "1500 ₽ за н/ч".
    QString pay_text() const;

    static constexpr auto fields() {
        return std::tuple{
            Field{"id", &Master::id},
            Field{"name", &Master::name},
            Field{"pay_mode", &Master::pay_mode},
            Field{"pay_value", &Master::pay_value},
            Field{"active", &Master::active},
        };
    }
    friend bool operator==(const Master&, const Master&) = default;
};

// ---------------------------------------------------------------- client base records

// A client card: every column of its row.
struct ClientCard {
    long long id = 0;
    QString name = QStringLiteral("");
    QString phone = QStringLiteral("");
    QString phone_norm = QStringLiteral("");
    QString note = QStringLiteral("");
    QString requisites = QStringLiteral("");

    static constexpr auto fields() {
        return std::tuple{
            Field{"id", &ClientCard::id},         Field{"name", &ClientCard::name},
            Field{"phone", &ClientCard::phone},   Field{"phone_norm", &ClientCard::phone_norm},
            Field{"note", &ClientCard::note},     Field{"requisites", &ClientCard::requisites},
        };
    }
    friend bool operator==(const ClientCard&, const ClientCard&) = default;
};

// A car card: every column of its row.
struct CarCard {
    long long id = 0;
    std::optional<long long> client_id;
    QString plate = QStringLiteral("");
    QString plate_norm = QStringLiteral("");
    QString model = QStringLiteral("");
    QString mileage = QStringLiteral("");
    QString note = QStringLiteral("");

    static constexpr auto fields() {
        return std::tuple{
            Field{"id", &CarCard::id},       Field{"client_id", &CarCard::client_id},
            Field{"plate", &CarCard::plate}, Field{"plate_norm", &CarCard::plate_norm},
            Field{"model", &CarCard::model}, Field{"mileage", &CarCard::mileage},
            Field{"note", &CarCard::note},
        };
    }
    friend bool operator==(const CarCard&, const CarCard&) = default;
};

// A row of the client list with its summary.
struct ClientListRow {
    long long id = 0;
    QString name;
    QString phone;
    QString note;
    std::optional<QString> plates;  // the cars' plates joined by ", "; none without cars
    std::optional<QString> models;
    long long visits = 0;            // linked orders of any status
    std::optional<long long> last_id;  // the highest linked order id
    Decimal spent;                   // sum of the closed orders' totals

    static constexpr auto fields() {
        return std::tuple{Field{"id", &ClientListRow::id}, Field{"name", &ClientListRow::name}, Field{"phone", &ClientListRow::phone}, Field{"note", &ClientListRow::note}, Field{"plates", &ClientListRow::plates}, Field{"models", &ClientListRow::models}, Field{"visits", &ClientListRow::visits}, Field{"last_id", &ClientListRow::last_id}, Field{"spent", &ClientListRow::spent}};
    }
};

// One order of a client's repair history.
struct HistoryRow {
    long long id = 0;
    long long number = 0;
    QString date;
    QString car;
    QString plate;
    QString mileage;
    QString status;
    QString works;  // non-blank work names joined by "; "
    Decimal total;

    static constexpr auto fields() {
        return std::tuple{Field{"id", &HistoryRow::id}, Field{"number", &HistoryRow::number}, Field{"date", &HistoryRow::date}, Field{"car", &HistoryRow::car}, Field{"plate", &HistoryRow::plate}, Field{"mileage", &HistoryRow::mileage}, Field{"status", &HistoryRow::status}, Field{"works", &HistoryRow::works}, Field{"total", &HistoryRow::total}};
    }
};

// What a client import did.
struct ImportCounts {
    int clients = 0;  // new client cards
    int cars = 0;     // new car cards
    int known = 0;    // rows matched to a stored client
    int skipped = 0;  // rows with nothing to match
    friend bool operator==(const ImportCounts&, const ImportCounts&) = default;

    static constexpr auto fields() {
        return std::tuple{Field{"clients", &ImportCounts::clients}, Field{"cars", &ImportCounts::cars}, Field{"known", &ImportCounts::known}, Field{"skipped", &ImportCounts::skipped}};
    }
};

// A car (or a client without a car) due for a service reminder.
struct ReminderRow {
    long long order_id = 0;  // the last closed order of the car or client
    QDate due;
    QDate last;  // the visit: closing date, else order date
    QString client;
    QString phone;  // as written on the order
    QString car;
    QString plate;
    QString note;  // the next-visit text, else the works

    static constexpr auto fields() {
        return std::tuple{Field{"order_id", &ReminderRow::order_id}, Field{"due", &ReminderRow::due}, Field{"last", &ReminderRow::last}, Field{"client", &ReminderRow::client}, Field{"phone", &ReminderRow::phone}, Field{"car", &ReminderRow::car}, Field{"plate", &ReminderRow::plate}, Field{"note", &ReminderRow::note}};
    }
};

// ---------------------------------------------------------------- reminder helpers

// "7" and ten digits for a messenger link, or the empty text.
QString wa_phone(QStringView phone);
// Given name and patronymic of "Surname Name Patronymic"; a single word as it is.
QString first_name(QStringView full);
// The same day `months` months later, clamped to the target month's length.
QDate add_months(const QDate& d, int months);
// A day.month.year text (day and month of one or two digits, a four-digit year), or none.
std::optional<QDate> _parse_ru(QStringView text);
// The reminder text of a template for one row; a null template gives the empty text.
QString remind_message(const QString& template_text, const ReminderRow& row, const Json& settings);

// ---------------------------------------------------------------- the store's part

class CrmMixin : public virtual StoreBase {
public:
    // The stored order of an id; provided by the store.
    virtual Order load_order(long long db_id) = 0;

    // Opening step: creates and upgrades the client base's tables and links,
    // links the orders of an older file once and merges same-name clients
    // once. Runs inside the opening's transaction.
    void _init_crm();

    // ---- keys and cards
    std::optional<ClientCard> client(long long client_id);

    // ---- linking
    // Links a saved order to its client and car cards, inside the caller's transaction.
    void link_order(const Order& order);
    // Links every stored order, oldest first; orders whose stored form cannot be read are skipped.
    void relink_all_orders();
    std::optional<Row> _client_by_phone(const QString& phone);
    std::optional<Row> _client_by_name(const QString& name, const QString& phone);
    long long _new_client(const QString& name, const QString& phone);

    // ---- merging
    void merge_clients(long long keep_id, long long other_id);
    int merge_same_name_clients();

    // ---- mechanics
    std::vector<Master> masters(bool include_inactive = false);
    std::vector<QString> master_names();
    // Every mechanic under his name, inactive ones included (of one name the highest id wins).
    std::map<QString, Master> master_by_name();
    // Saves the whole directory; new mechanics get their ids once the save is committed.
    void replace_masters(std::vector<Master>& list);

    // ---- client list, card and history
    std::vector<ClientListRow> clients(const QString& query = QStringLiteral(""));
    // Saves a card; refuses a client that no longer exists.
    void update_client(long long client_id, const QString& name, const QString& phone, const QString& note,
                       const std::optional<QString>& requisites = std::nullopt);
    std::optional<ClientCard> order_client(std::optional<long long> order_id);
    std::vector<CarCard> client_cars(long long client_id);
    std::vector<HistoryRow> client_history(long long client_id);

    // ---- import
    // Rows are maps with any of name, phone, car, plate, mileage, note.
    ImportCounts import_clients(const std::vector<Json>& rows);

    // ---- service reminders
    std::vector<ReminderRow> reminders(const QDate& today, int months, int horizon_days = 14);
    void mark_reminded(long long order_id, const QDate& today);

protected:
    CrmMixin() {}  // the store itself opens the one connection

private:
    // What a reminder reads of an order.
    struct ReminderOrder {
        QString client, phone, car, plate_vin, date, closed, next_visit;
        QString works;  // non-blank work names joined by "; "
    };
    // The reminder fields of many orders, read from their stored forms in one
    // statement. Orders left out (gone, unreadable, or with anything but plain
    // texts in those fields) are for the caller to read the full way.
    std::map<long long, ReminderOrder> _reminder_orders(const std::vector<long long>& order_ids);
    ReminderOrder _reminder_order_full(long long order_id);
};

}  // namespace app
