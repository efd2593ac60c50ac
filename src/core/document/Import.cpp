#include "document/Import.h"

#include "base/Prompt.h"
#include "base/RetryingOpen.h"
#include "model/Address.h"
#include "model/Set.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace obrix {

namespace {

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// Lines of an import file as text mode reads them: a line ends at a line
// feed, a carriage return just before it belongs to the line end, and a
// last line without a line feed is a line too (spreadsheets often write
// their files so). A UTF-8 byte-order mark at the start is not data. Reads
// the file in chunks, so that neither a huge file nor a huge line is held
// whole.
class ImportLines {
public:
    explicit ImportLines(std::string_view data) : m_buf(data) {
        if (m_buf.starts_with(kUtf8ByteOrderMark))
            m_pos = kUtf8ByteOrderMark.size();
    }
    explicit ImportLines(std::FILE* file) : m_file(file), m_chunk(64 * 1024) {}

    // The next line and its full length (of which `line` may hold only the
    // first part when it is far too long). False at the end of the data or
    // after a read error.
    bool next(std::string_view& line, std::size_t& length) {
        m_carry.clear();
        std::size_t total = 0;
        bool carrying = false;
        char last = 0;
        for (;;) {
            if (m_pos == m_buf.size() && !refill()) {
                // The end of the data ends a last line; a read error does not.
                if (!carrying || m_error)
                    return false;
                line = m_carry;
                break;
            }
            const char* start = m_buf.data() + m_pos;
            const std::size_t avail = m_buf.size() - m_pos;
            const char* nl = static_cast<const char*>(std::memchr(start, '\n', avail));
            const std::size_t seg = nl ? std::size_t(nl - start) : avail;
            if (seg)
                last = start[seg - 1];
            if (!carrying && nl) {
                line = std::string_view(start, seg);
                total = seg;
                m_pos += seg + 1;
                break;
            }
            if (m_carry.size() < kKeep)
                m_carry.append(start, std::min(seg, kKeep - m_carry.size()));
            total += seg;
            carrying = true;
            m_pos += seg + (nl ? 1 : 0);
            if (nl) {
                line = m_carry;
                break;
            }
        }
        if (total > 0 && last == '\r') {
            --total;
            if (line.size() > total)
                line.remove_suffix(line.size() - total);
        }
        length = total;
        return true;
    }

    bool failed() const { return m_error; }

private:
    // Enough to hold a line of the allowed length with its carriage return
    // and to see that a longer one is too long.
    static constexpr std::size_t kKeep = kImportLineChars + 2;

    bool refill() {
        if (!m_file)
            return false;
        const std::size_t n = std::fread(m_chunk.data(), 1, m_chunk.size(), m_file);
        if (n == 0) {
            m_error = std::ferror(m_file) != 0;
            return false;
        }
        m_buf = std::string_view(m_chunk.data(), n);
        m_pos = 0;
        // A regular file's first read fills the chunk as far as the file
        // goes, so a byte-order mark is whole in it.
        if (m_first && m_buf.starts_with(kUtf8ByteOrderMark))
            m_pos = kUtf8ByteOrderMark.size();
        m_first = false;
        return m_pos < m_buf.size() || refill();
    }

    std::FILE* m_file = nullptr;
    std::vector<char> m_chunk;
    std::string_view m_buf;
    std::size_t m_pos = 0;
    std::string m_carry;
    bool m_error = false;
    bool m_first = true;
};

// A decimal integer as the C library reads one: leading white space and a
// sign, digits up to the first other character, 0 when there are none.
// Held to the 32-bit range.
std::int32_t readNumber(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    std::int64_t v = 0;
    constexpr std::int64_t kLimit = std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        v = std::min<std::int64_t>(v * 10 + (s[i] - '0'), kLimit);
    if (negative)
        return std::int32_t(-v);
    return std::int32_t(std::min<std::int64_t>(v, kLimit - 1));
}

class Importer {
public:
    Importer(CSet& target, Prompt& prompt) : m_target(target), m_prompt(prompt) {}

    bool run(ImportLines& lines) {
        std::string_view line;
        std::size_t length = 0;
        while (lines.next(line, length)) {
            ++m_lineNo;
            if (!line.empty() && line[0] == '#')
                continue;
            if (length > kImportLineChars)
                return refuse(kFmtImportLineTooLong);
            if (!splitFields(line))
                return refuse(kFmtImportLineHasNul);
            auto computer = std::make_unique<CComputer>();
            if (!readFields(*computer))
                return false;
            if (!m_taken) {
                m_target.TakeSharedSettings(m_work);
                m_taken = true;
            } else if (!m_target.SameSharedSettings(m_work)) {
                m_prompt.message(kMsgImportInconsistent, Prompt::Icon::None);
                m_target.reset();
                return false;
            }
            if (!m_target.AddComputer(computer)) {
                m_prompt.message(kMsgImportAddFailed, Prompt::Icon::None);
                return false;
            }
        }
        if (lines.failed()) {
            m_prompt.message(kMsgImportAddFailed, Prompt::Icon::None);
            return false;
        }
        return true;
    }

private:
    bool refuse(const char* format, unsigned field = 0, unsigned width = 0) {
        char text[160];
        std::snprintf(text, sizeof text, format, m_lineNo, field, width);
        m_prompt.message(text, Prompt::Icon::None);
        return false;
    }

