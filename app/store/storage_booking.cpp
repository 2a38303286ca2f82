#include "app/store/storage_booking.h"

#include "app/core/errors.h"
#include "app/store/row_records.h"
#include "app/core/pystr.h"

#include <QList>

namespace app {

// ------------------------------------------------------------------ times

QString hhmm(long long minutes) {
    // Floor division, so that a negative time still reads hours:minutes with 0..59 minutes.
    long long hours = minutes / 60;
    long long rest = minutes % 60;
    if (rest < 0) {
        rest += 60;
        --hours;
    }
    QString h = QString::number(hours);
    if (h.size() < 2) h.prepend(u'0');
    QString m = QString::number(rest);
    if (m.size() < 2) m.prepend(u'0');
    return h + u':' + m;
}

long long parse_hhmm(const QString& text, long long fallback) {
    // Whitespace, one or two digits, ":" or ".", exactly two digits, whitespace.
    // Digits of any script count, as typed input may carry them.
    const QList<uint> cps = text.toUcs4();
    const qsizetype n = cps.size();
    qsizetype i = 0;
    while (i < n && py_isspace(cps[i])) ++i;
    long long hours = 0;
    int hour_digits = 0;
    while (i < n && hour_digits < 2 && py_decimal_value(cps[i]) >= 0) {
        hours = hours * 10 + py_decimal_value(cps[i]);
        ++hour_digits;
        ++i;
    }
    if (hour_digits == 0 || i >= n || (char32_t(cps[i]) != U':' && char32_t(cps[i]) != U'.')) return fallback;
    ++i;
    long long mins = 0;
    for (int k = 0; k < 2; ++k, ++i) {
        if (i >= n || py_decimal_value(cps[i]) < 0) return fallback;
        mins = mins * 10 + py_decimal_value(cps[i]);
    }
    while (i < n && py_isspace(cps[i])) ++i;
    if (i != n) return fallback;
    return hours * 60 + mins;
}

// ------------------------------------------------------------------ the entry

QString Appointment::time_text() const { return hhmm(start) + u'\u2013' + hhmm(end()); }

QDate Appointment::date() const {
    // Only the plain yyyy-MM-dd form: the diary's days are compared as text.
    const auto strict_form = [](const QString& s) {
        if (s.size() != 10) return false;
        for (qsizetype i = 0; i < s.size(); ++i) {
            const QChar c = s[i];
            if (i == 4 || i == 7) {
                if (c != u'-') return false;
            } else if (c < u'0' || c > u'9') {
                return false;
            }
        }
        return true;
    };
    if (strict_form(day)) {
        const QDate d = QDate::fromString(day, Qt::ISODate);
        if (d.isValid()) return d;
    }
    throw ValueError(QStringLiteral("Укажите дату записи в виде ГГГГ-ММ-ДД."));
}

Appointment _appt(const Row& row) { return record_from_row<Appointment>(row); }

namespace {

// "05.03 09:00, А001АА": day, month, start and the first of plate, client and
// phone that is not empty (the text ends in ", " when all are).
QString journal_label(const QDate& date, long long start, const QString& plate, const QString& client,
                      const QString& phone) {
    QString who;
    for (const QString* t : {&plate, &client, &phone}) {
        if (!t->isEmpty()) {
            who = *t;
            break;
        }
    }
    return date.toString(QStringLiteral("dd.MM")) + u' ' + hhmm(start) + QStringLiteral(", ") + who;
}

QString save_verb(const QString& status) {
    if (status == u"arrived") return QStringLiteral("приехал");
    if (status == u"no_show") return QStringLiteral("не приехал");
    return QStringLiteral("изменил");
}

std::vector<Appointment> to_appointments(const std::vector<Row>& rows) {
    std::vector<Appointment> out;
    out.reserve(rows.size());
    for (const Row& r : rows) out.push_back(_appt(r));
    return out;
}

}  // namespace

// ------------------------------------------------------------------ store operations

long long BookingMixin::save_appointment(Appointment& a) {
    // A text that is none (a null QString) is refused before anything is written.
    for (const QString* t : {&a.client, &a.phone, &a.car, &a.plate, &a.reason})
        if (t->isNull()) throw TypeError("appointment text field is none");
    const QString client = py_strip(a.client);
    const QString phone = py_strip(a.phone);
    const QString car = py_strip(a.car);
    const QString plate = py_strip(a.plate);
    const QString reason = py_strip(a.reason);
    // The journal text needs the date: a bad day fails here, before the transaction.
    const QString label = journal_label(a.date(), a.start, plate, client, phone);

    const auto former_id = a.id;
    try {
        Transaction tx(db);
        QString verb;
        if (!a.id) {
            db.execute(
                "INSERT INTO appointments(day, start, minutes, post, client, phone, car, plate, reason, status, "
                "order_id, created) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)",
                {a.day, a.start, a.minutes, a.post, client, phone, car, plate, reason, a.status, a.order_id, _now()});
            a.id = db.last_insert_rowid();
            verb = QStringLiteral("записал");
        } else {
            const int changed = db.execute(
                "UPDATE appointments SET day=?, start=?, minutes=?, post=?, client=?, phone=?, car=?, plate=?, "
                "reason=?, status=?, order_id=? WHERE id=?",
                {a.day, a.start, a.minutes, a.post, client, phone, car, plate, reason, a.status, a.order_id, *a.id});
            // Deleted meanwhile (perhaps from another computer): saying "saved"
            // would lose the booking silently and journal a change that never happened.
            if (changed == 0)
                throw ConflictError(QStringLiteral("Этой записи уже нет: её удалили, возможно, на другом компьютере."));
            verb = save_verb(a.status);
        }
        log(QStringLiteral("appt"), verb + QStringLiteral(": ") + label, QStringLiteral("appointment"), a.id);
        tx.commit();
    } catch (...) {
        a.id = former_id;
        throw;
    }
    return *a.id;
}

void BookingMixin::delete_appointment(long long appt_id) {
    const std::optional<Appointment> old = get_appointment(appt_id);
    Transaction tx(db);
    db.execute("DELETE FROM appointments WHERE id=?", {appt_id});
    if (old)
        log(QStringLiteral("appt_delete"), journal_label(old->date(), old->start, old->plate, old->client, old->phone),
            QStringLiteral("appointment"), appt_id);
    tx.commit();
}

std::optional<Appointment> BookingMixin::get_appointment(long long appt_id) {
    const auto row = db.query_one("SELECT * FROM appointments WHERE id=?", {appt_id});
    if (!row) return std::nullopt;
    return _appt(*row);
}

std::vector<Appointment> BookingMixin::appointments(const QDate& first, const QDate& last) {
    // ISO texts order like the dates they stand for; id settles full ties.
    return to_appointments(
        db.query("SELECT * FROM appointments WHERE day BETWEEN ? AND ? ORDER BY day, start, post, id",
                 {first.toString(Qt::ISODate), last.toString(Qt::ISODate)}));
}

std::vector<Appointment> BookingMixin::appointment_conflicts(const Appointment& a) {
    const QDate d = a.date();
    std::vector<Appointment> out;
    for (Appointment& c : appointments(d, d)) {
        if (a.id && c.id == a.id) continue;  // a saved entry never overlaps itself
        if (c.post != a.post || c.status == u"no_show") continue;
        if (c.start < a.end() && a.start < c.end()) out.push_back(std::move(c));
    }
    return out;
}

std::optional<Appointment> BookingMixin::appointment_for_order(long long order_id) {
    const auto row = db.query_one("SELECT * FROM appointments WHERE order_id=? ORDER BY id LIMIT 1", {order_id});
    if (!row) return std::nullopt;
    return _appt(*row);
}

}  // namespace app
