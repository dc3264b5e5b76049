// Reads the numbered replies of the line-based Internet protocols (RFC 959 FTP, RFC 5321 SMTP): one
// or more lines, each but the last marked "xyz-", the reply's code in the first three characters. The
// FTP client and the SMTP client read their replies through it; only where a reply ends differs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

enum class ReplyStyle {
    // RFC 5321 4.2.1: every line but the last starts "xyz-"; the first line that does not ends the reply.
    Smtp,
    // RFC 959 4.2: a reply that starts "xyz-" ends with a line that starts with the same code and a blank
    // (or holds only the code); the lines between may hold any text.
    Ftp,
};

class CReplyReader {
public:
    // A line that grows this long without a line end, or a reply that grows this long without its last
    // line, is not a reply: a server that sends one is not given more memory.
    static constexpr size_t kLineLimit = 1024;
    static constexpr size_t kReplyLimit = 64 * 1024;

    explicit CReplyReader(ReplyStyle style) : m_style(style) {}

    // Starts on the next reply.
    void Reset();

    // Takes bytes as they arrive and returns how many it used: all of them, or those up to and including
    // the line end of the reply's last line. What follows belongs to no reply read here.
    size_t Feed(std::string_view bytes);
    // One line as a caller that splits lines itself has it; its line end may be missing.
    void AddLine(std::string_view line);

    // How many bytes the current line may still take; read no more at once, so that a line that is too
    // long is noticed before it is stored.
    size_t Room() const;

    bool Complete() const { return m_complete; }
    bool Overflowed() const { return m_overflowed; }
    // The three digits at the start (100 to 599); -1 when the text starts otherwise.
    int Code() const;
    // Every byte taken; once complete, without the final line end.
    const std::string& Text() const { return m_text; }
    // The lines of the text without their line ends.
    std::vector<std::string> Lines() const;

private:
    void EndLine(size_t lineEnd);

    ReplyStyle m_style;
    std::string m_text;
    size_t m_lineStart = 0;
    std::string m_multiCode;  // Ftp: the code a multi-line reply must end with
    bool m_complete = false;
    bool m_overflowed = false;
};
