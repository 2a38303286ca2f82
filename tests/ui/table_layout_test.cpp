/*
 * Checks the column layouts that tables and trees get by themselves when first shown. Changes in a
 * view start a timer, and the fit that follows sizes each column to its contents and gives the
 * spare room to the name column. Widths dragged by the user are held apart from fitted ones and
 * stored in the settings under a key derived from the table's place, headings and kind. Most tests
 * show a window, let the pending fit run with settle() and then compare widths, fit counts or
 * stored text.
 */
#include "app/ui/table_layout.h"

#include "tests/test_support.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QHeaderView>
#include <QListView>
#include <QMouseEvent>
#include <QPointer>
#include <QSettings>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <memory>

using namespace app::ui;

namespace {

const QStringList LINE_HEADINGS = {U("Наименование"), U("Кол-во"), U("Цена, ₽"), U("Сумма, ₽")};

// Opens the same settings the layouts use, so tests can plant stored widths and read back what was
// written.
QSettings& store() {
    static QSettings settings(ColumnLayout::ORGANISATION, ColumnLayout::APPLICATION);
    return settings;
}

// A window holding one line table like the work-order window's: the name
// column stretched, the figures fixed, as the window's owner would set them.
struct LineWindow {
    // Owns everything in the window. The table is a plain pointer because adding it to the
    // window's layout makes it a child, deleted together with the window.
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QTableWidget* table = new QTableWidget(0, 4);

    explicit LineWindow(const QString& kind = "work", const QStringList& headings = LINE_HEADINGS) {
        window->setObjectName("Window");
        table->setObjectName("Lines");
        table->setProperty("kind", kind);
        table->setHorizontalHeaderLabels(headings);
        QHeaderView* h = table->horizontalHeader();
        // The stretched section is a hint for the layout about the name column. The first fit then
        // makes all sections interactive.
        h->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int c = 1; c < 4; ++c) {
            h->setSectionResizeMode(c, QHeaderView::Fixed);
            h->resizeSection(c, 84);
        }
        (new QVBoxLayout(window.get()))->addWidget(table);
        window->resize(700, 300);
    }
    void add_row(const QStringList& cells) {
        const int r = table->rowCount();
        table->insertRow(r);
        for (int c = 0; c < cells.size(); ++c) table->setItem(r, c, new QTableWidgetItem(cells[c]));
    }
    // Null until the table has been shown for the first time.
    ColumnLayout* layout() const { return column_layout(table); }
    int width(int c) const { return table->horizontalHeader()->sectionSize(c); }
};

// Runs the fit that is pending, if any.
void settle(ColumnLayout* layout) {
    // A fatal check in a helper leaves only the helper; the calling test goes on.
    ASSERT_NE(layout, nullptr);
    if (layout->timer()->isActive()) {
        // Runs the event loop until the timer stops. Without it the timer can't fire, which is why
        // the tests can count fits exactly between two calls.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !layout->timer()->isActive(); }, 60'000));
    }
}

int automatic_width(QAbstractItemView* view, QHeaderView* header, int c) {
    // The width the layout is expected to choose for a column nobody dragged: the largest of
    // heading, contents and 24, and 8 more. An empty column comes to 24 + 8 = 32.
    return std::max({header->sectionSizeHint(c), view->sizeHintForColumn(c), 24}) + 8;
}

void send_mouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons held) {
    // The event goes straight to the widget and is handled before the call returns, so neither the
    // real pointer nor the event loop plays a part.
    QMouseEvent event(type, at, target->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// Drags the right border of a column by dx with the left button.
void drag_border(QHeaderView* header, int column, int dx) {
    QWidget* vp = header->viewport();
    // The last pixel inside the column, close enough to the border for the header to take hold of
    // it. The events go to the viewport, where a header receives its mouse input.
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) - 1, header->height() / 2);
    send_mouse(vp, QEvent::MouseButtonPress, at, Qt::LeftButton);
    send_mouse(vp, QEvent::MouseMove, at + QPoint(dx / 2, 0), Qt::LeftButton);
    send_mouse(vp, QEvent::MouseMove, at + QPoint(dx, 0), Qt::LeftButton);
    send_mouse(vp, QEvent::MouseButtonRelease, at + QPoint(dx, 0), Qt::NoButton);
}

