/*
 * Checks how comma-separated text or a file becomes the computers and shared settings of a CSet,
 * and which message appears when it is refused. The Import cases go through importText, which runs
 * ImportFromText with a fresh ScriptedPrompt and returns the outcome together with the messages
 * shown. The ImportFile cases write real files into a TempDir and call ImportFromFile. Expected
 * texts that carry a line number are built by lineMessage from the importer's own format strings,
 * and a few spelled-out sentences pin those strings down. An import changes the set it is given,
 * so each table row starts with a new one.
 */
#include "document/Import.h"
#include "model/Set.h"
#include "support/ScriptedPrompt.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>

namespace obrix {
namespace {

using test::ScriptedPrompt;
using test::TempDir;

// Each argument is narrowed to one byte without a check, so 256 would become 0. Pass only 0 to
// 255, or the expected address is not the one written in the test.
IpAddress ip(int a, int b, int c, int d) {
    return IpAddress{{std::uint8_t(a), std::uint8_t(b), std::uint8_t(c), std::uint8_t(d)}};
}

// Result and messages are kept together because a test needs both: a good import has to stay
// silent, and the refusals below expect exactly one message.
struct Imported {
    bool ok;
    std::vector<std::string> messages;
};

Imported importText(CSet& set, std::string_view text) {
    ScriptedPrompt prompt;
    bool ok = ImportFromText(set, text, prompt);
    // No message may carry an icon, whichever case calls this. EXPECT_EQ only records a failure,
    // so the result is still returned and the calling test goes on.
    for (const auto& s : prompt.shown)
        EXPECT_EQ(s.icon, Prompt::Icon::None);
    return {ok, prompt.texts()};
}

// The format must take unsigned values in the order line, field, width. A format that uses fewer
// ignores the rest, which is why the defaults of 0 do no harm. Text beyond 159 characters would be
// cut off by snprintf.
std::string lineMessage(const char* format, unsigned line, unsigned field = 0, unsigned width = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, line, field, width);
    return text;
}

// Both lines must name the same image, and letter case does not count as a difference. The
// spelling of the first line is the one kept. The flags 1,0 in fields 9 and 10 give the TCP/IP
// choice 2.
TEST(Import, PathsDifferingInCaseAgree) {
    CSet set;
    auto r = importText(set, "PC1,,,,,10.0.0.5,,img\\base.img,1,0\n"
                             "PC2,,,,,10.0.0.6,,IMG\\BASE.IMG,1,0\n");
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.messages.empty());
    ASSERT_EQ(set.lstComputers.size(), 2u);
    EXPECT_EQ(set.fTcpIp, 2);
    EXPECT_EQ(set.imgBase.szPath.str(), "img\\base.img");
    EXPECT_EQ(set.lstComputers[0].szName.str(), "PC1");
    EXPECT_EQ(set.lstComputers[0].netAddr, ip(10, 0, 0, 5));
    EXPECT_EQ(set.lstComputers[1].szName.str(), "PC2");
    EXPECT_EQ(set.lstComputers[1].netAddr, ip(10, 0, 0, 6));
    EXPECT_NE(set.lstComputers[0].uid, set.lstComputers[1].uid);
    // Names and ranges of the set are not moved by given computers.
    EXPECT_EQ(set.fCompName, 1);
    EXPECT_EQ(set.nRangeStart, 1u);
    EXPECT_EQ(set.bModified, 1u);
}

