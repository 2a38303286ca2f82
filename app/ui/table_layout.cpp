/*
 * Fits the columns of table and tree views to their contents while letting dragged widths win.
 * Model signals and view events go through schedule(), and one timer gathers a burst of them into
 * a single fit(). A fit rebinds the model, loads stored widths if the table's key has changed,
 * then measures and resizes. Two flags steer this: dragging_ holds fits off and lets resized()
 * record widths, while applying_ keeps a fit from triggering or recording itself. An
 * application-wide event filter attaches the layouts when views are shown.
 */
#include "app/ui/table_layout.h"

#include "app/core/json.h"
#include "app/core/pystr.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCryptographicHash>
#include <QEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QTableView>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <cmath>

namespace app::ui {

namespace {

// Pixels, except for DELAY_MS. MIN_WIDTH and MAX_WIDTH bound the widths accepted from storage;
// MARGIN is added to measured widths but not to dragged ones.
constexpr int MIN_WIDTH = 24;
constexpr int MAX_WIDTH = 32768;
constexpr int MARGIN = 8;
constexpr int DELAY_MS = 40;

const char* const HEADER_TIP =
    "Потяните границу столбца, чтобы изменить ширину. Двойной щелчок — по содержимому. "
    "Правая кнопка — подогнать все столбцы.";

bool is_laid_out_view(const QObject* o) {
    return qobject_cast<const QTableView*>(o) || qobject_cast<const QTreeView*>(o);
}

// The bare class name of a widget: the program's classes carry a namespace in
// their meta-object name, the library's do not.
QString bare_class_name(const QObject* o) {
    // For "app::ui::Foo" the last "::" is at 7, so the slice from 9 leaves "Foo".
    QString name = QString::fromLatin1(o->metaObject()->className());
    const qsizetype colons = name.lastIndexOf(u"::");
    return colons < 0 ? name : name.sliced(colons + 2);
}

// A stored width as a whole number: an integer, a number with its fraction
// cut, true/false as 1/0, or the decimal text of a whole number. Numbers far
// outside the width bounds come back as a value just outside them. nullopt
// fails the whole stored value.
std::optional<long long> stored_width(const Json& v) {
    // One past the maximum is enough: load_preferences() then skips just that entry, whereas
    // nullopt would discard the others with it.
    constexpr long long too_wide = MAX_WIDTH + 1;
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    // Compared as unsigned, because a value above the signed range would turn negative if it were
    // read as long long first.
    if (v.is_number_unsigned()) return std::min<unsigned long long>(v.get<unsigned long long>(), too_wide);
    if (v.is_number_integer()) return std::min<long long>(v.get<long long>(), too_wide);
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        // Clamped before the cast, since converting a double that long long cannot hold is
        // undefined. 120.9 gives 120, -5.7 gives -1 and 1e300 gives 32769.
        return static_cast<long long>(std::clamp(std::trunc(d), -1.0, double(too_wide)));
    }
    if (v.is_string()) return py_int(qstr(v));
    return std::nullopt;
}

// Sets applying for the span of a fit, and clears it on every way out.
class Applying {
public:
    explicit Applying(bool& flag) : flag_(flag) { flag_ = true; }
    ~Applying() { flag_ = false; }
    Applying(const Applying&) = delete;
    Applying& operator=(const Applying&) = delete;

private:
    bool& flag_;
};

}  // namespace

ColumnLayout::ColumnLayout(QAbstractItemView* view)
    : QObject(view),
      view_(view),
      header_(nullptr),
      header_viewport_(nullptr),
      settings_(QString::fromLatin1(ORGANISATION), QString::fromLatin1(APPLICATION)),
      timer_(new QTimer(this)) {
    // A view that is not a tree is cast to QTableView unchecked, so the caller must pass one of
    // the two.
    if (auto* tree = qobject_cast<QTreeView*>(view)) header_ = tree->header();
    else header_ = static_cast<QTableView*>(view)->horizontalHeader();
    header_viewport_ = header_->viewport();

    // The first stretched section has to be remembered now: fit() switches the sections to
    // Interactive, after which the mode no longer tells which column was meant to fill.
    for (int c = 0; c < header_->count(); ++c) {
        if (header_->sectionResizeMode(c) == QHeaderView::Stretch) {
            fill_column_ = c;
            break;
        }
    }

    timer_->setSingleShot(true);
    timer_->setInterval(DELAY_MS);
    connect(timer_, &QTimer::timeout, this, &ColumnLayout::timed_out);

    view_->installEventFilter(this);
    // Mouse events of a header arrive at its viewport, so a filter on the header itself would miss
    // the drags.
    header_viewport_->installEventFilter(this);

    connect(header_, &QHeaderView::sectionResized, this, &ColumnLayout::resized);
    connect(header_, &QHeaderView::sectionHandleDoubleClicked, this, &ColumnLayout::reset_column);
    header_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header_, &QWidget::customContextMenuRequested, this, &ColumnLayout::menu);
    header_->setToolTip(QString::fromUtf8(HEADER_TIP));

    bind_model();
    if (auto* tree = qobject_cast<QTreeView*>(view)) connect(tree, &QTreeView::expanded, this, &ColumnLayout::schedule);
    schedule();
}