class TableLayoutTest : public testing::Test {
protected:
    void SetUp() override {
        install_table_layouts();
        // Widths stored by an earlier test or run would be applied to tables with the same key and
        // upset the expected ones.
        store().clear();
        store().sync();
    }
};

}  // namespace

TEST_F(TableLayoutTest, TablesAndTreesGetOneLayoutWhenFirstShown) {
    LineWindow w;
    QTreeWidget* tree = new QTreeWidget(w.window.get());
    QListView* list = new QListView(w.window.get());
    w.window->layout()->addWidget(tree);
    w.window->layout()->addWidget(list);
    EXPECT_EQ(w.layout(), nullptr);  // never shown yet
    // The layout is there as soon as show() returns, with no wait; only the fit comes later.
    w.window->show();
    ColumnLayout* layout = w.layout();
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->parent(), w.table);
    EXPECT_EQ(w.table->horizontalHeader()->toolTip(),
              U("Потяните границу столбца, чтобы изменить ширину. Двойной щелчок — по содержимому. "
                "Правая кнопка — подогнать все столбцы."));
    EXPECT_EQ(w.table->horizontalHeader()->contextMenuPolicy(), Qt::CustomContextMenu);
    ASSERT_NE(column_layout(tree), nullptr);
    EXPECT_EQ(column_layout(tree)->header(), tree->header());
    // A list has no columns to lay out. The headers are item views as well and must be passed
    // over, or each would get a layout of its own.
    EXPECT_FALSE(list->property(COLUMN_LAYOUT_MARK).isValid());
    EXPECT_FALSE(w.table->horizontalHeader()->property(COLUMN_LAYOUT_MARK).isValid());
    EXPECT_FALSE(tree->header()->property(COLUMN_LAYOUT_MARK).isValid());
    EXPECT_EQ(w.table->findChildren<ColumnLayout*>().size(), 1);

    // A second show event finds the layout already attached and leaves it in place.
    w.window->hide();
    w.window->show();
    EXPECT_EQ(w.layout(), layout);
    EXPECT_EQ(w.table->findChildren<ColumnLayout*>().size(), 1);
    install_table_layouts();  // a later call changes nothing
    EXPECT_EQ(qApp->findChildren<_TableLayouts*>(Qt::FindDirectChildrenOnly).size(), 1);
    EXPECT_EQ(w.table->findChildren<ColumnLayout*>().size(), 1);
}

// Written without the fixture, whose SetUp() would install the layouts before the window is shown.
// It can only run in a process where nothing has installed them yet.
TEST(TableLayoutInstall, AViewAlreadyShownGetsItsLayoutAtInstallation) {
    if (qApp->property(TABLE_LAYOUTS_MARK).isValid()) GTEST_SKIP() << "installed earlier in this process";
    LineWindow w;
    w.window->show();
    EXPECT_EQ(w.layout(), nullptr);
    // Views already on screen get no new show event, so the installation has to find them itself
    // and schedule their fit.
    install_table_layouts();
    ASSERT_NE(w.layout(), nullptr);
    EXPECT_TRUE(w.layout()->timer()->isActive());
    settle(w.layout());
    EXPECT_EQ(w.layout()->fit_count(), 1);
}

