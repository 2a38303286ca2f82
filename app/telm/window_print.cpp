// The work-order window: the check before printing, the print preview, the
// PDF and XLSX export and the manual copy of the database.

#include "app/telm/window.h"

#include "app/core/clock.h"
#include "app/core/errors.h"
#include "app/core/pystr.h"
#include "app/docs/export_pdf.h"
#include "app/docs/export_xlsx.h"
#include "app/telm/error_hook.h"
#include "app/telm/product.h"
#include "app/telm/prompts.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QTimer>

#include <memory>
#include <stdexcept>
#include <utility>

namespace app::telm {

namespace {

const QString kFormTitle = QStringLiteral("Бланк");
// The status line while a manual copy is written, followed by its path.
const QString kCopying = QStringLiteral("Резервная копия сохраняется: ");
// The same once the person closed the window meanwhile.
const QString kCopyFinishing = QStringLiteral("Резервная копия дописывается: %1. Окно закроется, когда она будет готова.");

template <class Line>
bool printable_lines(const std::vector<Line>& lines) {
    for (const Line& line : lines)
        if (line.name.isEmpty() || line.qty <= Decimal(0)) return false;
    return true;
}

}  // namespace

bool TelmWindow::printable() {
    if (!save()) return false;  // the save has shown why
    const Order& shown = collect();
    if (shown.works.empty() && shown.parts.empty()) {
        prompts().information(this, kFormTitle, QStringLiteral("Добавьте хотя бы одну работу или запчасть."));
        return false;
    }
    // The tables deliver names without surrounding blanks.
    if (!printable_lines(shown.works) || !printable_lines(shown.parts)) {
        prompts().information(this, kFormTitle, QStringLiteral("Заполните названия строк и количество больше нуля."));
        return false;
    }
    if (py_strip(setting_text(storage.settings(), "org_name")).isEmpty()) {
        prompts().information(this, kFormTitle, QStringLiteral("Укажите название сервиса в настройках."));
        settings();
        return false;  // the person starts printing again once the name is set
    }
    return true;
}

void TelmWindow::print_preview() {
    if (!printable()) return;
    QPrinter printer(QPrinter::HighResolution);
    setup_printer(printer);
    QPrintPreviewDialog dialog(&printer, this);
    dialog.setWindowTitle(QStringLiteral("Печать заказ-наряда"));
    // Every repaint lays the form out anew with the current service data.
    connect(&dialog, &QPrintPreviewDialog::paintRequested, this,
            guard([this](QPrinter* target) { print_to(*target, order, _print_settings()); }));
    // Within the free area of the window's screen, where the dialog opens
    // centred, so its buttons and its title bar's stay in reach.
    dialog.resize(fitted_to_screen(QSize(900, 700), dialog.minimumSizeHint(), screen()));
    prompts().exec(dialog);
}

void TelmWindow::export_(const QString& extension) {
    if (!printable()) return;
    const QDir data_folder = QFileInfo(storage.path).absoluteDir();
    const QString folder_name = QStringLiteral("Наряды");
    if (!data_folder.mkpath(folder_name))
        throw ValueError(QStringLiteral("Не удалось создать папку ") + data_folder.filePath(folder_name) + u'.');
    const QString proposed = QDir(data_folder.filePath(folder_name))
                                 .filePath(QStringLiteral("Заказ-наряд ") + number_text(order.number) + u'.' + extension);
    const QString filter = extension.toUpper() + QStringLiteral(" (*.") + extension + u')';
    QString path = prompts().save_file_name(this, QStringLiteral("Сохранить бланк"), proposed, filter);
    if (path.isEmpty()) return;
    // "наряд pdf" is no PDF name: the full stop belongs to the extension.
    if (!path.toLower().endsWith(u'.' + extension)) path += u'.' + extension;
    try {
        if (extension == u"pdf") save_pdf(order, _print_settings(), path);
        else save_xlsx(order, _print_settings(), path);
    } catch (const std::exception& error) {
        prompts().warning(this, QStringLiteral("Сохранение бланка"), error_text(error));
        return;
    }
    tell(QStringLiteral("Бланк сохранён: ") + path);
}

void TelmWindow::backup() {
    if (_copy) return;  // one copy at a time; the menu entry waits meanwhile
    if (!save()) return;
    const QDir data_folder = QFileInfo(storage.path).absoluteDir();
    const QString proposed = data_folder.filePath(
        QStringLiteral("TELM-") + clock().now().toString(QStringLiteral("yyyyMMdd-HHmmss")) + QStringLiteral(".db"));
    const QString path = prompts().save_file_name(this, QStringLiteral("Резервная копия TELM"), proposed,
                                                  QStringLiteral("База TELM (*.db)"));
    if (path.isEmpty()) return;
    // A large file takes seconds: the copy is read on a thread and a
    // connection of its own, and the window goes on answering meanwhile. It
    // holds the store's file only while it reads it; an autosave that found
    // the file held tries again as soon as it lets go.
    _copy_action->setEnabled(false);
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    // The path as chosen: no extension is added.
    _copy = std::make_unique<SeparateCopy>(
        storage, path,
        [this] { QMetaObject::invokeMethod(this, guard([this] { _end_copy(); }), Qt::QueuedConnection); },
        [this] {
            QMetaObject::invokeMethod(this, guard([this] {
                if (_retry->isActive()) save(false, {.quiet = true});
            }), Qt::QueuedConnection);
        });
    // The status line tells the copy, then whatever is told while it is written.
    _told_before_copy = _told;
    tell(QString());
}

QString TelmWindow::_status_text() const {
    if (!_copy) return _told;
    const QString copying = _close_when_copied ? kCopyFinishing.arg(_copy->destination())
                                               : kCopying + _copy->destination();
    return _told.isEmpty() ? copying : copying + QStringLiteral(" — ") + _told;
}

void TelmWindow::_end_copy() {
    if (!_copy) return;  // ended already, when the window was destroyed
    if (_waiting) {
        // An action waits for the file; the copy's end is told after it.
        QTimer::singleShot(_retry->interval(), this, guard([this] { _end_copy(); }));
        return;
    }
    const std::unique_ptr<SeparateCopy> copy = std::move(_copy);
    const std::exception_ptr failure = copy->wait();  // its thread has ended
    QGuiApplication::restoreOverrideCursor();
    _copy_action->setEnabled(true);
    // Edits not stored yet are stored first, and a failure to store them
    // keeps its place in the status line.
    const bool stored = !dirty || save(false, {.quiet = true});
    if (!failure) {
        tell(stored ? QStringLiteral("Резервная копия сохранена: ") + copy->destination() : _told);
    } else {
        // The status line as the save before the copy left it, unless a save told more since.
        tell(_told.isEmpty() ? _told_before_copy : _told);
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            prompts().warning(this, QStringLiteral("Резервная копия"), error_text(error));
        }
    }
    if (std::exchange(_close_when_copied, false)) close();
}

Json TelmWindow::_print_settings() { return print_settings(storage); }

}  // namespace app::telm
