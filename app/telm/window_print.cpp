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

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPrintPreviewDialog>
#include <QPrinter>

#include <stdexcept>

namespace app::telm {

namespace {

const QString kFormTitle = QStringLiteral("Бланк");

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
    dialog.resize(900, 700);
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
    if (!save()) return;
    const QDir data_folder = QFileInfo(storage.path).absoluteDir();
    const QString proposed = data_folder.filePath(
        QStringLiteral("TELM-") + clock().now().toString(QStringLiteral("yyyyMMdd-HHmmss")) + QStringLiteral(".db"));
    const QString path = prompts().save_file_name(this, QStringLiteral("Резервная копия TELM"), proposed,
                                                  QStringLiteral("База TELM (*.db)"));
    if (path.isEmpty()) return;
    try {
        storage.backup(path);  // the path as chosen: no extension is added
        tell(QStringLiteral("Резервная копия сохранена: ") + path);
    } catch (const std::exception& error) {
        prompts().warning(this, QStringLiteral("Резервная копия"), error_text(error));
    }
}

Json TelmWindow::_print_settings() { return print_settings(storage); }

}  // namespace app::telm
