/*
 * Covers the life of an item card: saving, editing, listing, pairing with interchangeable cards
 * and deletion. Cards go in through save_item and are read back with get_item, so the tests see
 * both the cleaned values and the journal line that each change leaves. They also fix which links
 * keep a card from being deleted and which are removed along with it.
 */
#include "tests/store_support.h"

#include "app/core/errors.h"

using app::D;
using app::Item;

namespace {

Item card(const char* name, const char* article = "") {
    Item i;
    i.name = QString::fromUtf8(name);
    i.article = QString::fromUtf8(article);
    return i;
}

// Returns a fixed text when nothing was thrown, so a missing refusal shows up as a failed
// comparison instead of passing unnoticed.
QString message_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const app::UserError& e) {
        return e.message();
    }
    return "(no error)";
}

class ItemCardsTest : public PinnedStoreTest {};

TEST_F(ItemCardsTest, NewCardStoresCleanValuesAndJournalsIt) {
    // Name and article are trimmed on saving, unlike the bin location further down.
    Item i = card("  Фильтр масляный ", " OC 90 ");
    // An empty unit is replaced with the default one, while the unit of spaces below is trimmed to
    // an empty text and stays so. The default is therefore chosen by the text as given, before
    // trimming.
    i.unit = "";
    i.purchase_price = D("1 500,50");
    // Codes may be separated by any run of blanks. The second 111 is dropped and the first
    // appearance sets the order, giving "111 222".
    i.barcodes = "111  222\t111";
    i.bin_location = " A-3 ";
    const long long id = s.save_item(i);
    // save_item writes the new id into the caller's card, which later edits rely on.
    EXPECT_EQ(i.id, id);
    const Item stored = *s.get_item(id);
    EXPECT_EQ(stored.name, "Фильтр масляный");
    EXPECT_EQ(stored.article, "OC 90");
    EXPECT_EQ(stored.unit, "шт");
    EXPECT_EQ(stored.purchase_price.str(), "1500.50");
    EXPECT_EQ(stored.barcodes, QString("111 222"));
    EXPECT_EQ(stored.bin_location, QString(" A-3 "));  // a place is stored exactly as given
    EXPECT_EQ(journal_rows(s).back(), "item|новая позиция «Фильтр масляный»");

    Item blank_unit = card("Масло");
    blank_unit.unit = "   ";
    EXPECT_EQ(s.get_item(s.save_item(blank_unit))->unit, "");
}

TEST_F(ItemCardsTest, EditJournalsPricesArchiveAndNameInThatOrder) {
    Item i = card("Фильтр");
    i.sale_price = D(1500);
    s.save_item(i);

    Item same = *s.get_item(*i.id);
    // 1500 and 1500.00 are equal by value, so no price change is journalled and the changed note
    // yields only the general sentence.
    same.sale_price = D("1500.00");
    same.note = "заметка";
    s.save_item(same);
    EXPECT_EQ(journal_rows(s).back(), "item|«Фильтр»: изменена");

    Item changed = *s.get_item(*i.id);
    // The fields are set in another order than the journal lists them, so the sentence's order
    // cannot come from the assignments. The groups of thousands are split by a no-break space.
    changed.archived = true;
    changed.sale_price = D(1800);
    changed.purchase_price = D(900);
    changed.name = "Фильтр воздушный";
    s.save_item(changed);
    EXPECT_EQ(journal_rows(s).back(),
              "item|«Фильтр воздушный»: цена 1\u00a0500 → 1\u00a0800 ₽; закупка 0 → 900 ₽; в архив; "
              "название «Фильтр» → «Фильтр воздушный»");
}

TEST_F(ItemCardsTest, BarcodeAndPlaceRules) {
    Item a = card("А");
    a.barcodes = "111";
    // An archived card still holds its barcodes, so another card cannot take them.
    a.archived = true;
    s.save_item(a);

    Item b = card("Б");
    b.barcodes = "222 111";
    EXPECT_EQ(message_of([&] { s.save_item(b); }), "Этот штрихкод уже закреплён за «А».");
    // A refused save leaves the new card without an id.
    EXPECT_FALSE(b.id);

    // The uniqueness check must leave out the card being saved, or no card with a barcode could be
    // edited.
    a.barcodes = "111";  // its own codes again
    EXPECT_NO_THROW(s.save_item(a));

    QStringList many;
    // Starts with 33 codes, one over the limit; removing the last one gives the 32 that are
    // accepted.
    for (int n = 0; n < 33; ++n) many << QString::number(1000 + n);
    Item c = card("В");
    c.barcodes = many.join(' ');
    EXPECT_EQ(message_of([&] { s.save_item(c); }),
              "В карточке можно указать до 32 штрихкодов длиной до 128 символов.");
    many.removeLast();
    c.barcodes = many.join(' ');
    EXPECT_NO_THROW(s.save_item(c));
    Item d = card("Г");
    d.barcodes = QString(129, 'x');
    EXPECT_THROW(s.save_item(d), app::ValueError);
    // The refused save gave the card no id, so this one still creates it, now with exactly 128
    // characters.
    d.barcodes = QString(128, 'x');
    EXPECT_NO_THROW(s.save_item(d));

    // none keeps barcodes and place; a blank text clears the barcodes
    Item keep = *s.get_item(*a.id);
    keep.barcodes = std::nullopt;
    keep.bin_location = std::nullopt;
    s.save_item(keep);
    EXPECT_EQ(s.get_item(*a.id)->barcodes, QString("111"));
    keep.barcodes = "  ";
    s.save_item(keep);
    EXPECT_EQ(s.get_item(*a.id)->barcodes, QString(""));

    Item gone = card("Д");
    gone.id = 999;
    // An unknown id is refused, not turned into a new card, as the lookup after it confirms.
    EXPECT_EQ(message_of([&] { s.save_item(gone); }), "Карточка уже удалена.");
    EXPECT_FALSE(s.get_item(999));
}

