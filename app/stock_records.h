#pragma once
// Records the stock's read operations return.

#include "app/models.h"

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
};

}  // namespace app
