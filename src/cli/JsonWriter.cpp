/*
 * Appends JSON text piece by piece to a string the caller owns, which must outlive the writer.
 * Before each value or key, beforeValue() consults the stack of open brackets and the after-key
 * flag to decide on a comma and line break, and only then is the token itself appended. The caller
 * keeps the grammar: a key before each object member, and an end call for each begin call.
 */
#include "JsonWriter.h"

#include <charconv>

namespace obrix::cli {

void JsonWriter::newLine() {
    if (m_indent < 0)
        return;
    m_out.push_back('\n');
    m_out.append(m_levels.size() * std::size_t(m_indent), ' ');
}

// A value after a key stays on the key's line, and a top-level value gets no separator. Otherwise
// the innermost level decides: in [1,2] the 1 clears its empty flag and the 2 finds it cleared,
// hence one comma.
void JsonWriter::beforeValue() {
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (m_levels.empty())
        return;
    Level& level = m_levels.back();
    if (!level.empty)
        m_out.push_back(',');
    level.empty = false;
    newLine();
}

JsonWriter& JsonWriter::open(char bracket) {
    // The separator belongs to the parent level, so it is written before the new level goes on the
    // stack.
    beforeValue();
    m_out.push_back(bracket);
    m_levels.push_back({bracket == '{' ? '}' : ']'});
    return *this;
}

JsonWriter& JsonWriter::close(char bracket) {
    const bool empty = m_levels.back().empty;
    // Popped before the line break so that the closing bracket lines up with the parent's indent;
    // an empty container closes on the spot as {} or [].
    m_levels.pop_back();
    if (!empty)
        newLine();
    m_out.push_back(bracket);
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    beforeValue();
    quoted(name, false);
    m_out.push_back(':');
    if (m_indent >= 0)
        m_out.push_back(' ');
    // Set only after the key's own separator is written; the next value clears it and adds none.
    m_afterKey = true;
    return *this;
}

JsonWriter& JsonWriter::latin1(std::string_view text) {
    beforeValue();
    quoted(text, true);
    return *this;
}

JsonWriter& JsonWriter::utf8(std::string_view text) {
    beforeValue();
    quoted(text, false);
    return *this;
}

JsonWriter& JsonWriter::number(std::int64_t value) {
    beforeValue();
    // The longest 64-bit values take 20 characters, so to_chars cannot run out of room; it writes
    // no terminating zero, hence the append up to r.ptr.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    m_out.append(buf, r.ptr);
    return *this;
}

JsonWriter& JsonWriter::number(std::uint64_t value) {
    beforeValue();
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    m_out.append(buf, r.ptr);
    return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
    beforeValue();
    m_out.append(value ? "true" : "false");
    return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json) {
    // Adds the separator only; the fragment must be one complete value, since its brackets never
    // reach m_levels.
    beforeValue();
    m_out.append(json);
    return *this;
}

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

// Characters that a JSON string holds as they are (in 7-bit text).
bool plainJsonChar(unsigned char c) {
    return c >= 0x20 && c != '"' && c != '\\' && c < 0x80;
}

} // namespace

void JsonWriter::quoted(std::string_view text, bool fromLatin1) {
    m_out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        // Runs of plain characters go in at once.
        std::size_t run = i;
        // For UTF-8 input the bytes from 0x80 up count as plain and are copied unchanged, so the
        // input must already be valid; for Latin-1 they end the run and are converted one by one.
        while (run < text.size() &&
               (plainJsonChar(static_cast<unsigned char>(text[run])) ||
                (!fromLatin1 && static_cast<unsigned char>(text[run]) >= 0x80)))
            ++run;
        m_out.append(text.data() + i, run - i);
        if (run == text.size())
            break;
        const auto c = static_cast<unsigned char>(text[run]);
        i = run + 1;
        switch (c) {
        case '"':
            m_out.append("\\\"");
            break;
        case '\\':
            m_out.append("\\\\");
            break;
        case '\b':
            m_out.append("\\b");
            break;
        case '\f':
            m_out.append("\\f");
            break;
        case '\n':
            m_out.append("\\n");
            break;
        case '\r':
            m_out.append("\\r");
            break;
        case '\t':
            m_out.append("\\t");
            break;
        default:
            if (c < 0x20) {
                const char escape[] = {'\\', 'u', '0', '0', kLowerHex[c >> 4], kLowerHex[c & 0xF]};
                m_out.append(escape, sizeof escape);
            } else {
                // Latin-1 above 0x7F: two bytes of UTF-8.
                const char utf8[] = {static_cast<char>(0xC0 | (c >> 6)),
                                     static_cast<char>(0x80 | (c & 0x3F))};
                m_out.append(utf8, sizeof utf8);
            }
        }
    }
    m_out.push_back('"');
}

JsonWriter& JsonWriter::hex(const std::uint8_t* bytes, std::size_t size) {
    beforeValue();
    // Taken after beforeValue(), which may lengthen the string. Two quotes and two digits per byte
    // are then filled in place: 3 bytes take 8 characters.
    const std::size_t at = m_out.size();
    m_out.resize(at + 2 + 2 * size);
    char* p = m_out.data() + at;
    *p++ = '"';
    for (std::size_t i = 0; i < size; ++i) {
        *p++ = kLowerHex[bytes[i] >> 4];
        *p++ = kLowerHex[bytes[i] & 0xF];
    }
    *p = '"';
    return *this;
}

JsonWriter& JsonWriter::uid(const Uid& id) {
    static constexpr char kUpperHex[] = "0123456789ABCDEF";
    beforeValue();
    char text[18];
    text[0] = text[17] = '"';
    // Fills a field from its last digit back, so short values get leading zeros: 0x2A in four
    // digits gives 002A.
    auto put = [&](std::size_t at, std::uint32_t value, int digits) {
        for (int d = digits - 1; d >= 0; --d, value >>= 4)
            text[at + std::size_t(d)] = kUpperHex[value & 0xF];
    };
    put(1, id.seconds, 8);
    put(9, id.millis, 4);
    put(13, id.sequence, 4);
    m_out.append(text, sizeof text);
    return *this;
}

JsonWriter& JsonWriter::dotted(const std::uint8_t* bytes) {
    beforeValue();
    m_out.push_back('"');
    for (int i = 0; i < 4; ++i) {
        if (i)
            m_out.push_back('.');
        char buf[4];
        const auto r = std::to_chars(buf, buf + sizeof buf, unsigned(bytes[i]));
        m_out.append(buf, r.ptr);
    }
    m_out.push_back('"');
    return *this;
}

} // namespace obrix::cli
