/*
 * Collects one numbered reply at a time, keeping every byte taken in m_text and the start of the
 * current line in m_lineStart. Feed appends text up to each line feed and passes the finished line
 * to EndLine, which uses the reply style to decide whether the reply is over. Once the reply is
 * complete or a limit is passed, Feed takes nothing more until Reset. Code and Lines read the
 * stored text.
 */
#include "platform/ReplyReader.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool StartsWithDigits(std::string_view line) {
    return line.size() >= 3 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]);
}

// "250-..." announces another line of the same reply.
bool IsContinuation(std::string_view line) { return StartsWithDigits(line) && line.size() > 3 && line[3] == '-'; }

}  // namespace

void CReplyReader::Reset() {
    m_text.clear();
    m_lineStart = 0;
    m_multiCode.clear();
    m_complete = false;
    m_overflowed = false;
}

size_t CReplyReader::Feed(std::string_view bytes) {
    // A finished or overflowed reader takes no more bytes, so whatever follows the reply stays
    // with the caller.
    if (m_complete || m_overflowed) return 0;
    size_t used = 0;
    while (used < bytes.size() && !m_complete && !m_overflowed) {
        size_t lf = bytes.find('\n', used);
        size_t end = lf == std::string_view::npos ? bytes.size() : lf + 1;
        m_text.append(bytes.substr(used, end - used));
        used = end;
        if (lf != std::string_view::npos) EndLine(m_text.size() - 1);
    }
    // Checked after the loop, so a line with no line feed that has already reached 1024 bytes
    // stops reading. A completed reply is never marked overflowed.
    if (!m_complete && (m_text.size() - m_lineStart >= kLineLimit || m_text.size() >= kReplyLimit)) m_overflowed = true;
    return used;
}

void CReplyReader::AddLine(std::string_view line) {
    Feed(line);
    // Adds the missing line end so that EndLine judges this line.
    if (!m_complete && !m_overflowed && (line.empty() || line.back() != '\n')) Feed("\n");
}

size_t CReplyReader::Room() const {
    size_t current = m_text.size() - m_lineStart;
    return current >= kLineLimit ? 0 : kLineLimit - current;
}

void CReplyReader::EndLine(size_t lineEnd) {
    std::string_view line(m_text.data() + m_lineStart, lineEnd - m_lineStart);
    if (line.size() >= kLineLimit) {
        m_overflowed = true;
        return;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    bool last;
    if (m_style == ReplyStyle::Smtp) {
        last = !IsContinuation(line);
    } else if (m_lineStart == 0) {
        last = !IsContinuation(line);
        if (!last) m_multiCode = line.substr(0, 3);
    } else {
        // After "211-Features", " 211 MDTM" and "2110 x" go on, while "211 End" or a bare "211"
        // ends the reply.
        last = line.substr(0, 3) == m_multiCode && (line.size() == 3 || line[3] == ' ');
    }
    if (!last) {
        m_lineStart = lineEnd + 1;
        return;
    }
    m_complete = true;
    size_t cut = lineEnd;
    // The final LF and any CR before it are cut, so Lines gives no empty last line. An empty text
    // still gives one empty line.
    if (cut > 0 && m_text[cut - 1] == '\r') --cut;
    m_text.resize(cut);
}

int CReplyReader::Code() const {
    if (m_text.size() < 3 || m_text[0] < '1' || m_text[0] > '5' || !IsDigit(m_text[1]) || !IsDigit(m_text[2]))
        return -1;
    return (m_text[0] - '0') * 100 + (m_text[1] - '0') * 10 + (m_text[2] - '0');
}

std::vector<std::string> CReplyReader::Lines() const {
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t lf = m_text.find('\n', start);
        std::string line = m_text.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        if (lf == std::string::npos) break;
        start = lf + 1;
    }
    return lines;
}
