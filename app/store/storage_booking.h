#pragma once
// The appointment diary part of the store: when a car is booked into the
// workshop, on which post, for whom and why, and whether the client came.

#include "app/core/db.h"
#include "app/model/models.h"
#include "app/store/store_base.h"

#include <QDate>
#include <QString>
#include <array>
#include <optional>
#include <tuple>
#include <vector>

namespace app {

// Status keys of a diary entry with their titles. The store keeps any status
// text; only "no_show" (out of the overlap check) and the journal verbs of
// "arrived" and "no_show" behave differently.
inline constexpr std::array<CodeTitle, 3> STATUS_TITLES{{
    {u"planned", u"Записан"},
    {u"arrived", u"Приехал"},
    {u"no_show", u"Не приехал"},
}};

// Minutes from midnight as hours:minutes, two digits at least each: 540 → 09:00.
// The hours are not wrapped at midnight: 1470 → 24:30.
QString hhmm(long long minutes);
// Hours:minutes text ("9:05", " 09.30 ") as minutes from midnight; anything
// else, the empty text included, gives `fallback`. The range is not checked.
long long parse_hhmm(const QString& text, long long fallback);

// One entry of the diary.
struct Appointment {
    std::optional<long long> id{};         // none until the entry is first saved
    QString day = QStringLiteral("");      // ISO calendar date, 2026-03-05
    long long start = 540;                 // minutes from midnight
    long long minutes = 60;                // length
    long long post = 0;                    // service post, counted from 0
    QString client = QStringLiteral("");
    QString phone = QStringLiteral("");
    QString car = QStringLiteral("");
    QString plate = QStringLiteral("");
    QString reason = QStringLiteral("");
    QString status = QStringLiteral("planned");  // a key of STATUS_TITLES, or any text
    std::optional<long long> order_id{};         // the work order opened for the visit

    static constexpr auto fields() {
        return std::tuple{
            Field{"id", &Appointment::id},
            Field{"day", &Appointment::day},
            Field{"start", &Appointment::start},
            Field{"minutes", &Appointment::minutes},
            Field{"post", &Appointment::post},
            Field{"client", &Appointment::client},
            Field{"phone", &Appointment::phone},
            Field{"car", &Appointment::car},
            Field{"plate", &Appointment::plate},
            Field{"reason", &Appointment::reason},
            Field{"status", &Appointment::status},
            Field{"order_id", &Appointment::order_id},
        };
    }

    // Minutes from midnight when the visit ends; past midnight it goes on counting.
    long long end() const { return start + minutes; }
    // "09:00–10:00".
    QString time_text() const;
    // `day` as a date; ValueError when it is not written as yyyy-MM-dd or is no real day.
    QDate date() const;

    friend bool operator==(const Appointment&, const Appointment&) = default;
};

// A row of the appointments table as an entry, every column copied unchanged.
Appointment _appt(const Row& row);

class BookingMixin : public virtual StoreBase {
public:
    // Stores the entry with its journal row in one transaction and returns its
    // id; a new entry gets its id (and keeps none when the save fails). Texts
    // are stored trimmed, the record keeps them as typed. Nothing else is
    // checked: overlaps are the question of appointment_conflicts.
    // ConflictError when the entry was deleted meanwhile; ValueError for a bad day.
    long long save_appointment(Appointment& a);
    // Deletes the entry and journals it; a missing id is silently ignored.
    // A work order linked to the entry stays as it is.
    void delete_appointment(long long appt_id);
    std::optional<Appointment> get_appointment(long long appt_id);
    // Entries from `first` to `last`, both included, by day, start and post.
    std::vector<Appointment> appointments(const QDate& first, const QDate& last);
    // Entries of the same day and post that overlap `a` in time, no-shows and
    // `a` itself excepted. Touching entries do not overlap.
    std::vector<Appointment> appointment_conflicts(const Appointment& a);
    // The entry that names the work order (the lowest id when several do), or none.
    std::optional<Appointment> appointment_for_order(long long order_id);

protected:
    BookingMixin() {}  // the store itself opens the one connection
};

}  // namespace app