// One line with a distinct value in nearly every field, so that a shifted field number shows up at
// once. Fields 1 to 7 belong to the computer, while the image path in field 8 and what follows go
// to the set. Fields 27 and 28 are ignored, and the carriage return before the line feed is not
// part of the text.
TEST(Import, EveryFieldOfALine) {
    CSet set;
    auto r =
        importText(set, "N1,Al,User,Comp,PID,1.2.3.4,host1,img.img,1,1,255.255.255.0,1.2.3.254,"
                        "dom.example,9.9.9.1,9.9.9.2,9.9.9.3,8.8.8.1,8.8.8.2,1,1,srv,tree,ctx,1,0,"
                        "CORP,extra,fields\r\n");
    ASSERT_TRUE(r.ok) << (r.messages.empty() ? "" : r.messages[0]);
    ASSERT_EQ(set.lstComputers.size(), 1u);
    const CComputer& c = set.lstComputers[0];
    EXPECT_EQ(c.szName.str(), "N1");
    EXPECT_EQ(c.szAlias.str(), "Al");
    EXPECT_EQ(c.szUserName.str(), "User");
    EXPECT_EQ(c.szCompany.str(), "Comp");
    EXPECT_EQ(c.szProductId.str(), "PID");
    EXPECT_EQ(c.netAddr, ip(1, 2, 3, 4));
    EXPECT_EQ(c.szHostName.str(), "host1");
    EXPECT_EQ(set.imgBase.szPath.str(), "img.img");
    EXPECT_EQ(set.fTcpIp, 1);
    EXPECT_EQ(set.ipNetmask, ip(255, 255, 255, 0));
    EXPECT_EQ(set.ipGateway, ip(1, 2, 3, 254));
    EXPECT_EQ(set.szTcpDomain.str(), "dom.example");
    EXPECT_EQ(set.ipDns[0], ip(9, 9, 9, 1));
    EXPECT_EQ(set.ipDns[2], ip(9, 9, 9, 3));
    EXPECT_EQ(set.ipWins[1], ip(8, 8, 8, 2));
    EXPECT_EQ(set.fNwClient, 1);
    EXPECT_EQ(set.bPrefTree, 1u);
    EXPECT_EQ(set.szPrefServer.str(), "srv");
    EXPECT_EQ(set.szPrefTree.str(), "tree");
    EXPECT_EQ(set.szContext.str(), "ctx");
    EXPECT_EQ(set.bLoginScripts, 1u);
    EXPECT_EQ(set.nMemberOf, 1); // a domain: W is 0 and a name is given
    EXPECT_EQ(set.szMemberOf.str(), "CORP");
    // Fields no line sets keep the new set's values.
    EXPECT_EQ(set.fLicensing, 0);
    EXPECT_TRUE(set.ipFrom.isZero());
    EXPECT_EQ(set.szFixedText.str(), "COMPUTER");
}

// Three settings are not copied but derived. TCP/IP is 0 if field 9 is zero, else 1 if field 10 is
// nonzero and 2 if it is zero. Any nonzero field 19 gives 1. Membership is 2 if field 25 is
// nonzero, even without a name, else 1 if field 26 has a name, else 0. Numbers are read from the
// front of the field: " 1x" counts as 1 and "x" as 0.
TEST(Import, DerivedChoices) {
    struct Case {
        const char* flags; // fields 9, 10 and, after padding, 19, 25 and 26
        std::uint8_t tcp, nw, member;
    } cases[] = {
        {"0,1,,,,,,,,,0,0,,,,,0,", 0, 0, 0},    {"1,1,,,,,,,,,0,0,,,,,0,", 1, 0, 0},
        {"1,0,,,,,,,,,0,0,,,,,0,", 2, 0, 0},    {"5,-3,,,,,,,,,7,0,,,,,0,", 1, 1, 0},
        {"0,0,,,,,,,,,0,0,,,,,1,", 0, 0, 2},    {"0,0,,,,,,,,,0,0,,,,,1,WG", 0, 0, 2},
        {"0,0,,,,,,,,,0,0,,,,,0,DOM", 0, 0, 1}, {" 1x,0,,,,,,,,,0,0,,,,,x,", 2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        CSet set;
        // The prefix fills fields 1 to 8, so the flags text starts at field 9. Changing the number
        // of commas here or in the table would move the values to other fields.
        auto r = importText(set, std::string("PC,,,,,,,img,") + c.flags + "\n");
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(set.fTcpIp, c.tcp);
        EXPECT_EQ(set.fNwClient, c.nw);
        EXPECT_EQ(set.nMemberOf, c.member);
    }
}

TEST(Import, FlagFieldsKeepTheLastLinesValues) {
    CSet set;
    // The second line stops before the flags: T=1, D=0 carry over, so its
    // derived TCP/IP choice agrees with the first line's.
    auto r = importText(set, "PC1,,,,,10.0.0.1,,img,1,0\n"
                             "PC2,,,,,10.0.0.2,,img\n");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(set.lstComputers.size(), 2u);
    EXPECT_EQ(set.fTcpIp, 2);

    // An empty flag field is a value of its own: 0.
    CSet other;
    r = importText(other, "PC1,,,,,10.0.0.1,,img,1,0\n"
                          "PC2,,,,,10.0.0.2,,img,,0\n");
    // The first line derives 2 from 1,0. In the second, field 9 is present but empty, so it reads
    // as 0 and derives 0; the two lines disagree.
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.messages, std::vector<std::string>{std::string(kMsgImportInconsistent)});
}

