/*
 * These tests check what CSmtpMessage::Compose writes for text parts, attachments, address lists
 * and headers, plus the Date value, message IDs and HeaderList. The fixture pins the clock to UTC
 * and points MIME type lookup at an empty table in SetUp, and TearDown undoes both. A test that
 * needs types writes that same file before composing. Composed replaces the tick-based boundaries
 * with OUTER and INNER, so whole messages can be compared as text. Notification, StandardHeaders
 * and TextPart build the message and the expected text they share.
 */
#include "mail/SmtpMessage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

#include "fixtures/TempDir.h"
#include "mail/MimeTypes.h"

namespace {

// The expected X-Mailer line takes its version from the build's version macro, so it follows
// whatever version is compiled in.
const std::string kMailer = "X-Mailer: Relaymark " RELAYMARK_VERSION "\r\n";

// Sun, 6 Dec 2026 09:05:03 UTC
constexpr long long kPinnedSeconds = 1796547903;

// TZ is set and tzset called so local-time conversion uses the given zone. The time source is then
// replaced by one fixed instant. Each call overrides the previous one.
void PinClock(long long seconds, const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
    SetTimeSourceForTesting([seconds] { return std::chrono::system_clock::time_point(std::chrono::seconds(seconds)); });
}

class SmtpMessageTest : public testing::Test {
protected:
    void SetUp() override {
        PinClock(kPinnedSeconds, "UTC");
        WriteFileBytes(m_dir.File("types"), "");
        SetMimeTypesFileForTesting(m_dir.File("types"));
    }
    // The time source and types file are reset so later tests see the defaults. TZ stays as the
    // last PinClock left it.
    void TearDown() override {
        SetTimeSourceForTesting(nullptr);
        SetMimeTypesFileForTesting({});
    }

    // Boundaries come from the tick count; they are checked for their form and then named.
    static std::string Composed(CSmtpMessage& message) {
        std::string out;
        message.Compose(out);
        // The regex also checks the form, prefix and eight uppercase hex digits. A boundary of any
        // other shape stays unreplaced and the comparison fails. Suffix 000 is the outer boundary
        // and 001 the nested one.
        out = std::regex_replace(out, std::regex("CSmtpMsgPart123X456_000_[0-9A-F]{8}"), "OUTER");
        out = std::regex_replace(out, std::regex("CSmtpMsgPart123X456_001_[0-9A-F]{8}"), "INNER");
        return out;
    }

    static CSmtpMessage Notification() {
        CSmtpMessage m;
        m.Subject = "Relaymark Email Notification";
        m.Sender = {"Relaymark", "rm@example.org"};
        m.Recipient = {"ops@example.org", "ops@example.org"};
        m.Parts.emplace_back("Relaymark notification of address change: 203.0.113.7", "text/plain", "iso-8859-1");
        return m;
    }

    // The order is From, To, Subject, Date, Importance, X-Mailer, X-MSMail-Priority, X-Priority.
    // Message-ID and MIME-Version come after these.
    static std::string StandardHeaders(const std::string& zone = "+0000") {
        return "From: \"Relaymark\" <rm@example.org>\r\n"
               "To: \"ops@example.org\" <ops@example.org>\r\n"
               "Subject: Relaymark Email Notification\r\n"
               "Date: Sun, 6 Dec 2026 09:05:03 " +
               zone +
               "\r\n"
               "Importance: Normal\r\n" +
               kMailer +
               "X-MSMail-Priority: Normal\r\n"
               "X-Priority: 3 (Normal)\r\n";
    }

    // A text part's charset goes on a folded, tab-indented line. The encoding is 7bit and the body
    // follows the blank line unchanged.
    static std::string TextPart(const std::string& type, const std::string& body) {
        return "Content-Type: " + type + ";\r\n\tcharset=\"iso-8859-1\"\r\nContent-Transfer-Encoding: 7bit\r\n\r\n" +
               body;
    }

    CTempDir m_dir;
};

}  // namespace

