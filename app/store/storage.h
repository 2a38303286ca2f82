#pragma once
// The store: one data-access class over one SQLite database file. It creates
// and upgrades the schema at every opening, keeps the settings and the works
// catalogue, and (with its parts) everything else the workshop stores.

#include "app/core/decimal.h"
#include "app/core/json.h"
#include "app/crm/crm.h"
#include "app/stock/kiv_operations.h"
#include "app/store/order_locks.h"
#include "app/reports/report_builder.h"
#include "app/users/security.h"
#include "app/stock/stock_records.h"
#include "app/store/storage_booking.h"
#include "app/users/users.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace app {

// Name of the per-user folder that the data folder falls back to.
inline constexpr const char* APP_NAME = "Vornadel";

// Stock movement types with their titles, in display order.
extern const std::vector<std::pair<QString, QString>> MOVEMENT_TITLES;
// Cyrillic letters that look like Latin ones (а в е к м н о р с т у х), and
// those Latin letters, so that articles typed in either script compare equal.
extern const std::vector<std::pair<char16_t, char16_t>> _LOOKALIKE;

// Every settings key with its default, in display order.
const Json& DEFAULT_SETTINGS();
// The default service reminder text with its placeholders.
extern const QString REMIND_TEXT;
// What a database of the earlier product receives once when it is adopted.
const Json& LEGACY_DEFAULTS();

// Whether two values of one setting are the same ("1500" and 1500.0 are).
bool _same_setting(const Json& a, const Json& b);

// The message of every operation that finds its order gone.
extern const QString ORDER_GONE;

// The identity of a payment: its date, its amount in kopecks as text, its method.
struct PaymentKey {
    QString date;
    QString amount;
    QString method;
    friend bool operator==(const PaymentKey&, const PaymentKey&) = default;
};
// Identities with their counts, in the order of their first occurrence.
using PaymentCounts = std::vector<std::pair<PaymentKey, int>>;

PaymentKey _payment_key(const Payment& payment);
PaymentCounts _payments_key(const std::vector<Payment>& payments);
bool _same_payment_exists(const Payment& payment, const std::optional<Order>& old);

// How many of the order's payments a bank statement line of this day
// (dd.mm.yyyy) and amount in kopecks can prove: those of method "bank" or
// "transfer" with exactly this date text and amount.
int _payments_for_statement(const Order& order, const QString& ru_day, long long kopecks);

// The plate key: upper case, no spaces, Latin look-alike letters as Cyrillic.
QString _norm_plate(const QString& plate);
// Whether the search text (stripped, lower case, not empty) occurs in the order
// list row's number, date, client, phone, car or plate.
bool order_row_matches(const Row& row, const QString& needle);

// What changed in an order, briefly, for the journal.
QStringList _order_diff(const Order& old, const Order& now);

// A stock item that an order needs more of than the stock holds.
struct Shortage {
    std::optional<Item> item;  // none when no card has the id
    Decimal need;
    Decimal have;
    Decimal lack;

    static constexpr auto fields() {
        return std::tuple{Field{"item", &Shortage::item}, Field{"need", &Shortage::need}, Field{"have", &Shortage::have}, Field{"lack", &Shortage::lack}};
    }
};

// A quantity in whole thousandths of its unit, rounded half away from zero.
long long _milli(const Decimal& quantity);
// The quantity the stock can keep: rounded to thousandths, without trailing zeros.
Decimal stock_quantity(const Decimal& qty);
// An item card from a row of `items` with all its columns.
Item _item(const Row& r);

// One write-off line of an order: a stock item with its summed quantity and
// its average unit sale price in kopecks.
struct WriteOffLine {
    long long item_id = 0;
    Decimal quantity;
    Decimal price;
};
// The write-off lines of an order, per stock item in order of first use.
std::vector<WriteOffLine> _order_lines_by_item(const Order& order);
// The comparison key of an article, a brand or a name: lower case, Cyrillic
// look-alikes as Latin letters, without white space and the separators - _ . / \\ · ,
// (OC-90, oc 90 and ОС.90 all give oc90). A null text gives the empty key.
QString _anorm(const QString& s);


