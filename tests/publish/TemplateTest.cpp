/*
 * Checks the page renderer against fixed cases and against ReferenceRender, a pass-by-pass
 * renderer, and then checks UpdateTemplate, which renders the template file named in the settings
 * into the work file. `<address>`, `<address6>`, `<date>` and `<time>` count as markers in any
 * letter case, but only with nothing between the name and the closing bracket. Each `</head>`, in
 * any case, becomes the meta block M. Markers before the last head end are left as written, and a
 * zero byte ends the text. UpdateTemplate reports through the context's lines and tray states, and
 * returns 1 on success and 0 on failure.
 */
#include "publish/Template.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "FakePublishContext.h"
#include "TemplateReference.h"

namespace {

// Held as a std::string so expected outputs can be built from literals with +. M itself ends in
// `</head>`, as the meta block test checks, so a replaced head end still closes the head.
const std::string M(kTemplateMetaBlock);
const std::string kAddress = "203.0.113.7";
const std::string kDate = "06/12/2026";
const std::string kTime = "15:00:06";
const std::string kAddress6 = "2001:db8::7";

struct RenderCase {
    const char* name;
    std::string input;
    std::string expected;
};

TEST(TemplateTest, RendersTheCases) {
    // In "two head ends" the `<time>` between the head ends stays, and only the one after the last
    // is replaced. In "near misses" `<<address>>` keeps its outer brackets around the value,
    // `</head ` without `>` is no head end, and `<addr<date>` keeps `<addr` and renders the date.
    // The zero-byte input uses the length constructor so all 23 bytes (9 + 1 + 6 + 7) stay in the
    // string; everything after the zero byte is dropped, even a head end.
    const RenderCase cases[] = {
        {"page", "<html><head><title>Home</title></head>\r\n<body>Address: <address> at <time> on <date></body></html>",
         "<html><head><title>Home</title>" + M +
             "\r\n<body>Address: 203.0.113.7 at 15:00:06 on 06/12/2026</body></html>"},
        {"mixed case markers", "<ADDRESS>|<Time>|<dAtE>|<Address>", "203.0.113.7|15:00:06|06/12/2026|203.0.113.7"},
        {"marker before the head end stays", "<head><title><address> <date></title></HEAD><p><address></p>",
         "<head><title><address> <date></title>" + M + "<p>203.0.113.7</p>"},
        {"two head ends", "a</head>b<time></Head>c<time>", "a" + M + "b<time>" + M + "c15:00:06"},
        {"no head end", "<p><address></p>", "<p>203.0.113.7</p>"},
        {"attributes make no marker", "<address class='ip'>x</address><date ><time/>",
         "<address class='ip'>x</address><date ><time/>"},
        {"near misses", "<<address>> </head <addr<date> < time>", "<203.0.113.7> </head <addr06/12/2026 < time>"},
        {"adjacent head ends", "</head></head>", M + M},
        {"empty", "", ""},
        {"zero byte ends the text", std::string("<address>\0<date></head>", 23), "203.0.113.7"},
        {"eight-bit bytes pass through", "\304\344\377<time>\200", "\304\344\37715:00:06\200"},
        {"both addresses in any case", "<address6>|<ADDRESS6>|<Address>|<aDdReSs6>",
         "2001:db8::7|2001:db8::7|203.0.113.7|2001:db8::7"},
        {"IPv6 marker before the head end stays", "<title><address6></title></head><address6>",
         "<title><address6></title>" + M + "2001:db8::7"},
        {"IPv6 near misses", "<address6 ><address66><address 6><address6",
         "<address6 ><address66><address 6><address6"},
    };
    // Each case runs through both renderers, so the table also pins down ReferenceRender, which
    // the random test uses as its yardstick.
    for (const RenderCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RenderTemplate(c.input, kAddress, kDate, kTime, kAddress6), c.expected);
        EXPECT_EQ(ReferenceRender(c.input, kAddress, kDate, kTime, kAddress6), c.expected);
    }
    // IPv6 off or unknown: the marker goes and leaves nothing.
    EXPECT_EQ(RenderTemplate("[<address6>]<address>", kAddress, kDate, kTime, ""), "[]203.0.113.7");
}

