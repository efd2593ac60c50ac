/*
 * Checks that joinCommandLine and splitCommandLine undo each other, and that the splitter reads
 * hand-typed quoting. Its result has to tell two outcomes apart: an empty line succeeds with no
 * arguments, while an unfinished quote or escape yields no result.
 */
#include "remote/CommandLine.h"

#include <gtest/gtest.h>

namespace obrix {
namespace {

using Args = std::vector<std::string>;

TEST(CommandLine, JoinAndSplitRoundTrip) {
    const std::vector<Args> cases{
        {"/usr/bin/obrix-console"},
        {"/opt/Obrix Console/obrix-console", "-C", "/srv/data dir"},
        {"obrix-console", "a;b", "$(touch x)", "`id`", "it's", "\"q\"", "back\\slash"},
        {"prog", "", "  ", "\t", "new\nline", "*", "~", "a|b&c>d"},
    };
    for (const auto& args : cases) {
        auto line = joinCommandLine(args);
        auto back = splitCommandLine(line);
        ASSERT_TRUE(back) << line;
        EXPECT_EQ(*back, args) << line;
    }
}

TEST(CommandLine, PlainArgumentsStayUnquoted) {
    Args args{"/usr/bin/obrix-console", "-C", "/srv/data", "set.zqs"};
    EXPECT_EQ(joinCommandLine(args), "/usr/bin/obrix-console -C /srv/data set.zqs");
}

TEST(CommandLine, SplitsHandWrittenLines) {
    struct Case {
        const char* line;
        Args args;
    };
    // Touching pieces make one word: in the third line x, the quoted y\"z and w join to xy"zw.
    // Nothing is expanded, and '' still counts as one empty argument.
    const std::vector<Case> cases{
        {"  a   b\tc ", {"a", "b", "c"}},
        {"a\\ b 'c d' \"e f\"", {"a b", "c d", "e f"}},
        {"x\"y\\\"z\"w", {"xy\"zw"}},
        {"\"$HOME\" '$HOME'", {"$HOME", "$HOME"}},
        {"a;b", {"a;b"}},
        {"''", {""}},
        {"", {}},
    };
    for (const auto& c : cases) {
        auto got = splitCommandLine(c.line);
        ASSERT_TRUE(got) << c.line;
        EXPECT_EQ(*got, c.args) << c.line;
    }
}

TEST(CommandLine, RefusesUnterminatedQuotes) {
    // In the last line the backslash escapes the second quote, so the first one is never closed.
    for (const char* bad : {"'open", "\"open", "trailing\\", "\"a\\\""})
        EXPECT_FALSE(splitCommandLine(bad)) << bad;
}

} // namespace
} // namespace obrix