// One work of the catalogue.
struct CatalogEntry {
    long long id = 0;
    QString category = QStringLiteral("");
    QString name = QStringLiteral("");
    Decimal hours;
    Decimal price;
    Json to_dict() const;  // {"id", "category", "name", "hours", "price"}, decimals as text

    static constexpr auto fields() {
        return std::tuple{Field{"id", &CatalogEntry::id}, Field{"category", &CatalogEntry::category}, Field{"name", &CatalogEntry::name}, Field{"hours", &CatalogEntry::hours}, Field{"price", &CatalogEntry::price}};
    }
};

// The parts never open a connection of their own: they cannot be the most derived class.
static_assert(std::is_abstract_v<BookingMixin> && std::is_abstract_v<CrmMixin> && std::is_abstract_v<OwnerMixin> &&
              std::is_abstract_v<UsersMixin> && std::is_abstract_v<ReportVariantsMixin>);

class Storage : public BookingMixin, public CrmMixin, public OwnerMixin, public UsersMixin, public ReportVariantsMixin {
public:
    // Opens the database at `db_path` (the default data folder's data.db when
    // empty), creating or upgrading it. On failure the connection is closed and
    // the error passes on.
    explicit Storage(const QString& db_path = QString());

    // ---- opening
    void _init();
    void _mark_old_orders_paid();
    // Fills the paid list column of an older file from each order's payments.
    void _fill_paid_column();

    // ---- settings
    Json settings() override;
    void save_settings(const Json& values);
    bool needs_setup();
    Decimal hour_rate();

    // ---- works catalogue
    void _update_catalog();
    std::vector<CatalogEntry> catalog();
    void replace_catalog(const Json& items);

    // ---- order list, search and load
    // Rows with the list columns id, number, date, client, phone, car, plate,
    // total, status, closed, paid, stage, as stored.
    std::vector<Row> list_orders(const std::optional<QString>& status = std::nullopt,
                                 const QString& query = QStringLiteral(""));
    // The same rows in the same order, handed to `visit` one by one instead of
    // kept (a reference to the row is valid only during the call).
    void each_order(const std::optional<QString>& status, const QString& query,
                    const std::function<void(const Row&)>& visit);
    // The same rows read into `rows` in place of what it held, reusing its memory.
    void list_orders(RowList& rows, const std::optional<QString>& status = std::nullopt,
                     const QString& query = QStringLiteral(""));
    long long count_orders(const std::optional<QString>& status);
    // The first `limit` rows of the whole list (no status, no search) read into
    // `rows` as list_orders reads them; returns how many orders the whole list
    // holds. Lets a window show its first screen without reading every order.
    long long list_orders_head(RowList& rows, size_t limit);
    // The list row of one order, as list_orders reads it; nothing when there is no such order.
    std::optional<Row> list_row(long long db_id);
    // Up to `limit` rows of the whole list that come after the order `below` (all from
    // the newest when none), newest first, read into `rows` as list_orders reads them,
    // through `db`: a connection to the store's file of the caller's own, so that
    // the list can be read piece by piece beside the store's own connection.
    static void list_piece(Db& db, std::optional<long long> below, size_t limit, RowList& rows);
    Order load_order(long long db_id) override;
    bool order_exists(std::optional<long long> db_id);
    std::optional<Order> find_by_plate(const QString& plate);

    // ---- numbering and payment operations
    long long peek_next_number();
    std::optional<Row> number_taken(long long number, const QString& year, std::optional<long long> exclude_id);
    bool _claim_payment(const QString& operation);
    std::optional<long long> settle_payment(const QString& operation);
    void _write_payment_order(Order& order, const std::optional<QString>& operation);
    // The same with the stored version already read in the caller's transaction.
    void _write_payment_order(Order& order, const std::optional<QString>& operation, const std::optional<Order>& old);

