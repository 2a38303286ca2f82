#pragma once
// Store operations and reports called by name with wire values, as the hub
// runs them for a workplace. Every operation comes from the one table of
// app/net/op_table.h.

#include "app/net/wire.h"
#include "app/users/rights.h"

#include <QString>
#include <string_view>

namespace app {
class Storage;
}

namespace app::net {

// Runs the table's operation or report `name` on the store. Arguments bind by
// position, then by keyword name, then take the row's default; a missing or
// unknown argument, or one of another kind, is a TypeError. An argument the
// operation changes in place (a new order gets its id and number) is written
// back into `args`. Returns the operation's result, none for nothing.
// std::out_of_range for a name that is not in the table.
Value call_op(Storage& st, std::string_view name, List& args, const Map& kwargs);

// The call as the rights rules read it: work orders as records, every other
// argument as its packed tree.
rights::StoreCall store_call(const QString& name, const List& args, const Map& kwargs, bool report);

}  // namespace app::net
