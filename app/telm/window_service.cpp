// The service-data dialog of the work-order window: the workshop's names,
// contacts, logo and terms that the printed form carries.

#include "app/telm/window.h"

#include "app/core/errors.h"
#include "app/core/pystr.h"
#include "app/model/legal_text.h"
#include "app/model/paths.h"
#include "app/telm/error_hook.h"
#include "app/telm/phone_edit.h"
#include "app/telm/product.h"
#include "app/telm/prompts.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <optional>

namespace app::telm {

namespace {

// One single-line field of the form. The key is both where the text is read from in the settings
// and where values() puts it back, so changing a key loses touch with what is already stored under
// the old one.
struct ServiceRow {
    const char* key;
    const char16_t* label;
    const char16_t* placeholder;
};
// The order here is the order on the form. A new entry needs no other code in this dialog: the
// constructor builds its field and values() collects it.
constexpr ServiceRow kServiceRows[] = {
    {"org_name", u"Название сервиса", u"Автосервис «Название»"},
    {"org_subtitle", u"Подпись под названием", u"Ремонт и обслуживание автомобилей"},
    {"phone1", u"Телефон", u"+7 (900) 123-45-67"},
    {"phone2", u"Дополнительный телефон", u"+7 (900) 765-43-21"},
    {"address", u"Адрес", u"г. Москва, ул. Гаражная, д. 12"},
    {"legal_name", u"ИП / ООО / ФИО", u"ИП Фамилия Имя Отчество"},
    {"inn", u"ИНН", u"10 или 12 цифр"},
    {"warranty_default", u"Гарантия по умолчанию", u"Например, 30 дней на работы"},
};

}  // namespace

// Fills the form from the settings once and stores nothing itself; the caller reads values() after
// the dialog is accepted.
ServiceDialog::ServiceDialog(const Json& settings, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Данные сервиса и бланк"));
    resize(600, 540);
    auto* outer = new QVBoxLayout(this);
    auto* area = new QScrollArea;
    area->setWidgetResizable(true);
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("Page"));
    auto* form = new QFormLayout(page);
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);

    for (const ServiceRow& row : kServiceRows) {
        const QString key = QString::fromLatin1(row.key);
        QLineEdit* edit = nullptr;
        // The key picks the editor: "phone1" and "phone2" get a PhoneEdit, while "inn" or
        // "address" get a plain line.
        if (key.startsWith(u"phone")) {
            auto* phone = new PhoneEdit;
            phone->setText(setting_text(settings, row.key));  // shown formatted
            edit = phone;
        } else {
            edit = new QLineEdit;
            edit->setText(setting_text(settings, row.key));
        }
        edit->setPlaceholderText(QString::fromUtf16(row.placeholder));
        // These pointers do not own the fields: the form's page becomes their parent, so they live
        // as long as the dialog.
        fields.emplace_back(key, edit);
        form->addRow(QString::fromUtf16(row.label), edit);
    }

    // The path is kept beside the preview because the label holds only a scaled picture, from
    // which values() could not recover it.
    selected_logo = setting_text(settings, "logo_path");
    preview = new QLabel;
    show_logo(selected_logo);
    form->addRow(QStringLiteral("Логотип"), preview);
    auto* logo_buttons = new QHBoxLayout;
    logo_buttons->addWidget(button(QStringLiteral("Выбрать изображение…"), [this] { choose_logo(); }));
    logo_buttons->addWidget(button(QStringLiteral("Стандартный"), [this] { reset_logo(); }));
    form->addRow(logo_buttons);

    terms = new QPlainTextEdit;
    terms->setPlainText(setting_text(settings, "agreement"));
    terms->setMinimumHeight(100);
    auto* templates = new QHBoxLayout;
    templates->addWidget(
        button(QStringLiteral("Короткий"), [this] { use_template(QString::fromUtf8(SHORT_AGREEMENT)); }));
    templates->addWidget(
        button(QStringLiteral("Расширенный"), [this] { use_template(QString::fromUtf8(EXTENDED_AGREEMENT)); }));
    form->addRow(QStringLiteral("Готовые условия"), templates);
    form->addRow(QStringLiteral("Условия на бланке"), terms);

    area->setWidget(page);
    // Only the form scrolls. The button box is added below the area, so Save and Cancel stay
    // visible however long the form is.
    outer->addWidget(area);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    box->button(QDialogButtonBox::Save)->setText(QStringLiteral("Сохранить"));
    box->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    // Accepting checks no field; a refusal comes from the store, in TelmWindow::settings().
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    outer->addWidget(box);
}

