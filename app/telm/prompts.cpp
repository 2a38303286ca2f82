/*
 * Forwards each prompt to Qt's static dialog functions, or to the given dialog's own exec, and
 * keeps one file-wide pointer that decides which object callers of prompts() reach.
 */
#include "app/telm/prompts.h"

#include <QDialog>
#include <QFileDialog>

namespace app::telm {

namespace {

Prompts qt_prompts;
// Never null: it starts at the Qt object and later takes only a reference's address or a value it
// held before. No lock guards it, so swaps must not race with readers.
Prompts* current = &qt_prompts;

}  // namespace

void Prompts::information(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::information(parent, title, text);
}

void Prompts::warning(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::warning(parent, title, text);
}

void Prompts::critical(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::critical(parent, title, text);
}

QMessageBox::StandardButton Prompts::question(QWidget* parent, const QString& title, const QString& text,
                                              QMessageBox::StandardButtons buttons,
                                              QMessageBox::StandardButton default_button) {
    return QMessageBox::question(parent, title, text, buttons, default_button);
}

QString Prompts::save_file_name(QWidget* parent, const QString& title, const QString& proposed,
                                const QString& filter) {
    return QFileDialog::getSaveFileName(parent, title, proposed, filter);
}

QString Prompts::open_file_name(QWidget* parent, const QString& title, const QString& folder,
                                const QString& filter) {
    return QFileDialog::getOpenFileName(parent, title, folder, filter);
}

int Prompts::exec(QDialog& dialog) { return dialog.exec(); }

Prompts& prompts() { return *current; }

// Only the address is kept, so the replacement must outlive this object. Nested installs must end
// in reverse order: with A then B, ending A first would leave A current after both ended.
ScopedPrompts::ScopedPrompts(Prompts& replacement) : previous_(current) { current = &replacement; }

ScopedPrompts::~ScopedPrompts() { current = previous_; }

}  // namespace app::telm
