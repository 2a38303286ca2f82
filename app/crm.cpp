#include "app/crm.h"

#include "app/row_records.h"

#include <algorithm>

namespace app {

namespace {

// Every statement only creates what is missing, so the script runs at every opening.
constexpr const char* SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS masters(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    pay_mode TEXT NOT NULL DEFAULT 'percent',
    pay_value TEXT NOT NULL DEFAULT '0',
    active INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS clients(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL DEFAULT '',
    phone TEXT NOT NULL DEFAULT '',
    phone_norm TEXT NOT NULL DEFAULT '',
    note TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS clients_phone ON clients(phone_norm);
CREATE TABLE IF NOT EXISTS cars(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    client_id INTEGER REFERENCES clients(id),
    plate TEXT NOT NULL DEFAULT '',
    plate_norm TEXT NOT NULL DEFAULT '',
    model TEXT NOT NULL DEFAULT '',
    mileage TEXT NOT NULL DEFAULT '',
    note TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS cars_plate ON cars(plate_norm);
CREATE TABLE IF NOT EXISTS remind_done(
    order_id INTEGER PRIMARY KEY,
    date TEXT NOT NULL DEFAULT ''
);
)sql";

}  // namespace

void CrmMixin::_init_crm() {
    db.exec_script(SCHEMA);
    // Requisites came later than the client cards; the column is always added
    // by this check, so new and old files end up alike.
    db.ensure_column("clients", "requisites", "TEXT NOT NULL DEFAULT ''");
    // The two links are always added together, so one is enough to test.
    if (db.ensure_column("orders", "client_id", "INTEGER")) db.ensure_column("orders", "car_id", "INTEGER");
}

void CrmMixin::link_order(const Order&) {
    // The client base is filled from saved orders once client cards exist; until then there is nothing to link.
}

std::map<QString, Master> CrmMixin::master_by_name() {
    std::map<QString, Master> by_name;
    for (const Row& row : db.query("SELECT * FROM masters ORDER BY name")) {
        Master m = record_from_row<Master>(row);
        by_name[m.name] = m;
    }
    return by_name;
}

}  // namespace app