ColumnLayout* column_layout(const QObject* view) {
    // An unset property gives a null QObject*, which the cast passes on as nullptr. The value must
    // be read as QObject*, the type attach_layout() stores.
    return qobject_cast<ColumnLayout*>(view->property(COLUMN_LAYOUT_MARK).value<QObject*>());
}

QAbstractItemModel* ColumnLayout::model() const { return model_.data(); }

// Runs at the start of each fit as well as at construction, so a model swapped on the view is
// picked up by the next fit. model_ is a QPointer: a destroyed model reads as null and needs no
// disconnecting.
void ColumnLayout::bind_model() {
    QAbstractItemModel* current = view_->model();
    if (current == model_.data()) return;
    if (model_) disconnect(model_, nullptr, this, nullptr);
    model_ = current;
    if (!current) return;
    connect(current, &QAbstractItemModel::dataChanged, this, &ColumnLayout::schedule);
    connect(current, &QAbstractItemModel::rowsInserted, this, &ColumnLayout::schedule);
    connect(current, &QAbstractItemModel::rowsRemoved, this, &ColumnLayout::schedule);
    connect(current, &QAbstractItemModel::columnsInserted, this, &ColumnLayout::schedule);
    connect(current, &QAbstractItemModel::columnsRemoved, this, &ColumnLayout::schedule);
    connect(current, &QAbstractItemModel::modelReset, this, &ColumnLayout::schedule);
    connect(current, &QAbstractItemModel::headerDataChanged, this, &ColumnLayout::schedule);
    connect(current, &QAbstractItemModel::layoutChanged, this, &ColumnLayout::schedule);
}

QString ColumnLayout::header_text(int column) const {
    if (!model_) return {};
    return model_->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
}

// The key is a hash over the class and object names from the view up to its top-level ancestor,
// the headings in logical order and the "kind" property. Tables equal in all of these share their
// widths; changing a heading, an object name or the nesting yields a new key, under which the old
// widths are not found.
QString ColumnLayout::preference_key() const {
    Json path = Json::array();
    for (const QWidget* w = view_; w; w = w->parentWidget())
        path.push_back(Json::array({bare_class_name(w).toStdString(), w->objectName().toStdString()}));
    Json labels = Json::array();
    for (int c = 0; c < header_->count(); ++c) labels.push_back(header_text(c).toStdString());
    const QVariant kind = view_->property("kind");
    const QString kind_text = kind.typeId() == QMetaType::QString ? kind.toString() : QString();
    const Json description = Json::array({path, labels, kind_text.toStdString()});
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(dumps(description)), QCryptographicHash::Sha256);
    return QStringLiteral("columns-v1/") + QString::fromLatin1(digest.toHex());
}

// Replaces an existing entry in place, so manual_ holds one entry per column however many resize
// signals a drag sends.
void ColumnLayout::set_manual(int column, int width) {
    for (auto& entry : manual_) {
        if (entry.first == column) {
            entry.second = width;
            return;
        }
    }
    manual_.emplace_back(column, width);
}