// With one part and no attachments, the part's headers follow MIME-Version directly, without a
// boundary. MultipartKind stays MultipartAuto.
TEST_F(SmtpMessageTest, OneTextPartIsNotMultipart) {
    CSmtpMessage m = Notification();
    EXPECT_EQ(Composed(m), StandardHeaders() + "MIME-Version: 1.0\r\n" +
                               TextPart("text/plain", "Relaymark notification of address change: 203.0.113.7"));
    EXPECT_EQ(m.MultipartKind, MultipartAuto);
}

TEST_F(SmtpMessageTest, TwoTextPartsAreAlternative) {
    CSmtpMessage m = Notification();
    m.Parts[0].Body = "plain";
    m.Parts.emplace_back("<p>html</p>", "text/html", "iso-8859-1");
    m.MessageId = "1234@example.org";
    // Message-ID comes just before MIME-Version. Each part is opened by "\r\n--OUTER\r\n" and the
    // body is closed by "\r\n--OUTER--\r\n". Compose writes the kind it chose back into
    // MultipartKind.
    EXPECT_EQ(Composed(m), StandardHeaders() +
                               "Message-ID: <1234@example.org>\r\n"
                               "MIME-Version: 1.0\r\n"
                               "Content-Type: multipart/alternative;\r\n\tboundary=\"OUTER\"\r\n"
                               "\r\nThis is a multipart message in MIME format\r\n"
                               "\r\n--OUTER\r\n" +
                               TextPart("text/plain", "plain") + "\r\n--OUTER\r\n" +
                               TextPart("text/html", "<p>html</p>") + "\r\n--OUTER--\r\n");
    EXPECT_EQ(m.MultipartKind, MultipartAlternative);
}

TEST_F(SmtpMessageTest, TextPartAndAttachmentAreMixed) {
    // The attachment's line holding a single dot must come out as "..". A bare dot line would end
    // the SMTP DATA. The types table maps txt to text/plain, which gives the attachment 7bit
    // encoding and a charset.
    WriteFileBytes(m_dir.File("notes.txt"), "hello\r\n.\r\n");
    WriteFileBytes(m_dir.File("types"), "text/plain txt\n");
    CSmtpMessage m = Notification();
    m.Parts[0].Body = "see attached";
    m.Attachments.emplace_back(m_dir.File("notes.txt"));
    m.Attachments.back().Charset = "us-ascii";
    m.Attachments.back().ContentId = "n1";
    EXPECT_EQ(Composed(m), StandardHeaders() +
                               "MIME-Version: 1.0\r\n"
                               "Content-Type: multipart/mixed;\r\n\tboundary=\"OUTER\"\r\n"
                               "\r\nThis is a multipart message in MIME format\r\n"
                               "\r\n--OUTER\r\n" +
                               TextPart("text/plain", "see attached") +
                               "\r\n--OUTER\r\n"
                               "Content-Type: text/plain;\r\n\tcharset=\"us-ascii\";\r\n\tname=\"notes.txt\"\r\n"
                               "Content-Transfer-Encoding: 7bit\r\n"
                               "Content-Disposition: attachment;\r\n\tfilename=\"notes.txt\"\r\n"
                               "Content-ID: <n1>\r\n"
                               "\r\n"
                               "hello\r\n..\r\n"
                               "\r\n--OUTER--\r\n");
    EXPECT_EQ(m.MultipartKind, MultipartMixed);
}

