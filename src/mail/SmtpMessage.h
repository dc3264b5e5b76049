// One e-mail and its composition into the text sent after DATA: header block, text parts and file
// attachments as MIME (RFC 2045, 2046), CR LF line ends, bodies already dot-stuffed (RFC 5321).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mail/Encoders.h"
#include "platform/Clock.h"

struct CSmtpAddress {
    CSmtpAddress() = default;
    CSmtpAddress(std::string name, std::string address) : Name(std::move(name)), Address(std::move(address)) {}

    std::string Name;     // display name, may be empty
    std::string Address;  // bare mailbox address, without angle brackets
};

struct CSmtpMsgPart {
    CSmtpMsgPart() = default;
    CSmtpMsgPart(std::string body, std::string contentType, std::string charset, int encoding = EncodingAuto)
        : ContentType(std::move(contentType)),
          Charset(std::move(charset)),
          TransferEncoding(encoding),
          Body(std::move(body)) {}

    std::string ContentType;
    std::string Charset;
    std::string ContentId;
    int TransferEncoding = EncodingAuto;
    std::string Body;
};

// Body holds the path of the file whose content is sent.
struct CSmtpAttachment : CSmtpMsgPart {
    CSmtpAttachment() = default;
    explicit CSmtpAttachment(std::string path, std::string displayName = {}, int isInline = 0)
        : DisplayName(std::move(displayName)), Inline(isInline) {
        Body = std::move(path);
    }

    std::string DisplayName;  // empty: the file name part of the path
    int Inline = 0;           // non-zero: disposition "inline", else "attachment"
};

// Header fields in the order added. Names are compared byte for byte.
class HeaderList {
public:
    int Find(std::string_view name) const;  // index of the first entry with that name, or -1
    void Add(std::string name, std::string value);
    void Remove(std::string_view name);  // the first entry with that name; nothing when absent
    int Count() const { return static_cast<int>(m_names.size()); }
    // index must be within 0 to Count() - 1.
    const std::string& Name(int index) const { return m_names.at(static_cast<size_t>(index)); }
    const std::string& Value(int index) const { return m_values.at(static_cast<size_t>(index)); }

private:
    std::vector<std::string> m_names;
    std::vector<std::string> m_values;
};

enum : int { MultipartAuto = 0, MultipartMixed = 1, MultipartAlternative = 2, MultipartRelated = 3 };

class CSmtpMessage {
public:
    // Reads the local time now: the Date header carries the time the message was made.
    CSmtpMessage();

    CSmtpAddress Sender;
    CSmtpAddress Recipient;                     // primary recipient
    std::string Subject;                        // written unchanged
    std::vector<CSmtpMsgPart> Parts;            // text parts, in order
    std::vector<CSmtpAddress> Recipients;       // listed in "To" after the primary recipient
    std::vector<CSmtpAddress> BlindRecipients;  // receive the mail, appear in no header
    std::vector<CSmtpAttachment> Attachments;
    HeaderList Headers;
    CLocalTime CreationTime;
    int MultipartKind = MultipartAuto;
    std::string MessageId;  // without angle brackets; empty: no Message-ID header
    int ZoneOffset = 0;     // hours * 100 + minutes, positive east of UTC

    // Writes the whole message into out (which is cleared first). Stores the multipart kind it chose and
    // leaves the managed headers in Headers.
    void Compose(std::string& out);
    void AddStandardHeaders();

    // The Date header's value, e.g. "Sun, 6 Dec 2026 09:05:03 -0500".
    std::string DateValue() const;
    static int ZoneOffsetOf(const CLocalTime& t);
};

// A Message-ID for a new message (without angle brackets): 128 random bits in hexadecimal, "@" and the
// sender's domain (RFC 5322 3.6.4).
std::string NewMessageId(const std::string& senderAddress);
