/*
 * Flattens the typed rows of OPS into a run-time list that can be searched by name or by set.
 * op_infos builds the list; find_op and names_in scan it in table order.
 */
#include "app/net/op_table.h"

namespace app::net {

Json Default::json() const {
    switch (kind) {
    case Bool:
        return Json(number != 0);
    case Int:
        return Json(number);
    case Text:
        return Json(std::string(text));
    case Required:
    case None:
        break;
    }
    return Json(nullptr);
}

const std::vector<OpInfo>& op_infos() {
    // Built once on first use and never changed, so the pointers find_op returns stay valid.
    static const std::vector<OpInfo> infos = [] {
        std::vector<OpInfo> out;
        for_each_op([&](const auto& row) {
            out.push_back({row.name, row.sets, std::vector<Param>(row.params.begin(), row.params.end())});
        });
        return out;
    }();
    return infos;
}

const OpInfo* find_op(std::string_view name) {
    for (const OpInfo& info : op_infos())
        if (info.name == name) return &info;
    return nullptr;
}

std::vector<std::string_view> names_in(OpSet set) {
    std::vector<std::string_view> out;
    for (const OpInfo& info : op_infos())
        if (info.in(set)) out.push_back(info.name);
    return out;
}

// delete_item is admitted through BY_RIGHT, as DELETES is not tested; cash, with REPORTS alone, is
// not.
bool call_admits(const OpInfo& op) { return op.sets & (READ | WRITE | OWNER | BY_RIGHT | OWNER_CHECK); }

bool is_writing(const OpInfo& op) { return op.sets & (WRITE | OWNER | DELETES); }

bool is_guarded_order_write(std::string_view name) {
    return name == "close_order" || name == "save_order" || name == "reopen_order";
}

}  // namespace app::net
