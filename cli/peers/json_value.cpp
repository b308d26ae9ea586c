/*
 * Parses a JSON text into a tree of JsonValue and offers lookups by member name. The reader is a
 * recursive descent over one position, at_, which moves forward only: read_value looks at the next
 * character and hands over to the string or number reader, or calls itself for nested values.
 * Every error goes through fail, which throws with the current byte position, so no partial tree
 * reaches the caller. Strings come out as UTF-8 with their escapes resolved.
 */
#include "cli/peers/json_value.h"

#include <cstdlib>

#include "cli/common/tool_error.h"

namespace tessivane {

// Members are searched in text order, so the first of several equal names wins. The pointer refers
// into this value and lasts only as long as its members are unchanged. Anything but an object
// gives null.
const JsonValue* JsonValue::find(const std::string& name) const
{
    if (kind != Kind::object)
        return nullptr;
    for (const auto& [key, value] : members)
        if (key == name)
            return &value;
    return nullptr;
}

// A missing member and one of another kind both give an empty string; callers that must tell these
// apart need find.
std::string JsonValue::string_of(const std::string& name) const
{
    const JsonValue* value = find(name);
    return value != nullptr && value->kind == Kind::string ? value->text : std::string();
}

namespace {

class JsonReader {
public:
    // Keeps references only, so both strings must outlive the reader.
    JsonReader(const std::string& text, const std::string& what) : text_(text), what_(what) {}

    JsonValue document()
    {
        JsonValue value = read_value(0);
        skip_space();
        // Only white space may follow the value: "1 2" fails at byte 2.
        if (at_ != text_.size())
            fail("text after the value");
        return value;
    }

private:
    // Being noreturn, it lets the readers carry on after a check as if the condition held, and
    // lets loops end in it without a return.
    [[noreturn]] void fail(const char* cause) const
    {
        throw failure(what_ + ": not JSON at byte " + std::to_string(at_) + ": " + cause);
    }

    void skip_space()
    {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }

    // Moves on only after a full match; a text that ends early is a mismatch. It does not look at
    // what follows the word: in "truex" the x is rejected by the caller, which expects a separator
    // or the end.
    bool take(const char* word)
    {
        std::size_t length = 0;
        while (word[length] != '\0')
            ++length;
        if (text_.compare(at_, length, word) != 0)
            return false;
        at_ += length;
        return true;
    }

    JsonValue read_value(int depth)
    {
        // Bounds the recursion, and so the stack, for hostile or broken input. The outermost value
        // has depth 0, so a value inside max_json_depth containers is still accepted.
        if (depth > max_json_depth)
            fail("nested too deeply");
        skip_space();
        if (at_ >= text_.size())
            fail("the text ends where a value should be");
        JsonValue value;
        const char c = text_[at_];
        if (c == '{') {
            value.kind = JsonValue::Kind::object;
            ++at_;
            skip_space();
            // The empty object is handled ahead of the loop, because the loop demands a name each
            // time round. That also makes a comma before the closing brace an error.
            if (at_ < text_.size() && text_[at_] == '}') {
                ++at_;
                return value;
            }
            for (;;) {
                skip_space();
                if (at_ >= text_.size() || text_[at_] != '"')
                    fail("expected a member's name");
                std::string name = read_string();
                skip_space();
                if (at_ >= text_.size() || text_[at_] != ':')
                    fail("expected ':'");
                ++at_;
                value.members.emplace_back(std::move(name), read_value(depth + 1));
                skip_space();
                if (at_ < text_.size() && text_[at_] == ',') {
                    ++at_;
                    continue;
                }
                if (at_ < text_.size() && text_[at_] == '}') {
                    ++at_;
                    return value;
                }
                fail("expected ',' or '}'");
            }
        }
        if (c == '[') {
            value.kind = JsonValue::Kind::array;
            ++at_;
            skip_space();
            if (at_ < text_.size() && text_[at_] == ']') {
                ++at_;
                return value;
            }
            // After a comma a value must follow, so "[1,]" fails in read_number at the bracket.
            for (;;) {
                value.items.push_back(read_value(depth + 1));
                skip_space();
                if (at_ < text_.size() && text_[at_] == ',') {
                    ++at_;
                    continue;
                }
                if (at_ < text_.size() && text_[at_] == ']') {
                    ++at_;
                    return value;
                }
                fail("expected ',' or ']'");
            }
        }
        if (c == '"') {
            value.kind = JsonValue::Kind::string;
            value.text = read_string();
            return value;
        }
        if (take("true")) {
            value.kind = JsonValue::Kind::boolean;
            value.boolean = true;
            return value;
        }
        if (take("false")) {
            value.kind = JsonValue::Kind::boolean;
            return value;
        }
        // Sets nothing, so null is whatever a default-constructed JsonValue is.
        if (take("null"))
            return value;
        // Whatever matched nothing above is tried as a number, so a stray character is reported as
        // "expected a value".
        return read_number();
    }

