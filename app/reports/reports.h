#pragma once
// Reports over closed orders and payments, and the date reading they share with the store.
//
// A work order counts in a report only once it is closed, and on its closing
// date; a payment counts on its own date. Every report only reads, inside one
// read transaction, so it sees one state of the file however long it runs.
// The general reports are the owner's: each served entry asks `viewer` who is
// asking first. The plain computations, without that gate, live in
// `app::plain` for the workplace hub (which checks the session itself) and for
// the report builder's rows.

#include "app/core/decimal.h"
#include "app/core/json.h"
#include "app/model/models.h"
#include "app/store/order_payments.h"  // parse_ru, the day text the reports read

#include <QDate>
#include <QString>
#include <array>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace app {

class Storage;

// The executor under which work lines without a mechanic are counted.
inline const QString NO_MASTER = QStringLiteral("Без исполнителя");
// The decimal zero every report sum starts from.
inline const Decimal Z{};

// Grouping steps of the sales report with their titles.
inline constexpr std::array<CodeTitle, 3> GROUPS{{
    {u"day", u"по дням"},
    {u"week", u"по неделям"},
    {u"month", u"по месяцам"},
}};
// Month names of month titles, January first.
inline constexpr std::array<QStringView, 12> _MONTHS{u"январь", u"февраль", u"март",    u"апрель",
                                                     u"май",    u"июнь",    u"июль",    u"август",
                                                     u"сентябрь", u"октябрь", u"ноябрь", u"декабрь"};
// Named periods with their titles; `custom` is the person's own dates.
inline constexpr std::array<CodeTitle, 6> PRESETS{{
    {u"today", u"Сегодня"},
    {u"week", u"Эта неделя"},
    {u"month", u"Этот месяц"},
    {u"prev_month", u"Прошлый месяц"},
    {u"year", u"Этот год"},
    {u"custom", u"Свой период"},
}};

// Whom a served report is open to.
enum class ReportKind { General, Personal };
struct ReportEntry {
    QStringView name;
    ReportKind kind;
};
// Every served report by name: what a workplace may ask the main PC to run.
inline constexpr std::array<ReportEntry, 10> REPORT_TABLE{{
    {u"builder_catalog", ReportKind::Personal},
    {u"build_report", ReportKind::Personal},
    {u"closed_orders", ReportKind::General},
    {u"workshop_output", ReportKind::General},
    {u"order_parts_cost", ReportKind::General},
    {u"sales", ReportKind::General},
    {u"payroll", ReportKind::General},
    {u"cash", ReportKind::General},
    {u"debts", ReportKind::General},
    {u"accounting_register", ReportKind::General},
}};

// The bucket of a day: its key date and title, by day, week (Monday to
// Sunday) or month; any other group is the day.
std::pair<QDate, QString> _period(const QDate& day, QStringView group);

// The first and last day of a named period around `today` (the local date
// when none). ValueError with the name itself for `custom` or an unknown name.
std::pair<QDate, QDate> preset(QStringView name, std::optional<QDate> today = std::nullopt);

// Whether the caller may see pay amounts: an owner session, the owner's
// account as the current person, or nobody logged in while no owner password is set.
bool payroll_allowed(Storage& st);

// The gate of a served report on the computer with the database: anyone but
// the owner is refused for a general report; `viewer`'s refusals pass first.
void _serve_check(Storage& st, QStringView report);

// Values of a pay snapshot that every stored snapshot carries; DataError
// when one is missing. Numbers are read through D, texts as stored.
const Json& _snap(const Json& map, const char* key);
Decimal _snap_d(const Json& map, const char* key);
QString _snap_text(const Json& map, const char* key);

// ---------------------------------------------------------------- report records

// One executor of the work output report.
struct MasterRow {
    QString master = QStringLiteral("");
    Decimal hours = Z;
    Decimal works_sum = Z;
    Decimal pay = Z;
    long long lines = 0;
    std::set<long long> orders{};
    QString pay_text = QStringLiteral("");