// An opening quote is dropped, and a closing one only together with it. Quotes inside the field
// stay.
TEST(Import, QuoteRule) {
    CSet set;
    auto r = importText(set, "PC1,\"Lab PC\",\"a,b\",\"x\"y\",,,img,\"1\"\n");
    ASSERT_TRUE(r.ok);
    const CComputer& c = set.lstComputers[0];
    EXPECT_EQ(c.szAlias.str(), "Lab PC");
    // A comma always ends a field: the quoted text is split in two.
    EXPECT_EQ(c.szUserName.str(), "a");
    // Field 4 arrives as b" without an opening quote, so its last quote is kept. Field 3 arrives
    // as "a and loses the one it has.
    EXPECT_EQ(c.szCompany.str(), "b\"");
    EXPECT_EQ(c.szProductId.str(), "x\"y");
    EXPECT_EQ(c.szHostName.str(), "");
    // No quote removal from numbers: "1" reads as no number.
    EXPECT_EQ(set.fTcpIp, 0);
}

TEST(Import, AddressFields) {
    struct Case {
        const char* text;
        IpAddress want;
    } cases[] = {
        {"192.168.1.30", ip(192, 168, 1, 30)},
        {" 1. 2. 3. 4", ip(1, 2, 3, 4)},
        {"255.255.255.255", ip(255, 255, 255, 255)},
        {"0.0.0.0", IpAddress{}},
        {"", IpAddress{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CSet set;
        auto r = importText(set, std::string("PC,,,,,") + c.text + "\n");
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(set.lstComputers[0].netAddr, c.want);
    }
}

// What is not four numbers from 0 to 255 is refused, naming the line and
// the field, instead of being folded into some other address.
TEST(Import, AddressesThatAreNotFourBytesAreRefused) {
    // Each text breaks one rule: a number out of range, a missing or extra part, quotes, or
    // characters after the last number. Kept in a byte, the 300 would turn into 44, a
    // valid-looking address; the twenty-digit number checks that overflow is refused too.
    const char* bad[] = {"192.168.1.300", "999.1.1.1", "-5.1.1.1",    "1.2.3.4.5",
                         "1..2.3",        "1.2",       "\"1.2.3.4\"", "99999999999999999999.1.1.1",
                         "1.2.3.4x",      "1.2.3.",    ".1.2.3",      "1.2.3.4\t"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        // Address fields of the computer and of the set follow the same rule, so the text is tried
        // in both.
        for (unsigned field : {6u, 11u, 12u, 14u, 16u, 17u, 18u}) {
            SCOPED_TRACE(field);
            std::string line = "PC2";
            // Pads the line with empty fields up to the one under test, where the line ends. Field
            // 8 gets img to match PC1; for field 11 the line is PC2,,,,,,,img,,, and then the bad
            // text.
            for (unsigned f = 2; f <= field; ++f)
                line += "," + std::string(f == field ? text : (f == 8 ? "img" : ""));
            CSet set;
            auto r = importText(set, "# heading\nPC1,,,,,,,img\n" + line + "\n");
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.messages,
                      std::vector<std::string>{lineMessage(kFmtImportBadAddress, 3, field)});
            EXPECT_EQ(set.lstComputers.size(), 1u);
        }
    }
    EXPECT_EQ(lineMessage(kFmtImportBadAddress, 3, 6),
              "Error in import file line 3: field 6 is not a TCP/IP address of four numbers from "
              "0 to 255.");
}

// A final line feed does not start another computer, but an empty line before it does count as
// one, with all fields empty. A byte-order mark has to go before the check for #, or the heading
// after it would be taken for a computer.
TEST(Import, LineRules) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        std::size_t computers;
    } cases[] = {
        {"last line without line feed", "PC1,,,,,,,img\nPC2,,,,,,,img", true, 2},
        {"last line ending in a carriage return", "PC1,,,,,,,img\r\nPC2,,,,,,,img\r", true, 2},
        {"only a line without line feed", "PC1", true, 1},
        {"byte-order mark", "\xEF\xBB\xBFPC1,,,,,,,img\nPC2,,,,,,,img\n", true, 2},
        {"byte-order mark before a comment", "\xEF\xBB\xBF# heading\nPC1,,,,,,,img\n", true, 1},
        {"only a byte-order mark", "\xEF\xBB\xBF", true, 0},
        {"comment between lines", "# heading\nPC1,,,,,,,img\n#PC9\nPC2,,,,,,,img\n", true, 2},
        {"crlf", "PC1,,,,,,,img\r\nPC2,,,,,,,img\r\n", true, 2},
        {"no computer lines", "# only a comment\n", true, 0},
        {"empty file", "", true, 0},
        {"empty first line with default lines", "\n,,,,,,,\n", true, 2},
        {"8-bit text", "PC\xE9\xFF,\x80,,,,,,img\n", true, 1},
        {"lone carriage return kept", "P\rC,,,,,,,img\n", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSet set;
        auto r = importText(set, c.text);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_TRUE(r.messages.empty());
        EXPECT_EQ(set.lstComputers.size(), c.computers);
    }
    // Counting computers does not show whether the text survived, so the names are checked here:
    // bytes above 127 arrive unchanged, and the byte-order mark is not part of the first name.
    CSet set;
    importText(set, "PC\xE9\xFF,\x80\n");
    EXPECT_EQ(set.lstComputers[0].szName.str(), "PC\xE9\xFF");
    CSet marked;
    importText(marked, "\xEF\xBB\xBFPC1,,,,,,,img\nPC2,,,,,,,img");
    ASSERT_EQ(marked.lstComputers.size(), 2u);
    EXPECT_EQ(marked.lstComputers[0].szName.str(), "PC1");
    EXPECT_EQ(marked.lstComputers[1].szName.str(), "PC2");
}

