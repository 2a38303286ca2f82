#include "app/telm/startup.h"

#include "app/core/errors.h"
#include "app/model/paths.h"
#include "app/store/storage.h"
#include "app/telm/call_names.h"
#include "app/telm/cli.h"
#include "app/telm/demo.h"
#include "app/telm/error_hook.h"
#include "app/telm/first_paint.h"
#include "app/telm/product.h"
#include "app/telm/prompts.h"
#include "app/telm/selftest.h"
#include "app/telm/warning_log.h"
#include "app/telm/window.h"
#include "app/ui/style.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QLockFile>
#include <QRegularExpression>
#include <QTranslator>

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <typeinfo>

namespace app::telm {
namespace {

QString demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return QString::fromUtf8(status == 0 && out ? out.get() : name);
}

// "Traceback (<where>, outermost first):" and one "  at <call>" line per call.
QString trace_text(const QString& where, const QStringList& innermost_first) {
    QString text = QStringLiteral("Traceback (%1, outermost first):\n").arg(where);
    for (auto call = innermost_first.crbegin(); call != innermost_first.crend(); ++call)
        text += QStringLiteral("  at ") + *call + QLatin1Char('\n');
    return text;
}

// The names of a class and of every class it derives from, without their namespaces.
void class_names(const std::type_info& type, QStringList& names) {
    names << demangle(type.name()).section(QStringLiteral("::"), -1);
    if (const auto* single = dynamic_cast<const abi::__si_class_type_info*>(&type)) {
        class_names(*single->__base_type, names);
    } else if (const auto* multiple = dynamic_cast<const abi::__vmi_class_type_info*>(&type)) {
        for (unsigned i = 0; i < multiple->__base_count; ++i) class_names(*multiple->__base_info[i].__base_type, names);
    }
}

// The calls where an error was raised, without the constructors that made the
// error (the innermost calls, "Kind::Kind(…)" or an inherited "Kind::Base(…)"):
// the raising function comes last.
QStringList raised_at(const std::exception& error, const Traced& traced) {
    QStringList kinds;
    class_names(typeid(error), kinds);
    static const QRegularExpression member(QStringLiteral(R"((\w+)::(\w+)\()"));
    QStringList calls = name_calls(traced.frames(), traced.depth());
    while (!calls.isEmpty()) {
        const QRegularExpressionMatch m = member.match(calls.front());
        if (!m.hasMatch() || !kinds.contains(m.captured(1)) || !kinds.contains(m.captured(2))) break;
        calls.removeFirst();
    }
    return calls;
}

// One error and the errors it was raised from, causes first. `caught` are the
// calls active where the hook received it, the only trace an error that
// records none of its own (a library's) has.
void report_one(const std::exception_ptr& error, QString& out, int depth, const QStringList& caught) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        try {
            std::rethrow_if_nested(e);
        } catch (...) {
            if (depth < 8) {
                report_one(std::current_exception(), out, depth + 1, caught);
                out += QStringLiteral("\nThe above error was the direct cause of the following error:\n\n");
            }
        }
        if (const auto* traced = dynamic_cast<const Traced*>(&e))
            out += trace_text(QStringLiteral("where it was raised"), raised_at(e, *traced));
        else if (depth == 0)
            out += trace_text(QStringLiteral("where it was caught"), caught);
        else
            out += QStringLiteral("Traceback: not recorded for this kind of error\n");
        out += demangle(typeid(e).name()) + QStringLiteral(": ") + QString::fromUtf8(e.what()) + QLatin1Char('\n');
    } catch (...) {
        out += trace_text(QStringLiteral("where it was caught"), depth == 0 ? caught : QStringList());
        out += QStringLiteral("unknown error\n");
    }
}

// Qt's own dialogs in Russian: the system's translation, else our copy.
void install_translation(QApplication& qapp) {
    auto* translator = new QTranslator(&qapp);
    if (translator->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        translator->load(app::resource(QStringLiteral("translations/qtbase_ru.qm")))) {
        QApplication::installTranslator(translator);
    }
}

// Every event handler's escaping error goes to the installed hook; the program goes on.
class TelmApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            report_error(std::current_exception());
            return false;
        }
    }
};