    static constexpr auto fields() {
        return std::tuple{Field{"master", &MasterRow::master},       Field{"hours", &MasterRow::hours},
                          Field{"works_sum", &MasterRow::works_sum}, Field{"pay", &MasterRow::pay},
                          Field{"lines", &MasterRow::lines},         Field{"orders", &MasterRow::orders},
                          Field{"pay_text", &MasterRow::pay_text}};
    }
    friend bool operator==(const MasterRow&, const MasterRow&) = default;
};

// One counted work line of the work output report.
struct OutputDetail {
    QDate date{};
    long long number = 0;
    long long order_id = 0;
    QString work = QStringLiteral("");
    QString master = QStringLiteral("");
    Decimal hours = Z;
    Decimal sum = Z;
    QString car = QStringLiteral("");
    QString plate = QStringLiteral("");

    static constexpr auto fields() {
        return std::tuple{Field{"date", &OutputDetail::date},     Field{"number", &OutputDetail::number},
                          Field{"order_id", &OutputDetail::order_id}, Field{"work", &OutputDetail::work},
                          Field{"master", &OutputDetail::master}, Field{"hours", &OutputDetail::hours},
                          Field{"sum", &OutputDetail::sum},       Field{"car", &OutputDetail::car},
                          Field{"plate", &OutputDetail::plate}};
    }
    friend bool operator==(const OutputDetail&, const OutputDetail&) = default;
};

// The whole work output report.
struct OutputReport {
    std::vector<MasterRow> rows{};
    std::vector<OutputDetail> details{};
    Decimal hours = Z;
    Decimal works_sum = Z;
    Decimal pay = Z;
    long long orders = 0;  // orders closed in the period, also those without a counted line

    static constexpr auto fields() {
        return std::tuple{Field{"rows", &OutputReport::rows},   Field{"details", &OutputReport::details},
                          Field{"hours", &OutputReport::hours}, Field{"works_sum", &OutputReport::works_sum},
                          Field{"pay", &OutputReport::pay},     Field{"orders", &OutputReport::orders}};
    }
};

// One closing day and mechanic of the work output, an order counted once.
struct OutputDay {
    QDate date{};
    QString master = QStringLiteral("");
    std::set<long long> orders{};
    long long lines = 0;
    Decimal hours = Z;
    Decimal works_sum = Z;

    static constexpr auto fields() {
        return std::tuple{Field{"date", &OutputDay::date},   Field{"master", &OutputDay::master},
                          Field{"orders", &OutputDay::orders}, Field{"lines", &OutputDay::lines},
                          Field{"hours", &OutputDay::hours}, Field{"works_sum", &OutputDay::works_sum}};
    }
    friend bool operator==(const OutputDay&, const OutputDay&) = default;
};

// One day, week or month of the sales report, or its total row.
struct SalesRow {
    QString period = QStringLiteral("");
    long long orders = 0;
    Decimal works = Z;
    Decimal parts = Z;
    Decimal discount = Z;
    Decimal revenue = Z;
    Decimal parts_cost = Z;
    Decimal parts_no_cost = Z;
    Decimal master_pay = Z;
    Decimal admin_pay = Z;
    // The parts margin as received (a snapshot's, or the sum left by add());
    // none: computed from the fields.
    std::optional<Decimal> net_parts_margin{};

    // The held margin, or the parts less those without cost less their cost.
    Decimal parts_margin() const;
    // Revenue less parts cost and the pay of executors and administrator, in kopecks.
    Decimal earned() const;
    // Adds another row's sums; from then on the margin is the held sum of both margins.
    void add(const SalesRow& other);