// The empty line is a computer with an empty image path, which disagrees with img. Unlike a line
// that cannot be taken, an inconsistency resets the whole set, including the name assigned before
// the import.
TEST(Import, EmptyLineBetweenComputersIsInconsistent) {
    CSet set;
    set.szName.assign("kept until reset");
    auto r = importText(set, "PC1,,,,,,,img\n\nPC2,,,,,,,img\n");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.messages, std::vector<std::string>{std::string(kMsgImportInconsistent)});
    // The set went back to its defaults.
    EXPECT_TRUE(set.lstComputers.empty());
    EXPECT_TRUE(set.szName.empty());
    EXPECT_EQ(set.fTcpIp, 1);
}

// Each text exceeds a limit by one or holds a NUL byte. The import stops at that line with one
// message, and computers from earlier lines remain. The NUL row passes the length 7, since the
// literal would otherwise end at the NUL.
TEST(Import, LinesThatCannotBeTakenRefuseTheImport) {
    const std::string longName(16, 'N');
    const std::string longPath(260, 'p');
    struct Case {
        const char* name;
        std::string text;
        std::string message;
        std::size_t computers;
    } cases[] = {
        {"name of 16", "PC1\n# c\n" + longName + "\n",
         lineMessage(kFmtImportFieldTooLong, 3, 1, 15), 1},
        {"alias of 32", ",\"" + std::string(32, 'a') + "\"\n",
         lineMessage(kFmtImportFieldTooLong, 1, 2, 31), 0},
        {"image path of 260", ",,,,,,," + longPath + "\n",
         lineMessage(kFmtImportFieldTooLong, 1, 8, 259), 0},
        {"member of 64", ",,,,,,,,,,,,,,,,,,,,,,,,," + std::string(64, 'm') + "\n",
         lineMessage(kFmtImportFieldTooLong, 1, 26, 63), 0},
        {"line of 1024", std::string(1024, ',') + "\n", lineMessage(kFmtImportLineTooLong, 1), 0},
        {"nul byte", std::string("PC\0X,,\n", 7), lineMessage(kFmtImportLineHasNul, 1), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSet set;
        auto r = importText(set, c.text);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.messages, std::vector<std::string>{c.message});
        EXPECT_EQ(set.lstComputers.size(), c.computers);
    }
    // At the limits everything is taken.
    CSet set;
    // The 5001-character comment passes because the limit of 1023 does not apply to comments, and
    // the carriage return after the 1023 commas is not counted. The first line has no flags and
    // still agrees with the empty ones of the second.
    auto r = importText(set, std::string(15, 'N') + "," + std::string(31, 'a') + "\n" + "#" +
                                 std::string(5000, 'c') + "\n" + std::string(1023, ',') + "\r\n");
    EXPECT_TRUE(r.ok) << (r.messages.empty() ? "" : r.messages[0]);
    EXPECT_EQ(set.lstComputers.size(), 2u);
    CSet withPath;
    EXPECT_TRUE(importText(withPath, ",,,,,,," + std::string(259, 'p') + "\n").ok);
    EXPECT_EQ(lineMessage(kFmtImportLineTooLong, 7),
              "Error in import file line 7: the line is longer than 1023 characters.");
}