    JsonValue read_number()
    {
        const std::size_t start = at_;
        if (at_ < text_.size() && text_[at_] == '-')
            ++at_;
        // Consumes a run of digits and tells whether there was at least one, which each part of a
        // number requires.
        const auto digits = [&] {
            const std::size_t from = at_;
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
                ++at_;
            return at_ > from;
        };
        if (!digits())
            fail("expected a value");
        if (at_ < text_.size() && text_[at_] == '.') {
            ++at_;
            if (!digits())
                fail("expected digits after '.'");
        }
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-'))
                ++at_;
            if (!digits())
                fail("expected an exponent");
        }
        JsonValue value;
        value.kind = JsonValue::Kind::number;
        // The syntax is checked first because strtod alone would also take forms such as "inf" or
        // hexadecimal. The copy ends the text right after the number. A value too large for a
        // double becomes infinity.
        value.number = std::strtod(text_.substr(start, at_ - start).c_str(), nullptr);
        return value;
    }

    unsigned read_hex4()
    {
        // Checked once for all four digits, so the loop can read without further bounds checks.
        if (at_ + 4 > text_.size())
            fail("a \\u escape is cut short");
        unsigned code = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = text_[at_++];
            // Each digit shifts the earlier ones up by four bits: "00e9" becomes 0xE9.
            code <<= 4;
            if (h >= '0' && h <= '9')
                code |= unsigned(h - '0');
            else if (h >= 'a' && h <= 'f')
                code |= unsigned(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                code |= unsigned(h - 'A' + 10);
            else
                fail("a \\u escape holds no hex digit");
        }
        return code;
    }

    // Lead byte first, then six bits per following byte: 0xE9 becomes C3 A9. Callers pass no
    // surrogates, and a joined pair reaches at most 0x10FFFF, so four bytes are enough.
    static void append_utf8(std::string& out, unsigned code)
    {
        if (code < 0x80) {
            out += char(code);
        } else if (code < 0x800) {
            out += char(0xC0 | (code >> 6));
            out += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += char(0xE0 | (code >> 12));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        } else {
            out += char(0xF0 | (code >> 18));
            out += char(0x80 | ((code >> 12) & 0x3F));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
    }

    // Must be called with at_ on the opening quote; it returns with at_ just after the closing
    // one.
    std::string read_string()
    {
        ++at_;  // the opening quote
        std::string out;
        for (;;) {
            if (at_ >= text_.size())
                fail("a string is not closed");
            const char c = text_[at_++];
            if (c == '"')
                return out;
            // The cast matters where char is signed: bytes of 0x80 and above would be negative
            // there and be refused as control characters. They are copied through unchanged.
            if (static_cast<unsigned char>(c) < 0x20)
                fail("a control character in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size())
                fail("a string is not closed");
            const char e = text_[at_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned code = read_hex4();
                // Characters above 0xFFFF come as two escapes, a high surrogate and then a low
                // one, each carrying ten bits. D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
                // 0x1F600.
                if (code >= 0xD800 && code < 0xDC00 && at_ + 1 < text_.size() && text_[at_] == '\\' &&
                    text_[at_ + 1] == 'u') {
                    at_ += 2;
                    const unsigned low = read_hex4();
                    if (low < 0xDC00 || low >= 0xE000)
                        fail("a surrogate pair is broken");
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                } else if (code >= 0xD800 && code < 0xE000) {
                    // Reached by a low surrogate that comes first, or a high one with no second
                    // escape after it; neither has a UTF-8 form.
                    fail("a lone surrogate");
                }
                append_utf8(out, code);
                break;
            }
            default:
                fail("an unknown escape");
            }
        }
    }

    const std::string& text_;
    const std::string& what_;
    std::size_t at_ = 0;
};

}  // namespace

JsonValue parse_json(const std::string& text, const std::string& what)
{
    // The reader lives only within this expression, so the references it holds stay valid
    // throughout.
    return JsonReader(text, what).document();
}

}  // namespace tessivane