TEST(TemplateTest, MetaBlockNamesProductAndMaker) {
    const std::string prefix = "\r\n<meta name='title' content='Relaymark'>\r\n<meta name='description' content='";
    ASSERT_EQ(M.compare(0, prefix.size(), prefix), 0);
    size_t sentenceEnd = M.find("'>\r\n<!-- ", prefix.size());
    ASSERT_NE(sentenceEnd, std::string::npos);
    std::string sentence = M.substr(prefix.size(), sentenceEnd - prefix.size());
    EXPECT_NE(sentence.find("Relaymark"), std::string::npos);
    EXPECT_NE(sentence.find("Tamberlyn Divevezaza Ltd"), std::string::npos);
    EXPECT_EQ(sentence.find_first_of("'<>\r\n"), std::string::npos);  // the attribute stays whole

    // Skipping 4 bytes (`'>` and CR LF) puts rest at the start of the `<!-- ` opener.
    std::string rest = M.substr(sentenceEnd + 4);
    ASSERT_GT(rest.size(), 5u);
    EXPECT_EQ(rest.substr(rest.size() - 13), " -->\r\n</head>");
    // The first 5 bytes are the opener and the last 13 are ` -->` (4), CR LF (2) and `</head>`
    // (7), so the comment text is rest.size() - 18 bytes long.
    std::string comment = rest.substr(5, rest.size() - 18);
    EXPECT_FALSE(comment.empty());
    // A `--` inside an HTML comment is not allowed, and a line break would split the block's
    // one-line comment.
    EXPECT_EQ(comment.find("--"), std::string::npos);
    EXPECT_EQ(comment.find_first_of("\r\n"), std::string::npos);
}

// Random pages built from whole and broken markers, in every case, with values that look like markers:
// the linear rendering must match the pass-by-pass one byte for byte.
TEST(TemplateTest, MatchesPassByPassRenderingOnRandomPages) {
    // Besides whole markers and head ends in several cases, the pieces hold halves that form one
    // only when drawn next to each other (`<addr` then `ess>`, `</hea` then `d>`). Lone brackets
    // and slashes, a zero byte and eight-bit bytes are in the mix too.
    const std::vector<std::string> pieces = {"</head>",
                                             "</HEAD>",
                                             "</HeAd>",
                                             "<address>",
                                             "<ADDRESS>",
                                             "<Address>",
                                             "<address6>",
                                             "<ADDRESS6>",
                                             "6>",
                                             "<date>",
                                             "<DATE>",
                                             "<time>",
                                             "<TiMe>",
                                             "<",
                                             ">",
                                             "/",
                                             "</",
                                             "</hea",
                                             "d>",
                                             "<addr",
                                             "ess>",
                                             "<da",
                                             "te>",
                                             "<ti",
                                             "me>",
                                             "head",
                                             "a",
                                             "Z",
                                             " ",
                                             "\r\n",
                                             std::string(1, '\0'),
                                             "\xE4",
                                             "\xC4"};
    // The empty value also covers `<address6>` vanishing, and the values that look like markers or
    // head ends check that both renderers treat inserted text alike.
    const std::vector<std::string> values = {"", "203.0.113.7", "<date>", "</head>", "<TIME>x", "<", "<address6>"};
    // The fixed seed draws the same pages on every run, so a failure repeats, and the failing page
    // is printed whole.
    std::mt19937 rng(20261206);
    auto pick = [&](const std::vector<std::string>& from) {
        return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
    };
    for (int round = 0; round < 5000; ++round) {
        std::string page;
        int count = std::uniform_int_distribution<int>(0, 40)(rng);
        for (int i = 0; i < count; ++i) page += pick(pieces);
        std::string address = pick(values), date = pick(values), time = pick(values), address6 = pick(values);
        ASSERT_EQ(RenderTemplate(page, address, date, time, address6),
                  ReferenceRender(page, address, date, time, address6))
            << "page: " << testing::PrintToString(page);
    }
}

