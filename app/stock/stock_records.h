#pragma once
// Records the stock's read operations return.

#include "app/model/models.h"

#include <optional>
#include <vector>

namespace app {

// One line of an item's movement history, newest first in the list.
struct MovementRow {
    long long id = 0;
    QString date = QStringLiteral("");
    QString type = QStringLiteral("");
    Decimal qty{};    // signed, in the item's unit
    Decimal price{};  // of one unit, roubles
    std::optional<long long> order_id{};
    std::optional<long long> order_number{};  // none without an order or when it is gone
    QString doc = QStringLiteral("");
    QString comment = QStringLiteral("");
    QString batch = QStringLiteral("");

    static constexpr auto fields() {
        return std::tuple{
            Field{"id", &MovementRow::id},           Field{"date", &MovementRow::date},
            Field{"type", &MovementRow::type},       Field{"qty", &MovementRow::qty},
            Field{"price", &MovementRow::price},     Field{"order_id", &MovementRow::order_id},
            Field{"order_number", &MovementRow::order_number}, Field{"doc", &MovementRow::doc},
            Field{"comment", &MovementRow::comment}, Field{"batch", &MovementRow::batch},
        };
    }
};

// One line of a stock document.
struct MovementLine {
    std::optional<Item> item{};  // none when the card no longer exists
    Decimal qty{};               // signed
    Decimal price{};
    Decimal sum{};  // |qty| × price in kopecks, never negative

    static constexpr auto fields() {
        return std::tuple{Field{"item", &MovementLine::item}, Field{"qty", &MovementLine::qty}, Field{"price", &MovementLine::price}, Field{"sum", &MovementLine::sum}};
    }
};

// Every movement one posting wrote, with the document's own data.
struct MovementDocument {
    QString type = QStringLiteral("");
    QString date = QStringLiteral("");
    QString doc = QStringLiteral("");
    QString comment = QStringLiteral("");
    std::optional<long long> order_id{};
    std::vector<MovementLine> lines{};
    Decimal total{};

    static constexpr auto fields() {
        return std::tuple{Field{"type", &MovementDocument::type}, Field{"date", &MovementDocument::date}, Field{"doc", &MovementDocument::doc}, Field{"comment", &MovementDocument::comment}, Field{"order_id", &MovementDocument::order_id}, Field{"lines", &MovementDocument::lines}, Field{"total", &MovementDocument::total}};
    }
};

// A stock movement as the FIFO layers read it, and a layer of remaining goods:
// the incoming movement's row with the quantity still in stock.
struct Lot {
    long long id = 0;
    QString date = QStringLiteral("");
    QString doc = QStringLiteral("");
    QString type = QStringLiteral("");
    long long qty_milli = 0;  // signed for a movement; what is left (> 0) for a layer
    QString price = QStringLiteral("0");  // decimal texts as stored
    QString cost = QStringLiteral("0");
    QString stock_bin = QStringLiteral("");
    QString purchase_line = QStringLiteral("");

    static constexpr auto fields() {
        return std::tuple{
            Field{"id", &Lot::id},       Field{"date", &Lot::date},   Field{"doc", &Lot::doc},
            Field{"type", &Lot::type},   Field{"qty_milli", &Lot::qty_milli},
            Field{"price", &Lot::price}, Field{"cost", &Lot::cost},   Field{"stock_bin", &Lot::stock_bin},
            Field{"purchase_line", &Lot::purchase_line},
        };
    }
    friend bool operator==(const Lot&, const Lot&) = default;
};

// An open work order's hold on one item.
struct ReserveDetail {
    long long order_id = 0;
    long long number = 0;
    QString who = QStringLiteral("");  // the car's plate, else the client, else empty
    Decimal qty{};

    static constexpr auto fields() {
        return std::tuple{Field{"order_id", &ReserveDetail::order_id}, Field{"number", &ReserveDetail::number}, Field{"who", &ReserveDetail::who}, Field{"qty", &ReserveDetail::qty}};
    }
};

// An open work order with the stock items it holds, summed per item.
struct ReserveReportRow {
    long long order_id = 0;
    long long number = 0;
    QString date = QStringLiteral("");
    QString plate = QStringLiteral("");
    QString client = QStringLiteral("");
    QString car = QStringLiteral("");
    StockNeeds lines{};

    static constexpr auto fields() {
        return std::tuple{Field{"order_id", &ReserveReportRow::order_id}, Field{"number", &ReserveReportRow::number}, Field{"date", &ReserveReportRow::date}, Field{"plate", &ReserveReportRow::plate}, Field{"client", &ReserveReportRow::client}, Field{"car", &ReserveReportRow::car}, Field{"lines", &ReserveReportRow::lines}};
    }
};

// A line of the stock list.
struct StockRow {
    Item item{};
    Decimal stock{};    // balance
    Decimal reserve{};  // held by open work orders
    Decimal free{};     // balance less reserve
    bool low = false;   // free at or below the card's minimum (when it has one)