    // ---- saving
    // Stores the order in one transaction and returns its id. A new order gets
    // its id and, when its number is taken in its year, a new number; on any
    // failure the order gets its former id and number back.
    long long save_order(Order& order, const std::optional<QString>& payment_op = std::nullopt,
                         const std::optional<Json>& procurement = std::nullopt);
    void _attribute_order(Order& order, const std::optional<Order>& old);
    // Writes the order inside the caller's transaction, step by step: authors,
    // payment receivers and receipt marks, the row (a new order's number and
    // the counter), bank matches, the client link and the journal.
    void _write_order(Order& order);
    void _write_order(Order& order, const std::optional<Order>& old);
    long long _save_procurement(Order& order, const Json& request);

    // ---- deleting, receipt marks and edit-lock hooks
    void delete_order(long long db_id);
    Order set_receipt(long long order_id, const std::vector<Payment>& payments, const QString& kind,
                      const QString& text);
    std::optional<LockHolder> lock_order(long long order_id);
    void unlock_order(long long order_id);
    // The database's change counter (it moves when another connection commits)
    // and false; renews this computer's edit locks.
    std::pair<long long, bool> change_mark();

    // ---- closing and reopening
    // Closes the order with its stock write-off and pay snapshot, or returns the
    // shortages and changes nothing.
    std::vector<Shortage> close_order(Order& order, const QString& closed_date,
                                      const std::optional<QString>& payment_op = std::nullopt);
    void reopen_order(Order& order);

    // ---- stock: item cards and interchangeable items
    long long save_item(Item& item);
    std::optional<Item> get_item(long long item_id);
    std::vector<Item> items(bool include_archived = false);
    std::optional<Item> find_duplicate_item(const QString& name, const QString& article,
                                            std::optional<long long> exclude_id);
    std::vector<long long> item_alternatives(long long item_id);
    void set_alternative(long long item_id, long long other_id, bool enabled);
    bool item_in_use(long long item_id);
    void delete_item(long long item_id);

    // ---- stock: balances, movements and documents
    std::map<long long, Decimal> stock();
    void add_movement(long long item_id, const QString& type_, const Json& qty, const Json& price = Json(0),
                      const QString& doc = QStringLiteral(""), const QString& comment = QStringLiteral(""));
    std::vector<MovementRow> movements(long long item_id);
    MovementDocument movement_document(long long movement_id);
    Decimal stock_value();

    // ---- stock: reserves of open work orders, the stock list and shortages
    // Item id → quantity that the open work orders (all but `exclude_order_id`) hold.
    std::map<long long, Decimal> reserves(std::optional<long long> exclude_order_id = std::nullopt);
    std::vector<ReserveDetail> reserve_details(long long item_id);
    std::vector<ReserveReportRow> reserve_report();
    std::vector<StockRow> stock_table(bool include_archived = false);
    // What the stock lacks for the order's items; the close refuses when it is not empty.
    std::vector<Shortage> shortages(const Order& order);
    // The FIFO layers of the item's goods still in stock, oldest first.
    std::vector<Lot> stock_lots(long long item_id);

    // ---- stock: inventory counts
    // Brings each counted item's stock to the counted quantity, when its stock
    // is still what the counter saw. `lines` is a list of [item id, expected,
    // actual]; a repeat of the same count under its operation id changes nothing.
    void record_count(const Json& lines, const Json& operation);

    // ---- goods receipts and supplier documents
    void receipt(const std::vector<ReceiptLine>& lines, const QString& doc, const QString& comment,
                 const Json& markup_percent, const QString& supplier = QStringLiteral(""));
    void _receive_lines(const std::vector<ReceiptLine>& lines, const QString& doc, const QString& comment,
                        const Json& markup_percent, const QString& supplier,
                        const std::optional<Decimal>& purchase_total = std::nullopt,
                        const QString& purchase_line = QStringLiteral(""));
    std::optional<Item> match_item(const QString& article, const QStringList& alts, const QString& name,
                                   const QString& brand = QStringLiteral(""));
    bool doc_imported(const QString& doc_ref);
    // `rows`: a list of document rows (objects with "item_id", "kind", "name",
    // "article", "brand", "unit", "qty", "price", "aliases").
    ImportResult post_import(const Json& rows, const QString& doc, const QString& comment, const Json& markup,
                             const QString& supplier = QStringLiteral(""));

