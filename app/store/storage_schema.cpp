// The database file's schema, its migrations and the opening step.
#include "app/store/storage.h"

#include "app/core/errors.h"
#include "app/model/models.h"
#include "app/store/order_payments.h"

#include <QtGlobal>

#include <algorithm>

namespace app {

namespace {

// Every statement creates only what is missing, so one script serves new
// files and files of every earlier version.
constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT
);
CREATE TABLE IF NOT EXISTS supplier_entries (
    id INTEGER PRIMARY KEY,
    operation TEXT NOT NULL UNIQUE,
    supplier TEXT NOT NULL,
    name TEXT NOT NULL,
    day TEXT NOT NULL,
    kind TEXT NOT NULL,
    kopecks INTEGER NOT NULL,
    document TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS supplier_entries_name ON supplier_entries(supplier, day);
CREATE TABLE IF NOT EXISTS suppliers (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    name_key TEXT NOT NULL UNIQUE
);
CREATE TABLE IF NOT EXISTS supplier_aliases (
    name_key TEXT PRIMARY KEY,
    supplier_id INTEGER NOT NULL
);
INSERT OR IGNORE INTO suppliers(name, name_key)
    SELECT MIN(name), supplier FROM supplier_entries GROUP BY supplier;
INSERT OR IGNORE INTO supplier_aliases SELECT name_key, id FROM suppliers;
CREATE TABLE IF NOT EXISTS purchase_lines (
    id TEXT PRIMARY KEY,
    order_id INTEGER NOT NULL,
    item_id INTEGER NOT NULL,
    supplier TEXT NOT NULL,
    quantity INTEGER NOT NULL,
    price INTEGER NOT NULL,
    received INTEGER NOT NULL DEFAULT 0,
    returned INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS purchase_batches (
    operation TEXT PRIMARY KEY,
    order_id INTEGER NOT NULL REFERENCES orders(id),
    request TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS purchases_order ON purchase_lines(order_id);
CREATE TABLE IF NOT EXISTS purchase_postings (
    operation TEXT PRIMARY KEY,
    line TEXT NOT NULL,
    kind TEXT NOT NULL,
    units INTEGER NOT NULL,
    doc TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS bank_matches (
    fingerprint TEXT PRIMARY KEY,
    order_id INTEGER NOT NULL,
    day TEXT NOT NULL,
    amount INTEGER NOT NULL,
    UNIQUE(order_id, day, amount)
);
CREATE TABLE IF NOT EXISTS stock_counts (
    operation TEXT PRIMARY KEY,
    payload TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS item_crosses (
    first INTEGER,
    second INTEGER,
    PRIMARY KEY(first, second)
);
CREATE TABLE IF NOT EXISTS inspection_entries (
    id TEXT PRIMARY KEY,
    order_id INTEGER NOT NULL,
    zone TEXT NOT NULL,
    condition TEXT NOT NULL,
    note TEXT NOT NULL,
    photo BLOB
);
CREATE INDEX IF NOT EXISTS inspection_order ON inspection_entries(order_id);
CREATE TABLE IF NOT EXISTS payment_operations (
    operation TEXT PRIMARY KEY,
    order_id INTEGER
);
CREATE TABLE IF NOT EXISTS catalog (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    category TEXT NOT NULL DEFAULT '',
    name TEXT NOT NULL,
    hours TEXT NOT NULL DEFAULT '0'
);
CREATE TABLE IF NOT EXISTS orders (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    number INTEGER,
    date TEXT,
    client TEXT,
    phone TEXT,
    car TEXT,
    plate TEXT,
    total TEXT,
    data TEXT,
    updated TEXT
);
CREATE TABLE IF NOT EXISTS items (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    kind TEXT NOT NULL DEFAULT 'part',
    name TEXT NOT NULL,
    article TEXT NOT NULL DEFAULT '',
    brand TEXT NOT NULL DEFAULT '',
    unit TEXT NOT NULL DEFAULT 'шт',
    purchase_price TEXT NOT NULL DEFAULT '0',
    sale_price TEXT NOT NULL DEFAULT '0',
    min_qty TEXT NOT NULL DEFAULT '0',
    note TEXT NOT NULL DEFAULT '',
    archived INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS movements (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    item_id INTEGER NOT NULL REFERENCES items(id),
    date TEXT NOT NULL,
    type TEXT NOT NULL,
    qty_milli INTEGER NOT NULL,
    price TEXT NOT NULL DEFAULT '0',
    cost TEXT NOT NULL DEFAULT '0',
    order_id INTEGER,
    doc TEXT NOT NULL DEFAULT '',
    comment TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS movements_item ON movements(item_id);
CREATE INDEX IF NOT EXISTS movements_order ON movements(order_id);
-- Balances are sums of quantities per item: this index alone answers them.
CREATE INDEX IF NOT EXISTS movements_balance ON movements(item_id, qty_milli);
CREATE TABLE IF NOT EXISTS appointments (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    day TEXT NOT NULL,
    start INTEGER NOT NULL,
    minutes INTEGER NOT NULL,
    post INTEGER NOT NULL DEFAULT 0,
    client TEXT NOT NULL DEFAULT '',
    phone TEXT NOT NULL DEFAULT '',
    car TEXT NOT NULL DEFAULT '',
    plate TEXT NOT NULL DEFAULT '',
    reason TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL DEFAULT 'planned',
    order_id INTEGER,
    created TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS appointments_day ON appointments(day);
CREATE TABLE IF NOT EXISTS item_aliases (
    alias TEXT PRIMARY KEY,
    item_id INTEGER NOT NULL REFERENCES items(id)
);
)SQL";

// Fills in the storage place of goods coming in, from the item card.
constexpr const char* kReceiptBinTrigger = R"SQL(
CREATE TRIGGER receipt_bin AFTER INSERT ON movements
WHEN NEW.qty_milli > 0 AND NEW.stock_bin = ''
BEGIN
    UPDATE movements
       SET stock_bin = COALESCE((SELECT bin_location FROM items WHERE id = NEW.item_id), '')
     WHERE id = NEW.id;
END
)SQL";

// Indexes of the orders table, made after its migrations (they cover columns
// that older files gain only then). They change no stored value.
// - orders_year_number: an order's year is characters 7 to 10 of its date, so
//   the numbering's queries find the numbers of one year, and the highest one,
//   without reading other orders. The indexed expression is the one those
//   queries compare, so every date text, odd ones too, gives the same result.
// - orders_list: the list columns in id order. The order's JSON shares the
//   table row with them, so the list and the plate lookup read only this index.
// - orders_status_list: the same columns by status, for the list of one status
//   and the count of a status.
constexpr const char* kOrderIndexes = R"SQL(
CREATE INDEX IF NOT EXISTS orders_year_number ON orders(substr(date, 7, 4), number);
CREATE INDEX IF NOT EXISTS orders_list
    ON orders(id, number, date, client, phone, car, plate, total, status, closed, paid, stage);
CREATE INDEX IF NOT EXISTS orders_status_list
    ON orders(status, id, number, date, client, phone, car, plate, total, closed, paid, stage);
)SQL";

}  // namespace

void Storage::_init() {
    // The whole opening is one transaction: a failed opening leaves the file as
    // it was, and the next opening starts from the same point.
    Transaction tx(db, Transaction::Mode::Immediate);
    db.exec_script(kSchema);

    for (const char* column : {"barcodes", "bin_location"}) db.ensure_column("items", column, "TEXT NOT NULL DEFAULT ''");

    // A pair of columns is told by its first one.
    if (db.ensure_column("orders", "status", "TEXT NOT NULL DEFAULT 'open'"))
        db.ensure_column("orders", "closed", "TEXT NOT NULL DEFAULT ''");

    for (const char* column : {"batch", "stock_bin", "purchase_line"})
        db.ensure_column("movements", column, "TEXT NOT NULL DEFAULT ''");

    if (db.scalar("SELECT 1 FROM sqlite_master WHERE type = 'trigger' AND name = 'receipt_bin'").is_null())
        db.exec_script(kReceiptBinTrigger);

    if (db.ensure_column("orders", "paid", "TEXT NOT NULL DEFAULT '0'")) {
        db.ensure_column("orders", "stage", "TEXT NOT NULL DEFAULT ''");
        _fill_paid_column();
    }

    db.ensure_column("catalog", "price", "TEXT NOT NULL DEFAULT '0'");
    db.exec_script(kOrderIndexes);

    _mark_old_orders_paid();
    // After the payments above, which the tables must hold too.
    ensure_order_payments(db);
    // The journal table comes before the client base, whose one-time merges
    // of an older file write journal rows.
    _init_users();
    _init_crm();
    _init_report_variants();
    _update_catalog();
    tx.commit();
}

void Storage::_fill_paid_column() {
    // An older file kept payments only inside each order's data; the new list
    // column gets what those payments sum to, as a save would write it, so the
    // reports that select orders by it see them before the orders are saved again.
    for (const Row& row : db.query("SELECT id, data FROM orders")) {
        Json data;
        try {
            data = loads(row.text("data"));
            if (!data.is_object()) continue;
            const Order order = Order::from_dict(data);
            if (order.payments.empty()) continue;
            db.execute("UPDATE orders SET paid = ? WHERE id = ?", {money(order.paid()), row.integer("id")});
        } catch (const JsonDecodeError&) {
            qWarning("Order %lld: stored data is not readable; its paid sum was not filled", row.integer("id"));
        } catch (const DataError&) {
            qWarning("Order %lld: stored data is not readable; its paid sum was not filled", row.integer("id"));
        }
    }
}

void Storage::_mark_old_orders_paid() {
    if (!db.scalar("SELECT 1 FROM settings WHERE key = '_pay'").is_null()) return;
    const auto rows = db.query("SELECT id, data, total, closed FROM orders WHERE status = 'closed'");
    for (const Row& row : rows) {
        Json data;
        try {
            data = loads(row.text("data"));
        } catch (const JsonDecodeError&) {
        }
        if (!data.is_object()) {
            // One damaged order must not make the whole database unopenable.
            qWarning("Order %lld: stored data is not readable; its payments were not migrated", row.integer("id"));
            continue;
        }
        auto payments = data.find("payments");
        if (payments != data.end() && truthy(*payments)) continue;
        const Decimal total = D(row["total"]);
        if (total <= Decimal()) continue;
        const QString amount = money(total).str();
        QString closed = row.text("closed");
        if (closed.isNull()) closed = QStringLiteral("");
        Json payment = Json::object();
        payment["date"] = closed.toStdString();
        payment["amount"] = amount.toStdString();
        payment["method"] = "other";
        data["payments"] = Json::array({payment});
        db.execute("UPDATE orders SET data = ?, paid = ? WHERE id = ?",
                   {dumps(data), amount, row.integer("id")});
    }
    db.execute("INSERT OR REPLACE INTO settings VALUES ('_pay', '1')");
}

}  // namespace app