    // Four numbers from 0 to 255 separated by dots, as the address fields of
    // the set pages take them; an empty field is 0.0.0.0. Anything else
    // refuses the line rather than being folded into another address.
    bool address(std::string_view s, IpAddress& to, unsigned field) {
        const auto parsed = ParseAddress(s);
        if (!parsed)
            return refuse(kFmtImportBadAddress, field);
        to = *parsed;
        return true;
    }

    template <std::size_t N> bool text(std::string_view s, FixedText<N>& to, unsigned field) {
        if (!s.empty() && s.front() == '"') {
            s.remove_prefix(1);
            if (!s.empty() && s.back() == '"')
                s.remove_suffix(1);
        }
        if (s.size() > N - 1) {
            char msg[160];
            std::snprintf(msg, sizeof msg, kFmtImportFieldTooLong, m_lineNo, field,
                          unsigned(N - 1));
            m_prompt.message(msg, Prompt::Icon::None);
            return false;
        }
        to.assign(s);
        return true;
    }

    // Cuts the line at its commas into at most 26 fields; false when the
    // line holds a NUL anywhere.
    bool splitFields(std::string_view line) {
        if (std::memchr(line.data(), '\0', line.size()))
            return false;
        // Fields are short: a plain scan beats a library search per field.
        m_fieldCount = 0;
        const char* start = line.data();
        const char* const end = start + line.size();
        for (const char* p = start; p != end; ++p) {
            if (*p != ',')
                continue;
            m_fields[m_fieldCount++] = std::string_view(start, std::size_t(p - start));
            start = p + 1;
            if (m_fieldCount == kFields)
                return true;
        }
        m_fields[m_fieldCount++] = std::string_view(start, std::size_t(end - start));
        return true;
    }

    // Every shared setting of the working set is written for every line: a
    // missing field gives the new set's default (empty, zero), except that
    // the flag fields keep the last line's value.
    bool readFields(CComputer& c) {
        bool ok = true;
        for (unsigned field = 1; field <= kFields && ok; ++field) {
            const bool present = field <= m_fieldCount;
            // Never a null view: the field copy hands its bytes to memcpy.
            const std::string_view f = present ? m_fields[field - 1] : std::string_view("", 0);
            switch (field) {
            case 1:
                ok = text(f, c.szName, field);
                break;
            case 2:
                ok = text(f, c.szAlias, field);
                break;
            case 3:
                ok = text(f, c.szUserName, field);
                break;
            case 4:
                ok = text(f, c.szCompany, field);
                break;
            case 5:
                ok = text(f, c.szProductId, field);
                break;
            case 6:
                ok = address(f, c.netAddr, field);
                break;
            case 7:
                ok = text(f, c.szHostName, field);
                break;
            case 8:
                ok = text(f, m_work.imgBase.szPath, field);
                break;
            case 9:
                if (present)
                    m_flagT = readNumber(f);
                break;
            case 10:
                if (present)
                    m_flagD = readNumber(f);
                break;
            case 11:
                ok = address(f, m_work.ipNetmask, field);
                break;
            case 12:
                ok = address(f, m_work.ipGateway, field);
                break;
            case 13:
                ok = text(f, m_work.szTcpDomain, field);
                break;
            case 14:
            case 15:
            case 16:
                ok = address(f, m_work.ipDns[field - 14], field);
                break;
            case 17:
            case 18:
                ok = address(f, m_work.ipWins[field - 17], field);
                break;
            case 19:
                if (present)
                    m_flagN = readNumber(f);
                break;
            case 20:
                m_work.bPrefTree = std::uint32_t(readNumber(f));
                break;
            case 21:
                ok = text(f, m_work.szPrefServer, field);
                break;
            case 22:
                ok = text(f, m_work.szPrefTree, field);
                break;
            case 23:
                ok = text(f, m_work.szContext, field);
                break;
            case 24:
                m_work.bLoginScripts = std::uint32_t(readNumber(f));
                break;
            case 25:
                if (present)
                    m_flagW = readNumber(f);
                break;
            case 26:
                ok = text(f, m_work.szMemberOf, field);
                break;
            }
        }
        if (!ok)
            return false;
        m_work.fTcpIp = m_flagT == 0 ? 0 : (m_flagD != 0 ? 1 : 2);
        m_work.fNwClient = m_flagN != 0 ? 1 : 0;
        m_work.nMemberOf = m_flagW != 0 ? 2 : (!m_work.szMemberOf.empty() ? 1 : 0);
        return true;
    }

    static constexpr unsigned kFields = 26;

    CSet& m_target;
    Prompt& m_prompt;
    std::string_view m_fields[kFields];
    unsigned m_fieldCount = 0;
    CSet m_work;
    // The flag fields keep the value of the last line that had them.
    std::int32_t m_flagT = 0, m_flagD = 0, m_flagN = 0, m_flagW = 0;
    bool m_taken = false;
    unsigned m_lineNo = 0;
};

} // namespace

bool ImportFromText(CSet& set, std::string_view text, Prompt& prompt) {
    ImportLines lines(text);
    return Importer(set, prompt).run(lines);
}

bool ImportFromFile(CSet& set, const std::filesystem::path& path, Prompt& prompt) {
    // Opened without blocking: a FIFO or device named by mistake is refused.
    const int fd = openRegularFile(path, O_RDONLY);
    FilePtr file(fd >= 0 ? ::fdopen(fd, "rb") : nullptr);
    if (!file) {
        if (fd >= 0)
            ::close(fd);
        prompt.message(kMsgImportCannotOpen, Prompt::Icon::None);
        return false;
    }
    ImportLines lines(file.get());
    return Importer(set, prompt).run(lines);
}

} // namespace obrix
