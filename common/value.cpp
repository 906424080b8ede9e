/*
 * Implements the lookups, comparisons and text forms of dynamic values, and builders for common
 * ones. A Record is a vector of pairs searched from the front, and set goes through find first, so
 * names set this way stay unique and in order of first insertion.
 */
#include "common/value.h"

#include "common/repr.h"

namespace velkor {

const Value* Record::find(std::string_view key) const {
    for (const auto& [k, v] : fields)
        if (k == key) return &v;
    return nullptr;
}

Value* Record::find(std::string_view key) {
    for (auto& [k, v] : fields)
        if (k == key) return &v;
    return nullptr;
}

void Record::set(std::string key, Value v) {
    if (Value* existing = find(key)) {
        *existing = std::move(v);
        return;
    }
    // Appending may reallocate fields, which invalidates pointers that find or get returned
    // earlier.
    fields.emplace_back(std::move(key), std::move(v));
}

bool Record::operator==(const Record& o) const {
    // Order counts: the same fields inserted in another order compare unequal.
    return fields == o.fields;
}

bool ErrorValue::operator==(const ErrorValue& o) const {
    return kind == o.kind && args == o.args;
}

std::string ErrorValue::text() const {
    if (args.empty()) return {};
    // A lone text comes back without quotes, a lone 5 as 5 rather than (5,); two arguments print
    // as (2, 'x').
    if (args.size() == 1) {
        if (args[0].is_text()) return args[0].as_text();
        return repr(args[0]);
    }
    return repr(Value(Group{args}));
}

const Value* Value::get(std::string_view key) const {
    if (!is_record()) return nullptr;
    return as_record().find(key);
}

bool Value::truthy() const {
    // Only a container's own size matters: a list holding just None is true. NaN is true as well,
    // since it differs from 0.0.
    return std::visit(
        [](const auto& x) -> bool {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return false;
            else if constexpr (std::is_same_v<T, bool>)
                return x;
            else if constexpr (std::is_same_v<T, std::int64_t>)
                return x != 0;
            else if constexpr (std::is_same_v<T, double>)
                return x != 0.0;
            else if constexpr (std::is_same_v<T, std::string>)
                return !x.empty();
            else if constexpr (std::is_same_v<T, Bytes>)
                return !x.data.empty();
            else if constexpr (std::is_same_v<T, List>)
                return !x.empty();
            else if constexpr (std::is_same_v<T, Group>)
                return !x.items.empty();
            else if constexpr (std::is_same_v<T, Record>)
                return !x.fields.empty();
            else
                return true;  // an error value is always something
        },
        v_);
}

Value make_record(std::initializer_list<std::pair<std::string, Value>> fields) {
    Record r;
    // Through set, so a repeated key keeps its first place and takes the last value.
    for (const auto& f : fields) r.set(f.first, f.second);
    return Value(std::move(r));
}

Value make_group(std::initializer_list<Value> items) {
    return Value(Group{std::vector<Value>(items)});
}

Value make_error(std::string kind, std::string message) {
    return Value(ErrorValue{std::move(kind), {Value(std::move(message))}});
}

}  // namespace velkor