TEST(ImportFile, CannotBeOpened) {
    TempDir dir;
    ScriptedPrompt prompt;
    CSet set;
    EXPECT_FALSE(ImportFromFile(set, dir / "missing.csv", prompt));
    // On POSIX a directory can be opened for reading, so a successful open alone is not enough to
    // accept the path.
    EXPECT_FALSE(ImportFromFile(set, dir.path(), prompt)); // a directory
    EXPECT_EQ(prompt.texts(),
              (std::vector<std::string>{"Error accessing import file. Please check the file or try "
                                        "another.",
                                        "Error accessing import file. Please check the file or try "
                                        "another."}));
    EXPECT_TRUE(set.lstComputers.empty());
}

TEST(ImportFile, TakesAMarkedFileWithoutAFinalLineFeedAndRefusesAFifo) {
    TempDir dir;
    dir.write("sheet.csv", "\xEF\xBB\xBFPC1,,,,,10.0.0.1,,img,1,0\r\nPC2,,,,,10.0.0.2,,img,1,0");
    ScriptedPrompt prompt;
    CSet set;
    ASSERT_TRUE(ImportFromFile(set, dir / "sheet.csv", prompt));
    ASSERT_EQ(set.lstComputers.size(), 2u);
    EXPECT_EQ(set.lstComputers[0].szName.str(), "PC1");
    EXPECT_EQ(set.lstComputers[1].netAddr, ip(10, 0, 0, 2));
    EXPECT_TRUE(prompt.shown.empty());

    // Nobody writes to the FIFO: a blocking open would never return.
    ASSERT_EQ(::mkfifo((dir / "pipe.csv").c_str(), 0600), 0);
    CSet none;
    EXPECT_FALSE(ImportFromFile(none, dir / "pipe.csv", prompt));
    // The prompt is shared with the first import, which showed nothing, so this one message comes
    // from the FIFO.
    EXPECT_EQ(prompt.texts(), std::vector<std::string>{std::string(kMsgImportCannotOpen)});
}

// Lines must be joined again when a read ends in the middle of one. The last part of the address
// is i % 250 + 1, so it stays within 1 to 250: for 19999 the address is 10.0.79.250.
TEST(ImportFile, ReadsLinesAcrossChunks) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "PC" + std::to_string(i) + ",,,,,10.0." + std::to_string(i / 250) + "." +
                std::to_string(i % 250 + 1) + ",,img\\base.img,1,0\r\n";
    // One long line over a chunk border, still within the limit.
    text += std::string(1000, ',') + "\n";
    dir.write("big.csv", text);
    ScriptedPrompt prompt;
    CSet set;
    // Guards the test itself: a file that fits in one or two blocks of 64 KiB might never have a
    // line split between reads.
    ASSERT_GT(text.size(), 2u * 64 * 1024);
    // The line of commas is short enough to be read but has an empty image path, so the refusal
    // must be for inconsistency and not for length.
    EXPECT_FALSE(ImportFromFile(set, dir / "big.csv", prompt));
    EXPECT_EQ(prompt.texts(), std::vector<std::string>{std::string(kMsgImportInconsistent)});

    // Cuts off the 1000 commas and their line feed. The same computers must now import without a
    // message.
    text.resize(text.size() - 1001);
    dir.write("big.csv", text);
    CSet again;
    ScriptedPrompt quiet;
    ASSERT_TRUE(ImportFromFile(again, dir / "big.csv", quiet));
    ASSERT_EQ(again.lstComputers.size(), 20000u);
    EXPECT_EQ(again.lstComputers[12345].szName.str(), "PC12345");
    EXPECT_EQ(again.lstComputers[19999].netAddr, ip(10, 0, 79, 250));
    EXPECT_TRUE(quiet.shown.empty());
}

} // namespace
} // namespace obrix
