/*
 * Checks the appointment book, from time texts and strict dates up to saving, deleting, listing
 * and finding overlaps. An entry is a plain record with its start in minutes from midnight;
 * `save_appointment` inserts it when it has no id, writes the new id back and updates the row from
 * then on. Each save or delete that succeeds also writes one journal line within the same change,
 * so tests look at both tables after a failure. Times are never wrapped at midnight, and days must
 * be ISO text.
 */
#include "app/core/clock.h"
#include "app/core/errors.h"
#include "app/store/storage_booking.h"
#include "tests/store_support.h"
#include "tests/test_support.h"

#include <QDateTime>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using app::Appointment;

// Differs from the days of the entries, so a journal or `created` value taken from the wrong date
// would show.
const QDateTime kBooked(QDate(2026, 3, 1), QTime(8, 15));

// The defaults give a planned entry on post 0 without a plate; the remaining fields keep the
// defaults of `Appointment`.
Appointment entry(const char* day, long long start, long long minutes, long long post = 0,
                  const char* plate = "", const char* status = "planned") {
    Appointment a;
    a.day = QString::fromUtf8(day);
    a.start = start;
    a.minutes = minutes;
    a.post = post;
    a.plate = U(plate);
    a.status = QString::fromUtf8(status);
    return a;
}

long long count_rows(app::Storage& s) { return s.db.scalar("SELECT COUNT(*) FROM appointments").get<long long>(); }

// "id@start/post" for comparing lists of entries at a glance.
std::vector<std::string> brief(const std::vector<Appointment>& list) {
    // An entry that was never saved shows as -1, so a missing id is visible in a failed
    // comparison.
    std::vector<std::string> out;
    for (const Appointment& a : list)
        out.push_back(std::to_string(a.id.value_or(-1)) + "@" + app::hhmm(a.start).toStdString() + "/" +
                      std::to_string(a.post));
    return out;
}

TEST(BookingTimes, HhmmWritesTwoDigitsAndDoesNotWrap) {
    // Hours are not limited to 23 or to two digits: 6039 is 100 * 60 + 39. Negative values round
    // the hour down and keep the minutes positive, so -5 is -1 * 60 + 55.
    const struct {
        long long minutes;
        const char* text;
    } cases[] = {
        {0, "00:00"}, {5, "00:05"}, {540, "09:00"}, {1439, "23:59"}, {1470, "24:30"}, {6039, "100:39"}, {-5, "-1:55"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.minutes);
        EXPECT_EQ(app::hhmm(c.minutes), QString::fromUtf8(c.text));
    }
}

