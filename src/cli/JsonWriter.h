#pragma once

#include "model/Uid.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace obrix::cli {

// Writes JSON straight into a string, with no tree in between: for the
// status output, which is large and written again on every change. The
// layout is the one the JSON library prints: compact, or indented by
// `indent` spaces per level with ", " between items and ": " after keys
// only where that library puts them. Texts are 8-bit (Latin-1) and come
// out as UTF-8.
class JsonWriter {
public:
    explicit JsonWriter(std::string& out, int indent = -1) : m_out(out), m_indent(indent) {}

    JsonWriter& beginObject() { return open('{'); }
    JsonWriter& endObject() { return close('}'); }
    JsonWriter& beginArray() { return open('['); }
    JsonWriter& endArray() { return close(']'); }
    // The key of the next member of the object being written.
    JsonWriter& key(std::string_view name);

    JsonWriter& latin1(std::string_view text);
    // Text that is already UTF-8 (or ASCII).
    JsonWriter& utf8(std::string_view text);
    JsonWriter& number(std::int64_t value);
    JsonWriter& number(std::uint64_t value);
    JsonWriter& number(int value) { return number(std::int64_t(value)); }
    JsonWriter& number(unsigned value) { return number(std::uint64_t(value)); }
    JsonWriter& boolean(bool value);
    // Bytes as lower-case hexadecimal text.
    JsonWriter& hex(const std::uint8_t* bytes, std::size_t size);
    // A uid in its 16-digit form.
    JsonWriter& uid(const Uid& id);
    // Four address bytes as dotted text.
    JsonWriter& dotted(const std::uint8_t* bytes);
    // A value written elsewhere by a JsonWriter of the same indent at the
    // same depth (a cached fragment).
    JsonWriter& raw(std::string_view json);

    // The nesting depth now (0 between documents).
    std::size_t depth() const { return m_levels.size(); }

private:
    struct Level {
        char close;
        bool empty = true;
    };
    JsonWriter& open(char bracket);
    JsonWriter& close(char bracket);
    // Before a value: the comma and line break of an array item (an object
    // member had them written with its key).
    void beforeValue();
    void newLine();
    void quoted(std::string_view text, bool fromLatin1);

    std::string& m_out;
    int m_indent;
    std::vector<Level> m_levels;
    bool m_afterKey = false;
};

} // namespace obrix::cli
