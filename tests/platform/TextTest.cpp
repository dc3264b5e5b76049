// What every text from outside goes through before it is shown or logged: one line, no control character
// a terminal would act on, no credentials of a URL, no password.
#include "platform/Text.h"

#include <gtest/gtest.h>

namespace {

TEST(TextTest, CleanOutputTextKeepsOneLineAndNoControls) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain text 100% %s", "plain text 100% %s"},
        {"550 no\r\n[Sun, 06 Dec 2026 15:09:53] INFO: forged", "550 no  [Sun, 06 Dec 2026 15:09:53] INFO: forged"},
        {"bare\nLF and bare\rCR\tand tab", "bare LF and bare CR and tab"},
        {"\x1b[2J\x1b]0;title\x07wiped", "?[2J?]0;title?wiped"},
        {std::string("nul\0byte", 8), "nul?byte"},
        {"del\x7f", "del?"},
        {"raw C1 \x9b"
         "31m and \x85",
         "raw C1 ?31m and ?"},
        {"C1 in UTF-8 \xc2\x9b"
         "31m \xc2\x85",
         "C1 in UTF-8 ?31m ?"},
        {"UTF-8 kept: \xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0",
         "UTF-8 kept: \xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0"},
        {"Latin-1 kept: caf\xe9", "Latin-1 kept: caf\xe9"},
        {"cut short \xe2\x82", "cut short \xe2?"},
        {"overlong \xc0\x9b", "overlong \xc0?"},
        {"in 'http://user:Secret@proxy:8080' now", "in 'http://********@proxy:8080' now"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(CleanOutputText(in), out) << in;
        EXPECT_EQ(CleanOutputText(out), out) << "cleaning twice changes nothing: " << out;
    }
}

TEST(TextTest, MaskUrlUserinfo) {
    const std::pair<std::string, std::string> cases[] = {
        {"Unsupported proxy syntax in 'http://user:Secret@[bad'", "Unsupported proxy syntax in 'http://********@[bad'"},
        {"Unsupported proxy syntax in 'user:Secret@host:99999'", "Unsupported proxy syntax in '********@host:99999'"},
        {"https://u2:p2@dyn.example.org/nic/update and ftp://x@y",
         "https://********@dyn.example.org/nic/update and ftp://********@y"},
        {"http://u:pa/ss?w#rd@host/", "http://********@host/"},
        {"http://host/path no at", "http://host/path no at"},
        {"mail me@example.org or 'me@example.org'", "mail me@example.org or 'me@example.org'"},
        {"http://@host ://x@y", "http://@host ://x@y"},
        {"\"ftp://a:b@c\"", "\"ftp://********@c\""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(MaskUrlUserinfo(in), out) << in;
}

TEST(TextTest, MaskSecretsLongestFirst) {
    EXPECT_EQ(MaskSecrets("535 pw Secret42 U2VjcmV0NDI= Secret", {"Secret42", "U2VjcmV0NDI=", "", "Secret"}),
              "535 pw ******** ******** ********");
    EXPECT_EQ(MaskSecrets("aaaa", {"aa"}), "****************");
    EXPECT_EQ(MaskSecrets("nothing here", {}), "nothing here");
}

}  // namespace
