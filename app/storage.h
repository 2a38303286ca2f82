#pragma once
// The store: one data-access class over one SQLite database file. It creates
// and upgrades the schema at every opening, keeps the settings and the works
// catalogue, and (with its parts) everything else the workshop stores.

#include "app/core/decimal.h"
#include "app/core/json.h"
#include "app/crm.h"
#include "app/report_builder.h"
#include "app/security.h"
#include "app/storage_booking.h"
#include "app/users.h"

#include <QString>
#include <optional>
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

// One work of the catalogue.
struct CatalogEntry {
    long long id = 0;
    QString category = QStringLiteral("");
    QString name = QStringLiteral("");
    Decimal hours;
    Decimal price;
    Json to_dict() const;  // {"id", "category", "name", "hours", "price"}, decimals as text
};

class Storage : public BookingMixin, public CrmMixin, public OwnerMixin, public UsersMixin, public ReportVariantsMixin {
public:
    // Opens the database at `db_path` (the default data folder's data.db when
    // empty), creating or upgrading it. On failure the connection is closed and
    // the error passes on.
    explicit Storage(const QString& db_path = QString());

    // ---- opening
    void _init();
    void _mark_old_orders_paid();

    // ---- settings
    Json settings() override;
    void save_settings(const Json& values);
    bool needs_setup();
    Decimal hour_rate();

    // ---- works catalogue
    void _update_catalog();
    std::vector<CatalogEntry> catalog();
    void replace_catalog(const Json& items);

    // ---- operations every store offers (they act only on a workplace's remote store)
    void ping() {}
    void drop_owner_mode() {}

private:
    static QString resolve_path(const QString& db_path);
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