TEST_F(TableLayoutTest, FirstFitSizesFiguresAndGivesTheRestToTheNameColumn) {
    LineWindow w;
    w.add_row({U("Замена масла"), "1", "1500.00", "1500.00"});
    w.window->show();
    settle(w.layout());
    ColumnLayout* layout = w.layout();
    QHeaderView* h = w.table->horizontalHeader();
    EXPECT_EQ(layout->fill_column(), 0);
    EXPECT_EQ(layout->fit_count(), 1);
    int sum = 0;
    for (int c = 0; c < 4; ++c) {
        // Interactive sections can be dragged; the stretched and fixed modes set by the owner
        // would not allow it.
        EXPECT_EQ(h->sectionResizeMode(c), QHeaderView::Interactive);
        if (c > 0) {
            EXPECT_EQ(w.width(c), automatic_width(w.table, h, c));
        }
        sum += w.width(c);
    }
    EXPECT_GT(w.width(0), automatic_width(w.table, h, 0));
    // The columns fill the viewport exactly, so the name column holds whatever the figures leave
    // over.
    EXPECT_EQ(sum, w.table->viewport()->width());
    EXPECT_FALSE(h->stretchLastSection());
    EXPECT_EQ(w.table->horizontalScrollMode(), QAbstractItemView::ScrollPerPixel);

    // More rows and a wider figure: one fit later the column fits it.
    const int before = w.width(2);
    for (int i = 0; i < 5; ++i) w.add_row({"x", "1", "1234567890123.00", "1"});
    settle(layout);
    EXPECT_GT(w.width(2), before);
    EXPECT_EQ(w.width(2), automatic_width(w.table, h, 2));

    // A heading that changes its text: refitted to the new heading.
    w.table->horizontalHeaderItem(3)->setText(U("Сумма с учётом скидки, ₽"));
    // A changed heading alone, with no change in the rows, must schedule a fit.
    settle(layout);
    EXPECT_EQ(w.width(3), automatic_width(w.table, h, 3));
    EXPECT_GT(w.width(3), h->fontMetrics().horizontalAdvance(U("Сумма с учётом скидки")));
}

TEST_F(TableLayoutTest, NameWordWinsOverTheStretchedColumnAndTinyColumnsAre32) {
    // The word is found in the heading whatever its letter case, and it outweighs the stretched
    // section. Column 0 has no text and drops to the smallest width, 32.
    LineWindow w("", {"", U("НАЗВАНИЕ работы"), "b", ""});  // stretch stays on column 0
    w.window->show();
    settle(w.layout());
    QHeaderView* h = w.table->horizontalHeader();
    EXPECT_EQ(w.width(0), 32);
    EXPECT_GT(w.width(1), automatic_width(w.table, h, 1));
    EXPECT_EQ(w.width(3), 32);

    // Hidden, the matching column is not the name column; the stretched one is.
    w.table->setColumnHidden(1, true);
    // Fitted directly instead of waiting for the timer. With column 1 hidden, column 0 takes the
    // spare room and grows past 32.
    w.layout()->fit();
    EXPECT_GT(w.width(0), 32);
}

TEST_F(TableLayoutTest, RowsGrowToTheirContentsAndNeverShrink) {
    LineWindow w;
    w.add_row({U("две\nстроки"), "1", "1", "1"});
    w.add_row({"a", "1", "1", "1"});
    // One row starts too low for its two lines and the other far higher than needed. The fit may
    // raise the first but must leave the 120 alone, so heights set by the owner survive.
    w.table->setRowHeight(0, 10);
    w.table->setRowHeight(1, 120);
    w.window->show();
    settle(w.layout());
    EXPECT_GE(w.table->rowHeight(0), w.table->fontMetrics().lineSpacing() * 2);
    EXPECT_EQ(w.table->rowHeight(1), 120);
}

TEST_F(TableLayoutTest, ABurstOfInsertsCausesOneFit) {
    LineWindow w;
    w.window->show();
    settle(w.layout());
    const int fits = w.layout()->fit_count();
    // The event loop doesn't run during the loop, so 2000 inserts leave one pending fit. Fitting
    // at each insert would measure the whole table again every time.
    for (int i = 0; i < 2000; ++i) w.add_row({"row", QString::number(i), "1", "1"});
    EXPECT_EQ(w.layout()->fit_count(), fits);
    settle(w.layout());
    EXPECT_EQ(w.layout()->fit_count(), fits + 1);
}

