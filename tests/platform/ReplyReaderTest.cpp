#include "platform/ReplyReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

enum Outcome { Done, Waiting, TooLong };

struct Case {
    const char* name;
    ReplyStyle style;
    std::vector<std::string> pieces;  // fed one after the other
    Outcome outcome;
    int code;
    std::string text;
    std::string left;  // what the reader did not take
};

std::string Repeat(char c, size_t n) { return std::string(n, c); }

}  // namespace

TEST(ReplyReaderTest, RepliesOfBothStyles) {
    const ReplyStyle S = ReplyStyle::Smtp, F = ReplyStyle::Ftp;
    const Case cases[] = {
        {"one line", S, {"250 ok\r\n"}, Done, 250, "250 ok", ""},
        {"code alone", S, {"250\r\n"}, Done, 250, "250", ""},
        {"bare LF", S, {"220 hi\n"}, Done, 220, "220 hi", ""},
        {"multi-line in pieces", S, {"250-a\r\n2", "50-b\r", "\n250 c\r\n"}, Done, 250, "250-a\r\n250-b\r\n250 c", ""},
        {"what follows is left", S, {"250 ok\r\n221 bye\r\n"}, Done, 250, "250 ok", "221 bye\r\n"},
        {"no line end yet", S, {"250 ok"}, Waiting, 250, "250 ok", ""},
        {"continuation then nothing", S, {"250-more\r\n"}, Waiting, 250, "250-more\r\n", ""},
        {"smtp: a line without a code ends it", S, {"250-a\r\nwho?\r\n"}, Done, 250, "250-a\r\nwho?", ""},
        {"not a code", S, {"\x01\x02zz\r\n"}, Done, -1, "\x01\x02zz", ""},
        {"600 is no code", S, {"600 x\r\n"}, Done, -1, "600 x", ""},
        {"line too long", S, {"220 " + Repeat('x', 1020)}, TooLong, 220, "220 " + Repeat('x', 1020), ""},
        {"longest line", S, {"220 " + Repeat('x', 1018) + "\r\n"}, Done, 220, "220 " + Repeat('x', 1018), ""},
        {"ftp: lines between are text",
         F,
         {"230-Welcome\r\n", "  to the site\r\n", "230 Done\r\n"},
         Done,
         230,
         "230-Welcome\r\n  to the site\r\n230 Done",
         ""},
        {"ftp: another code does not end it",
         F,
         {"211-Features\r\n", "200 x\r\n"},
         Waiting,
         211,
         "211-Features\r\n200 x\r\n",
         ""},
        {"ftp: the code alone ends it", F, {"211-Features\r\n", "211\r\n"}, Done, 211, "211-Features\r\n211", ""},
        {"ftp: a line without a code stands alone", F, {"Last-Modified: x\r\n"}, Done, -1, "Last-Modified: x", ""},
    };
    for (const Case& c : cases) {
        CReplyReader reader(c.style);
        std::string left;
        for (const std::string& piece : c.pieces) {
            size_t used = reader.Feed(piece);
            left += piece.substr(used);
        }
        EXPECT_EQ(reader.Complete(), c.outcome == Done) << c.name;
        EXPECT_EQ(reader.Overflowed(), c.outcome == TooLong) << c.name;
        EXPECT_EQ(reader.Code(), c.code) << c.name;
        EXPECT_EQ(reader.Text(), c.text) << c.name;
        EXPECT_EQ(left, c.left) << c.name;
    }
}

TEST(ReplyReaderTest, RoomKeepsALineWithinItsLimitAndTheWholeWithinItsOwn) {
    CReplyReader reader(ReplyStyle::Smtp);
    EXPECT_EQ(reader.Room(), CReplyReader::kLineLimit);
    reader.Feed("250-" + Repeat('a', 96));
    EXPECT_EQ(reader.Room(), CReplyReader::kLineLimit - 100);
    reader.Feed("\r\n");
    EXPECT_EQ(reader.Room(), CReplyReader::kLineLimit);
    // Continuation lines without end: past 64 KiB it is no reply.
    std::string line = "250-" + Repeat('b', 1000) + "\r\n";
    while (!reader.Overflowed() && !reader.Complete()) reader.Feed(line);
    EXPECT_TRUE(reader.Overflowed());
    EXPECT_GE(reader.Text().size(), CReplyReader::kReplyLimit);
    EXPECT_LT(reader.Text().size(), CReplyReader::kReplyLimit + line.size());
    EXPECT_EQ(reader.Feed("250 late\r\n"), 0u);
    reader.Reset();
    reader.Feed("220 again\r\n");
    EXPECT_EQ(reader.Text(), "220 again");
}

TEST(ReplyReaderTest, LinesAsACallerThatSplitsThemGivesThem) {
    CReplyReader reader(ReplyStyle::Ftp);
    reader.AddLine("226-Transfer complete\r\n");
    reader.AddLine("  and more");  // no line end
    EXPECT_FALSE(reader.Complete());
    reader.AddLine("226 Done");
    ASSERT_TRUE(reader.Complete());
    EXPECT_EQ(reader.Lines(), (Lines{"226-Transfer complete", "  and more", "226 Done"}));
    EXPECT_EQ(reader.Code(), 226);
}
