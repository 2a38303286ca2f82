// Printing, export, the manual database copy and the service-data dialog,
// with the prompts answering in place of the person.
#include "tests/telm/window_support.h"

#include "app/model/legal_text.h"
#include "app/model/paths.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QToolButton>

namespace app::telm::testing {
namespace {

// Drives a window over a temporary store and checks what the person sees and what ends up on disk
// when printing, exporting, copying the database or editing the service data. A test puts its
// answers into asked (files for file dialogs, answer for questions, on_exec for the body of a
// modal dialog) before it starts the action. Prompts are then recorded in asked.asked in the order
// they appeared, with kind, title and text, so the size of that list also shows which dialogs did
// not appear. Failures that reach the window's error hook are collected in errors instead. Records
// pile up within a test, so loops clear them before each case.
class PrintTest : public WindowTest {
protected:
    // The base fixture must run first because it provides the store. The workshop name is saved
    // before the window opens: with a blank one, export asks for the service data and stops.
    void SetUp() override {
        WindowTest::SetUp();
        Json values = Json::object();
        values["org_name"] = "Автосервис «Мотор»";
        store->save_settings(values);
        open_window();
    }
    // Only computes the path and creates nothing, so tests can check that the folder is absent or
    // put a file in its place.
    QString folder() const { return dir.filePath(QStringLiteral("Наряды")); }
    // The manual copy is written beside the window: its end is told when it is done.
    void wait_for_copy() { QTRY_VERIFY_WITH_TIMEOUT(!w->copying(), 120'000); }
    // Counts the journal rows of one action. Saves made while a test is being set up may add rows
    // too, so callers compare with a count taken beforehand.
    long long audit_rows(const char* action) {
        return store->db.scalar("SELECT COUNT(*) FROM audit WHERE action=?", {action}).get<long long>();
    }
};

// A failed check stops the preview but not the save: the three cases with content are stored
// although their printing is refused.
TEST_F(PrintTest, EachCheckStopsPrintingWithItsMessage) {
    struct Case {
        const char* what;
        std::function<void(Order&)> make;
        const char* message;
    };
    // The first case replaces the whole order, client included, while the others spoil one thing
    // in a filled sample. A name of three spaces counts as blank.
    const Case cases[] = {
        {"nothing entered", [](Order& o) { o = Order{}; }, "Добавьте хотя бы одну работу или запчасть."},
        {"no lines", [](Order& o) { o.works.clear(), o.parts.clear(); }, "Добавьте хотя бы одну работу или запчасть."},
        {"quantity 0", [](Order& o) { o.works[0].qty = D(0); }, "Заполните названия строк и количество больше нуля."},
        {"blank name", [](Order& o) { o.parts[0].name = QStringLiteral("   "); },
         "Заполните названия строк и количество больше нуля."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Order o = sample();
        c.make(o);
        w->load(o);
        // Cleared after the load, so that the single record expected below can only come from
        // print_preview.
        asked.asked.clear();
        w->print_preview();
        // Exactly one record also proves that the preview did not open, since a modal dialog would
        // be recorded as a second one.
        ASSERT_EQ(asked.asked.size(), 1u);
        EXPECT_EQ(asked.asked[0].kind, "information");
        EXPECT_EQ(s(asked.asked[0].title), "Бланк");
        EXPECT_EQ(s(asked.asked[0].text), c.message);
    }
    EXPECT_EQ(stored_orders(), 3);  // everything but the empty order was stored first
}

TEST_F(PrintTest, AMissingWorkshopNameOpensTheServiceDialogAndStops) {
    Json values = Json::object();
    // Spaces alone must count as a missing name, so the check cannot be a plain test for an empty
    // string.
    values["org_name"] = "   ";
    store->save_settings(values);
    w->load(sample());
    // Runs in place of the modal loop: it fills in the name and accepts, as a person would.
    asked.on_exec = [](QDialog& dialog) {
        auto* service = qobject_cast<ServiceDialog*>(&dialog);
        service->field(u"org_name")->setText(QStringLiteral("Мотор"));
        return int(QDialog::Accepted);
    };
    w->export_(QStringLiteral("pdf"));
    // The message and the service dialog. A third record would mean that export went on to its
    // file dialog after the name was filled in.
    ASSERT_EQ(asked.asked.size(), 2u);
    EXPECT_EQ(s(asked.asked[0].text), "Укажите название сервиса в настройках.");
    EXPECT_EQ(asked.asked[1].kind, "exec");
    EXPECT_EQ(s(asked.asked[1].title), "Данные сервиса и бланк");
    EXPECT_EQ(s(qstr(store->settings()["org_name"])), "Мотор");
    EXPECT_FALSE(QDir(folder()).exists());  // no export in this attempt
}

TEST_F(PrintTest, ExportWritesTheFileWithTheProposedNameIntoNaryady) {
    Order o = sample();
    // The proposed name pads the number to four digits, so 7 becomes 0007; the end of the test
    // checks that 12345 keeps all five.
    o.number = 7;
    w->load(o);
    asked.files = {QString()};  // cancelled
    w->export_(QStringLiteral("pdf"));
    ASSERT_EQ(asked.asked.size(), 1u);
    EXPECT_EQ(s(asked.asked[0].title), "Сохранить бланк");
    // A file dialog is recorded as the proposed path, a bar and the filter.
    EXPECT_EQ(s(asked.asked[0].text), s(folder()) + "/Заказ-наряд 0007.pdf|PDF (*.pdf)");
    // The folder is made before the dialog opens, so it exists even after a cancel, but nothing is
    // written into it.
    EXPECT_TRUE(QDir(folder()).exists());
    EXPECT_TRUE(QDir(folder()).isEmpty());

    struct Case {
        const char* extension;
        const char* typed;
        const char* written;
    };
    // The extension is added unless the name already ends in it, whatever the case: "бланк.PDF"
    // stays as typed, while "бланк.xlsx" exported as PDF becomes "бланк.xlsx.pdf". "наряд xlsx"
    // has no dot before the letters, so it gets ".xlsx" as well.
    for (const Case& c : {Case{"pdf", "бланк", "бланк.pdf"}, Case{"pdf", "бланк.PDF", "бланк.PDF"},
                          Case{"pdf", "бланк.xlsx", "бланк.xlsx.pdf"}, Case{"xlsx", "наряд xlsx", "наряд xlsx.xlsx"},
                          Case{"xlsx", "наряд.xlsx", "наряд.xlsx"}}) {
        SCOPED_TRACE(c.typed);
        const QString path = QDir(folder()).filePath(QString::fromUtf8(c.written));
        asked.files = {QDir(folder()).filePath(QString::fromUtf8(c.typed))};
        w->export_(QString::fromLatin1(c.extension));
        EXPECT_EQ(s(w->status->text()), "Бланк сохранён: " + s(path));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray head = file.read(4);
        // The first four bytes tell the formats apart: a PDF starts with %PDF, and a workbook is a
        // ZIP archive, which starts with PK, 3, 4. A file with the right name but the wrong
        // content fails here.
        EXPECT_EQ(head, QByteArray(std::string_view(c.extension) == "pdf" ? "%PDF" : "PK\x03\x04"));
    }
    Order big = sample();
    big.number = 12345;
    w->load(big);
    asked.files = {QString()};
    w->export_(QStringLiteral("xlsx"));
    EXPECT_TRUE(asked.asked.back().text.endsWith(QStringLiteral("/Заказ-наряд 12345.xlsx|XLSX (*.xlsx)")));
}

TEST_F(PrintTest, AFailingExportIsShownAndNotReportedAsSaved) {
    w->load(sample());
    // An ordinary file used below as if it were a folder, so that no exporter can create anything
    // under it.
    QFile blocker(dir.filePath(QStringLiteral("файл")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    for (const char* extension : {"pdf", "xlsx"}) {
        SCOPED_TRACE(extension);
        asked.asked.clear();
        asked.files = {dir.filePath(QStringLiteral("файл/бланк"))};  // a folder that is a file
        w->export_(QString::fromLatin1(extension));
        // The file dialog, then the warning.
        ASSERT_EQ(asked.asked.size(), 2u);
        EXPECT_EQ(asked.asked[1].kind, "warning");
        EXPECT_EQ(s(asked.asked[1].title), "Сохранение бланка");
        EXPECT_FALSE(asked.asked[1].text.isEmpty());
        // Export stores the order first, and that message must stay in the status line when the
        // file cannot be written. The time is fixed for the tests: the copy name
        // TELM-20260305-140709 further down carries the same 14:07.
        EXPECT_EQ(s(w->status->text()), "Сохранено на этом компьютере · 14:07");  // the save's, not the export's
    }
}

TEST_F(PrintTest, AFolderThatCannotBeMadeReachesTheErrorHook) {
    w->load(sample());
    QFile in_the_way(folder());  // a file where the folder should be
    ASSERT_TRUE(in_the_way.open(QIODevice::WriteOnly));
    in_the_way.close();
    QPushButton* pdf = nullptr;
    // The button is found by its caption and really clicked, so the failure travels from a user's
    // click up to the error hook instead of surfacing in a direct call to export_.
    for (QPushButton* b : w->findChildren<QPushButton*>())
        if (b->text() == u"Сохранить PDF") pdf = b;
    ASSERT_NE(pdf, nullptr);
    QTest::mouseClick(pdf, Qt::LeftButton);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Не удалось создать папку " + s(folder()) + ".");
    EXPECT_TRUE(asked.asked.empty());  // no file dialog
}

TEST_F(PrintTest, ThePreviewPaintsTheFormOnce) {
    w->load(sample());
    int pages = 0;
    asked.on_exec = [&](QDialog& dialog) {
        // Checks inside this lambda use EXPECT: a fatal ASSERT returns without a value, which a
        // function returning int cannot do.
        EXPECT_EQ(dialog.size(), QSize(900, 700));
        auto* preview = qobject_cast<QPrintPreviewDialog*>(&dialog);
        EXPECT_NE(preview, nullptr);
        // Counts requests to paint, not sheets of paper; more than one request is accepted.
        QObject::connect(preview, &QPrintPreviewDialog::paintRequested, [&](QPrinter*) { ++pages; });
        dialog.show();
        // The preview asks for its pages once shown; the bound only ends a hang.
        EXPECT_TRUE(QTest::qWaitFor([&] { return pages >= 1; }, 60'000));
        // Closes the preview without printing.
        dialog.reject();
        return int(QDialog::Rejected);
    };
    QTest::keyClick(w.get(), Qt::Key_P, Qt::ControlModifier);
    ASSERT_EQ(asked.asked.size(), 1u);
    EXPECT_EQ(s(asked.asked[0].title), "Печать заказ-наряда");
    EXPECT_GE(pages, 1);
    EXPECT_TRUE(errors.empty());
}

// The preview opens within the free area of the window's screen with its
// frame, at 900 × 700 where that fits; its print button is in reach.
TEST_F(PrintTest, ThePreviewFitsTheScreen) {
    w->load(sample());
    const QRect room = w->screen()->availableGeometry();
    SCOPED_TRACE(::testing::Message() << "screen " << room.width() << "x" << room.height());
    // Set inside the lambda and checked at the end; otherwise a preview that never opened would
    // skip every check in it and still pass.
    bool shown = false;
    asked.on_exec = [&](QDialog& dialog) {
        dialog.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        shown = true;
        // The frame is known only once the window is on the screen, so it is read after the wait
        // for exposure.
        const QRect frame = dialog.frameGeometry();
        EXPECT_TRUE(room.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                          << frame.height();
        // Room for the title bar and borders of a desktop too, which the offscreen screen has none of.
        EXPECT_LE(dialog.width() + 16, room.width());
        EXPECT_LE(dialog.height() + 40, room.height());
        // 916 is 900 + 16 and 740 is 700 + 40, the same margins as above. A free area of 1024 ×
        // 768 must therefore give the full size, while one of 800 × 600 only has to keep the
        // dialog within 784 × 560.
        if (room.width() >= 916 && room.height() >= 740) {
            EXPECT_EQ(dialog.size(), QSize(900, 700));
        }
        // Its tool bar, the print button among them.
        for (const QToolButton* button : dialog.findChildren<QToolButton*>()) {
            if (button->isVisible()) {
                // A button's position is relative to its parent, so it is mapped to global
                // coordinates before being compared with the screen.
                EXPECT_TRUE(room.contains(QRect(button->mapToGlobal(QPoint(0, 0)), button->size())))
                    << s(button->text());
            }
        }
        dialog.reject();
        return int(QDialog::Rejected);
    };
    QTest::keyClick(w.get(), Qt::Key_P, Qt::ControlModifier);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(errors.empty());
}

TEST_F(PrintTest, TheManualCopyRefusesTheLiveFileAndWritesAStore) {
    w->load(sample());
    // The person picks the very database that is open; copying onto it must be refused.
    asked.files = {store->path};
    w->backup();
    wait_for_copy();
    ASSERT_EQ(asked.asked.size(), 2u);
    EXPECT_EQ(s(asked.asked[0].title), "Резервная копия TELM");
    EXPECT_EQ(s(asked.asked[0].text),
              s(QFileInfo(store->path).absolutePath()) + "/TELM-20260305-140709.db|База TELM (*.db)");
    EXPECT_EQ(s(asked.asked[1].title), "Резервная копия");
    EXPECT_EQ(s(asked.asked[1].text), "Резервная копия должна быть отдельным файлом.");
    // Nothing says any more that the copy is being written.
    EXPECT_FALSE(w->status->text().startsWith(QStringLiteral("Резервная копия сохраняется")));
    // No override cursor may remain, or the whole application would keep showing it after the
    // refusal.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    QTemporaryDir elsewhere;
    const QString copy = elsewhere.filePath(QStringLiteral("копия"));  // no extension is added
    asked.files = {copy};
    w->backup();
    wait_for_copy();
    EXPECT_EQ(s(w->status->text()), "Резервная копия сохранена: " + s(copy));
    // Opening the copy as a store and loading an order from it proves more than the file's
    // existence. It is declared after the temporary folder, so it is destroyed, and its file
    // closed, before that folder is removed.
    TelmStorage opened(copy);
    const auto rows = opened.list_orders();
    // The test never saves the sample itself, so this one row shows that the loaded order had
    // reached the store by the time the copy was taken.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(s(opened.load_order(rows[0].integer("id")).client), "Петров Иван");
}

// Failures of the copy and of the exports reach the person in Russian, naming
// what failed; no system text in English.
TEST_F(PrintTest, FailedCopiesAndExportsAreToldInRussian) {
    w->load(sample());
    QFile in_the_way(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(in_the_way.open(QIODevice::WriteOnly));
    in_the_way.close();
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QDir(elsewhere.path()).mkdir(QStringLiteral("taken.xlsx")));
    // The name has only 204 characters, but each "я" takes two bytes in UTF-8, which makes 404
    // bytes with ".pdf". That is over the 255 bytes common Linux file systems allow for one name.
    const QString long_pdf = elsewhere.filePath(QString(200, u'я') + QStringLiteral(".pdf"));
    const struct {
        const char* what;
        std::function<void()> act;
        QString chosen;
        const char* title;
        const char* contains;
    } cases[] = {
        {"a copy into a file that is no folder", [this] { w->backup(); }, dir.filePath(QStringLiteral("file/копия.db")),
         "Резервная копия", "в её пути вместо папки стоит файл"},
        {"a PDF under a name the system refuses", [this] { w->export_(QStringLiteral("pdf")); }, long_pdf,
         "Сохранение бланка", "система не принимает такое имя файла"},
        {"a workbook where a folder stands", [this] { w->export_(QStringLiteral("xlsx")); },
         elsewhere.filePath(QStringLiteral("taken.xlsx")), "Сохранение бланка", "под этим именем уже есть папка"},
    };
    for (const auto& c : cases) {
        asked.asked.clear();
        asked.files = {c.chosen};
        c.act();
        // Needed for the copy, which ends later; after an export no copy is running and this
        // passes at once.
        wait_for_copy();
        ASSERT_FALSE(asked.asked.empty()) << c.what;
        // The file dialog is recorded before the failure, so the warning is the last record.
        const auto& box = asked.asked.back();
        EXPECT_EQ(box.kind, "warning") << c.what;
        EXPECT_EQ(s(box.title), c.title) << c.what;
        EXPECT_TRUE(box.text.contains(QString::fromUtf8(c.contains))) << c.what << ": " << s(box.text);
        // Only the file's own name may hold Latin letters.
        QString words = box.text;
        words.remove(c.chosen);
        // The message may show the path with the system's own separators, so that form is removed
        // as well. With the path and the two format names gone, any Latin letter left means that
        // foreign text got through.
        words.remove(QDir::toNativeSeparators(c.chosen));
        words.remove(QStringLiteral("PDF"));
        words.remove(QStringLiteral("Excel"));
        EXPECT_FALSE(words.contains(QRegularExpression(QStringLiteral("[A-Za-z]")))) << c.what << ": " << s(box.text);
    }
    EXPECT_TRUE(errors.empty());
}

TEST_F(PrintTest, TheServiceDialogStoresExactlyItsKeysAndJournalsChanges) {
    Json stored_values = Json::object();
    stored_values["phone1"] = "89001234567";
    stored_values["legal_name"] = "ИП Иванов";
    store->save_settings(stored_values);
    // Taken after the save above, so the journal row of that preparation is not counted as the
    // dialog's.
    const long long rows_before = audit_rows("settings");
    Json seen;
    asked.on_exec = [&](QDialog& dialog) {
        auto& d = *qobject_cast<ServiceDialog*>(&dialog);
        // The stored 89001234567 is shown with its leading 8 turned into +7 and the other ten
        // digits grouped.
        EXPECT_EQ(s(d.field(u"phone1")->text()), "+7 (900) 123-45-67");
        EXPECT_EQ(s(d.field(u"phone2")->text()), "");  // the base placeholder reads as empty
        EXPECT_EQ(s(d.field(u"address")->text()), "");
        EXPECT_EQ(s(d.field(u"inn")->placeholderText()), "10 или 12 цифр");
        EXPECT_TRUE(qobject_cast<PhoneEdit*>(d.field(u"phone2")));
        // Spaces around this value are trimmed on the way to the store, while the terms set next
        // must keep their spaces and line breaks exactly.
        d.field(u"inn")->setText(QStringLiteral("  7701234567 "));
        d.terms->setPlainText(QStringLiteral("  Свои условия\n\n"));
        seen = d.values();
        return int(QDialog::Accepted);
    };
    w->settings();
    std::vector<std::string> keys;
    // The expected keys are not in alphabetical order, so this also relies on Json keeping the
    // order of insertion.
    for (const auto& [key, value] : seen.items()) keys.push_back(key);
    EXPECT_THAT(keys, ::testing::ElementsAre("org_name", "org_subtitle", "phone1", "phone2", "address", "legal_name",
                                             "inn", "warranty_default", "logo_path", "agreement"));
    const Json now = store->settings();
    EXPECT_EQ(now["inn"], Json("7701234567"));
    EXPECT_EQ(now["agreement"], Json("  Свои условия\n\n"));
    EXPECT_EQ(now["phone2"], Json(""));
    EXPECT_EQ(s(w->status->text()), "Данные сервиса сохранены");
    // Several values changed in one save, yet the journal gets a single row.
    EXPECT_EQ(audit_rows("settings"), rows_before + 1);

    // Saving again without a change journals nothing; cancelling stores nothing.
    asked.on_exec = [](QDialog&) { return int(QDialog::Accepted); };
    w->settings();
    EXPECT_EQ(audit_rows("settings"), rows_before + 1);
    asked.on_exec = [](QDialog& dialog) {
        qobject_cast<ServiceDialog*>(&dialog)->field(u"org_name")->setText(QStringLiteral("Другое"));
        return int(QDialog::Rejected);
    };
    w->settings();
    EXPECT_EQ(store->settings()["org_name"], Json("Автосервис «Мотор»"));
}

// A full disk while the service data is saved: the person reads why in
// "Сохранение" and gets the dialog back with everything typed, and saves it
// once there is room.
TEST_F(PrintTest, AFailedSaveOfTheServiceDataKeepsWhatWasTyped) {
    const long long pages = store->db.scalar("PRAGMA page_count").get<long long>();
    // Caps the database at its present number of pages, so a write that needs another page fails
    // as it would on a full disk.
    store->db.query("PRAGMA max_page_count = " + std::to_string(pages));
    // The text must be large: a short change could fit into free space within the existing pages
    // and be saved despite the cap. At about two bytes per Cyrillic letter this comes to nearly
    // 200 KB.
    QString terms;
    while (terms.size() < 100'000) terms += QStringLiteral("Гарантия не распространяется на запчасти клиента. ");
    std::vector<std::pair<std::string, std::string>> reopened;
    int round = 0;
    // Called once per opening of the dialog. The first round types and fails to save; the second,
    // opened by the window after the warning, records what the fields hold and lifts the cap
    // before saving again.
    asked.on_exec = [&](QDialog& dialog) {
        auto& d = *qobject_cast<ServiceDialog*>(&dialog);
        dialog.show();
        if (++round == 1) {
            click(d.field(u"org_name"));
            press(Qt::Key_A, Qt::ControlModifier);
            type_keys(QStringLiteral("Мотор-Сервис"));
            click(d.field(u"phone1"));
            type_keys(QStringLiteral("9161234567"));
            d.terms->setPlainText(terms);  // pasted from the workshop's own text
        } else {
            for (const char* key : {"org_name", "phone1"})
                reopened.emplace_back(key, s(d.field(QString::fromUtf8(key))->text()));
            reopened.emplace_back("terms", d.terms->toPlainText() == terms ? "as typed" : "changed");
            store->db.query("PRAGMA max_page_count = 1073741823");  // room made on the disk
        }
        QTest::mouseClick(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save), Qt::LeftButton);
        // Returns what the click on Save made of the dialog instead of a fixed answer, so its own
        // acceptance is part of the test.
        return dialog.result();
    };
    QTest::mouseClick(button_of(*w, QStringLiteral("Настройки")), Qt::LeftButton);

    ASSERT_EQ(asked.asked.size(), 3u);
    EXPECT_EQ(asked.asked[0].kind, "exec");
    EXPECT_EQ(asked.asked[1].kind, "warning");
    EXPECT_EQ(s(asked.asked[1].title), "Сохранение");
    EXPECT_EQ(s(asked.asked[1].text), "На диске не хватает места для базы данных. Освободите место и повторите.");
    EXPECT_EQ(asked.asked[2].kind, "exec");
    EXPECT_THAT(reopened, ::testing::ElementsAre(std::pair<std::string, std::string>{"org_name", "Мотор-Сервис"},
                                                 std::pair<std::string, std::string>{"phone1", "+7 (916) 123-45-67"},
                                                 std::pair<std::string, std::string>{"terms", "as typed"}));
    EXPECT_TRUE(errors.empty());  // no program-fault box
    EXPECT_EQ(store->settings()["org_name"], Json("Мотор-Сервис"));
    EXPECT_EQ(qstr(store->settings()["agreement"]), terms);
    EXPECT_EQ(s(w->status->text()), "Данные сервиса сохранены");
}

TEST_F(PrintTest, LogoChoiceResetAndTermsTemplates) {
    const QString picture = dir.filePath(QStringLiteral("лого.png"));
    ASSERT_TRUE(QFile::copy(resource(QStringLiteral("assets/logo.png")), picture));
    // Has a picture's extension but plain text inside, so the refusal must come from reading the
    // content.
    const QString fake = dir.filePath(QStringLiteral("не картинка.png"));
    QFile text(fake);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("just text");
    text.close();

    // The dialog is never run; its methods are called directly, and only the prompts they raise
    // are answered by asked.
    ServiceDialog dialog(store->settings(), w.get());
    EXPECT_EQ(s(dialog.selected_logo), "");
    EXPECT_FALSE(dialog.preview->pixmap().isNull());  // the standard logo
    EXPECT_LE(dialog.preview->pixmap().width(), 80);
    EXPECT_LE(dialog.preview->pixmap().height(), 60);

    asked.files = {fake};
    dialog.choose_logo();
    EXPECT_EQ(s(asked.asked.back().title), "Логотип");
    EXPECT_EQ(s(asked.asked.back().text), "Не удалось открыть изображение.");
    // A refused picture leaves the earlier choice alone, here the empty path that stands for the
    // standard logo.
    EXPECT_EQ(s(dialog.selected_logo), "");
    asked.files = {picture};
    dialog.choose_logo();
    EXPECT_EQ(s(asked.asked.back().title), "Выберите логотип");
    // Nothing stands before the bar because no starting path is proposed.
    EXPECT_EQ(s(asked.asked.back().text), "|Изображения (*.png *.jpg *.jpeg *.bmp)");
    EXPECT_EQ(dialog.selected_logo, picture);
    EXPECT_EQ(dialog.values()["logo_path"], Json(picture.toStdString()));
    dialog.reset_logo();
    EXPECT_EQ(dialog.values()["logo_path"], Json(""));

    const QString shorter = QString::fromUtf8(SHORT_AGREEMENT);
    const size_t before = asked.asked.size();
    dialog.use_template(shorter);  // the stored text is the extended template: no question
    EXPECT_EQ(asked.asked.size(), before);
    EXPECT_EQ(dialog.terms->toPlainText(), shorter);
    dialog.terms->setPlainText(QStringLiteral("Свои условия"));
    // Text of the person's own may be replaced only after a Yes: No leaves it untouched, and the
    // same question answered Yes puts the template in.
    asked.answer = QMessageBox::No;
    dialog.use_template(shorter);
    EXPECT_EQ(s(asked.asked.back().title), "Заменить текст");
    EXPECT_EQ(s(asked.asked.back().text), "Заменить ваши условия готовым вариантом?");
    EXPECT_EQ(s(dialog.terms->toPlainText()), "Свои условия");
    asked.answer = QMessageBox::Yes;
    dialog.use_template(QString::fromUtf8(EXTENDED_AGREEMENT));
    EXPECT_EQ(dialog.terms->toPlainText(), QString::fromUtf8(EXTENDED_AGREEMENT));
}

}  // namespace
}  // namespace app::telm::testing