TEST_F(TableLayoutTest, DraggedWidthIsKeptPerTableAndComesBackAfterARestart) {
    // Kept outside the two blocks. Each block destroys its window at the end, which stands for
    // closing the program and starting it again.
    QString key;
    {
        LineWindow w;
        w.add_row({"a", "1", "1", "1"});
        w.window->show();
        settle(w.layout());
        ColumnLayout* layout = w.layout();
        const int old_width = w.width(2);
        drag_border(w.table->horizontalHeader(), 2, 40);
        EXPECT_FALSE(layout->dragging());
        EXPECT_EQ(w.width(2), old_width + 40);
        // Only the dragged column is listed, as a pair of column and width; the others stay
        // automatic.
        ASSERT_EQ(layout->manual(), (ColumnLayout::Widths{{2, old_width + 40}}));
        ASSERT_TRUE(layout->key().has_value());
        key = *layout->key();
        EXPECT_TRUE(key.startsWith("columns-v1/"));
        // The prefix has 11 characters and a SHA-256 digest 64 hex digits.
        EXPECT_EQ(key.size(), 11 + 64);
        // Stored as JSON with the column number as a text key: a column dragged from 92 to 132
        // gives {"2": 132}.
        EXPECT_EQ(store().value(key).toString(), QString("{\"2\": %1}").arg(old_width + 40));
        settle(layout);  // the fit after the release keeps the dragged width
        EXPECT_EQ(w.width(2), old_width + 40);
    }
    store().sync();
    {
        LineWindow again;
        again.add_row({"a", "1", "1", "1"});
        again.window->show();
        settle(again.layout());
        EXPECT_EQ(*again.layout()->key(), key);
        const int stored = again.layout()->manual().at(0).second;
        EXPECT_EQ(again.width(2), stored);

        // A double-click on the border gives the column back to its contents.
        QHeaderView* h = again.table->horizontalHeader();
        const QPoint border(h->sectionViewportPosition(2) + h->sectionSize(2) - 1, h->height() / 2);
        // A double-click arrives as press, release, double-click, release. The first pair alone
        // must not count as a drag, and the last release must not store the width again.
        send_mouse(h->viewport(), QEvent::MouseButtonPress, border, Qt::LeftButton);
        send_mouse(h->viewport(), QEvent::MouseButtonRelease, border, Qt::NoButton);
        send_mouse(h->viewport(), QEvent::MouseButtonDblClick, border, Qt::LeftButton);
        send_mouse(h->viewport(), QEvent::MouseButtonRelease, border, Qt::NoButton);
        EXPECT_TRUE(again.layout()->manual().empty());
        // Giving up the last dragged width writes an empty object and doesn't remove the key.
        EXPECT_EQ(store().value(key).toString(), "{}");
        settle(again.layout());
        EXPECT_EQ(again.width(2), automatic_width(again.table, h, 2));
    }
    // Another kind of table with the same headings keeps its own widths.
    LineWindow parts("part");
    parts.window->show();
    settle(parts.layout());
    // The kind is part of the key, so tables for work and parts don't share widths even under
    // equal headings.
    EXPECT_NE(*parts.layout()->key(), key);
    EXPECT_TRUE(parts.layout()->manual().empty());
}

TEST_F(TableLayoutTest, ResetAllClearsTheStoredWidthsAndFitsAtOnce) {
    LineWindow w;
    w.window->show();
    settle(w.layout());
    drag_border(w.table->horizontalHeader(), 1, 300);
    drag_border(w.table->horizontalHeader(), 3, 30);
    ASSERT_EQ(w.layout()->manual().size(), 2u);
    const int fits = w.layout()->fit_count();
    w.layout()->reset_all();
    // The fit happens inside reset_all(), since no event loop has run since the count was taken.
    EXPECT_EQ(w.layout()->fit_count(), fits + 1);
    EXPECT_TRUE(w.layout()->manual().empty());
    EXPECT_EQ(store().value(*w.layout()->key()).toString(), "{}");
    EXPECT_EQ(w.width(1), automatic_width(w.table, w.table->horizontalHeader(), 1));
}

