/*
 * Turns an exception into the Russian sentence shown to a person, and captures the call stack
 * while an error object is being built. error_sentence() chooses by the exception's dynamic type;
 * a DbError without its own sentence leads on to db_error_sentence(), which chooses by SQLite
 * code. The functions share no mutable state.
 */
#include "app/core/errors.h"

#include <execinfo.h>

#include <algorithm>

namespace app {

namespace {

// SQLite's primary result codes, as sqlite3.h numbers them.
enum : int {
    kPerm = 3,
    kBusy = 5,
    kLocked = 6,
    kNoMem = 7,
    kReadOnly = 8,
    kIoErr = 10,
    kCorrupt = 11,
    kFull = 13,
    kCantOpen = 14,
    kAuth = 23,
    kNotADb = 26,
};

}  // namespace

Traced::Traced() noexcept {
    // One slot more than frames_ holds, so a full 48 callers remain after this constructor's own
    // entry is dropped.
    void* calls[kMaxDepth + 1];
    const int n = ::backtrace(calls, kMaxDepth + 1);
    // With n = 49 the depth is 48; with n = 0 the clamp gives 0 instead of -1, and the copy below
    // moves nothing.
    depth_ = std::max(0, n - 1);  // the first is this constructor
    std::copy(calls + 1, calls + 1 + depth_, frames_);
}

QString db_error_sentence(int code) {
    // Extended codes keep the primary code in their low byte: 261 & 0xff is 5, so it is handled as
    // kBusy.
    switch (code & 0xff) {
    case kBusy:
    case kLocked:
        return QStringLiteral("База данных занята: с ней работает другой компьютер или программа. "
                              "Подождите немного и повторите.");
    case kReadOnly:
        return QStringLiteral("Файл базы данных открыт только для чтения. "
                              "Проверьте права на папку с данными и свободен ли диск для записи.");
    case kFull:
        return QStringLiteral("На диске не хватает места для базы данных. Освободите место и повторите.");
    case kIoErr:
        return QStringLiteral("Не удалось прочитать или записать файл базы данных. "
                              "Проверьте диск или сетевую папку, где лежит база.");
    case kCorrupt:
    case kNotADb:
        return QStringLiteral("Файл базы данных повреждён или это не база данных программы. "
                              "Восстановите базу из резервной копии.");
    case kCantOpen:
    case kPerm:
    case kAuth:
        return QStringLiteral("Не удаётся открыть файл базы данных. "
                              "Проверьте, что папка с данными существует и доступна.");
    case kNoMem:
        return QStringLiteral("Не хватает памяти для работы с базой данных. Закройте лишние программы и повторите.");
    default:
        return QStringLiteral("Ошибка при работе с базой данных. Подробности записаны в журнал ошибок.");
    }
}

QString error_sentence(const std::exception& error) {
    // The pointer form of dynamic_cast gives null on a mismatch, and it also matches derived kinds
    // such as SessionLost.
    if (const auto* user = dynamic_cast<const UserError*>(&error)) return user->message();
    if (const auto* db = dynamic_cast<const DbError*>(&error)) return db->sentence();
    if (dynamic_cast<const DataError*>(&error))
        return QStringLiteral("Данные в базе повреждены и не могут быть прочитаны. "
                              "Подробности записаны в журнал ошибок.");
    // TypeError, JsonDecodeError, InvalidOperation and foreign exceptions end here, without their
    // what() text.
    return QStringLiteral("Внутренняя ошибка программы. Подробности записаны в журнал ошибок.");
}

}  // namespace app
