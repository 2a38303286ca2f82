// Parts bought from suppliers for work orders: what an order still lacks, the
// purchase lines recorded for it (alone or with the order's save, retry-safe by
// operation id), and the receiving and returning of the goods.
#include "app/store/storage.h"

#include "app/core/clock.h"
#include "app/core/errors.h"
#include "app/core/pystr.h"
#include "app/stock/kiv_operations.h"
#include "app/model/models.h"
#include "app/store/row_records.h"

#include <QCryptographicHash>
#include <QDate>
#include <deque>

namespace app {

namespace {

constexpr qsizetype kMaxSupplierName = 180;

// A value as a person typed it: texts as they are, numbers as written.
QString typed_text(const Json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_number_float()) return QString::fromStdString(float_repr(value.get<double>()));
    return QString::fromStdString(dumps(value));
}

// Thousandths of the item still in stock from the receipts of one purchase
// line: incoming movements form layers, issues take from the oldest layers,
// a return to the supplier only from its own line's layers.
long long line_layers_left(Db& db, long long item_id, const QString& purchase_line) {
    struct Layer {
        long long qty;
        QString line;
    };
    // Layers stay in place and the queues hold their indices, since one layer can stand in two
    // queues: that of all layers and that of its purchase line. A layer emptied through one queue
    // is still listed in the other.
    std::vector<Layer> layers;
    std::deque<size_t> all;
    std::map<QString, std::deque<size_t>> by_line;
    long long deficit = 0;
    for (const Row& r : db.query("SELECT qty_milli, type, purchase_line FROM movements WHERE item_id=? ORDER BY id",
                                 {item_id})) {
        long long qty = r.integer("qty_milli");
        const QString line = r.text("purchase_line");
        if (qty > 0) {
            // Goods issued before they were received leave a deficit, which the next receipt
            // covers first. With a deficit of 2000, a receipt of 5000 forms a layer of only 3000,
            // and a receipt of 2000 forms none.
            const long long covered = std::min(deficit, qty);
            deficit -= covered;
            qty -= covered;
            if (qty == 0) continue;
            layers.push_back({qty, line});
            all.push_back(layers.size() - 1);
            if (!line.isEmpty()) by_line[line].push_back(layers.size() - 1);
            continue;
        }
        std::deque<size_t> none;
        // A supplier return without a purchase line gets an empty queue, so its whole amount
        // becomes deficit.
        std::deque<size_t>& queue =
            r.text("type") == QLatin1String("supplier_return") ? (line.isEmpty() ? none : by_line[line]) : all;
        long long amount = -qty;
        while (amount != 0 && !queue.empty()) {
            Layer& layer = layers[queue.front()];
            const long long taken = std::min(layer.qty, amount);
            layer.qty -= taken;
            amount -= taken;
            // Also drops a layer that the other queue has already emptied: taken is then 0 and the
            // loop goes on with the next one.
            if (layer.qty == 0) queue.pop_front();
        }
        deficit += amount;
    }
    long long left = 0;
    // Example: line A brings 5000, then line B 5000, and 6000 is issued. The issue empties A and
    // takes 1000 from B, so A has 0 left and B 4000.
    for (size_t i : all)
        if (layers[i].line == purchase_line) left += layers[i].qty;
    return left;
}

ValueError incomplete_request() { return ValueError(QStringLiteral("Запрос закупки неполный.")); }

// The request's parts, checked before anything is read or written.
void check_request(const Json& request) {
    if (!request.is_object()) throw incomplete_request();
    for (const char* key : {"operation", "supplier", "lines"})
        if (!request.contains(key)) throw incomplete_request();
    if (!request["supplier"].is_string() || !request["lines"].is_object()) throw incomplete_request();
    // Both keys are required here because _save_procurement reads them with the const operator[],
    // which must not be used on an absent key.
    for (const auto& [key, entry] : request["lines"].items())
        if (!entry.is_object() || !entry.contains("qty") || !entry.contains("price")) throw incomplete_request();
}

}  // namespace

// Hands purchase_demand the stock, the reserves and what is still to arrive on this order's own
// lines. Lines of one item add up: 5000 ordered with 2000 received, and 1000 with none received,
// make 4 units pending. An order without an id has no lines to read.
PurchaseDemand Storage::missing_parts(const Order& order) {
    std::map<long long, Decimal> pending;
    if (order.db_id)
        for (const Row& r : db.query("SELECT item_id, quantity - received AS left FROM purchase_lines WHERE order_id=?",
                                     {*order.db_id}))
            pending[r.integer("item_id")] += Decimal(r.integer("left")) / Decimal(1000);
    return purchase_demand(order, stock(), reserves(order.db_id), pending);
}