    static constexpr auto fields() {
        return std::tuple{Field{"period", &SalesRow::period},
                          Field{"orders", &SalesRow::orders},
                          Field{"works", &SalesRow::works},
                          Field{"parts", &SalesRow::parts},
                          Field{"discount", &SalesRow::discount},
                          Field{"revenue", &SalesRow::revenue},
                          Field{"parts_cost", &SalesRow::parts_cost},
                          Field{"parts_no_cost", &SalesRow::parts_no_cost},
                          Field{"master_pay", &SalesRow::master_pay},
                          Field{"admin_pay", &SalesRow::admin_pay},
                          Field{"net_parts_margin", &SalesRow::net_parts_margin}};
    }
};

// Money per payment method, methods in the order first met.
using MethodSums = std::vector<std::pair<QString, Decimal>>;

// One day of the cash report, or its total row.
struct CashRow {
    QString period = QStringLiteral("");
    long long count = 0;
    MethodSums by{};

    // All methods together, in kopecks.
    Decimal total() const;
    // The sum of one method; zero when none was received.
    Decimal get(QStringView method) const;
    // Adds an amount to a method's sum.
    void put(const QString& method, const Decimal& amount);

    static constexpr auto fields() {
        return std::tuple{Field{"period", &CashRow::period}, Field{"count", &CashRow::count},
                          Field{"by", &CashRow::by}};
    }
    friend bool operator==(const CashRow&, const CashRow&) = default;
};

// One counted payment of the cash report.
struct CashDetail {
    QDate date{};
    long long order_id = 0;
    long long number = 0;
    QString client = QStringLiteral("");
    QString plate = QStringLiteral("");
    QString method = QStringLiteral("");  // the method's title
    Decimal amount = Z;

    static constexpr auto fields() {
        return std::tuple{Field{"date", &CashDetail::date},     Field{"order_id", &CashDetail::order_id},
                          Field{"number", &CashDetail::number}, Field{"client", &CashDetail::client},
                          Field{"plate", &CashDetail::plate},   Field{"method", &CashDetail::method},
                          Field{"amount", &CashDetail::amount}};
    }
    friend bool operator==(const CashDetail&, const CashDetail&) = default;
};

// The cash report: day rows by date, the total row and the payments themselves.
struct CashReport {
    std::vector<CashRow> days{};
    CashRow total{};
    std::vector<CashDetail> details{};

    static constexpr auto fields() {
        return std::tuple{Field{"days", &CashReport::days}, Field{"total", &CashReport::total}, Field{"details", &CashReport::details}};
    }
};

// One closed order the client has not paid in full.
struct DebtRow {
    long long order_id = 0;
    long long number = 0;
    QString closed = QStringLiteral("");  // as stored
    QDate date{};                         // 1 January of year 1 when `closed` is no date
    QString client = QStringLiteral("");
    QString phone = QStringLiteral("");
    QString car = QStringLiteral("");
    QString plate = QStringLiteral("");
    Decimal total = Z;
    Decimal paid = Z;
    Decimal debt = Z;

    static constexpr auto fields() {
        return std::tuple{Field{"order_id", &DebtRow::order_id}, Field{"number", &DebtRow::number},
                          Field{"closed", &DebtRow::closed},     Field{"date", &DebtRow::date},
                          Field{"client", &DebtRow::client},     Field{"phone", &DebtRow::phone},
                          Field{"car", &DebtRow::car},           Field{"plate", &DebtRow::plate},
                          Field{"total", &DebtRow::total},       Field{"paid", &DebtRow::paid},
                          Field{"debt", &DebtRow::debt}};
    }
    friend bool operator==(const DebtRow&, const DebtRow&) = default;
};

// Roles of the pay sheet.
inline const QString ROLE_WORKS = QStringLiteral("Работы");
inline const QString ROLE_ADMIN = QStringLiteral("Ведение заказа");
inline const QString ROLE_PARTS = QStringLiteral("Запчасти");

// One line of the pay sheet: a work, an administrator's share or a part.
struct PayDetail {
    QDate date{};
    long long number = 0;
    long long order_id = 0;
    QString employee = QStringLiteral("");
    QString role = QStringLiteral("");
    QString description = QStringLiteral("");
    Decimal basis = Z;
    QString rate = QStringLiteral("");
    Decimal work_pay = Z;
    Decimal parts_pay = Z;

