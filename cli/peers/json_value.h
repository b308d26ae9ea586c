// A small reader of JSON text (RFC 8259), for what PipeWire's tools print (pw-dump): objects,
// arrays, strings with their escapes (\uXXXX and surrogate pairs to UTF-8), numbers as
// doubles, true, false and null. Objects keep their members in order; a repeated name is kept
// twice and find() gives the first.
//
// parse_json throws a failure ToolError naming `what` and the byte where the text stops being
// JSON; nesting deeper than max_json_depth is refused, so no input can exhaust the stack.
//
// Plain values; no shared state.
#ifndef TESSIVANE_CLI_PEERS_JSON_VALUE_H
#define TESSIVANE_CLI_PEERS_JSON_VALUE_H

#include <string>
#include <utility>
#include <vector>

namespace tessivane {

constexpr int max_json_depth = 256;

struct JsonValue {
    enum class Kind { null, boolean, number, string, array, object };
    Kind kind = Kind::null;
    bool boolean = false;
    double number = 0.0;
    std::string text;                                         // Kind::string
    std::vector<JsonValue> items;                             // Kind::array
    std::vector<std::pair<std::string, JsonValue>> members;  // Kind::object

    // The first member of that name of an object, or null for none (or for no object).
    const JsonValue* find(const std::string& name) const;
    // The member's string, or "" when it is missing or no string.
    std::string string_of(const std::string& name) const;
    bool is_number() const { return kind == Kind::number; }
};

JsonValue parse_json(const std::string& text, const std::string& what);

}  // namespace tessivane

#endif