std::vector<PurchaseLineRow> Storage::purchase_lines(long long order_id) {
    std::vector<PurchaseLineRow> out;
    for (const Row& r : db.query("SELECT p.*, i.name, i.unit FROM purchase_lines p LEFT JOIN items i ON i.id = p.item_id "
                                 "WHERE p.order_id=? ORDER BY p.rowid",
                                 {order_id}))
        out.push_back(record_from_row<PurchaseLineRow>(r));
    return out;
}

// Writes one purchase line and tells whether it is new. The operation id is the line's key:
// repeated with the same data it returns false, with other data it is refused. It opens no
// transaction and leaves the order's stage alone; both are the caller's part.
bool Storage::_insert_purchase(long long order_id, long long item_id, const QString& supplier, const Json& quantity,
                               const Json& price, const Json& operation) {
    const QString id = operation_id(operation);
    const QString collapsed = py_split(supplier).join(QLatin1Char(' '));
    if (collapsed.isEmpty() || py_len(collapsed) > kMaxSupplierName)
        throw ValueError(QStringLiteral("Укажите название поставщика (до 180 символов)."));
    // The name from the supplier's card is stored, not the typed one, so the repeat check below
    // compares with it as well.
    const QString name = _supplier_card(collapsed).name;
    const long long milli = units(quantity);
    const long long kopecks = cents(price);

    // Comes before the order and item checks, so a repeated call still succeeds when the order was
    // closed or the card archived after the first one.
    if (const auto stored = db.query_one("SELECT * FROM purchase_lines WHERE id=?", {id})) {
        if (stored->integer("order_id") == order_id && stored->integer("item_id") == item_id &&
            stored->text("supplier") == name && stored->integer("quantity") == milli &&
            stored->integer("price") == kopecks)
            return false;
        throw ValueError(QStringLiteral("Этот заказ уже записан с другими данными."));
    }
    const Order order = load_order(order_id);
    const std::optional<Item> item = get_item(item_id);
    if (order.is_closed() || !item || item->archived)
        throw ValueError(QStringLiteral("Выберите открытый наряд и действующую позицию склада."));
    db.execute("INSERT INTO purchase_lines(id, order_id, item_id, supplier, quantity, price) VALUES (?,?,?,?,?,?)",
               {id, order_id, item_id, name, milli, kopecks});
    log(QStringLiteral("purchase"),
        name + QStringLiteral(": ") + item->name + QStringLiteral(", ") + typed_text(quantity) + QLatin1Char(' ') +
            item->unit,
        QStringLiteral("order"), order_id);
    return true;
}

void Storage::create_purchase(long long order_id, long long item_id, const QString& supplier, const Json& quantity,
                              const Json& price, const Json& operation) {
    LOCKS.writing(order_id, lock_owner, [&] {
        Transaction tx(db, Transaction::Mode::Immediate);
        // The stage is set to parts only when a line was really added; a repeated call leaves an
        // order that has moved on since then as it is.
        if (_insert_purchase(order_id, item_id, supplier, quantity, price, operation)) {
            Order order = load_order(order_id);
            order.stage = QStringLiteral("parts");
            _write_order(order);
        }
        tx.commit();
    });
}