// Each test gets a new context and a clock pinned to one moment, so the rendered date and time can
// be spelled out.
class UpdateTemplateTest : public ::testing::Test {
protected:
    CFakePublishContext ctx;
    CPinnedClock clock{kPinnedMoment};
};

// The page mixes CR LF with bare LF and holds eight-bit and control bytes and a mixed-case
// `<Address6>`; all of it passes through except the markers and the head end. The 100000-byte old
// work file checks that the write replaces the file rather than overwriting its start.
TEST_F(UpdateTemplateTest, WritesTheRenderedPageByteForByte) {
    std::string page = "<html>\r\n<head></head>\n<body>\351<address> <time> <date> [<Address6>]\r\n</body>\001";
    WriteFileBytes(ctx.iso.WorkDir() + "/index.htm", page);
    ctx.settings.Template = ctx.iso.WorkDir() + "/index.htm";
    ctx.address6 = "2001:db8::7";
    WriteFileBytes(ctx.workFile, std::string(100000, 'x'));  // a longer old page must not shine through

    EXPECT_EQ(UpdateTemplate(ctx), 1);
    EXPECT_EQ(ReadFileBytes(ctx.workFile),
              "<html>\r\n<head>" + M + "\n<body>\351203.0.113.7 15:00:06 06/12/2026 [2001:db8::7]\r\n</body>\001");
    EXPECT_EQ(ctx.lines, (std::vector<std::string>{"Updating Template...", "Updating Template...done"}));
    EXPECT_TRUE(ctx.trayStates.empty());
}

// An empty template is no failure: it returns 1 and leaves an empty work file where the old page
// was.
TEST_F(UpdateTemplateTest, EmptyTemplateGivesEmptyPage) {
    WriteFileBytes("empty.htm", "");
    ctx.settings.Template = "empty.htm";
    WriteFileBytes(ctx.workFile, "old page");
    EXPECT_EQ(UpdateTemplate(ctx), 1);
    EXPECT_TRUE(FileExists(ctx.workFile));
    EXPECT_EQ(ReadFileBytes(ctx.workFile), "");
}

// Each failure returns 0, logs the start line and one ERR line, sets the polling-error tray state
// and never calls the restart rule. In the template cases the work file is the old page itself, so
// it stays unchanged only because the template is opened before the output is created.
TEST_F(UpdateTemplateTest, FailuresReportTheirLineAndLeaveTheOldPage) {
    WriteFileBytes("good.htm", "<address>");
    std::filesystem::create_directory("folder");
    struct Case {
        const char* name;
        std::string templatePath;
        std::string workFile;
        std::string errorLine;
    };
    const Case cases[] = {
        {"missing template", "no/such/page.htm", "./relaymark.upload.tmp",
         "ERR: Failed to open template file no/such/page.htm"},
        {"empty template path", "", "./relaymark.upload.tmp", "ERR: Failed to open template file "},
        {"template is a folder", "folder", "./relaymark.upload.tmp", "ERR: Failed to open template file folder"},
        {"work file is a folder", "good.htm", "folder", "ERR: Failed to create output file"},
        {"work file in a missing folder", "good.htm", "no/such/out.tmp", "ERR: Failed to create output file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes("./relaymark.upload.tmp", "old page");
        ctx.lines.clear();
        ctx.trayStates.clear();
        ctx.settings.Template = c.templatePath;
        ctx.workFile = c.workFile;
        EXPECT_EQ(UpdateTemplate(ctx), 0);
        EXPECT_EQ(ctx.lines, (std::vector<std::string>{"Updating Template...", c.errorLine}));
        EXPECT_EQ(ctx.trayStates, std::vector<TrayState>{TrayPollingError});
        EXPECT_EQ(ReadFileBytes("./relaymark.upload.tmp"), "old page");
        EXPECT_EQ(ctx.restartRuleCalls, 0);
    }
}

}  // namespace
