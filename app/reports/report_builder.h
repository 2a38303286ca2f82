#pragma once
// The report builder: who is asking, the column vocabulary, the report settings
// check, the rows of its four sources and the run; and the store's part that
// keeps each person's saved report variants.

#include "app/reports/report_filters.h"
#include "app/store/store_base.h"

#include <QDate>
#include <QString>
#include <array>
#include <optional>
#include <set>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

namespace app {

class Storage;
class UsersMixin;

// Who is asking for a report: the owner, or an employee with his own name.
struct Viewer {
    bool owner = false;
    QString key = QStringLiteral("");   // owner key of saved variants: "owner:<id>" or "user:<id>"
    QString name = QStringLiteral("");  // own employee name; empty for the owner
    friend bool operator==(const Viewer&, const Viewer&) = default;
};

// Decides who the store's current person is for reports. PermissionError for
// an inactive or unknown account, for nobody logged in while an owner password
// is set, and for an employee whose name another account also answers to.
Viewer viewer(UsersMixin& st);

// ---------------------------------------------------------------- the vocabulary

// Every column the builder knows, with its title and kind.
inline constexpr std::array<FieldDef, 21> FIELDS{{
    {u"date", u"Дата", u"date"},
    {u"order", u"Наряд", u"text"},
    {u"employee", u"Сотрудник", u"text"},
    {u"role", u"Вид начисления", u"text"},
    {u"description", u"Описание", u"text"},
    {u"hours", u"Нормочасы", u"number"},
    {u"amount", u"Выполнено на сумму, ₽", u"money"},
    {u"basis", u"База начисления, ₽", u"money"},
    {u"rate", u"Ставка", u"text"},
    {u"pay", u"Начислено, ₽", u"money"},
    {u"client", u"Клиент", u"text"},
    {u"car", u"Автомобиль", u"text"},
    {u"works", u"Работы, ₽", u"money"},
    {u"parts", u"Запчасти, ₽", u"money"},
    {u"discount", u"Скидки, ₽", u"money"},
    {u"revenue", u"Выручка, ₽", u"money"},
    {u"cost", u"Закупка, ₽", u"money"},
    {u"salary", u"Сотрудникам, ₽", u"money"},
    {u"earned", u"Остаток до расходов и налогов, ₽", u"money"},
    {u"method", u"Способ оплаты", u"text"},
    {u"paid", u"Поступило, ₽", u"money"},
}};

// A row source: its title, the columns it allows and those a new report shows.
struct SourceDef {
    QStringView key;
    QStringView title;
    std::span<const QStringView> allowed;
    std::span<const QStringView> defaults;
};
namespace sources {
inline constexpr std::array<QStringView, 6> output_allowed{u"date",        u"order", u"employee",
                                                           u"description", u"hours", u"amount"};
inline constexpr std::array<QStringView, 4> output_defaults{u"date", u"employee", u"hours", u"amount"};
inline constexpr std::array<QStringView, 8> payroll_allowed{u"date",  u"order", u"employee", u"role",
                                                            u"description", u"basis", u"rate", u"pay"};
inline constexpr std::array<QStringView, 5> payroll_defaults{u"date", u"employee", u"role", u"basis", u"pay"};
inline constexpr std::array<QStringView, 11> sales_allowed{u"date",    u"order",   u"client",   u"car",
                                                           u"works",   u"parts",   u"discount", u"revenue",
                                                           u"cost",    u"salary",  u"earned"};
inline constexpr std::array<QStringView, 5> sales_defaults{u"date", u"revenue", u"cost", u"salary", u"earned"};
inline constexpr std::array<QStringView, 6> payments_allowed{u"date",     u"order",  u"client",
                                                             u"employee", u"method", u"paid"};
inline constexpr std::array<QStringView, 4> payments_defaults{u"date", u"employee", u"method", u"paid"};
}  // namespace sources
inline constexpr std::array<SourceDef, 4> SOURCES{{
    {u"output", u"Выработка", sources::output_allowed, sources::output_defaults},
    {u"payroll", u"Начисления", sources::payroll_allowed, sources::payroll_defaults},
    {u"sales", u"Продажи", sources::sales_allowed, sources::sales_defaults},
    {u"payments", u"Оплаты", sources::payments_allowed, sources::payments_defaults},
}};
// The sources an employee may run over his own rows.
inline constexpr std::array<QStringView, 2> PERSONAL{u"output", u"payroll"};

const SourceDef* source_of(QStringView key);

// ---------------------------------------------------------------- settings, rows and the run

// Checks a report's settings and returns them in their full form with defaults filled
// in. ValueError or PermissionError with the sentence for the person.
Json validate(const Json& spec, bool owner);

// The flat rows of a source over a period, kept to the own names when any are
// given, with the number of closed orders without a pay snapshot met.
std::pair<std::vector<ReportRow>, long long> _rows(Storage& st, QStringView source, const QDate& first,
                                                   const QDate& last, const std::set<QString>& own_names);

// What a report of the builder returns: titles and kinds of its columns, its
// rows (groups or detail rows) and totals as plain values, the detail rows
// after filtering, who asked, and the values a client offers in filters.
struct BuilderResult {
    QString title = QStringLiteral("");
    std::vector<QString> columns{};
    std::vector<QString> headers{};
    std::vector<QString> types{};
    std::vector<std::vector<RValue>> rows{};
    std::vector<RValue> totals{};  // a decimal per numeric column, the empty text elsewhere
    long long count = 0;           // detail rows after filtering
    long long legacy = 0;          // closed orders without a pay snapshot met
    std::vector<ReportRow> details{};
    bool owner = false;
    QString employee = QStringLiteral("");
    std::vector<std::pair<QString, std::vector<QString>>> choices{};

