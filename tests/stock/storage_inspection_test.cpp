/*
 * Exercises the inspection entries of an order: writing them with add_inspection, listing them
 * without photos and reading one photo by order and entry id. Each write carries an operation id
 * that becomes the entry's id once its dashes are dropped, so sending the same entry again is
 * harmless while other data under that id is refused. The tests also fix the order of the checks,
 * the limits on note, photo and entry count, and how a lock held by another session or a closed
 * order affects a write. Refusals are compared by their full sentence, with conflicts marked by a
 * prefix.
 */
#include "tests/store_support.h"

#include "app/core/errors.h"
#include "app/stock/kiv_operations.h"
#include "tests/stock/photo_support.h"

#include <functional>

using app::InspectionEntry;
using app::Order;

namespace {

const char* const kOp1 = "6f1c2a34-9b0d-4e5f-8a7b-1c2d3e4f5a61";
const char* const kOp2 = "6f1c2a34-9b0d-4e5f-8a7b-1c2d3e4f5a62";
const char* const kOp3 = "6f1c2a34-9b0d-4e5f-8a7b-1c2d3e4f5a63";
const char* const kFront = "Передняя часть";
const char* const kWheels = "Колёса";
const char* const kDamage = "Повреждение";
const char* const kFine = "Без замечаний";

class InspectionTest : public PinnedStoreTest {
protected:
    long long order() {
        Order o;
        o.date = QStringLiteral("05.03.2026");
        o.client = U("Петров");
        return s.save_order(o);
    }
    // The defaults form a valid entry, so a test passes only the arguments it wants to vary.
    void add(long long order_id, const char* op, const char* zone = kFront, const char* condition = kDamage,
             const QString& note = U("Скол на капоте"), const std::optional<QByteArray>& photo = std::nullopt) {
        s.add_inspection(order_id, U(zone), U(condition), note, photo, op);
    }
    long long entries() { return s.db.scalar("SELECT COUNT(*) FROM inspection_entries").get<long long>(); }
    // The call's refusal: its sentence, prefixed "conflict: " for a ConflictError.
    template <class Call>
    std::string refusal(Call call) {
        // C++ takes the first handler that matches, so the narrower conflict handler has to stay
        // above the general one for the prefix to survive should the types be related.
        try {
            call();
        } catch (const app::ConflictError& e) {
            return "conflict: " + std::string(e.what());
        } catch (const app::UserError& e) {
            return e.what();
        }
        return "";
    }
    // One set of bytes for the whole test, since a repeat is recognised only when its photo is the
    // same.
    const QByteArray photo = photo_test::jpeg(640, 480);
};

TEST_F(InspectionTest, EntriesAreListedWithoutPhotosAndOnePhotoIsReadById) {
    const long long id = order();
    const long long other = order();
    // Drops the journal rows of the two new orders, leaving room for the inspection rows alone.
    s.db.execute("DELETE FROM audit");
    add(id, kOp1, kFront, kDamage, U("  Скол на капоте \n"), photo);
    add(id, kOp2, kWheels, kFine, U(""));
    add(other, kOp3, kWheels, kFine, U("Другой наряд"), photo_test::jpeg(100, 80));

    // The last member is 1 for an entry with a photo and 0 without; the listing itself carries no
    // picture. The first note comes back without the spaces and line break around it.
    const std::vector<InspectionEntry> expected = {
        {"6f1c2a349b0d4e5f8a7b1c2d3e4f5a61", U(kFront), U(kDamage), U("Скол на капоте"), 1},
        {"6f1c2a349b0d4e5f8a7b1c2d3e4f5a62", U(kWheels), U(kFine), U(""), 0},
    };
    EXPECT_EQ(s.inspection_entries(id), expected);
    EXPECT_EQ(s.inspection_entries(other).size(), 1u);
    // An order id that does not exist gives an empty list, not an error.
    EXPECT_TRUE(s.inspection_entries(other + 1).empty());

    EXPECT_EQ(s.inspection_photo(id, expected[0].id), photo);  // byte for byte
    EXPECT_EQ(s.inspection_photo(id, expected[1].id), std::nullopt);  // an entry without one
    EXPECT_EQ(s.inspection_photo(other, expected[0].id), std::nullopt);  // another order's entry
    EXPECT_EQ(s.inspection_photo(id, "6f1c2a349b0d4e5f8a7b1c2d3e4f5a63"), std::nullopt);
    EXPECT_EQ(s.inspection_photo(id, "no such entry"), std::nullopt);

    // The journal names zone and condition but not the note, so the second and third rows read the
    // same although their notes differ.
    EXPECT_EQ(journal_rows(s), (std::vector<std::string>{U("inspection|Передняя часть: Повреждение").toStdString(),
                                                         U("inspection|Колёса: Без замечаний").toStdString(),
                                                         U("inspection|Колёса: Без замечаний").toStdString()}));
    // The journal row points at the order, not at the entry.
    const auto row = s.db.query_one("SELECT entity, entity_id FROM audit ORDER BY id LIMIT 1");
    EXPECT_EQ(row->text("entity"), "order");
    EXPECT_EQ(row->integer("entity_id"), id);
}

TEST_F(InspectionTest, RefusedBeforeAnyWrite) {
    const long long id = order();
    const long long closed = order();
    // The status is held both in the column and in the order's JSON data, so both are changed to
    // keep them in agreement.
    s.db.execute("UPDATE orders SET status='closed', data=json_set(data, '$.status', 'closed') WHERE id=?", {closed});
    const std::string check = U("Проверьте зону, состояние и описание (до 1500 символов).").toStdString();
    const std::string not_jpeg = U("Фото повреждено или не в формате JPEG.").toStdString();
    struct Case {
        const char* what;
        std::function<void()> call;
        std::string refusal;
    };
    // The length case has 1490 letters and 11 spaces. Trimmed it would fit, so the refusal shows
    // that the 1500 limit is applied to the note before trimming.
    const std::vector<Case> cases = {
        {"a zone in other letter case", [&] { add(id, kOp1, "передняя часть"); }, check},
        {"an unknown condition", [&] { add(id, kOp1, kFront, "Отлично"); }, check},
        {"1501 characters, the last ones spaces",
         [&] { add(id, kOp1, kFront, kDamage, QString(1490, QChar(u'ж')) + QString(11, QChar(u' '))); }, check},
        {"a PNG photo", [&] { add(id, kOp1, kFront, kDamage, U(""), photo_test::encode(photo_test::banded(64, 48), "png")); },
         not_jpeg},
        {"a photo 1281 pixels wide",
         [&] { add(id, kOp1, kFront, kDamage, U(""), photo_test::jpeg(1281, 10)); },
         U("Размер изображения превышает 1280 пикселей.").toStdString()},
        {"a malformed operation id", [&] { add(id, "not-an-id"); }, "badly formed hexadecimal UUID string"},
        {"a closed order", [&] { add(closed, kOp1); }, U("Осмотр закрытого наряда доступен для просмотра.").toStdString()},
        {"a deleted order", [&] { add(id + 100, kOp1); },
         "conflict: " + U("Этого наряда уже нет: его удалили, возможно, на другом компьютере.").toStdString()},
    };
    // All cases but one reuse kOp1. A refused call does not claim its id, which is why the valid
    // entry at the end can still be written under it.
    for (const Case& c : cases) EXPECT_EQ(refusal(c.call), c.refusal) << c.what;

    // A false result means that the other session now holds the order. The lock table is not part
    // of the store, so the test has to release the lock itself.
    ASSERT_FALSE(app::LOCKS.acquire(id, "other-session", U("Иван"), "PC-2"));
    EXPECT_EQ(refusal([&] { add(id, kOp1); }),
              "conflict: " + U("Наряд открыт на компьютере PC-2. Повторите после того, как его закроют.").toStdString());
    app::LOCKS.release(id, "other-session");
    EXPECT_EQ(entries(), 0);

    // 1500 characters are the limit; the stored note loses its surrounding spaces
    add(id, kOp1, kFront, kDamage, QString(1490, QChar(u'ж')) + QString(10, QChar(u' ')));
    // 1490 letters and 10 spaces are exactly 1500 characters on input, and only the letters are
    // stored.
    EXPECT_EQ(s.inspection_entries(id).at(0).note, QString(1490, QChar(u'ж')));
}

TEST_F(InspectionTest, ARepeatChangesNothingAndOtherDataUnderItsIdIsRefused) {
    const long long id = order();
    const long long other = order();
    add(id, kOp1, kFront, kDamage, U("Скол"), photo);
    const size_t journal = journal_rows(s).size();
    // the same entry again, its id written another way and its note with other spaces
    add(id, "{6F1C2A34-9B0D-4E5F-8A7B-1C2D3E4F5A61}", kFront, kDamage, U(" Скол "), photo);
    EXPECT_EQ(entries(), 1);
    EXPECT_EQ(journal_rows(s).size(), journal);

    const std::string taken = U("Запись осмотра уже сохранена с другими данными.").toStdString();
    // Same dimensions as the first photo but different bytes, so the comparison has to look at the
    // content.
    QByteArray retouched = photo_test::jpeg(640, 480, 80);
    // Each call changes one part of the saved entry and keeps its id, so each part is shown to
    // count in the comparison.
    const std::vector<std::pair<const char*, std::function<void()>>> others = {
        {"another photo", [&] { add(id, kOp1, kFront, kDamage, U("Скол"), retouched); }},
        {"no photo", [&] { add(id, kOp1, kFront, kDamage, U("Скол")); }},
        {"another note", [&] { add(id, kOp1, kFront, kDamage, U("Скол!"), photo); }},
        {"another zone", [&] { add(id, kOp1, kWheels, kDamage, U("Скол"), photo); }},
        {"another condition", [&] { add(id, kOp1, kFront, kFine, U("Скол"), photo); }},
        {"another order", [&] { add(other, kOp1, kFront, kDamage, U("Скол"), photo); }},
    };
    for (const auto& [what, call] : others) EXPECT_EQ(refusal(call), taken) << what;

    // a repeat arriving after the order was closed still finds its entry saved
    s.db.execute("UPDATE orders SET status='closed', data=json_set(data, '$.status', 'closed') WHERE id=?", {id});
    add(id, kOp1, kFront, kDamage, U("Скол"), photo);
    // but while another person holds the order even a repeat waits
    ASSERT_FALSE(app::LOCKS.acquire(id, "other-session", U("Иван"), "PC-2"));
    // Together with the call above this fixes the order of checks: the lock first, then the
    // repeat, then the closed status. rfind with position 0 tests whether the text starts with the
    // prefix.
    EXPECT_EQ(refusal([&] { add(id, kOp1, kFront, kDamage, U("Скол"), photo); }).rfind("conflict: ", 0), 0u);
    app::LOCKS.release(id, "other-session");
    EXPECT_EQ(entries(), 1);
    EXPECT_EQ(journal_rows(s).size(), journal);
}

TEST_F(InspectionTest, FortyEntriesPerOrder) {
    const long long id = order();
    const long long other = order();
    // Pads the number to twelve digits, so 7 ends the id with 000000000007 and every n gives a
    // valid, distinct id.
    auto op = [](int n) { return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QChar(u'0')).toStdString(); };
    for (int n = 1; n <= 40; ++n) s.add_inspection(id, U(kFront), U(kFine), QString::number(n), std::nullopt, op(n));
    // The order already holds 40 entries, so a new id is refused even though the entry itself is
    // valid.
    EXPECT_EQ(refusal([&] { s.add_inspection(id, U(kFront), U(kFine), U("41"), std::nullopt, op(41)); }),
              U("В одном осмотре можно сохранить до 40 записей.").toStdString());
    // the 40th again is a repeat, not a 41st
    s.add_inspection(id, U(kFront), U(kFine), U("40"), std::nullopt, op(40));
    s.add_inspection(other, U(kFront), U(kFine), U("41"), std::nullopt, op(41));  // another order has room

    const auto listed = s.inspection_entries(id);
    ASSERT_EQ(listed.size(), 40u);
    // The list counts from 0 and the notes from 1, hence the shift. Listing by note text would put
    // "10" before "2" and fail here.
    for (int n = 1; n <= 40; ++n) EXPECT_EQ(listed[n - 1].note, QString::number(n));  // in the order of writing

    // Deleting the order takes its 40 entries along; the one left belongs to the other order.
    s.delete_order(id);
    EXPECT_EQ(entries(), 1);
}

}  // namespace
