#pragma once
// The owner's management accounting registers: goods received from
// suppliers, settlements with clients per work order, closed work orders
// (realization) and received payments with their receipt marks.

#include "app/model/models.h"
#include "app/reports/report_filters.h"

#include <QDate>
#include <QString>
#include <array>
#include <span>
#include <vector>

namespace app {

class Storage;

// A register: its title, its column titles and the columns that hold sums of money.
struct RegisterDef {
    QStringView kind;
    QStringView title;
    std::span<const QStringView> columns;
    std::span<const int> money;
};
namespace registers {
inline constexpr std::array<QStringView, 8> receipts_columns{
    u"Дата прихода", u"Документ", u"Артикул", u"Позиция", u"Ед.", u"Количество", u"Цена, ₽", u"Сумма, ₽"};
inline constexpr std::array<int, 1> receipts_money{7};
inline constexpr std::array<QStringView, 7> settlements_columns{
    u"Наряд",        u"Клиент",           u"Сальдо на начало, ₽", u"Начислено, ₽",
    u"Поступило, ₽", u"Долг на конец, ₽", u"Аванс на конец, ₽"};
inline constexpr std::array<int, 5> settlements_money{2, 3, 4, 5, 6};
inline constexpr std::array<QStringView, 7> realization_columns{
    u"Закрыт", u"Наряд", u"Клиент", u"Работы, ₽", u"Запчасти, ₽", u"Скидка, ₽", u"Итого, ₽"};
inline constexpr std::array<int, 4> realization_money{3, 4, 5, 6};
inline constexpr std::array<QStringView, 8> payments_columns{
    u"Дата оплаты", u"Наряд", u"Клиент", u"Способ", u"Сумма, ₽", u"Принял", u"Вид чека", u"Фискальная отметка"};
inline constexpr std::array<int, 1> payments_money{4};
}  // namespace registers

// The four registers by kind, in display order.
inline constexpr std::array<RegisterDef, 4> REGISTERS{{
    {u"receipts", u"Приход по накладным", registers::receipts_columns, registers::receipts_money},
    {u"settlements", u"Взаиморасчёты", registers::settlements_columns, registers::settlements_money},
    {u"realization", u"Закрытые наряды", registers::realization_columns, registers::realization_money},
    {u"payments", u"Поступления и чеки", registers::payments_columns, registers::payments_money},
}};

// Titles of a payment's receipt kind; any other mark reads "Без отметки".
inline constexpr std::array<CodeTitle, 3> RECEIPTS{{
    {u"advance", u"Аванс"},
    {u"final", u"Полный расчёт"},
    {u"credit", u"Оплата долга"},
}};

// One line of a register: dates, texts and decimals in column order.
using RegisterRow = std::vector<RValue>;

// The rows of one register over a period, both ends included. The owner's
// report: anyone else is refused first. ValueError "Проверьте период и вид
// отчёта." for an unknown kind or a period that ends before it starts.
std::vector<RegisterRow> accounting_register(Storage& st, const QDate& first, const QDate& last,
                                             const QString& kind);

namespace plain {
// The same without asking who is asking; reads inside the caller's transaction.
std::vector<RegisterRow> accounting_register(Storage& st, const QDate& first, const QDate& last,
                                             const QString& kind);
}  // namespace plain

}  // namespace app
