#pragma once
// The workplace's connection file, network.json in the data folder: the
// settings that make this computer a workplace of a main PC, and its own
// local settings. Settings that hold a connection key or a relay ticket are
// stored protected for this user as one whole; nothing of them in the clear.

#include "app/core/json.h"

#include <QString>
#include <optional>

namespace app::net {

// The path of network.json in the data folder (the file need not exist).
QString config_path();

// The settings of this computer as a workplace, or none when there is no
// connection file or the file names no workplace (its `mode` is not "client",
// or its `host` or `key` is empty). A file that is there but cannot be read,
// is not a JSON object, or does not open for this user is a NetError: such a
// computer must not quietly start on a database of its own.
std::optional<Json> load_config();

// Writes the settings (none deletes the file). Settings with a non-empty
// `key` or `relay_ticket` go in the protected form, others in the plain
// form; either is written to a temporary file renamed over network.json, so
// a failure leaves the previous file as it was. A non-empty key that cannot
// guard a connection is refused (ValueError with KEY_REFUSAL); a failure to
// write or protect is a UserError.
void save_config(const std::optional<Json>& cfg);

// The first request of a computer invited by the main PC: `accept` through
// the settings' invitation path, whose answer is the key this computer keeps.
// Sets cfg's `key` to it and saves the settings. A refused invitation is a
// NetError with the invitation's sentence.
void accept_invitation(Json& cfg);

}  // namespace app::net