TEST(BookingTimes, ParseHhmmAcceptsOnlyHoursColonOrPointTwoDigitMinutes) {
    // One or two digits, a colon or point, then exactly two digits, with white space allowed only
    // around the whole. The point is a separator and not a decimal mark: "7.75" is 7 * 60 + 75 =
    // 495. Likewise "25:70" is 1500 + 70 = 1570, so range checks are left to the caller.
    const struct {
        QString text;
        long long expected;
    } cases[] = {
        {U(" 9:05 "), 545},
        {U("09.30"), 570},
        {U("\t12:00\n"), 720},
        {U("25:70"), 1570},  // no range check
        {U("7.75"), 495},
        {U("99:99"), 6039},
        {U("٠٩:٣٠"), 570},  // digits of another script are digits too
        {U("9:5"), -1},
        {U("123:00"), -1},
        {U("9-30"), -1},
        {U("09:300"), -1},
        {U(":30"), -1},
        {U("9:05x"), -1},
        {U("a9:05"), -1},
        {U("9 :05"), -1},
        {U(""), -1},
        {QString(), -1},
        {U("   "), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // The second argument is what comes back for text that cannot be read; -1 suits here
        // because no accepted text yields it.
        EXPECT_EQ(app::parse_hhmm(c.text, -1), c.expected);
    }
}

TEST(BookingEntry, NewEntryDefaults) {
    const Appointment a;
    EXPECT_FALSE(a.id.has_value());
    EXPECT_FALSE(a.order_id.has_value());
    EXPECT_EQ(a.start, 540);
    EXPECT_EQ(a.minutes, 60);
    EXPECT_EQ(a.post, 0);
    EXPECT_EQ(a.status, "planned");
    EXPECT_EQ(a.end(), 600);
    EXPECT_EQ(a.time_text(), U("09:00–10:00"));
    for (const QString* t : {&a.day, &a.client, &a.phone, &a.car, &a.plate, &a.reason}) {
        EXPECT_TRUE(t->isEmpty());
        // Empty and null are different here: a null text is refused on saving, so a fresh entry
        // must start with empty ones.
        EXPECT_FALSE(t->isNull());
    }
    EXPECT_EQ(app::title_of(app::STATUS_TITLES, u"no_show"), QStringView(u"Не приехал"));

    // Late entries run past midnight instead of wrapping.
    const Appointment late = entry("2026-03-05", 1410, 60);
    EXPECT_EQ(late.end(), 1470);
    EXPECT_EQ(late.time_text(), U("23:30–24:30"));
}

TEST(BookingEntry, DateReadsOnlyStrictIsoDays) {
    EXPECT_EQ(entry("2026-03-05", 540, 60).date(), QDate(2026, 3, 5));
    EXPECT_EQ(entry("2024-02-29", 540, 60).date(), QDate(2024, 2, 29));
    // Stricter than the reading of times: digits of another script, a compact date and even a
    // single space at either end are refused.
    for (const char* bad : {"", "2026-3-5", "05.03.2026", "2026-02-30", "2026-13-01", "20260305", "2026-03-05 ",
                            " 2026-03-05", "2026-03-05T10:00", "2026/03/05", "２０２６-03-05"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(entry(bad, 540, 60).date(), app::ValueError);
    }
}

TEST(BookingSave, NewEntryStoresTrimmedTextsAndJournalsIt) {
    app::FixedClock fixed(kBooked);
    app::ScopedClock pin(fixed);
    TempStore t;
    auto& s = t.open();

    Appointment a = entry("2026-03-05", 540, 45, 1, "  А001АА ");
    a.client = U(" Петров ");
    a.phone = U("\t+7 900 ");
    a.car = U(" Kia Rio ");
    a.reason = U(" ТО ");
    a.order_id = 12;
    const long long id = s.save_appointment(a);
    // The new id is written into the caller's record, so the next save of the same record is an
    // update.
    EXPECT_EQ(a.id, id);
    EXPECT_EQ(a.plate, U("  А001АА "));  // the record keeps what was typed

    const auto stored = s.get_appointment(id);
    ASSERT_TRUE(stored.has_value());
    // Copied after the save so that it includes the id; only the five texts differ, as trimming
    // applies to the stored row and not to the record.
    Appointment expected = a;
    expected.plate = U("А001АА");
    expected.client = U("Петров");
    expected.phone = U("+7 900");
    expected.car = U("Kia Rio");
    expected.reason = U("ТО");
    EXPECT_EQ(*stored, expected);
    EXPECT_EQ(s.db.scalar("SELECT created FROM appointments").get<std::string>(), "2026-03-01 08:15");

    // The date and time are those of the appointment, not the moment of booking, and the plate
    // appears trimmed.
    EXPECT_EQ(journal_rows(s), std::vector<std::string>{"appt|записал: 05.03 09:00, А001АА"});
    const auto row = s.db.query_one("SELECT entity, entity_id FROM audit");
    EXPECT_EQ(row->text("entity"), "appointment");
    EXPECT_EQ(row->opt_integer("entity_id"), id);
}

TEST(BookingSave, UpdateJournalsTheVerbOfItsStatusAndKeepsCreated) {
    app::FixedClock fixed(kBooked);
    app::ScopedClock pin(fixed);
    TempStore t;
    auto& s = t.open();
    Appointment a = entry("2026-03-05", 600, 60, 0, "А001АА");
    const long long id = s.save_appointment(a);
    // If an update rewrote `created`, it would read 11:15 at the end instead of 08:15.
    fixed.advance_seconds(3 * 3600);

    const struct {
        const char* status;
        const char* line;
    } cases[] = {
        {"arrived", "appt|приехал: 05.03 10:00, А001АА"},
        {"no_show", "appt|не приехал: 05.03 10:00, А001АА"},
        {"planned", "appt|изменил: 05.03 10:00, А001АА"},
        {"moved", "appt|изменил: 05.03 10:00, А001АА"},  // any status is stored as given
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // Clearing the journal each round leaves just the line written by the save under test.
        s.db.execute("DELETE FROM audit");
        a.status = QString::fromUtf8(c.status);
        EXPECT_EQ(s.save_appointment(a), id);
        EXPECT_EQ(journal_rows(s), std::vector<std::string>{c.line});
        EXPECT_EQ(s.get_appointment(id)->status, a.status);
    }
    EXPECT_EQ(count_rows(s), 1);
    EXPECT_EQ(s.db.scalar("SELECT created FROM appointments").get<std::string>(), "2026-03-01 08:15");
}

TEST(BookingSave, JournalNamesFirstOfPlateClientPhone) {
    TempStore t;
    auto& s = t.open();
    // The texts are trimmed before the choice, so a plate of spaces gives way to the client. When
    // all three are blank the line simply ends after the comma.
    const struct {
        const char* plate;
        const char* client;
        const char* phone;
        const char* line;
    } cases[] = {
        {"А001АА", "Петров", "+7 900", "appt|записал: 05.03 09:00, А001АА"},
        {"   ", "Петров", "+7 900", "appt|записал: 05.03 09:00, Петров"},  // blank counts as empty
        {"", " ", " +7 900 ", "appt|записал: 05.03 09:00, +7 900"},
        {"", "", "", "appt|записал: 05.03 09:00, "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        s.db.execute("DELETE FROM audit");
        Appointment a = entry("2026-03-05", 540, 60, 0, c.plate);
        a.client = U(c.client);
        a.phone = U(c.phone);
        s.save_appointment(a);
        EXPECT_EQ(journal_rows(s), std::vector<std::string>{c.line});
    }
}

TEST(BookingSave, BadDayStoresNothingAndLeavesIdNone) {
    TempStore t;
    auto& s = t.open();
    Appointment a = entry("05.03.2026", 540, 60, 0, "А001АА");
    EXPECT_THROW(s.save_appointment(a), app::ValueError);
    // The id has to stay empty after a failed insert, or a second try with a corrected day would
    // be taken for an update.
    EXPECT_FALSE(a.id.has_value());
    EXPECT_EQ(count_rows(s), 0);
    EXPECT_TRUE(journal_rows(s).empty());

    // A stored entry changed to a bad day stays as it was.
    a.day = QStringLiteral("2026-03-05");
    const long long id = s.save_appointment(a);
    s.db.execute("DELETE FROM audit");
    a.day = QStringLiteral("2026-03-32");
    // The record keeps its id and the bad day, while the row and the journal are untouched: the
    // day is checked before anything is written.
    EXPECT_THROW(s.save_appointment(a), app::ValueError);
    EXPECT_EQ(a.id, id);
    EXPECT_EQ(s.get_appointment(id)->day, "2026-03-05");
    EXPECT_TRUE(journal_rows(s).empty());
}

TEST(BookingSave, FailureInsideTheTransactionRollsBackEntryAndId) {
    TempStore t;
    auto& s = t.open();
    // The store refuses a null status; the insert fails inside the transaction.
    Appointment a = entry("2026-03-05", 540, 60);
    // A null `QString` becomes a database null here, so the failure arises in the database as
    // `DbError`. Null in the texts that get trimmed is caught earlier, as `TypeError`.
    a.status = QString();
    EXPECT_THROW(s.save_appointment(a), app::DbError);
    EXPECT_FALSE(a.id.has_value());

    // The journal cannot be written: the entry goes with it.
    a.status = QStringLiteral("planned");
    // Without the table the journal line cannot be stored, which must undo the row as well; the
    // count of 0 below proves it.
    s.db.execute("DROP TABLE audit");
    EXPECT_THROW(s.save_appointment(a), app::DbError);
    EXPECT_FALSE(a.id.has_value());
    EXPECT_EQ(count_rows(s), 0);
}

TEST(BookingSave, NullTextIsRefusedBeforeWriting) {
    TempStore t;
    auto& s = t.open();
    Appointment a = entry("2026-03-05", 540, 60);
    a.reason = QString();
    // Raised before the database is touched, hence a different error type than for a null status.
    EXPECT_THROW(s.save_appointment(a), app::TypeError);
    EXPECT_FALSE(a.id.has_value());
    EXPECT_EQ(count_rows(s), 0);
    EXPECT_TRUE(journal_rows(s).empty());
}

TEST(BookingSave, EntryDeletedMeanwhileIsNotReportedAsSaved) {
    TempStore t;
    auto& s = t.open();
    Appointment a = entry("2026-03-05", 540, 60, 0, "А001АА");
    const long long id = s.save_appointment(a);
    // Another computer deletes it while this one still shows it.
    s.db.execute("DELETE FROM appointments WHERE id=?", {id});
    s.db.execute("DELETE FROM audit");

    a.status = QStringLiteral("arrived");
    try {
        // The id is still set, so this is an update that finds no row. It must raise a conflict
        // and must not insert the entry again.
        s.save_appointment(a);
        FAIL() << "saved an entry that no longer exists";
    } catch (const app::ConflictError& e) {
        EXPECT_EQ(e.message(), U("Этой записи уже нет: её удалили, возможно, на другом компьютере."));
    }
    // The id is kept, so the record still says which entry was lost.
    EXPECT_EQ(a.id, id);
    EXPECT_EQ(count_rows(s), 0);
    EXPECT_TRUE(journal_rows(s).empty());
}

TEST(BookingDelete, ExistingEntryIsJournalledMissingIsIgnored) {
    TempStore t;
    auto& s = t.open();
    Appointment a = entry("2026-03-05", 570, 30, 0, "");
    a.client = U("Петров");
    a.order_id = 3;
    const long long id = s.save_appointment(a);
    s.db.execute("DELETE FROM audit");

    // The journal line needs the day, time and name, so they have to come from the row before it
    // is gone.
    s.delete_appointment(id);
    EXPECT_FALSE(s.get_appointment(id).has_value());
    EXPECT_EQ(journal_rows(s), std::vector<std::string>{"appt_delete|05.03 09:30, Петров"});
    EXPECT_EQ(s.db.query_one("SELECT entity_id FROM audit")->opt_integer("entity_id"), id);

    s.db.execute("DELETE FROM audit");
    // Deleting twice is harmless, and no second line is written for a row that was not there.
    EXPECT_NO_THROW(s.delete_appointment(id));
    EXPECT_NO_THROW(s.delete_appointment(987));
    EXPECT_TRUE(journal_rows(s).empty());
}

TEST(BookingList, AppointmentsOfARangeByDayStartPost) {
    TempStore t;
    auto& s = t.open();
    // Saved out of order, so that the result order comes from the query.
    std::vector<Appointment> saved = {
        entry("2026-03-05", 600, 60, 1), entry("2026-03-06", 540, 60, 0), entry("2026-03-05", 540, 60, 2),
        entry("2026-03-04", 900, 60, 0), entry("2026-03-05", 540, 60, 0), entry("2026-03-05", 600, 30, 0),
    };
    // Saving by reference fills in the ids 1 to 6 in list order; the expected texts below rely on
    // this.
    for (Appointment& a : saved) s.save_appointment(a);

    // Both ends of the range are included, so the same day twice means that one day. Entries 5 and
    // 3 share 09:00 and are ordered by post.
    EXPECT_EQ(brief(s.appointments(QDate(2026, 3, 5), QDate(2026, 3, 5))),
              (std::vector<std::string>{"5@09:00/0", "3@09:00/2", "6@10:00/0", "1@10:00/1"}));
    EXPECT_EQ(brief(s.appointments(QDate(2026, 3, 4), QDate(2026, 3, 6))),
              (std::vector<std::string>{"4@15:00/0", "5@09:00/0", "3@09:00/2", "6@10:00/0", "1@10:00/1",
                                        "2@09:00/0"}));
    // A range whose end lies before its start is empty; the two days are not swapped.
    EXPECT_TRUE(s.appointments(QDate(2026, 3, 6), QDate(2026, 3, 5)).empty());
    EXPECT_TRUE(s.appointments(QDate(2026, 3, 7), QDate(2026, 3, 31)).empty());

    // Rows come back field for field.
    EXPECT_EQ(s.get_appointment(*saved[2].id), saved[2]);
    EXPECT_FALSE(s.get_appointment(999).has_value());
}

TEST(BookingConflicts, SamePostOverlapsOnlyNoShowsExcepted) {
    // The candidate is 540 to 600 on post 1, and ends are exclusive: a stored entry starting at
    // 600, or ending at 480 + 60 = 540, only touches it. The status belongs to the stored entry,
    // so a client who did not come no longer blocks the post.
    const struct {
        const char* name;
        long long start, minutes, post;  // the stored entry
        const char* status;
        bool conflicts;
    } cases[] = {
        {"touching at the end", 600, 30, 1, "planned", false},
        {"touching at the start", 480, 60, 1, "planned", false},
        {"overlapping", 570, 60, 1, "planned", true},
        {"inside", 550, 10, 1, "planned", true},
        {"other post", 540, 60, 0, "planned", false},
        {"no-show candidate", 540, 60, 1, "no_show", false},
        {"arrived candidate", 540, 60, 1, "arrived", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store per case, so that entries from the previous case cannot add conflicts.
        TempStore t;
        auto& s = t.open();
        Appointment stored = entry("2026-03-05", c.start, c.minutes, c.post, "", c.status);
        s.save_appointment(stored);
        // The same times on the next day are never a conflict.
        Appointment next_day = entry("2026-03-06", 540, 60, 1);
        s.save_appointment(next_day);

        const Appointment a = entry("2026-03-05", 540, 60, 1);
        EXPECT_EQ(brief(s.appointment_conflicts(a)),
                  c.conflicts ? brief({stored}) : std::vector<std::string>{});
    }
}

TEST(BookingConflicts, SavedEntryIsNotItsOwnConflictAndItsStatusDoesNotMatter) {
    TempStore t;
    auto& s = t.open();
    Appointment a = entry("2026-03-05", 540, 60, 1);
    s.save_appointment(a);
    // The record's own id keeps its row out of the result; otherwise each saved entry would clash
    // with itself.
    EXPECT_TRUE(s.appointment_conflicts(a).empty());

    Appointment later = entry("2026-03-05", 600, 60, 1);
    Appointment earlier = entry("2026-03-05", 500, 60, 1);
    s.save_appointment(later);
    s.save_appointment(earlier);
    // Entry `a` now covers 540 to 630 and reaches into the later one at 600. The earlier one, 500
    // to 560, overlapped already. The change is in memory only, as the check works on the record
    // passed in.
    a.minutes = 90;
    a.status = QStringLiteral("no_show");
    // The candidate's own no-show status does not silence the check, and the result is sorted by
    // start: 500 before 600.
    EXPECT_EQ(brief(s.appointment_conflicts(a)), brief({earlier, later}));

    // An unsaved copy has no id and so meets the stored original.
    Appointment copy = a;
    copy.id.reset();
    // The stored row of `a` is still planned, since the new status was not saved, so it counts as
    // a conflict for the copy.
    EXPECT_EQ(brief(s.appointment_conflicts(copy)), brief({earlier, a, later}));

    a.day = QStringLiteral("5.3.2026");
    EXPECT_THROW(s.appointment_conflicts(a), app::ValueError);
}

TEST(BookingOrder, EntryForOrderIsTheLowestId) {
    TempStore t;
    auto& s = t.open();
    EXPECT_FALSE(s.appointment_for_order(7).has_value());
    // Has the later day but is saved before `second`, so picking by day instead of by id would
    // return the wrong entry.
    Appointment first = entry("2026-03-09", 540, 60);
    Appointment second = entry("2026-03-05", 540, 60);
    Appointment other = entry("2026-03-04", 540, 60);
    first.order_id = 7;
    second.order_id = 7;
    other.order_id = 8;
    s.save_appointment(other);
    s.save_appointment(first);
    s.save_appointment(second);
    EXPECT_EQ(s.appointment_for_order(7), first);
    EXPECT_EQ(s.appointment_for_order(8), other);
    EXPECT_FALSE(s.appointment_for_order(9).has_value());
}

}  // namespace