    static constexpr auto fields() {
        return std::tuple{Field{"date", &PayDetail::date},         Field{"number", &PayDetail::number},
                          Field{"order_id", &PayDetail::order_id}, Field{"employee", &PayDetail::employee},
                          Field{"role", &PayDetail::role},         Field{"description", &PayDetail::description},
                          Field{"basis", &PayDetail::basis},       Field{"rate", &PayDetail::rate},
                          Field{"work_pay", &PayDetail::work_pay}, Field{"parts_pay", &PayDetail::parts_pay}};
    }
    friend bool operator==(const PayDetail&, const PayDetail&) = default;
};

// One closing day, person and role of the pay sheet.
struct PaySummary {
    QDate date{};
    QString employee = QStringLiteral("");
    QString role = QStringLiteral("");
    std::set<long long> orders{};
    Decimal work_pay = Z;
    Decimal parts_pay = Z;

    static constexpr auto fields() {
        return std::tuple{Field{"date", &PaySummary::date},         Field{"employee", &PaySummary::employee},
                          Field{"role", &PaySummary::role},         Field{"orders", &PaySummary::orders},
                          Field{"work_pay", &PaySummary::work_pay}, Field{"parts_pay", &PaySummary::parts_pay}};
    }
    friend bool operator==(const PaySummary&, const PaySummary&) = default;
};

// The pay sheet of a period.
struct PaySheet {
    std::vector<PaySummary> rows{};
    std::vector<PayDetail> details{};
    long long legacy_orders = 0;  // closed orders of the period without a snapshot

    static constexpr auto fields() {
        return std::tuple{Field{"rows", &PaySheet::rows}, Field{"details", &PaySheet::details}, Field{"legacy_orders", &PaySheet::legacy_orders}};
    }
};

// The closed orders of a period with their closing dates.
using ClosedOrders = std::vector<std::pair<QDate, Order>>;

// ---------------------------------------------------------------- served reports
// Each asks who is asking (general reports are the owner's) and then runs its
// plain computation in one read transaction.

ClosedOrders closed_orders(Storage& st, const QDate& first, const QDate& last);
OutputReport workshop_output(Storage& st, const QDate& first, const QDate& last);
Decimal order_parts_cost(Storage& st, long long order_id);
std::pair<std::vector<SalesRow>, SalesRow> sales(Storage& st, const QDate& first, const QDate& last,
                                                 QStringView group = u"day");
PaySheet payroll(Storage& st, const QDate& first, const QDate& last);
CashReport cash(Storage& st, const QDate& first, const QDate& last);
std::vector<DebtRow> debts(Storage& st);
// The report builder's run; open to everyone, it restricts an employee to his rows.
struct BuilderResult;
BuilderResult build_report(Storage& st, const QDate& first, const QDate& last, const Json& spec);
// What the person asking may use in the builder; open to everyone, it limits an employee itself.
struct BuilderCatalog;
BuilderCatalog builder_catalog(Storage& st);

// The work output's lines regrouped per closing date and mechanic. Reads nothing.
std::vector<OutputDay> output_days(const std::vector<OutputDetail>& details);

namespace plain {
// The computations without the gate; they read inside the caller's transaction.
ClosedOrders closed_orders(Storage& st, const QDate& first, const QDate& last);
OutputReport workshop_output(Storage& st, const QDate& first, const QDate& last);
Decimal order_parts_cost(Storage& st, long long order_id);
std::pair<std::vector<SalesRow>, SalesRow> sales(Storage& st, const QDate& first, const QDate& last,
                                                 QStringView group = u"day");
PaySheet payroll(Storage& st, const QDate& first, const QDate& last);
CashReport cash(Storage& st, const QDate& first, const QDate& last);
std::vector<DebtRow> debts(Storage& st);
}  // namespace plain

}  // namespace app