// For runs without a person (tests, scripts): every box is written to standard
// error as "[kind] title: text" and answered with its default.
class StderrPrompts : public Prompts {
public:
    void information(QWidget*, const QString& title, const QString& text) override { say("information", title, text); }
    void warning(QWidget*, const QString& title, const QString& text) override { say("warning", title, text); }
    void critical(QWidget*, const QString& title, const QString& text) override { say("critical", title, text); }
    QMessageBox::StandardButton question(QWidget*, const QString& title, const QString& text,
                                         QMessageBox::StandardButtons, QMessageBox::StandardButton def) override {
        say("question", title, text);
        return def;
    }
    QString save_file_name(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString open_file_name(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    int exec(QDialog&) override { return 0; }

private:
    static void say(const char* kind, const QString& title, const QString& text) {
        std::fputs(QStringLiteral("[%1] %2: %3\n").arg(QLatin1String(kind), title, text).toUtf8().constData(), stderr);
        std::fflush(stderr);
    }
};

// Why the data folder cannot be used, for the start-up's box.
QString data_folder_failure(const QString& folder) {
    const QString shown = QDir::toNativeSeparators(folder);
    if (QFileInfo(folder).exists() && !QFileInfo(folder).isDir())
        return QStringLiteral("Папка базы TELM указана неверно: %1 — это файл, а не папка. Укажите папку.").arg(shown);
    return QStringLiteral("Не удалось создать папку базы TELM: %1. Проверьте, что путь ведёт к папке и она "
                          "доступна для записи.")
        .arg(shown);
}

}  // namespace

QString error_message(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return error_sentence(e);
    } catch (...) {
        return error_sentence(std::runtime_error("unknown error"));
    }
}

QString error_report(const std::exception_ptr& error) {
    QString out;
    report_one(error, out, 0, name_active_calls());
    return out;
}

void handle_unhandled_error(const QString& log_path, const std::exception_ptr& error) {
    write_warning_counts();  // a repeated warning's count goes before the report, next to the warning
    QFile log(log_path);
    bool written = false;
    if (log.open(QIODevice::WriteOnly | QIODevice::Append)) {
        const QByteArray report = error_report(error).toUtf8();
        written = log.write(report) == report.size();
        written = log.flush() && written;
        log.close();
    }
    QString text = error_message(error) + QStringLiteral("\n\nПодробности: ") + log_path;
    if (!written)
        text = error_message(error) + QStringLiteral("\n\nЖурнал ошибок записать не удалось: ") + log_path;
    prompts().critical(nullptr, QStringLiteral("Ошибка TELM"), text);
}

QString daily_copy_name() {
    return QStringLiteral("TELM-") + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) +
           QStringLiteral(".db");
}

DailyCopy::DailyCopy(const TelmStorage& storage, const QString& folder) {
    QDir dir(folder);
    const QString copies = QStringLiteral("Резервные копии");
    const QFileInfo place(dir.filePath(copies));
    const QString shown = QDir::toNativeSeparators(place.filePath());
    // Anything else of that name is no folder for the copies, as the data folder's own check says of it.
    if (place.exists() && !place.isDir())
        throw ValueError(QStringLiteral("Резервную копию базы негде сохранить: %1 — это файл, а не папка. "
                                        "Переименуйте или перенесите этот файл.")
                             .arg(shown));
    if (!place.exists() && !dir.mkpath(copies))
        throw ValueError(QStringLiteral("Не удалось создать папку резервных копий: %1").arg(shown));
    path_ = QDir(dir.filePath(copies)).filePath(daily_copy_name());
    // What copies that died with the program left behind goes at the next start:
    // the day's copies here, a copy by hand proposed in the data folder.
    remove_dead_copies(folder);
    remove_dead_copies(place.filePath());
    if (QFileInfo::exists(path_)) return;
    // The copy writes a temporary file and renames it, so a failed copy never
    // leaves a broken file under the day's name.
    copy_.emplace(storage, path_);
}

DailyCopy::~DailyCopy() = default;

std::exception_ptr DailyCopy::wait() {
    const std::exception_ptr failure = copy_ ? copy_->wait() : nullptr;
    if (!failure) return nullptr;
    // The person reads that the day's copy is what failed, and why; the error
    // log keeps the cause beneath it.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& cause) {
        try {
            std::throw_with_nested(UserError(
                QStringLiteral("Не удалось записать сегодняшнюю резервную копию базы в папку «Резервные копии». %1 "
                               "Без неё TELM не запускается: устраните причину и откройте программу снова.")
                    .arg(error_sentence(cause))));
        } catch (...) {
            return std::current_exception();
        }
    } catch (...) {
    }
    return failure;
}

void DailyCopy::finish() {
    if (const std::exception_ptr failure = wait()) std::rethrow_exception(failure);
}

QString daily_copy(TelmStorage& storage, const QString& folder) {
    DailyCopy copy(storage, folder);
    copy.finish();
    return copy.path();
}

