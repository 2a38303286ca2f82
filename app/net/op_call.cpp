/*
 * Turns a call by name with wire values into a typed C++ call. Each row of OPS gets its own
 * instantiation of run, and call_op picks one from a map by name. run_row then checks the
 * arguments, reads them into typed values, invokes the row's function and converts the result and
 * any changed arguments back. store_call runs nothing: it only recasts the same arguments for the
 * rights rules.
 */
#include "app/net/op_call.h"

#include "app/net/op_table.h"
#include "app/net/wire_types.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace app::net {

namespace {

[[noreturn]] void argument_error(std::string_view op, const std::string& what) {
    throw TypeError(std::string(op) + "() " + what);
}

// Fills one parameter: the positional argument, else the keyword, else the default.
template <class T>
void bind_argument(std::string_view op, const Param& param, std::size_t index, const List& args, const Map& kwargs,
                   T& out) {
    // A null pointer means not given. A wire none that was sent does count as given, so it reaches
    // read_value and the default is not used.
    const Value* given = index < args.size() ? &args[index] : nullptr;
    const Value* named = kwargs.find(param.name);
    if (given && named) argument_error(op, "got multiple values for argument '" + std::string(param.name) + "'");
    if (!given) given = named;
    if (given) {
        read_value(*given, out);
    } else if (param.default_.kind != Default::Required) {
        read_value(from_json(param.default_.json()), out);
    } else {
        argument_error(op, "missing required argument: '" + std::string(param.name) + "'");
    }
}

// An argument taken by non-const reference is the operation's to change.
template <class A>
constexpr bool changed_in_place = std::is_lvalue_reference_v<A> && !std::is_const_v<std::remove_reference_t<A>>;

template <std::size_t K, std::size_t... I>
Value run_row(Storage& st, List& args, const Map& kwargs, std::index_sequence<I...>) {
    constexpr const auto& row = std::get<K>(OPS);
    using Row = std::remove_cvref_t<decltype(row)>;
    using Args = typename Row::Args;
    // bind_argument looks only at its own index, so surplus positional arguments would otherwise
    // go unnoticed.
    if (args.size() > row.params.size())
        argument_error(row.name, "takes " + std::to_string(row.params.size()) + " arguments but " +
                                     std::to_string(args.size()) + " were given");
    for (const auto& [key, value] : kwargs.entries) {
        (void)value;
        // A key that is not text leaves this null, matches no parameter and is refused as unknown.
        const std::string* text = key.template is<std::string>() ? &key.template as<std::string>() : nullptr;
        bool known = false;
        for (const Param& p : row.params) known = known || (text && *text == p.name);
        if (!known) argument_error(row.name, "got an unexpected keyword argument");
    }
    // The tuple owns the values that reference parameters bind to during the call. The fold below
    // fills it from left to right, so the first bad parameter is the one reported.
    std::tuple<std::remove_cvref_t<std::tuple_element_t<I, Args>>...> values;
    (bind_argument(row.name, row.params[I], I, args, kwargs, std::get<I>(values)), ...);
    Value result;
    if constexpr (std::is_void_v<typename Row::Result>)
        std::invoke(Row::fn, st, std::get<I>(values)...);
    else
        result = to_value(std::invoke(Row::fn, st, std::get<I>(values)...));
    (
        [&] {
            // Reached only when the operation did not throw, so a failed call leaves args
            // untouched. Keyword arguments are const and are not written back.
            if constexpr (changed_in_place<std::tuple_element_t<I, Args>>)
                if (I < args.size()) args[I] = to_value(std::get<I>(values));
        }(),
        ...);
    return result;
}

using Runner = Value (*)(Storage&, List&, const Map&);

template <std::size_t K>
Value run(Storage& st, List& args, const Map& kwargs) {
    using Row = std::remove_cvref_t<decltype(std::get<K>(OPS))>;
    return run_row<K>(st, args, kwargs, std::make_index_sequence<std::tuple_size_v<typename Row::Args>>{});
}

template <std::size_t... K>
std::unordered_map<std::string_view, Runner> make_runners(std::index_sequence<K...>) {
    // The string_view keys point at the names in OPS, which live as long as the program.
    return {{std::get<K>(OPS).name, &run<K>}...};
}

const std::unordered_map<std::string_view, Runner>& runners() {
    static const auto table = make_runners(std::make_index_sequence<std::tuple_size_v<decltype(OPS)>>{});
    return table;
}

// An Order becomes a typed record here; a record of another class is packed like any other value.
rights::CallValue rights_value(const Value& v) {
    if (v.is<Record>() && v.as<Record>().cls == "Order") return from_value<Order>(v);
    return pack(v);
}

}  // namespace

Value call_op(Storage& st, std::string_view name, List& args, const Map& kwargs) {
    return runners().at(name)(st, args, kwargs);
}

rights::StoreCall store_call(const QString& name, const List& args, const Map& kwargs, bool report) {
    rights::StoreCall call{name, {}, {}, report};
    for (const Value& v : args) call.args.push_back(rights_value(v));
    for (const auto& [key, value] : kwargs.entries)
        if (key.is<std::string>()) call.kwargs.emplace(QString::fromStdString(key.as<std::string>()), rights_value(value));
    return call;
}

}  // namespace app::net