TEST_F(SmtpMessageTest, TwoTextPartsAndAttachmentNestAnAlternativeBlock) {
    WriteFileBytes(m_dir.File("blob.bin"), std::string("\x00\x01\x02\xff", 4));
    CSmtpMessage m = Notification();
    m.Parts[0].Body = "plain";
    m.Parts.emplace_back("<p>html</p>", "text/html", "iso-8859-1");
    // The third argument 1 yields "Content-Disposition: inline" in place of attachment.
    m.Attachments.emplace_back(m_dir.File("blob.bin"), "", 1);
    // Two text parts plus an attachment nest a multipart/alternative block, with its own INNER
    // boundary, as the first entry of the mixed message.
    EXPECT_EQ(Composed(m), StandardHeaders() +
                               "MIME-Version: 1.0\r\n"
                               "Content-Type: multipart/mixed;\r\n\tboundary=\"OUTER\"\r\n"
                               "\r\nThis is a multipart message in MIME format\r\n"
                               "\r\n--OUTER\r\n"
                               "Content-Type: multipart/alternative;\r\n\tboundary=\"INNER\"\r\n"
                               "\r\n--INNER\r\n" +
                               TextPart("text/plain", "plain") + "\r\n--INNER\r\n" +
                               TextPart("text/html", "<p>html</p>") +
                               "\r\n--INNER--\r\n"
                               "\r\n--OUTER\r\n"
                               "Content-Type: application/octet-stream;\r\n\tname=\"blob.bin\"\r\n"
                               "Content-Transfer-Encoding: base64\r\n"
                               "Content-Disposition: inline;\r\n\tfilename=\"blob.bin\"\r\n"
                               "\r\n"
                               "AAEC/w=="
                               "\r\n--OUTER--\r\n");
}

// A preset MultipartKind is kept as given. The unreadable file is dropped without an error, but it
// still counts toward making the message multipart.
TEST_F(SmtpMessageTest, PresetKindAndUnreadableAttachment) {
    CSmtpMessage m = Notification();
    m.MultipartKind = MultipartRelated;
    m.Attachments.emplace_back(m_dir.File("missing.png"));
    std::string out = Composed(m);
    // The missing file is left out, yet it made the message multipart.
    EXPECT_NE(out.find("Content-Type: multipart/related;\r\n\tboundary=\"OUTER\"\r\n"), std::string::npos);
    EXPECT_EQ(out.find("missing.png"), std::string::npos);
    // 13 is the length of "\r\n--OUTER--\r\n": 2+2+5+2+2, so the message must end with the closing
    // boundary.
    EXPECT_TRUE(out.size() > 13 && out.compare(out.size() - 13, 13, "\r\n--OUTER--\r\n") == 0);
}

// An empty display name gives a bare <address>. Quotes and backslashes in a name are escaped with
// a backslash. The list follows the primary recipient, joined by ",\r\n\t". An empty primary
// address is left out, so To starts with the list. From must be the very first line, and blind
// recipients never appear.
TEST_F(SmtpMessageTest, AddressHeaders) {
    struct Case {
        CSmtpAddress sender;
        CSmtpAddress primary;
        std::vector<CSmtpAddress> list;
        std::string from;
        std::string to;
    } cases[] = {
        {{"", "s@x"}, {"", "a@x"}, {{"Bob", "b@x"}, {"", "c@x"}}, "<s@x>", "<a@x>,\r\n\t\"Bob\" <b@x>,\r\n\t<c@x>"},
        {{"Al \"Bo\" \\", "s@x"}, {"Ann", "a@x"}, {}, "\"Al \\\"Bo\\\" \\\\\" <s@x>", "\"Ann\" <a@x>"},
        {{"S", "s@x"}, {"", ""}, {{"", "b@x"}}, "\"S\" <s@x>", "<b@x>"},
    };
    for (const Case& c : cases) {
        CSmtpMessage m;
        m.Sender = c.sender;
        m.Recipient = c.primary;
        m.Recipients = c.list;
        m.BlindRecipients = {{"Hidden", "h@x"}};
        std::string out = Composed(m);
        EXPECT_NE(out.find("\r\nTo: " + c.to + "\r\n"), std::string::npos) << out;
        EXPECT_EQ(out.rfind("From: " + c.from + "\r\n", 0), 0u) << out;
        EXPECT_EQ(out.find("h@x"), std::string::npos);
    }
}

