/*
 * Sends the address-change notice by SMTP. PublishEmail first checks the settings in
 * SettingsUsable, then builds the message with BuildNotification. It then connects a
 * CNotifySmtpClient session, sends the message and disconnects. While the session runs, its
 * OnWarning, OnError and OnReply callbacks turn the conversation into progress lines. A refusal of
 * the settings, a failed connection or a failed send all end in Fail as Transient, so each one
 * counts against the restart budget.
 */
#include "EmailPublisher.h"

#include <new>

#include "mail/SmtpMessage.h"
#include "platform/Text.h"
#include "publish/Failure.h"
#include "publish/PublishContext.h"

namespace {

const char kFailed[] = "ERR: Error publishing new address via Email - unknown error";

// Everything that would fail only at the server, or would put a value where it does not belong, is
// refused before connecting: the line says which setting to mend.
bool SettingsUsable(IPublishContext& ctx, SmtpSecurity& security) {
    const CSettingsRecord& s = ctx.Settings();
    // Each check ends in one return: refuse reports the reason as an ERROR line and gives false.
    auto refuse = [&ctx](const std::string& why) {
        ctx.ReportProgress("ERROR: %s", why.c_str());
        return false;
    };
    // The parsed mode is written to security, which PublishEmail later hands to the session.
    if (!ParseSmtpSecurity(s.EmailSecurity, security))
        return refuse("EmailSecurity \"" + s.EmailSecurity + "\" is not one of auto, starttls, tls or none");
    if (s.EmailSender.empty()) return refuse("No Sender address is set");
    std::string problem = SmtpAddressProblem(s.EmailSender);
    if (!problem.empty()) return refuse("Sender address \"" + s.EmailSender + "\" cannot be used: " + problem);
    // An EmailTo of only blanks stops here. In a list such as "a@x;;b@x", the loop below checks
    // every element, the empty one included.
    if (Trim(s.EmailTo).empty()) return refuse("No To address is set");
    for (const std::string& to : SplitAddressList(s.EmailTo)) {
        problem = SmtpAddressProblem(to);
        if (!problem.empty()) return refuse("To address \"" + to + "\" cannot be used: " + problem);
    }
    // User and password are sent only when the login is not anonymous, as in PublishEmail, so only
    // then do they need checking.
    if (!s.EmailAnonymous && !FitsProtocolLine(s.EmailUser)) return refuse("The mail User holds a line end");
    if (!s.EmailAnonymous && !FitsProtocolLine(s.EmailPassword)) return refuse("The mail Password holds a line end");
    return true;
}

}  // namespace

int CNotifySmtpClient::OnWarning(int, const std::string& text) {
    m_ctx.ReportProgress("WARNING: %s", text.c_str());
    return 0;
}

int CNotifySmtpClient::OnError(int, const std::string& text) {
    m_ctx.ReportProgress("ERROR: %s", text.c_str());
    return 0;
}

void CNotifySmtpClient::OnReply(const char* command, int, const std::string& text) {
    if (!m_ctx.IsVerboseLogging()) return;
    // Without a command name, only the reply text is shown.
    if (command)
        m_ctx.ReportProgress("PROGRESS: %s:%s", command, text.c_str());
    else
        m_ctx.ReportProgress("PROGRESS: %s", text.c_str());
}

std::vector<std::string> SplitAddressList(const std::string& text) {
    std::vector<std::string> addresses;
    size_t start = 0;
    // A separator at the very end yields a final empty element: "a@x; b@x," gives "a@x", "b@x",
    // "". Empty text gives one element, "".
    for (;;) {
        size_t end = text.find_first_of(",;", start);
        addresses.push_back(Trim(text.substr(start, end == std::string::npos ? std::string::npos : end - start)));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return addresses;
}

void BuildNotification(const IPublishContext& ctx, CSmtpMessage& message) {
    const CSettingsRecord& s = ctx.Settings();
    message.Subject = "Relaymark Email Notification";
    message.Sender = CSmtpAddress(s.EmailFriendly, s.EmailSender);
    // Each address is its own display name, as the one recipient always was.
    for (const std::string& to : SplitAddressList(s.EmailTo)) {
        // The first address fills Recipient and the rest go to Recipients, so "a@x;b@x" gives
        // Recipient a@x and Recipients [b@x]. This needs a message whose Recipient is still empty.
        if (message.Recipient.Address.empty())
            message.Recipient = CSmtpAddress(to, to);
        else
            message.Recipients.emplace_back(to, to);
    }
    message.MessageId = NewMessageId(s.EmailSender);
    std::string body = "Relaymark notification of address change: " + ctx.CurrentAddress();
    if (s.IPv6) {
        std::string address6 = ctx.CurrentAddress6();
        // With IPv6 on but no address found yet, the body says "unknown" rather than leaving the
        // line blank.
        body += "\r\nIPv6 address: " + (address6.empty() ? std::string("unknown") : address6);
    }
    message.Parts.emplace_back(body, "text/plain", "iso-8859-1", EncodingAuto);
}

int PublishEmail(IPublishContext& ctx) {
    const CSettingsRecord& s = ctx.Settings();
    ctx.ReportProgress("Publishing IP Address via Email");
    SmtpSecurity security = SmtpSecurity::Auto;
    if (!SettingsUsable(ctx, security)) return Fail(ctx, FailureKind::Transient, kFailed);
    // sent starts at -1, so only a SendMessage that returns 0 after Connect returned 1 counts as
    // success.
    int connected = 0, sent = -1;
    try {
        CNotifySmtpClient session(ctx);
        session.StopFlag = ctx.StopFlag();
        session.Security = security;
        session.CAFile = s.CAFile;
        CSmtpMessage message;
        BuildNotification(ctx, message);
        if (!s.EmailAnonymous) {
            session.UserName = s.EmailUser;
            session.Password = s.EmailPassword;
        }
        connected = session.Connect(s.EmailServer);
        // The message is sent and the session closed only after a connection that returned 1.
        if (connected == 1) {
            sent = session.SendMessage(message);
            session.Disconnect();
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (connected == 1 && sent == 0) {
        ctx.ReportProgress("Publishing IP Address via Email - Done");
        return 1;
    }
    return Fail(ctx, FailureKind::Transient, kFailed);
}