TEST_F(TableLayoutTest, NoFitWhileABorderIsDragged) {
    LineWindow w;
    w.window->show();
    settle(w.layout());
    QHeaderView* h = w.table->horizontalHeader();
    const QPoint at(h->sectionViewportPosition(1) + h->sectionSize(1) - 1, h->height() / 2);
    send_mouse(h->viewport(), QEvent::MouseButtonPress, at, Qt::LeftButton);
    send_mouse(h->viewport(), QEvent::MouseMove, at + QPoint(60, 0), Qt::LeftButton);
    const int fits = w.layout()->fit_count();
    w.add_row({"a", "1", "1", "1"});
    // The insert may start the timer, but when it fires during a drag no fit is made, or the
    // border would move under the user's pointer.
    settle(w.layout());
    EXPECT_EQ(w.layout()->fit_count(), fits);
    send_mouse(h->viewport(), QEvent::MouseButtonRelease, at + QPoint(60, 0), Qt::NoButton);
    settle(w.layout());
    // The release makes up for the fit held back, and one is enough for both the new row and the
    // drag.
    EXPECT_EQ(w.layout()->fit_count(), fits + 1);
    EXPECT_EQ(w.layout()->manual().size(), 1u);
    EXPECT_EQ(w.width(1), w.layout()->manual().front().second);
}

TEST_F(TableLayoutTest, StoredWidthsAreReadLeniently) {
    struct Case {
        const char* stored;
        ColumnLayout::Widths expected;
    };
    // Widths from 24 to 32768 are accepted, and only for columns the table has, so 23, 32769, -1
    // and 7 drop out singly. 50.9 is cut to 50, and " +3 " and "60" are read as numbers. A
    // repeated column keeps its first place with its last value. Something unreadable, such as
    // null, a list, "50.5" as text or the overflowing 1e400, discards the whole value, good
    // entries included.
    const Case cases[] = {
        {R"({"0": 100, "7": 50, "-1": 60, "2": 23, "3": 32769})", {{0, 100}}},
        {R"({"2": 32768, "1": 24})", {{2, 32768}, {1, 24}}},
        {R"({"1": 50.9, " +3 ": "60", "2": true})", {{1, 50}, {3, 60}}},
        {R"({"0": 1e300, "1": -1e300, "2": 18446744073709551615, "3": -9223372036854775807})", {}},
        {R"({"0": 1e400, "1": 40})", {}},
        {R"({"1": 40, "1": 60, "0": 30})", {{1, 60}, {0, 30}}},
        {R"({"1": "50.5", "0": 100})", {}},
        {R"({"1": null, "0": 100})", {}},
        {R"({"x": 100})", {}},
        {R"({"1": [40]})", {}},
        {R"([[1, 100]])", {}},
        {"not json", {}},
        {"", {}},
    };
    QString key;
    {
        LineWindow probe;
        probe.window->show();
        settle(probe.layout());
        // All windows built with the default arguments share this key, so a throwaway one is
        // enough to learn it.
        key = *probe.layout()->key();
    }
    for (const Case& c : cases) {
        // Must be stored before the window is shown, as the new layout picks up its widths from
        // there.
        store().setValue(key, QString::fromUtf8(c.stored));
        LineWindow w;
        w.window->show();
        settle(w.layout());
        EXPECT_EQ(w.layout()->manual(), c.expected) << c.stored;
        for (const auto& [column, width] : c.expected) EXPECT_EQ(w.width(column), width) << c.stored;
    }
    // A release on the header writes the widths in use over a broken value.
    store().setValue(key, "not json");
    LineWindow w;
    w.window->show();
    settle(w.layout());
    QHeaderView* h = w.table->horizontalHeader();
    // Pressed well away from any border, so no width changes; the release alone causes the
    // writing.
    send_mouse(h->viewport(), QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton);
    send_mouse(h->viewport(), QEvent::MouseButtonRelease, {5, 5}, Qt::NoButton);
    EXPECT_EQ(store().value(key).toString(), "{}");
}

