#pragma once
// Every message box, question, file dialog and modal dialog of the edition's
// window goes through one replaceable Prompts object. The program uses the
// Qt dialogs; tests install their own that answer in place of the person and
// record what was asked.

#include <QMessageBox>
#include <QString>

class QDialog;
class QWidget;

namespace app::telm {

class Prompts {
public:
    virtual ~Prompts() = default;

    // An information box with the OK button.
    virtual void information(QWidget* parent, const QString& title, const QString& text);
    // A warning box with the OK button.
    virtual void warning(QWidget* parent, const QString& title, const QString& text);
    // A critical-error box with the OK button.
    virtual void critical(QWidget* parent, const QString& title, const QString& text);
    // A question with the given buttons; returns the button pressed (NoButton when closed).
    virtual QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                                 QMessageBox::StandardButtons buttons,
                                                 QMessageBox::StandardButton default_button);
    // A save-file dialog; the chosen path, or empty text when cancelled.
    virtual QString save_file_name(QWidget* parent, const QString& title, const QString& proposed,
                                   const QString& filter);
    // An open-file dialog; the chosen path, or empty text when cancelled.
    virtual QString open_file_name(QWidget* parent, const QString& title, const QString& folder,
                                   const QString& filter);
    // Runs a dialog modally; returns its result (QDialog::Accepted or Rejected).
    virtual int exec(QDialog& dialog);
};

// The prompts in use: the Qt dialogs unless another object was installed.
Prompts& prompts();

// Installs replacement for the lifetime of the object, then restores the previous prompts.
class ScopedPrompts {
public:
    explicit ScopedPrompts(Prompts& replacement);
    ~ScopedPrompts();
    ScopedPrompts(const ScopedPrompts&) = delete;
    ScopedPrompts& operator=(const ScopedPrompts&) = delete;

private:
    Prompts* previous_;
};

}  // namespace app::telm