void ColumnLayout::load_preferences() {
    const QString key = preference_key();
    // With the same key the widths in memory stay as they are, including dragged ones not yet
    // saved.
    if (key_ && *key_ == key) return;
    // Set before parsing, so an unusable stored value is not read again on each fit; the table
    // then simply uses measured widths.
    key_ = key;
    manual_.clear();

    const QVariant stored = settings_.value(key, QStringLiteral("{}"));
    if (stored.typeId() != QMetaType::QString) return;
    Json value;
    try {
        value = loads(stored.toString());
    } catch (const std::exception&) {
        return;
    }
    if (!value.is_object()) return;
    // Collected apart from manual_, so that giving up halfway leaves no partial set behind.
    Widths widths;
    for (const auto& [name, width_value] : value.items()) {
        const std::optional<long long> column = py_int(QString::fromStdString(name));
        const std::optional<long long> width = stored_width(width_value);
        if (!column || !width) return;  // the whole value is ignored
        // An entry out of range is dropped alone: {"0": 120, "1": 5} keeps column 0, while {"0":
        // 120, "1": null} keeps nothing.
        if (*column < 0 || *column >= header_->count() || *width < MIN_WIDTH || *width > MAX_WIDTH) continue;
        const int c = int(*column), w = int(*width);
        // Two names may parse to the same column number; the later one wins, which keeps one entry
        // per column.
        auto same = std::find_if(widths.begin(), widths.end(), [c](const auto& e) { return e.first == c; });
        if (same != widths.end()) same->second = w;
        else widths.emplace_back(c, w);
    }
    manual_ = std::move(widths);
}

void ColumnLayout::save_preferences() {
    // Before the first load there is no key to write under. Later saves use the key last loaded
    // rather than computing it anew, and an empty manual_ overwrites the stored widths with an
    // empty object.
    if (!key_) return;
    Json value = Json::object();
    for (const auto& [column, width] : manual_) value[std::to_string(column)] = width;
    settings_.setValue(*key_, QString::fromStdString(dumps(value)));
}

// A burst of model changes calls this thousands of times: rather than
// restarting the timer each time, note the moment and let the time-out wait
// out the rest, so the fit still comes 40 ms after the last trigger.
void ColumnLayout::schedule() {
    // Changes caused by a running fit must not ask for another one, or fits could follow each
    // other endlessly.
    if (applying_) return;
    last_trigger_.start();
    if (!timer_->isActive()) timer_->start(DELAY_MS);
}

void ColumnLayout::timed_out() {
    // With triggers at 0 and 30 ms the timer fires at 40, finds 10 ms waited and restarts for 30,
    // so the fit comes at 70.
    const qint64 waited = last_trigger_.elapsed();
    if (waited < DELAY_MS) timer_->start(int(DELAY_MS - waited));
    else fit();
}

void ColumnLayout::fit() {
    // A fit skipped here is made up for later: showing the view and releasing the mouse each
    // schedule a new one.
    if (!view_->isVisible() || dragging_) return;
    bind_model();
    if (!model_) return;
    load_preferences();

    // Must stand before the first change to the view, because the setters and resizes below can
    // send signals and events back to this object.
    Applying applying(applying_);
    ++fit_count_;
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    view_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* table = qobject_cast<QTableView*>(view_);
    if (table) table->setWordWrap(false);
    else static_cast<QTreeView*>(view_)->setWordWrap(false);

    header_->setStretchLastSection(false);
    header_->setMinimumSectionSize(MIN_WIDTH);
    // -1 measures all rows rather than a limited number of them, so the cost of a fit grows with
    // the model.
    header_->setResizeContentsPrecision(-1);
    // A table measures its columns' contents over the rows its vertical header
    // allows; all of them, so that the widest cell anywhere fits.
    if (table) table->verticalHeader()->setResizeContentsPrecision(-1);
    // In the Stretch or ResizeToContents modes the header would override the widths set below and
    // refuse dragging.
    header_->setSectionResizeMode(QHeaderView::Interactive);

    Widths widths;
    const int count = header_->count();
    for (int c = 0; c < count; ++c) {
        if (header_->isSectionHidden(c)) continue;
        // A dragged width is taken as it is. Otherwise the widest of heading, contents and minimum
        // counts, plus the margin: heading 70 and contents 110 give 118.
        auto manual = std::find_if(manual_.begin(), manual_.end(), [c](const auto& e) { return e.first == c; });
        if (manual != manual_.end()) widths.emplace_back(c, manual->second);
        else
            widths.emplace_back(
                c, std::max({header_->sectionSizeHint(c), view_->sizeHintForColumn(c), MIN_WIDTH}) + MARGIN);
    }

    // The first visible column whose heading contains one of these words, in any letter case,
    // takes the spare room; without one, the column stretched at construction does.
    std::optional<int> name_column;
    for (const auto& [c, w] : widths) {
        const QString text = header_text(c).toLower();
        if (text.contains(u"наименование") || text.contains(u"название")) {
            name_column = c;
            break;
        }
    }
    if (!name_column) name_column = fill_column_;
    if (name_column) {
        auto grow = std::find_if(widths.begin(), widths.end(), [&](const auto& e) { return e.first == *name_column; });
        const bool manual = std::any_of(manual_.begin(), manual_.end(),
                                        [&](const auto& e) { return e.first == *name_column; });
        // A hidden column is missing from widths and cannot grow, and a dragged one keeps its
        // width. With a viewport of 800 and widths summing to 618, the column gains 182; with no
        // room left, nothing shrinks and the view scrolls.
        if (grow != widths.end() && !manual) {
            int sum = 0;
            for (const auto& e : widths) sum += e.second;
            const int free = view_->viewport()->width() - sum;
            if (free > 0) grow->second += free;
        }
    }
    for (const auto& [c, w] : widths) header_->resizeSection(c, w);

    if (table) {
        const int rows = model_->rowCount(view_->rootIndex());
        for (int r = 0; r < rows; ++r) {
            if (table->isRowHidden(r)) continue;
            const int need = view_->sizeHintForRow(r);
            // Rows are raised but not lowered, so a greater height set elsewhere survives.
            if (need > table->rowHeight(r)) table->setRowHeight(r, need);
        }
    }
}

