/*
 * Converts between a list of arguments and one command line. splitCommandLine undoes
 * joinCommandLine: each argument comes back as it was, including empty ones and those with spaces,
 * quotes or line breaks. Nothing is expanded, so $ and * are ordinary characters.
 */
#include "remote/CommandLine.h"

namespace obrix {

namespace {

bool isPlain(char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_@%+=:,./-").find(ch) != std::string_view::npos;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

std::string joinCommandLine(std::span<const std::string> args) {
    std::string out;
    for (const auto& a : args) {
        if (!out.empty())
            out += ' ';
        // An empty argument needs quotes, or it would vanish from the line. A single quote inside
        // closes the quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
        bool plain = !a.empty();
        for (char c : a)
            plain = plain && isPlain(c);
        if (plain) {
            out += a;
            continue;
        }
        out += '\'';
        for (char c : a) {
            if (c == '\'')
                out += "'\\''";
            else
                out += c;
        }
        out += '\'';
    }
    return out;
}

std::optional<std::vector<std::string>> splitCommandLine(std::string_view text) {
    std::vector<std::string> args;
    std::string word;
    // Tells an empty quoted word from no word at all: a '' b gives three words. Pieces that touch
    // form one word, so a'b'"c" gives abc.
    bool inWord = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (isSpace(c)) {
            if (inWord)
                args.push_back(std::move(word));
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '\'') {
            auto close = text.find('\'', i + 1);
            if (close == std::string_view::npos)
                return std::nullopt;
            word.append(text.substr(i + 1, close - i - 1));
            i = close;
        } else if (c == '"') {
            for (++i;; ++i) {
                if (i >= text.size())
                    return std::nullopt;
                char d = text[i];
                if (d == '"')
                    break;
                // Within double quotes a backslash counts only before these characters; "a\b"
                // keeps its backslash, and a backslash before a line break disappears together
                // with it.
                if (d == '\\' && i + 1 < text.size() &&
                    std::string_view("\\\"$`\n").find(text[i + 1]) != std::string_view::npos) {
                    if (text[i + 1] != '\n')
                        word += text[i + 1];
                    ++i;
                    continue;
                }
                word += d;
            }
        } else if (c == '\\') {
            // Outside quotes a backslash takes the next character literally, even a space; at the
            // end of the text it has nothing to take, and the split fails.
            if (i + 1 >= text.size())
                return std::nullopt;
            word += text[++i];
        } else {
            word += c;
        }
    }
    if (inWord)
        args.push_back(std::move(word));
    return args;
}

} // namespace obrix