// CR and LF each become a space, so "Hi\r\n.\r\nRSET" turns into "Hi  .  RSET" and cannot end the
// header or start a dot line. A value already folded with "\r\n\t" is kept. A preset X-Priority
// replaces the default one. Added headers come after MIME-Version, the last added first.
TEST_F(SmtpMessageTest, PresetHeadersKeepTheirPlaceAndLineEndsCannotEndTheHeader) {
    CSmtpMessage m = Notification();
    m.Subject = "Hi\r\n.\r\nRSET";
    m.Headers.Add("X-Priority", "1 (Highest)");
    m.Headers.Add("Reply-To", "<r@x>");
    m.Headers.Add("X-Folded", "one\r\n\ttwo");
    std::string out = Composed(m);
    std::string expectedTop =
        "From: \"Relaymark\" <rm@example.org>\r\n"
        "To: \"ops@example.org\" <ops@example.org>\r\n"
        "Subject: Hi  .  RSET\r\n"
        "Date: Sun, 6 Dec 2026 09:05:03 +0000\r\n"
        "Importance: Normal\r\n" +
        kMailer +
        "X-MSMail-Priority: Normal\r\n"
        "MIME-Version: 1.0\r\n"
        "X-Folded: one\r\n\ttwo\r\n"
        "Reply-To: <r@x>\r\n"
        "X-Priority: 1 (Highest)\r\n"
        "Content-Type: text/plain;";
    EXPECT_EQ(out.substr(0, expectedTop.size()), expectedTop);
}

// RFC 5322 3.3: two-digit hours, and "+0000" for UTC ("-0000" would say the zone is unknown).
TEST_F(SmtpMessageTest, DateCarriesTheZoneOffset) {
    // ZoneOffset is the zone as an hhmm integer: -0500 becomes -500 and +0530 becomes 530. In
    // POSIX TZ strings the sign is inverted, so "IST-5:30" is +0530 and "ABC-14" is +1400. The
    // EST5EDT row lies 150 days earlier, inside daylight time, so it reads -0400. The last UTC row
    // subtracts 9 h 5 min 3 s to reach 00:00:00.
    struct Case {
        const char* tz;
        long long seconds;
        const char* date;
        int offset;
    } cases[] = {
        {"UTC", kPinnedSeconds, "Sun, 6 Dec 2026 09:05:03 +0000", 0},
        {"EST5", kPinnedSeconds, "Sun, 6 Dec 2026 04:05:03 -0500", -500},
        {"EST5EDT,M3.2.0,M11.1.0", kPinnedSeconds - 150 * 86400, "Thu, 9 Jul 2026 05:05:03 -0400", -400},
        {"IST-5:30", kPinnedSeconds, "Sun, 6 Dec 2026 14:35:03 +0530", 530},
        {"NST3:30", kPinnedSeconds, "Sun, 6 Dec 2026 05:35:03 -0330", -330},
        {"UTC", kPinnedSeconds - 9 * 3600 - 5 * 60 - 3, "Sun, 6 Dec 2026 00:00:00 +0000", 0},
        {"ABC-14", kPinnedSeconds, "Sun, 6 Dec 2026 23:05:03 +1400", 1400},
    };
    for (const Case& c : cases) {
        // The message is built after PinClock so that it sees this row's zone and instant.
        PinClock(c.seconds, c.tz);
        CSmtpMessage m;
        EXPECT_EQ(m.ZoneOffset, c.offset) << c.tz;
        EXPECT_EQ(m.DateValue(), c.date) << c.tz;
    }
}

// With a German locale active, day and month names must still be English. The locale is put back
// to "C" afterwards so later tests are not affected.
TEST_F(SmtpMessageTest, EnglishNamesWhateverTheLocale) {
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    CSmtpMessage m;
    EXPECT_EQ(m.DateValue(), "Sun, 6 Dec 2026 09:05:03 +0000");
    std::setlocale(LC_ALL, "C");
}