void ColumnLayout::resized(int column, int, int new_width) {
    // The header also reports resizes made by code, so a width counts as chosen only while the
    // mouse is down and no fit is running. It stays in memory until the release saves it.
    if (dragging_ && !applying_) set_manual(column, new_width);
}

void ColumnLayout::reset_column(int column) {
    // Cleared so that the fit scheduled below is not skipped as if a drag were still going on.
    dragging_ = false;
    std::erase_if(manual_, [column](const auto& e) { return e.first == column; });
    save_preferences();
    schedule();
}

void ColumnLayout::reset_all() {
    manual_.clear();
    // Saved before the fit, because the fit may move to another key and load that key's widths
    // instead.
    save_preferences();
    fit();
}

void ColumnLayout::menu(const QPoint& position) {
    auto* popup = new QMenu(view_);
    // Frees the menu once closed; otherwise each right click would leave another child on the view
    // until the view is destroyed.
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->addAction(QStringLiteral("Подогнать все столбцы по содержимому"), this, &ColumnLayout::reset_all);
    popup->exec(header_->mapToGlobal(position));
}

bool ColumnLayout::eventFilter(QObject* watched, QEvent* event) {
    if (watched == header_viewport_) {
        if (event->type() == QEvent::MouseButtonPress &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            // The filter sees the press before the header does, so the flag is already set when
            // the first resize signal of a drag arrives.
            dragging_ = true;
        } else if (event->type() == QEvent::MouseButtonRelease) {
            dragging_ = false;
            save_preferences();
            schedule();
        }
    } else if (watched == view_) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Resize:
        case QEvent::StyleChange:
        case QEvent::FontChange:
            schedule();
            break;
        default:
            break;
        }
    }
    // Events are observed and passed on, so the header and the view still handle them as usual.
    return false;
}

namespace {

void attach_layout(QObject* o) {
    auto* view = static_cast<QAbstractItemView*>(o);
    // The stored mark makes wants_layout() refuse this view on later shows, which would otherwise
    // add a second layout. The cast relies on that check having passed.
    view->setProperty(COLUMN_LAYOUT_MARK, QVariant::fromValue<QObject*>(new ColumnLayout(view)));
}

bool wants_layout(const QObject* o) {
    return is_laid_out_view(o) && !qobject_cast<const QHeaderView*>(o) &&
           !o->property(COLUMN_LAYOUT_MARK).isValid();
}

}  // namespace

bool _TableLayouts::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && wants_layout(watched)) attach_layout(watched);
    return false;
}

void install_table_layouts() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || app->property(TABLE_LAYOUTS_MARK).isValid()) return;
    auto* filter = new _TableLayouts(app);
    app->setProperty(TABLE_LAYOUTS_MARK, QVariant::fromValue<QObject*>(filter));
    app->installEventFilter(filter);
    // Views already on screen have had their Show event, so the filter would not see them until
    // shown again; hidden ones are left to it.
    for (QWidget* w : QApplication::allWidgets())
        if (w->isVisible() && wants_layout(w)) attach_layout(w);
}

}  // namespace app::ui
