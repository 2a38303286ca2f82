#pragma once
// Error kinds of the program.
//
// UserError and its branches carry one complete Russian sentence meant for the
// person at the desk; it is shown unchanged in a message box or the status line.
// The other kinds are faults of the program or of stored data; they reach the
// process-wide error hook. what() is always UTF-8. Each of them records where
// it was raised (Traced), so the error log names the functions that led there.

#include <QString>
#include <stdexcept>
#include <string>
#include <utility>

namespace app {

// A Russian sentence for the person at the desk about a database failure, by
// its SQLite result code (primary or extended): the file busy or locked,
// read-only, the disk full, a read or write failure, a damaged file or one
// that is not a database, a file that cannot be opened, or a general sentence.
QString db_error_sentence(int code);

// What to show a person for any failure: a UserError's own sentence, a
// database failure's sentence, or a general sentence pointing to the error
// log for the rest (program faults and damaged data).
QString error_sentence(const std::exception& error);

// Where an error was raised: the return addresses of the calls active when it
// was made, innermost first. Recording them is one walk up the stack; the
// functions are named only when the error is written to the error log.
class Traced {
public:
    Traced() noexcept;  // records the calls active now, without this constructor's own
    int depth() const noexcept { return depth_; }
    void* const* frames() const noexcept { return frames_; }

private:
    static constexpr int kMaxDepth = 48;
    void* frames_[kMaxDepth] = {};
    int depth_ = 0;
};

class UserError : public std::runtime_error, public Traced {
public:
    explicit UserError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const noexcept { return message_; }

private:
    QString message_;
};

class ValueError : public UserError {
public:
    using UserError::UserError;
};

class PermissionError : public UserError {
public:
    using UserError::UserError;
};

// Refused because of another person: the record was deleted or is held elsewhere.
class ConflictError : public PermissionError {
public:
    using PermissionError::PermissionError;
};

// No connection to the main PC, or its refusal.
class NetError : public UserError {
public:
    using UserError::UserError;
};

// The main PC no longer knows the session; the workplace greets it again.
class SessionLost : public NetError {
public:
    using NetError::NetError;
};

// A database failure; code is the SQLite result code (SQLITE_BUSY and so on),
// what() SQLite's own English text for the error log.
// A failure that concerns some other file than the store's own (a copy's
// destination) carries its own sentence, which names that file.
class DbError : public std::runtime_error, public Traced {
public:
    DbError(int code, const std::string& what, QString sentence = QString())
        : std::runtime_error(what), code_(code), sentence_(std::move(sentence)) {}
    int code() const noexcept { return code_; }
    // Another connection held the file past the time-out (SQLITE_BUSY, SQLITE_LOCKED).
    bool busy() const noexcept { return (code_ & 0xff) == 5 || (code_ & 0xff) == 6; }
    // The failure as a sentence for the person at the desk: its own, else db_error_sentence().
    QString sentence() const { return sentence_.isEmpty() ? db_error_sentence(code_) : sentence_; }

private:
    int code_;
    QString sentence_;
};

// Stored data of a shape the program cannot read.
class DataError : public std::runtime_error, public Traced {
public:
    using std::runtime_error::runtime_error;
};

// A value of the wrong kind where a particular kind is required.
class TypeError : public std::runtime_error, public Traced {
public:
    using std::runtime_error::runtime_error;
};

// Text that is not JSON.
class JsonDecodeError : public std::runtime_error, public Traced {
public:
    using std::runtime_error::runtime_error;
};

// A decimal operation without a defined result (too many digits for the context).
class InvalidOperation : public std::runtime_error, public Traced {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace app
