#include "JsonWriter.h"

#include <charconv>

namespace obrix::cli {

void JsonWriter::newLine() {
    if (m_indent < 0)
        return;
    m_out.push_back('\n');
    m_out.append(m_levels.size() * std::size_t(m_indent), ' ');
}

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
    beforeValue();
    m_out.push_back(bracket);
    m_levels.push_back({bracket == '{' ? '}' : ']'});
    return *this;
}

JsonWriter& JsonWriter::close(char bracket) {
    const bool empty = m_levels.back().empty;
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
    beforeValue();
    m_out.append(json);
    return *this;
}

void JsonWriter::quoted(std::string_view text, bool fromLatin1) {
    static constexpr char kHex[] = "0123456789abcdef";
    m_out.push_back('"');
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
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
                m_out.append("\\u00");
                m_out.push_back(kHex[c >> 4]);
                m_out.push_back(kHex[c & 0xF]);
            } else if (c >= 0x80 && fromLatin1) {
                m_out.push_back(static_cast<char>(0xC0 | (c >> 6)));
                m_out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            } else {
                m_out.push_back(ch);
            }
        }
    }
    m_out.push_back('"');
}

} // namespace obrix::cli