    static constexpr auto fields() {
        return std::tuple{Field{"title", &BuilderResult::title},       Field{"columns", &BuilderResult::columns},
                          Field{"headers", &BuilderResult::headers},   Field{"types", &BuilderResult::types},
                          Field{"rows", &BuilderResult::rows},         Field{"totals", &BuilderResult::totals},
                          Field{"count", &BuilderResult::count},       Field{"legacy", &BuilderResult::legacy},
                          Field{"details", &BuilderResult::details},   Field{"owner", &BuilderResult::owner},
                          Field{"employee", &BuilderResult::employee}, Field{"choices", &BuilderResult::choices}};
    }
};

// One report of the builder for the person asking. Reads only.
BuilderResult run(Storage& st, const QDate& first, const QDate& last, const Json& spec);

// A column as the catalogue offers it: its key with its title and kind.
struct CatalogField {
    QString key = QStringLiteral("");
    QString title = QStringLiteral("");
    QString kind = QStringLiteral("");

    static constexpr auto fields() {
        return std::tuple{Field{"key", &CatalogField::key}, Field{"title", &CatalogField::title},
                          Field{"kind", &CatalogField::kind}};
    }
    friend bool operator==(const CatalogField&, const CatalogField&) = default;
};

// A source as the catalogue offers it: its allowed columns in the source's
// order and the columns a new report shows.
struct CatalogSource {
    QString key = QStringLiteral("");
    QString title = QStringLiteral("");
    std::vector<CatalogField> columns{};
    std::vector<QString> defaults{};

    static constexpr auto fields() {
        return std::tuple{Field{"key", &CatalogSource::key}, Field{"title", &CatalogSource::title},
                          Field{"fields", &CatalogSource::columns}, Field{"defaults", &CatalogSource::defaults}};
    }
    friend bool operator==(const CatalogSource&, const CatalogSource&) = default;
};

// A saved report variant with its settings as checked when it was listed.
struct SavedVariant {
    long long id = 0;
    QString name = QStringLiteral("");
    Json spec = Json::object();

    static constexpr auto fields() {
        return std::tuple{Field{"id", &SavedVariant::id}, Field{"name", &SavedVariant::name},
                          Field{"spec", &SavedVariant::spec}};
    }
    friend bool operator==(const SavedVariant&, const SavedVariant&) = default;
};

// What the person asking may use in the builder.
struct BuilderCatalog {
    bool owner = false;
    QString employee = QStringLiteral("");  // own name; empty for the owner
    std::vector<CatalogSource> sources{};   // in the order of SOURCES
    std::vector<SavedVariant> variants{};   // by name, in code point order
    std::vector<QString> employees{};       // by case-folded name

    static constexpr auto fields() {
        return std::tuple{Field{"owner", &BuilderCatalog::owner}, Field{"employee", &BuilderCatalog::employee},
                          Field{"sources", &BuilderCatalog::sources}, Field{"variants", &BuilderCatalog::variants},
                          Field{"employees", &BuilderCatalog::employees}};
    }
};

// The sources, columns, saved variants and employee names of the person
// asking. Saved variants whose settings no longer pass the check are left out.
// Reads only; the viewer's refusals pass on.
BuilderCatalog catalog(Storage& st);

class ReportVariantsMixin : public virtual StoreBase {
public:
    // Opening step: creates the variants table where missing. One statement
    // that joins whatever transaction is open and commits nothing.
    void _init_report_variants();

    // Adds (no id) or changes (the id of one of the person's variants) a named
    // report variant of the person asking; returns its id. The settings are stored
    // as the check returns them. ValueError or PermissionError with the sentence
    // for the person; nothing is written then. Writes no journal row.
    long long save_report_variant(const QString& name, const Json& spec,
                                  std::optional<long long> variant_id = std::nullopt);
    // Removes one of the person's variants; PermissionError when he has none with this id.
    void delete_report_variant(long long variant_id);

protected:
    ReportVariantsMixin() {}  // the store itself opens the one connection
};

}  // namespace app