TEST_F(ItemCardsTest, ListSortsByCodePointAndLeavesArchiveOut) {
    for (const char* name : {"ёлка", "Якорь", "bolt", "Анкер", "archived"}) {
        Item i = card(name);
        i.archived = QString::fromUtf8(name) == "archived";
        s.save_item(i);
    }
    QStringList names;
    for (const Item& i : s.items()) names << i.name;
    // By code point the Latin letters come first, then the capitals А to Я, and ё (U+0451) comes
    // after all of them. A dictionary order would put «ёлка» between «Анкер» and «Якорь».
    EXPECT_EQ(names, (QStringList{"bolt", "Анкер", "Якорь", "ёлка"}));
    EXPECT_EQ(s.items(true).size(), 5u);
    EXPECT_EQ(s.items(true).front().name, "archived");
}

TEST_F(ItemCardsTest, DuplicatesAndInterchangeablePairs) {
    Item f = card("  Фильтр ");
    s.save_item(f);
    // The search ignores letter case and sees the trimmed stored name. Passing the card's own id
    // leaves it out, and a different article makes it a different item.
    EXPECT_EQ(s.find_duplicate_item("фильтр", "", std::nullopt)->id, f.id);
    EXPECT_FALSE(s.find_duplicate_item("фильтр", "", f.id));
    EXPECT_FALSE(s.find_duplicate_item("фильтр", "X", std::nullopt));

    std::vector<long long> ids;
    for (int n = 0; n < 5; ++n) {
        Item i = card("Позиция");
        ids.push_back(s.save_item(i));
    }
    const long long three = ids[2], five = ids[4];
    // The pair is given both ways round but is stored once, with the smaller id first, so either
    // direction finds the same row.
    s.set_alternative(five, three, true);
    s.set_alternative(three, five, true);
    EXPECT_EQ(s.db.scalar("SELECT COUNT(*) FROM item_crosses").get<long long>(), 1);
    EXPECT_EQ(s.db.scalar("SELECT first FROM item_crosses").get<long long>(), three);
    EXPECT_EQ(s.item_alternatives(three), std::vector<long long>{five});
    EXPECT_EQ(s.item_alternatives(five), std::vector<long long>{three});
    EXPECT_EQ(message_of([&] { s.set_alternative(three, three, true); }), "Выберите две разные существующие позиции.");
    EXPECT_THROW(s.set_alternative(three, 9999, true), app::ValueError);
    s.set_alternative(three, five, false);
    EXPECT_TRUE(s.item_alternatives(three).empty());
}

TEST_F(ItemCardsTest, UsedCardCannotBeDeletedUnusedOneGoesWithItsPairs) {
    Item used = card("В наряде");
    s.save_item(used);
    // This card is in use through an order line and the next one through a movement; either is
    // enough to block deletion.
    app::Order o;
    o.client = "Клиент";
    app::PartLine line;
    line.name = "В наряде";
    line.item_id = used.id;
    o.parts = {line};
    o.status = "closed";
    o.closed = "05.03.2026";
    s.save_order(o);
    EXPECT_TRUE(s.item_in_use(*used.id));
    EXPECT_EQ(message_of([&] { s.delete_item(*used.id); }),
              "Позиция уже использовалась — её можно только убрать в архив");

    Item moved = card("С движением");
    s.save_item(moved);
    s.add_movement(*moved.id, "initial", 1);
    EXPECT_TRUE(s.item_in_use(*moved.id));

    Item free = card("Свободная");
    s.save_item(free);
    // A pair and an alias do not count as use, so the card can go, and both rows must go with it.
    s.set_alternative(*free.id, *moved.id, true);
    s.db.execute("INSERT INTO item_aliases VALUES ('oc90', ?)", {*free.id});
    EXPECT_FALSE(s.item_in_use(*free.id));
    s.delete_item(*free.id);
    EXPECT_FALSE(s.get_item(*free.id));
    EXPECT_TRUE(s.item_alternatives(*moved.id).empty());
    EXPECT_TRUE(s.db.scalar("SELECT 1 FROM item_aliases").is_null());
    EXPECT_EQ(journal_rows(s).back(), "item_delete|«Свободная»");

    // With no card to take a name from, the journal falls back to the id.
    s.delete_item(4242);  // nothing to delete, still journalled
    EXPECT_EQ(journal_rows(s).back(), "item_delete|«4242»");
}

}  // namespace