// An ID is 32 lowercase hex digits, '@' and a domain. The domain is the text after the sender's
// last '@'. It falls back to the table's fallback domain when there is no '@', nothing after it,
// or a space or '>' in it. Two calls for the same sender must differ.
TEST_F(SmtpMessageTest, MessageIdsAreRandomAtTheSendersDomain) {
    struct Case {
        const char* sender;
        const char* domain;
    } cases[] = {
        {"box@example.org", "example.org"},     {"a@b@mail.example.net", "mail.example.net"},
        {"no-domain", "relaymark.invalid"},     {"x@", "relaymark.invalid"},
        {"x@bad domain>", "relaymark.invalid"},
    };
    for (const Case& c : cases) {
        std::string id = NewMessageId(c.sender);
        size_t at = id.find('@');
        ASSERT_EQ(at, 32u) << id;
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), 32u) << id;
        EXPECT_EQ(id.substr(at + 1), c.domain);
        EXPECT_NE(NewMessageId(c.sender), id);
    }
    CSmtpMessage m = Notification();
    m.MessageId = NewMessageId("rm@example.org");
    // The ID is written in angle brackets as its own header line.
    EXPECT_NE(Composed(m).find("\r\nMessage-ID: <" + m.MessageId + ">\r\n"), std::string::npos);
}

TEST_F(SmtpMessageTest, AttachmentNamesAndContentTypes) {
    // Each table line is a type followed by whitespace-separated extensions, and '#' starts a
    // comment. In the rows, "tar.gz" is matched from the first dot. NOTES.TXT finds text/plain, so
    // extensions match regardless of case. '\' separates directories like '/'. A display name
    // replaces the file name for both the name and the lookup. An explicit ContentType wins over
    // the table, and an unmatched extension gives application/octet-stream.
    WriteFileBytes(m_dir.File("types"),
                   "# test table\n"
                   "application/gzip\t\tgz\n"
                   "application/x-tgz\ttar.gz tgz\n"
                   "text/plain txt TEXT  # with a comment\n");
    struct Case {
        std::string file;
        std::string display;
        std::string ownType;
        std::string name;
        std::string type;
    } cases[] = {
        {"report.tar.gz", "", "", "report.tar.gz", "application/x-tgz"},  // from the first "."
        {"archive.gz", "", "", "archive.gz", "application/gzip"},
        {"NOTES.TXT", "", "", "NOTES.TXT", "text/plain"},
        {"README", "", "", "README", "application/octet-stream"},
        {"a\\b.gz", "", "", "b.gz", "application/gzip"},  // "\" separates too
        {"x.bin", "shown.gz", "", "shown.gz", "application/gzip"},
        {"x.gz", "", "image/png", "x.gz", "image/png"},
        {"x.unknown", "", "", "x.unknown", "application/octet-stream"},
    };
    for (const Case& c : cases) {
        WriteFileBytes(m_dir.File(c.file), "data");
        CSmtpMessage m;
        m.Attachments.emplace_back(m_dir.File(c.file), c.display);
        m.Attachments.back().ContentType = c.ownType;
        std::string out = Composed(m);
        // Only text/plain attachments get a charset parameter, empty here because no Charset was
        // set.
        std::string charset = c.type == "text/plain" ? ";\r\n\tcharset=\"\"" : "";
        EXPECT_NE(out.find("\r\nContent-Type: " + c.type + charset + ";\r\n\tname=\"" + c.name + "\"\r\n"),
                  std::string::npos)
            << c.file << "\n"
            << out;
        EXPECT_NE(out.find("filename=\"" + c.name + "\""), std::string::npos);
    }

    // A path without any separator is the name itself.
    CIsolatedSettings isolated;
    // The relative path "plain.txt" is written in and read from the working directory.
    WriteFileBytes("plain.txt", "data");
    CSmtpMessage m;
    m.Attachments.emplace_back("plain.txt");
    EXPECT_NE(Composed(m).find("name=\"plain.txt\""), std::string::npos);
}

// Find returns the first index whose name matches byte for byte, or -1. Removing an absent name
// does nothing. Duplicates are allowed, and Remove drops only the first match: of A,B,A, the list
// B,A stays, so A is now at index 1.
TEST(HeaderListTest, FindAddRemove) {
    HeaderList list;
    EXPECT_EQ(list.Find("A"), -1);
    list.Remove("A");
    list.Add("A", "1");
    list.Add("B", "2");
    list.Add("A", "3");
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Find("A"), 0);
    EXPECT_EQ(list.Find("a"), -1);  // names match byte for byte
    list.Remove("A");
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Name(0), "B");
    EXPECT_EQ(list.Value(1), "3");
    EXPECT_EQ(list.Find("A"), 1);
}