TEST_F(TableLayoutTest, KeyIsTheDigestOfPathHeadingsAndKind) {
    LineWindow w("work", {U("Наименование"), U("Цена, ₽")});
    // The window always builds four columns; cutting to two leaves just the headings named in the
    // expected text.
    w.table->setColumnCount(2);
    w.window->show();
    settle(w.layout());
    // The hashed text is JSON: class and object name of each widget from the table up to its
    // window, then the headings, then the kind. Spacing and unescaped Cyrillic count as well. Any
    // change in how it is written gives new keys, and users' stored widths would no longer be
    // found.
    const QByteArray description = QString(U(R"([[["QTableWidget", "Lines"], ["QWidget", "Window"]], )"
                                             R"(["Наименование", "Цена, ₽"], "work"])"))
                                       .toUtf8();
    EXPECT_EQ(*w.layout()->key(),
              "columns-v1/" + QCryptographicHash::hash(description, QCryptographicHash::Sha256).toHex());

    // A release before any fit stores nothing.
    QTableWidget fresh(1, 1);
    // Made by hand for a table never shown or fitted. The key is worked out by a fit, so until
    // then there is nowhere to store and save_preferences() must do nothing.
    ColumnLayout early(&fresh);
    EXPECT_FALSE(early.key().has_value());
    early.save_preferences();
    EXPECT_EQ(store().allKeys().size(), 0);
}

TEST_F(TableLayoutTest, AReplacedModelIsReboundAtTheNextFit) {
    auto* view = new QTableView;
    LineWindow w;
    w.window->layout()->addWidget(view);
    QStandardItemModel first(3, 2), second(3, 2);
    w.window->show();
    settle(column_layout(view));
    ColumnLayout* layout = column_layout(view);
    // The layout is attached even though the view has nothing to show yet.
    EXPECT_EQ(layout->model(), nullptr);
    const int idle = layout->fit_count();
    EXPECT_EQ(idle, 0);  // a view without a model is never fitted

    view->setModel(&first);
    // Binding to the model is part of a fit; setModel() on its own doesn't move the layout to the
    // new one.
    layout->fit();
    EXPECT_EQ(layout->model(), &first);
    view->setModel(&second);
    EXPECT_EQ(layout->model(), &first);  // until the next fit
    layout->fit();
    EXPECT_EQ(layout->model(), &second);
    const int fits = layout->fit_count();
    first.setItem(0, 0, new QStandardItem("old"));
    // The old model is still alive and still reports changes, but the layout has stopped listening
    // to it.
    EXPECT_FALSE(layout->timer()->isActive());
    second.setItem(0, 0, new QStandardItem("new"));
    EXPECT_TRUE(layout->timer()->isActive());
    settle(layout);
    EXPECT_EQ(layout->fit_count(), fits + 1);
}

TEST_F(TableLayoutTest, ExpandingATreeSchedulesAFitAndKeepsItsRows) {
    QTreeWidget tree;
    tree.setHeaderLabels({U("Название"), U("Сумма")});
    auto* top = new QTreeWidgetItem(&tree, {"top", "1"});
    // The long text sits in a child row that stays collapsed at first, so the first fit is made
    // without it on screen.
    new QTreeWidgetItem(top, {"a much longer child text", "2"});
    tree.resize(500, 300);
    tree.show();
    ColumnLayout* layout = column_layout(&tree);
    settle(layout);
    tree.expandItem(top);
    EXPECT_TRUE(layout->timer()->isActive());
    settle(layout);
    EXPECT_EQ(tree.header()->sectionSize(1), automatic_width(&tree, tree.header(), 1));
    // The first column is named by its heading and takes the rest, so the two together fill the
    // viewport even after the longer text has appeared.
    EXPECT_EQ(tree.header()->sectionSize(0) + tree.header()->sectionSize(1), tree.viewport()->width());
}