    static constexpr auto fields() {
        return std::tuple{Field{"item", &StockRow::item}, Field{"stock", &StockRow::stock}, Field{"reserve", &StockRow::reserve}, Field{"free", &StockRow::free}, Field{"low", &StockRow::low}};
    }
};

// A supplier card: its display name and the case-folded key it answers to.
struct SupplierCard {
    long long id = 0;
    QString name = QStringLiteral("");
    QString name_key = QStringLiteral("");

    static constexpr auto fields() {
        return std::tuple{Field{"id", &SupplierCard::id}, Field{"name", &SupplierCard::name},
                          Field{"name_key", &SupplierCard::name_key}};
    }
};

// What one supplier has delivered (less returns) and been paid, in kopecks.
struct SupplierBalance {
    long long id = 0;
    QString supplier = QStringLiteral("");  // the card's key
    QString name = QStringLiteral("");
    long long received = 0;
    long long paid = 0;

    static constexpr auto fields() {
        return std::tuple{Field{"id", &SupplierBalance::id}, Field{"supplier", &SupplierBalance::supplier},
                          Field{"name", &SupplierBalance::name}, Field{"received", &SupplierBalance::received},
                          Field{"paid", &SupplierBalance::paid}};
    }
};

// One entry of a supplier's ledger: a receipt, a return or a payment.
struct SupplierEntry {
    QString day = QStringLiteral("");
    QString kind = QStringLiteral("");
    long long kopecks = 0;  // signed
    QString document = QStringLiteral("");

    static constexpr auto fields() {
        return std::tuple{Field{"day", &SupplierEntry::day}, Field{"kind", &SupplierEntry::kind},
                          Field{"kopecks", &SupplierEntry::kopecks}, Field{"document", &SupplierEntry::document}};
    }
};

// One line of a goods receipt: the item card, the quantity in its unit and the
// purchase price of one unit in roubles.
struct ReceiptLine {
    long long item_id = 0;
    Decimal qty{};
    Decimal price{};

    static constexpr auto fields() {
        return std::tuple{Field{"item_id", &ReceiptLine::item_id}, Field{"qty", &ReceiptLine::qty}, Field{"price", &ReceiptLine::price}};
    }
};

// What posting a supplier's document did.
struct ImportResult {
    long long new_items = 0;  // cards created
    long long lines = 0;      // rows posted
    friend bool operator==(const ImportResult&, const ImportResult&) = default;

    static constexpr auto fields() {
        return std::tuple{Field{"new_items", &ImportResult::new_items}, Field{"lines", &ImportResult::lines}};
    }
};

// One purchase line of a work order with its item card's name and unit.
struct PurchaseLineRow {
    QString id = QStringLiteral("");
    long long order_id = 0;
    long long item_id = 0;
    QString supplier = QStringLiteral("");  // the supplier card's name
    long long quantity = 0;                 // thousandths
    long long price = 0;                    // kopecks per unit
    long long received = 0;                 // thousandths
    long long returned = 0;                 // thousandths
    QString name = QStringLiteral("");      // of the item card (null when the card is gone)
    QString unit = QStringLiteral("");

    static constexpr auto fields() {
        return std::tuple{Field{"id", &PurchaseLineRow::id},           Field{"order_id", &PurchaseLineRow::order_id},
                          Field{"item_id", &PurchaseLineRow::item_id}, Field{"supplier", &PurchaseLineRow::supplier},
                          Field{"quantity", &PurchaseLineRow::quantity}, Field{"price", &PurchaseLineRow::price},
                          Field{"received", &PurchaseLineRow::received}, Field{"returned", &PurchaseLineRow::returned},
                          Field{"name", &PurchaseLineRow::name},       Field{"unit", &PurchaseLineRow::unit}};
    }
};

// One entry of a work order's vehicle inspection, as listed: without the photo itself.
struct InspectionEntry {
    QString id = QStringLiteral("");  // the entry's operation id, 32 hex digits
    QString zone = QStringLiteral("");
    QString condition = QStringLiteral("");
    QString note = QStringLiteral("");
    int has_photo = 0;  // 1 when a photo is stored

    static constexpr auto fields() {
        return std::tuple{Field{"id", &InspectionEntry::id}, Field{"zone", &InspectionEntry::zone},
                          Field{"condition", &InspectionEntry::condition}, Field{"note", &InspectionEntry::note},
                          Field{"has_photo", &InspectionEntry::has_photo}};
    }
    friend bool operator==(const InspectionEntry&, const InspectionEntry&) = default;
};

}  // namespace app