int run(int argc, char** argv) {
    const QString program = QFileInfo(QString::fromLocal8Bit(argc > 0 ? argv[0] : "telm")).fileName();
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    CommandLine cl;
    try {
        cl = parse_command_line(args);
    } catch (const CommandLineError& e) {
        std::fputs(error_text(program, e.reason).toLocal8Bit().constData(), stderr);
        return 2;
    }
    if (cl.help) {
        std::fputs(help_text(program).toLocal8Bit().constData(), stdout);
        return 0;
    }

    // Qt sees only the program's own path, never our options.
    static int qt_argc = 1;
    static char* qt_argv[] = {argv[0], nullptr};
    TelmApplication qapp(qt_argc, qt_argv);
    QApplication::setApplicationName(QString::fromUtf8(PRODUCT_NAME));
    QApplication::setApplicationVersion(QString::fromUtf8(VERSION));
    ui::substitute_missing_fonts();
    QApplication::setFont(QFont(ui::BODY_FONT, 11));
    QLocale::setDefault(QLocale(QStringLiteral("ru_RU")));
    install_translation(qapp);
    StderrPrompts stderr_prompts;
    std::optional<ScopedPrompts> unattended;
    if (qEnvironmentVariable("TELM_PROMPTS") == QLatin1String("stderr")) unattended.emplace(stderr_prompts);

    if (cl.selftest) {
        try {
            return selftest(*cl.selftest);
        } catch (...) {
            std::fputs((error_report(std::current_exception())).toLocal8Bit().constData(), stderr);
            return 1;
        }
    }

    QString folder = cl.data_dir ? *cl.data_dir : home();
    if (cl.demo) folder = QDir(folder).filePath(QStringLiteral("demo"));
    if (!QDir().mkpath(folder)) {
        prompts().critical(nullptr, QStringLiteral("Не удалось открыть TELM"), data_folder_failure(folder));
        return 1;
    }

    QLockFile lock(QDir(folder).filePath(QStringLiteral("telm.lock")));
    if (!lock.tryLock(0)) {
        if (lock.error() == QLockFile::LockFailedError) {
            prompts().information(nullptr, QString::fromUtf8(PRODUCT_NAME),
                                  QStringLiteral("Эта база TELM уже открыта. Перейдите в запущенное окно программы."));
            return 0;
        }
        // Not another running program: the folder itself cannot be used.
        prompts().critical(nullptr, QStringLiteral("Не удалось открыть TELM"),
                           QStringLiteral("Не удалось занять папку базы TELM: %1. Проверьте, что папка "
                                          "существует и доступна для записи.")
                               .arg(QDir::toNativeSeparators(folder)));
        return 1;
    }

    // From here on the program's warnings (a damaged stored value read as its
    // default, among others) are kept in the error log beside the error reports.
    const QString log_path = QDir(folder).filePath(QStringLiteral("errors.log"));
    const WarningLog warnings(log_path);

    std::unique_ptr<TelmStorage> storage;
    try {
        storage = std::make_unique<TelmStorage>(QDir(folder).filePath(QStringLiteral("data.db")));
    } catch (...) {
        prompts().critical(nullptr, QStringLiteral("Не удалось открыть TELM"),
                           error_message(std::current_exception()));
        return 1;
    }

    set_error_hook([log_path](const std::exception_ptr& error) { handle_unhandled_error(log_path, error); });

    int code = 1;
    std::exception_ptr failure;
    std::optional<DailyCopy> copy;
    try {
        if (cl.demo) seed_demo(*storage);
        // The day's copy is written while the window is built; the window
        // shows only once the copy is complete, and a failed copy ends the start.
        copy.emplace(*storage, folder);
        TelmWindow window(*storage, nullptr, ListFill::after_first_paint);
        if (cl.demo) {
            window.setWindowTitle(QString::fromUtf8(PRODUCT_NAME) + QStringLiteral(" · Пример с вымышленными данными"));
            const auto rows = storage->list_orders();
            if (!rows.empty()) window.load(storage->load_order(rows.front().integer("id")));
        }
        copy->finish();
        // TELM_EXIT_AFTER_FIRST_PAINT=1 (start-up benchmark): the same start, ending after the first paint.
        if (qEnvironmentVariable("TELM_EXIT_AFTER_FIRST_PAINT") == QLatin1String("1")) quit_after_first_paint(window);
        window.show();
        code = QApplication::exec();
    } catch (...) {
        failure = std::current_exception();
        // A failed copy is what the start reports, even when the window failed as well.
        if (copy)
            if (const std::exception_ptr copy_failure = copy->wait()) failure = copy_failure;
    }
    copy.reset();
    storage->db.close();
    storage.reset();
    lock.unlock();
    if (failure) {
        report_error(failure);
        return 1;
    }
    return code;
}

}  // namespace app::telm