    // ---- suppliers and their ledger
    SupplierCard _supplier_card(const QString& name);
    void rename_supplier(long long card_id, const QString& new_name);
    void _supplier_receipt(const QString& batch, const QString& name, const Decimal& total, const QString& doc);
    QStringList supplier_names();
    std::vector<SupplierBalance> supplier_balances();
    std::vector<SupplierEntry> supplier_history(const QString& name);
    void supplier_payment(const QString& name, const Json& amount, const QString& day, const QString& document,
                          const Json& operation);

    // ---- purchases for work orders
    PurchaseDemand missing_parts(const Order& order);
    std::vector<PurchaseLineRow> purchase_lines(long long order_id);
    void create_purchase(long long order_id, long long item_id, const QString& supplier, const Json& quantity,
                         const Json& price, const Json& operation);
    // True when it inserted the line; false when the operation id already holds this very line.
    bool _insert_purchase(long long order_id, long long item_id, const QString& supplier, const Json& quantity,
                          const Json& price, const Json& operation);
    // `kind`: "receive" or "return".
    void post_purchase(const QString& line_id, const QString& kind, const Json& quantity, const QString& doc,
                       const Json& operation, const Json& markup = Json(0));

    // ---- vehicle inspection
    // Adds one entry (a zone, its condition, a note and optionally a photo as
    // validate_photo accepts it) to an open order, under the order's write
    // guard; a repeat of the same entry under its operation id changes nothing.
    void add_inspection(long long order_id, const QString& zone, const QString& condition, const QString& note,
                        const std::optional<QByteArray>& photo, const Json& operation);
    // The order's entries in the order of writing, without their photos.
    std::vector<InspectionEntry> inspection_entries(long long order_id);
    // The photo of that entry of that order; none without one.
    std::optional<QByteArray> inspection_photo(long long order_id, const QString& entry_id);

    // ---- bank reconciliation (the owner's)
    // Statement line fingerprint → order number, for the matches of the days
    // `first`..`last` whose order still exists.
    std::map<QString, long long> bank_matches(const QDate& first, const QDate& last);
    // Binds a statement line (64 lower-case hex digits) of an ISO day and an
    // amount in rubles to the one "bank" or "transfer" payment of that day and
    // amount in the order labelled "<number> от <dd.mm.yyyy>". A repeat of the
    // same match changes nothing; anything ambiguous is a ValueError.
    void confirm_bank_match(const QString& fingerprint, const QString& day, const Json& amount,
                            const QString& order_label);
    // Removes the line's match when its order has this number; false when
    // there was no such match, and then nothing is written.
    bool clear_bank_match(const QString& fingerprint, long long expected_number);

    // ---- order change journal
    void _log_order(const std::optional<Order>& old, const Order& now);

    // ---- operations every store offers (they act only on a workplace's remote store)
    void ping() {}
    void drop_owner_mode() {}

protected:
    // The database file for a path as given: the default data folder's
    // data.db when it is empty. A store derived from Storage opens its
    // connection with StoreBase(resolve_path(path)).
    static QString resolve_path(const QString& db_path);

    // The steps of _write_order, in their order.
    // Receivers of new payments and receipt marks kept from the stored version.
    void _carry_payments(Order& order, const std::optional<Order>& old);
    // The row of a new order: its number in its year, and the counter moved past it.
    void _insert_order_row(Order& order);
    // The 13 list columns of the orders row, with the time of writing.
    std::vector<SqlParam> _order_columns(const Order& order);

private:
    // The counter of new order numbers; an unreadable counter falls back to the
    // year's highest number + 1.
    long long _counter_for_year(const QString& year);
    long long _year_top(const QString& year);
    // Deletes the bank matches of the order that no longer fit exactly one payment.
    void _drop_stale_bank_matches(const Order& order);
};

// ---- the data folder

// Creates `folder` and probes it with a small file; false when it cannot be written.
bool _writable(const QString& folder);
// The installed program's folder when data can be written there, otherwise none.
std::optional<QString> install_root();
// The folder of the database when the store is created without a path; it exists.
QString data_dir();
// The default folder for finished documents (not created).
QString default_output_dir();

}  // namespace app
