#pragma once
// The small edition's own layer over the common store: its name and version,
// its default data folder, the store it opens (TelmStorage) and the settings it
// hands to document output.

#include "app/core/json.h"
#include "app/store/storage.h"

#include <QString>

#include <atomic>
#include <exception>
#include <functional>
#include <optional>
#include <thread>

namespace app::telm {

inline constexpr char PRODUCT_NAME[] = "Varkel TELM";
inline constexpr char VERSION[] = "1.8.14";

// The default data folder: LOCALAPPDATA when set and not empty, otherwise the
// per-user data location, followed by Hesk/Varkel-Telm. Creates nothing.
QString home();

// The edition's store. It refuses a database made by another edition, marks
// every database it opens as this edition's, shows the contact placeholders
// that still hold their defaults as empty and the two phones formatted, keeps
// per-database preferences and makes online copies of the live database.
class TelmStorage : public Storage {
public:
    // Every settings key; phone1, phone2 and address empty while they hold
    // their placeholders, the phones in the Russian form. Every settings read
    // of this store, its own operations included, sees this view.
    Json settings() override;

    // Opens the database file at `db_path` (made absolute, links resolved),
    // creating it and its folders when missing. An existing non-empty file
    // that does not carry this edition's marker is refused with a ValueError
    // and left untouched.
    explicit TelmStorage(const QString& db_path);

    // The stored value of preference `name`, or `default_` when none is stored.
    Json preference(const QString& name, const Json& default_ = nullptr);
    // Stores a preference in a transaction of its own; no journal row, no validation.
    void set_preference(const QString& name, const Json& value);

    // The number of a stored order as its row keeps it beside the order's
    // data, so it is read when the data cannot be; nothing when the store
    // holds no such order.
    std::optional<long long> order_number(long long db_id);

    // Copies the live database into the file `destination`, replacing a copy
    // already there. The copy is written beside the destination under a
    // temporary name and renamed into place only when complete, so a failed
    // copy leaves the destination as it was. Refuses the store's own file.
    void backup(const QString& destination);
    // The same copy read through a read-only connection of its own instead of
    // the store's, so it may run on another thread while the store is in use.
    // The file is held (no commit can land) only while its bytes are read;
    // `holding`, when given, is told on the copy's thread when that begins
    // (true) and ends (false).
    void backup_separately(const QString& destination, const std::function<void(bool)>& holding = {}) const;

private:
    // Resolves the path and runs the edition check before anything touches the
    // file; creates the file's folder. Returns the resolved path.
    static QString _checked_path(const QString& db_path);
};

// A copy by backup_separately written on a thread of its own while the
// caller's thread goes on. `ended`, when given, is called on that thread once
// the copy has ended, written or failed; `let_go` once it no longer holds the
// store's file. The store must outlive the copy.
class SeparateCopy {
public:
    SeparateCopy(const TelmStorage& storage, QString destination, std::function<void()> ended = {},
                 std::function<void()> let_go = {});
    ~SeparateCopy();  // waits for the copy, dropping its failure
    SeparateCopy(const SeparateCopy&) = delete;
    SeparateCopy& operator=(const SeparateCopy&) = delete;

    const QString& destination() const { return destination_; }
    // Whether the copy holds the store's file now: no commit lands meanwhile.
    bool holds_file() const { return holding_; }
    // Waits for the copy; its failure, or null when it was written.
    std::exception_ptr wait();

private:
    QString destination_;
    std::exception_ptr failure_;
    std::atomic<bool> holding_{false};
    std::thread worker_;  // last: it starts once the members it writes exist
};

// Removes what copies that died half way (the program ended during them) left
// in `folder`: their hidden temporary files. A copy still being written keeps
// its own. Every copy clears its destination's folder first.
void remove_dead_copies(const QString& folder);

// The steps of a copy through its own connection, for set_copy_pace.
enum class CopyStep {
    read,   // a chunk of the store's file is read, under its read lock
    write,  // a chunk is written to the destination
    flush,  // the destination is forced to the disk
};
// Tests slow a copy down with this: `hook` is called on the copy's thread
// before each step. Empty (the default): nothing is called.
void set_copy_pace(std::function<void(CopyStep)> hook);

// The settings for document output: every key of the store's settings, in
// order, with `slogan` rebuilt from the organisation's name lines.
Json print_settings(StoreBase& storage);

}  // namespace app::telm