// Saves an order together with the purchase of the parts it lacks. The work is done on a copy and
// the caller's order is replaced after the commit, so an exception leaves it as it was passed in.
long long Storage::_save_procurement(Order& order, const Json& request) {
    Order working = order;
    check_request(request);
    const QString operation = operation_id(request["operation"]);
    // The fingerprint covers the order and the request, and sorted keys make it independent of key
    // order. A repeat has to send the order as it was first sent, a new one still without an id,
    // or it counts as other data.
    const Json printed = Json::array({order.db_id ? Json(*order.db_id) : Json(), order.to_dict(), request});
    const QString fingerprint = QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromStdString(dumps(printed, DumpOptions{.sort_keys = true})),
                                 QCryptographicHash::Sha256)
            .toHex());

    Transaction tx(db, Transaction::Mode::Immediate);
    // A recorded batch means a repeat: no purchase is written again, and the caller gets the order
    // as it is stored now.
    if (const auto batch = db.query_one("SELECT order_id, request FROM purchase_batches WHERE operation=?",
                                        {operation})) {
        if (batch->text("request") != fingerprint)
            throw ValueError(QStringLiteral("Этот заказ уже проведён с другими данными. Откройте наряд заново."));
        working = load_order(batch->integer("order_id"));
    } else {
        // The passed order and its stored state must both be open, since the stored one may have
        // been closed after the caller loaded it.
        if (order.is_closed() || (order.db_id && load_order(*order.db_id).is_closed()))
            throw ValueError(QStringLiteral("Для закупки нужен открытый наряд."));
        const PurchaseDemand demand = missing_parts(working);
        struct Noted {
            long long item_id;
            Json qty;
            Json price;
        };
        std::vector<Noted> noted;
        for (const auto& [key, entry] : request["lines"].items()) {
            const QString demand_key_text = QString::fromStdString(key);
            const auto row = std::find_if(demand.begin(), demand.end(),
                                          [&](const auto& r) { return r.first == demand_key_text; });
            // Looked up in order and not in working, because the loop moves declined quantities in
            // working to item keys, which could change the figure for a later line. The request
            // must ask for exactly what is left: with a demand of 5 and 2 declined, only 3 passes.
            const auto declined = order.declined_parts.find(key);
            const Decimal declined_qty = declined == order.declined_parts.end() ? Decimal(0) : D(*declined);
            if (row == demand.end() || D(entry["qty"]) != row->second.qty - declined_qty)
                throw ValueError(
                    QStringLiteral("Потребность в запчастях изменилась. Откройте заказ поставщику заново."));
            const PartLine& first = working.parts[row->second.indices.front()];
            long long item_id = 0;
            if (row->second.item_id) {
                item_id = *row->second.item_id;
            } else {
                // A group without an item id needs a card. One active card with the same name,
                // article and unit is taken, several are refused so that the user chooses, and
                // none leads to a new card. A card made for one line is found by this query for
                // the next.
                const QString name = py_strip(first.name);
                const QString article = py_strip(first.article);
                const auto cards = db.query("SELECT id FROM items WHERE archived=0 AND name=? AND article=? AND unit=?",
                                            {name, article, first.unit});
                if (cards.size() > 1)
                    throw ValueError(QStringLiteral("Для «") + first.name +
                                     QStringLiteral("» выберите нужную карточку через «Со склада»."));
                if (cards.size() == 1) {
                    item_id = cards.front().integer("id");
                } else {
                    db.execute("INSERT INTO items(name, article, unit, sale_price) VALUES (?,?,?,?)",
                               {name, article, first.unit, first.price.str()});
                    item_id = db.last_insert_rowid();
                }
                for (int index : row->second.indices) {
                    working.parts[index].item_id = item_id;
                    working.parts[index].source = QStringLiteral("stock");
                }
                // The group's declined quantity follows it to the item's key; an
                // item already declined there keeps its own quantity as well.
                if (auto old = working.declined_parts.find(key); old != working.declined_parts.end()) {
                    const Json value = *old;
                    working.declined_parts.erase(old);
                    if (truthy(value)) {
                        const std::string item_key = std::to_string(item_id);
                        // With 2 declined under the group's key and 1 under the item's, the item
                        // ends up with 3.
                        if (auto there = working.declined_parts.find(item_key); there != working.declined_parts.end())
                            *there = (D(*there) + D(value)).str().toStdString();
                        else
                            working.declined_parts[item_key] = value;
                    }
                }
            }
            noted.push_back({item_id, entry["qty"], entry["price"]});
        }
        if (noted.empty()) throw ValueError(QStringLiteral("Добавьте хотя бы одну позицию в закупку."));
        working.stage = QStringLiteral("parts");
        // Must come before the purchase lines: _insert_purchase loads the order by its id, and a
        // new order has no id until it has been written.
        _write_order(working);
        const QString supplier = QString::fromStdString(request["supplier"].get<std::string>());
        // Each line gets an id of its own; a repeat of the whole request is caught by the batch
        // row written below.
        for (const Noted& line : noted)
            _insert_purchase(*working.db_id, line.item_id, supplier, line.qty, line.price, Json(new_operation_id().toStdString()));
        db.execute("INSERT INTO purchase_batches(operation, order_id, request) VALUES (?,?,?)",
                   {operation, *working.db_id, fingerprint});
    }
    tx.commit();
    order = working;
    return *order.db_id;
}