// Null for a key without a line of its own, which includes "logo_path" and "agreement".
QLineEdit* ServiceDialog::field(QStringView key) const {
    for (const auto& [name, edit] : fields)
        if (name == key) return edit;
    return nullptr;
}

// Changes the preview only, not selected_logo. The picture is fitted into 80 by 60 with its
// proportions kept: 800 by 400 becomes 80 by 40.
void ServiceDialog::show_logo(const QString& path) {
    Json chosen = Json::object();
    chosen["logo_path"] = path.toStdString();
    const QPixmap image(logo_path(chosen));
    // An image that cannot be read leaves the preview empty.
    preview->setPixmap(image.isNull() ? QPixmap()
                                      : image.scaled(80, 60, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void ServiceDialog::choose_logo() {
    const QString path = prompts().open_file_name(this, QStringLiteral("Выберите логотип"), QString(),
                                                  QStringLiteral("Изображения (*.png *.jpg *.jpeg *.bmp)"));
    if (path.isEmpty()) return;
    // Tested before anything is assigned, so an unreadable file leaves both the earlier choice and
    // its preview in place.
    if (QPixmap(path).isNull()) {
        prompts().warning(this, QStringLiteral("Логотип"), QStringLiteral("Не удалось открыть изображение."));
        return;
    }
    selected_logo = path;
    show_logo(path);
}

void ServiceDialog::reset_logo() {
    // The empty path is what values() then hands over as "logo_path".
    selected_logo = QString();
    show_logo(QString());
}

void ServiceDialog::use_template(const QString& text) {
    // Stripped for the comparison, so a field with nothing but blanks counts as empty and is
    // replaced without a question.
    const QString current = py_strip(terms->toPlainText());
    const bool ready = current.isEmpty() || current == QString::fromUtf8(SHORT_AGREEMENT) ||
                       current == QString::fromUtf8(EXTENDED_AGREEMENT);
    // Only the person's own wording brings up the question, and any answer but Yes keeps it.
    if (!ready && prompts().question(this, QStringLiteral("Заменить текст"),
                                     QStringLiteral("Заменить ваши условия готовым вариантом?"),
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton) != QMessageBox::Yes)
        return;
    // Setting the whole text also clears the undo history, so the replaced wording cannot be
    // brought back with undo.
    terms->setPlainText(text);
}

// Can still be called once the dialog has closed, as the fields exist until it is destroyed.
Json ServiceDialog::values() const {
    Json out = Json::object();
    for (const auto& [key, edit] : fields) out[key.toStdString()] = py_strip(edit->text()).toStdString();
    out["logo_path"] = selected_logo.toStdString();
    out["agreement"] = terms->toPlainText().toStdString();  // white space kept
    return out;
}

void TelmWindow::settings() {
    // A working copy: what is merged into it after a failed save reaches the next dialog, not the
    // store.
    Json shown = storage.settings();
    for (;;) {
        ServiceDialog dialog(shown, this);
        // Cancel leaves without storing or telling anything, also after an earlier attempt was
        // refused.
        if (prompts().exec(dialog) != QDialog::Accepted) return;
        const Json typed = dialog.values();
        // A refusal or a full disk must not cost what was typed: the person
        // reads why and gets the dialog back as they left it. Faults of the
        // program go on to the error hook.
        std::optional<QString> refusal;
        try {
            storage.save_settings(typed);
        } catch (const UserError& error) {
            refusal = error.message();
        } catch (const DbError& error) {
            refusal = error.sentence();
        }
        if (!refusal) break;
        prompts().warning(this, QStringLiteral("Сохранение"), *refusal);
        // Overwrites the dialog's own keys and keeps the others, so the next turn's new dialog
        // opens with the rejected input.
        shown.update(typed);
    }
    tell(QStringLiteral("Данные сервиса сохранены"));
}

}  // namespace app::telm
