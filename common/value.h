// A dynamically typed value: what the radio client hands over in event payloads,
// and what diagnostic lines show in printed form (see repr.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velkor {

class Value;

struct Bytes {
    std::string data;  // raw octets
    bool operator==(const Bytes&) const = default;
};

using List = std::vector<Value>;

// A fixed group (pair, triple, ...): printed as (a, b), a group of one as (a,).
struct Group {
    std::vector<Value> items;
    bool operator==(const Group&) const = default;
};

// A record with fields in insertion order.
struct Record {
    std::vector<std::pair<std::string, Value>> fields;

    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Sets a field, keeping its place when it already exists.
    void set(std::string key, Value v);
    bool operator==(const Record&) const;
};

// An error value: a kind (e.g. "TimeoutError") and its arguments.
struct ErrorValue {
    std::string kind;
    std::vector<Value> args;
    // The error's text: its single text argument, or the printed form of the
    // arguments for anything else.
    std::string text() const;
    bool operator==(const ErrorValue&) const;
};

class Value {
public:
    using Storage = std::variant<std::monostate, bool, std::int64_t, double, std::string, Bytes, List, Group,
                                 Record, ErrorValue>;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(static_cast<std::int64_t>(i)) {}
    Value(long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(long long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(unsigned i) : v_(static_cast<std::int64_t>(i)) {}
    Value(double d) : v_(d) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(Bytes b) : v_(std::move(b)) {}
    Value(List l) : v_(std::move(l)) {}
    Value(Group g) : v_(std::move(g)) {}
    Value(Record r) : v_(std::move(r)) {}
    Value(ErrorValue e) : v_(std::move(e)) {}

    bool is_none() const { return std::holds_alternative<std::monostate>(v_); }
    bool is_bool() const { return std::holds_alternative<bool>(v_); }
    bool is_int() const { return std::holds_alternative<std::int64_t>(v_); }
    bool is_real() const { return std::holds_alternative<double>(v_); }
    bool is_number() const { return is_int() || is_real(); }
    bool is_text() const { return std::holds_alternative<std::string>(v_); }
    bool is_bytes() const { return std::holds_alternative<Bytes>(v_); }
    bool is_list() const { return std::holds_alternative<List>(v_); }
    bool is_group() const { return std::holds_alternative<Group>(v_); }
    bool is_record() const { return std::holds_alternative<Record>(v_); }
    bool is_error() const { return std::holds_alternative<ErrorValue>(v_); }

    // Accessors; each throws std::bad_variant_access on the wrong kind.
    bool as_bool() const { return std::get<bool>(v_); }
    std::int64_t as_int() const { return std::get<std::int64_t>(v_); }
    double as_real() const { return std::get<double>(v_); }
    // Whole number or real as a double.
    double as_number() const { return is_int() ? static_cast<double>(as_int()) : as_real(); }
    const std::string& as_text() const { return std::get<std::string>(v_); }
    const Bytes& as_bytes() const { return std::get<Bytes>(v_); }
    const List& as_list() const { return std::get<List>(v_); }
    List& as_list() { return std::get<List>(v_); }
    const Group& as_group() const { return std::get<Group>(v_); }
    const Record& as_record() const { return std::get<Record>(v_); }
    Record& as_record() { return std::get<Record>(v_); }
    const ErrorValue& as_error() const { return std::get<ErrorValue>(v_); }

    // Record field lookup; nullptr when this is not a record or has no such field.
    const Value* get(std::string_view key) const;

    // Python-like truthiness: None, False, 0, 0.0, empty text/bytes/list/group/record are false.
    bool truthy() const;

    const Storage& storage() const { return v_; }
    bool operator==(const Value& o) const { return v_ == o.v_; }

private:
    Storage v_;
};

// Convenience builders.
Value make_record(std::initializer_list<std::pair<std::string, Value>> fields);
Value make_group(std::initializer_list<Value> items);
Value make_error(std::string kind, std::string message);

}  // namespace velkor