// Posts a receipt on one purchase line or a return from it, once for each operation id. Limits are
// checked mostly in whole thousandths, while the money is worked out in units and rubles.
void Storage::post_purchase(const QString& line_id, const QString& kind, const Json& quantity, const QString& doc,
                            const Json& operation, const Json& markup) {
    const long long amount = units(quantity);
    const QString op = operation_id(operation);
    const bool receive = kind == QLatin1String("receive");
    if (!receive && kind != QLatin1String("return")) throw ValueError(QStringLiteral("Выберите приход или возврат."));
    const QString reference = py_strip(doc);

    Transaction tx(db, Transaction::Mode::Immediate);
    // A repeat with the same line, kind, amount and document ends here, before the limits are
    // checked, since the first posting has already used up its share of them.
    if (const auto posted = db.query_one("SELECT * FROM purchase_postings WHERE operation=?", {op})) {
        if (posted->text("line") == line_id && posted->text("kind") == kind && posted->integer("units") == amount &&
            posted->text("doc") == reference) {
            tx.commit();
            return;
        }
        throw ValueError(QStringLiteral("Операция уже проведена с другими данными."));
    }
    const auto line = db.query_one("SELECT * FROM purchase_lines WHERE id=?", {line_id});
    if (!line) throw ValueError(QStringLiteral("Закупка не найдена."));
    const long long item_id = line->integer("item_id");
    const long long received = line->integer("received");
    const long long returned = line->integer("returned");
    const QString supplier = line->text("supplier");
    const Decimal qty = Decimal(amount) / Decimal(1000);
    const Decimal price = Decimal(line->integer("price")) / Decimal(100);
    const Decimal net = Decimal(received - returned) / Decimal(1000);
    const Decimal next = receive ? net + qty : net - qty;
    // The value is the difference of two rounded totals, so part deliveries add up to the rounded
    // whole. Three times 0.333 at 1.00 gives 0.33, 0.34 and 0.33, together 1.00; rounding each
    // alone would give 0.99. For a return the difference comes out negative.
    const Decimal delta = money(next * price) - money(net * price);

    if (receive) {
        // Returned goods do not reopen the line: 5 ordered, 5 received and 2 returned leave
        // nothing more to receive.
        if (amount > line->integer("quantity") - received)
            throw ValueError(QStringLiteral("Количество больше остатка к получению."));
        // delta goes along as the ledger amount in place of the sum _receive_lines works out from
        // the line itself.
        _receive_lines({{item_id, qty, price}}, doc, QStringLiteral("По заказу поставщику"), markup, supplier, delta,
                       line_id);
        db.execute("UPDATE purchase_lines SET received = received + ? WHERE id=?", {amount, line_id});
    } else {
        const auto balances = stock();
        const auto reserved = reserves();
        const auto balance = balances.find(item_id);
        const auto reserve = reserved.find(item_id);
        // An item missing from either map counts as zero.
        const Decimal free = (balance == balances.end() ? Decimal(0) : balance->second) -
                             (reserve == reserved.end() ? Decimal(0) : reserve->second);
        if (amount > received - returned || qty > free)
            throw ValueError(QStringLiteral("Возврат превышает полученное или свободное количество."));
        // The free balance may suffice while the goods of this line are gone: issues take the
        // oldest layers first, so an early delivery can be used up although later ones are still
        // in stock.
        if (amount > line_layers_left(db, item_id, line_id))
            throw ValueError(QStringLiteral("На складе уже недостаточно деталей именно из этой закупки."));
        const QString batch = QStringLiteral("return-") + op;
        db.execute("INSERT INTO movements(item_id, date, type, qty_milli, price, cost, order_id, doc, batch, "
                   "purchase_line) VALUES (?,?,'supplier_return',?,?,?,NULL,?,?,?)",
                   {item_id, _now(), -amount, price.str(), price.str(), reference, batch, line_id});
        // delta is negative here: 3 held at 10.00 with 1 returned gives 20.00 - 30.00, an entry of
        // -1000 kopecks. The entry and the movement share the batch mark made from the operation
        // id.
        db.execute("INSERT INTO supplier_entries(operation, supplier, name, day, kind, kopecks, document) "
                   "VALUES (?,?,?,?,'return',?,?)",
                   {batch, py_casefold(supplier), supplier, clock().now().date().toString(Qt::ISODate),
                    (delta * Decimal(100)).to_int64(), reference});
        db.execute("UPDATE purchase_lines SET returned = returned + ? WHERE id=?", {amount, line_id});
        log(QStringLiteral("supplier_return"),
            supplier + QStringLiteral(": ") + fmt_num(qty) + QStringLiteral(", ") + fmt_money(qty * price) +
                QStringLiteral(" ₽"),
            QStringLiteral("order"), line->integer("order_id"));
    }
    // Recorded in the same transaction as the goods, so that a repeat finds the posting once it
    // has taken effect.
    db.execute("INSERT INTO purchase_postings(operation, line, kind, units, doc) VALUES (?,?,?,?,?)",
               {op, line_id, kind, amount, reference});
    tx.commit();
}

}  // namespace app
