#pragma once
// Self-fitting columns for every table and tree view of the program.
//
// Each view gets one ColumnLayout on its first show, from an application-wide
// event filter: columns as wide as their heading and contents need, the name
// column taking what is left of the viewport, rows growing to their contents.
// Widths a person drags are kept per table in the per-user settings store.
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

class QAbstractItemModel;
class QAbstractItemView;
class QHeaderView;
class QTimer;

namespace app::ui {

// Marks attached as dynamic properties: the layout of a view (a QObject*),
// and the installed filter on the application object.
inline constexpr const char* COLUMN_LAYOUT_MARK = "_column_layout";
inline constexpr const char* TABLE_LAYOUTS_MARK = "_table_layouts";

class ColumnLayout : public QObject {
    Q_OBJECT
public:
    // view is a QTableView or a QTreeView (or derived); the layout becomes its child.
    explicit ColumnLayout(QAbstractItemView* view);

    using Widths = std::vector<std::pair<int, int>>;  // column → width, in the order set

    void bind_model();
    QString preference_key() const;
    void load_preferences();
    void save_preferences();
    void schedule();
    void fit();
    void resized(int column, int old_width, int new_width);
    void reset_column(int column);
    void reset_all();
    void menu(const QPoint& position);

    // State, read by tests and the installer.
    QAbstractItemView* view() const { return view_; }
    QHeaderView* header() const { return header_; }
    std::optional<int> fill_column() const { return fill_column_; }
    const std::optional<QString>& key() const { return key_; }
    const Widths& manual() const { return manual_; }
    bool dragging() const { return dragging_; }
    QAbstractItemModel* model() const;
    QTimer* timer() const { return timer_; }
    // How many fits have laid the table out so far.
    int fit_count() const { return fit_count_; }

    // The settings store of manual widths: organisation "Hesk", application
    // "Varkel-table-layout", native per-user format.
    static constexpr const char* ORGANISATION = "Hesk";
    static constexpr const char* APPLICATION = "Varkel-table-layout";

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void timed_out();
    void set_manual(int column, int width);
    QString header_text(int column) const;

    QAbstractItemView* view_;
    QHeaderView* header_;
    QWidget* header_viewport_;
    std::optional<int> fill_column_;
    QSettings settings_;
    std::optional<QString> key_;
    Widths manual_;
    bool dragging_ = false;
    bool applying_ = false;
    QTimer* timer_;
    QElapsedTimer last_trigger_;
    QPointer<QAbstractItemModel> model_;
    int fit_count_ = 0;
};

// The layout attached to a view, or nullptr.
ColumnLayout* column_layout(const QObject* view);

// Watches the whole application and gives each table or tree view its layout
// on its first show; never handles a header view or a list view.
class _TableLayouts : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Installs the watcher once per application (a no-op without a widget
// application or when already installed) and lays out the views already shown.
void install_table_layouts();

}  // namespace app::ui
