#pragma once
// One way to hold either store: the main PC's own Storage or a workplace's
// RemoteStorage. Reports and windows that serve both take a StoreRef and
// call operations through invoke<&Storage::member>(store, arguments…): on
// the main PC that is the member itself; on a workplace it is the
// operation's row of the one table (app/net/op_table.h) sent by its name,
// with the caller's changed records refreshed in place, or the workplace's
// own member for the operations it serves itself (login, edit locks, the
// change poll, settings, …). Reports run where the database is: on the main
// PC behind the report gate, from a workplace on the main PC.

#include "app/net/op_table.h"
#include "app/net/remote_storage.h"
#include "app/net/wire_types.h"
#include "app/users/security.h"

#include <functional>
#include <type_traits>
#include <utility>

namespace app::net {

class StoreRef {
public:
    StoreRef(Storage& store) : local_(&store) {}
    StoreRef(RemoteStorage& store) : remote_(&store) {}
    // The store itself on the main PC; null on a workplace.
    Storage* local() const { return local_; }
    // The workplace's store; null on the main PC.
    RemoteStorage* remote() const { return remote_; }

private:
    Storage* local_ = nullptr;
    RemoteStorage* remote_ = nullptr;
};

// The workplace's own member that serves a store operation instead of the
// generic call (the main PC's name sets would refuse them, or they keep
// something on this computer).
template <auto Fn>
struct OwnOp {
    static constexpr bool defined = false;
};
#define VARKEL_OWN_OP(member)                                        \
    template <>                                                      \
    struct OwnOp<&Storage::member> {                                 \
        static constexpr bool defined = true;                        \
        static constexpr auto fn = &RemoteStorage::member;           \
    }
VARKEL_OWN_OP(accounts_on);
VARKEL_OWN_OP(check_user);
VARKEL_OWN_OP(set_actor);
VARKEL_OWN_OP(actor_name);
VARKEL_OWN_OP(drop_owner_mode);
VARKEL_OWN_OP(lock_order);
VARKEL_OWN_OP(unlock_order);
VARKEL_OWN_OP(change_mark);
VARKEL_OWN_OP(ping);
VARKEL_OWN_OP(backup_crypto);
VARKEL_OWN_OP(settings);
VARKEL_OWN_OP(save_settings);
#undef VARKEL_OWN_OP

template <auto Fn>
using ResultOf = typename Signature<decltype(Fn)>::Result;

namespace detail {
template <class A>
constexpr bool changed_in_place = std::is_lvalue_reference_v<A> && !std::is_const_v<std::remove_reference_t<A>>;

template <auto Fn, std::size_t... I, class... A>
ResultOf<Fn> forward(RemoteStorage& store, std::index_sequence<I...>, A&&... args) {
    constexpr const auto& row = row_of<Fn>();
    using Params = typename Signature<decltype(Fn)>::Args;
    // Each value as the member takes it (a text literal as the text it stands for).
    List packed{to_value(static_cast<const std::remove_cvref_t<std::tuple_element_t<I, Params>>&>(args))...};
    [[maybe_unused]] auto given = std::forward_as_tuple(args...);
    const Value result = store._call(row.name, packed, {},
                                     (row.sets & REPORTS) ? QStringLiteral("report") : QStringLiteral("call"));
    (
        [&] {
            if constexpr (changed_in_place<std::tuple_element_t<I, Params>>) net::refresh(std::get<I>(given), packed[I]);
        }(),
        ...);
    if constexpr (!std::is_void_v<ResultOf<Fn>>) return from_value<ResultOf<Fn>>(result);
}
}  // namespace detail

// A store operation (a member of Storage) or a report row of the table on
// either store, with the member's own arguments.
template <auto Fn, class... A>
ResultOf<Fn> invoke(StoreRef store, A&&... args) {
    if (Storage* st = store.local()) {
        if constexpr (row_index<Fn>() < std::tuple_size_v<decltype(OPS)>) {
            constexpr const auto& row = row_of<Fn>();
            if constexpr ((row.sets & REPORTS) != 0)
                _serve_check(*st, QString::fromUtf8(row.name.data(), qsizetype(row.name.size())));
        }
        return std::invoke(Fn, *st, std::forward<A>(args)...);
    }
    if constexpr (OwnOp<Fn>::defined)
        return std::invoke(OwnOp<Fn>::fn, *store.remote(), std::forward<A>(args)...);
    else
        return detail::forward<Fn>(*store.remote(), std::index_sequence_for<A...>{}, std::forward<A>(args)...);
}

}  // namespace app::net
