#include "EmailPublisher.h"

#include <new>

#include "mail/SmtpMessage.h"
#include "publish/Failure.h"
#include "publish/PublishContext.h"

int CNotifySmtpClient::OnError(int, const std::string& text) {
    m_ctx.ReportProgress("ERROR: %s", text.c_str());
    return 0;
}

void CNotifySmtpClient::OnReply(const char* command, int, const std::string& text) {
    if (!m_ctx.IsVerboseLogging()) return;
    if (command)
        m_ctx.ReportProgress("PROGRESS: %s:%s", command, text.c_str());
    else
        m_ctx.ReportProgress("PROGRESS: %s", text.c_str());
}

void BuildNotification(const IPublishContext& ctx, CSmtpMessage& message) {
    const CSettingsRecord& s = ctx.Settings();
    message.Subject = "Relaymark Email Notification";
    message.Sender = CSmtpAddress(s.EmailFriendly, s.EmailSender);
    // One recipient, whatever the text holds: it is not split.
    message.Recipient = CSmtpAddress(s.EmailTo, s.EmailTo);
    std::string body = "Relaymark notification of address change: " + ctx.CurrentAddress();
    if (s.IPv6) {
        std::string address6 = ctx.CurrentAddress6();
        body += "\r\nIPv6 address: " + (address6.empty() ? std::string("unknown") : address6);
    }
    message.Parts.emplace_back(body, "text/plain", "iso-8859-1", EncodingAuto);
}

int PublishEmail(IPublishContext& ctx) {
    const CSettingsRecord& s = ctx.Settings();
    ctx.ReportProgress("Publishing IP Address via Email");
    int connected = 0, sent = -1;
    try {
        CNotifySmtpClient session(ctx);
        session.StopFlag = ctx.StopFlag();
        CSmtpMessage message;
        BuildNotification(ctx, message);
        if (!s.EmailAnonymous) {
            session.UserName = s.EmailUser;
            session.Password = s.EmailPassword;
        }
        connected = session.Connect(s.EmailServer);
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
    return Fail(ctx, FailureKind::Transient, "ERR: Error publishing new address via Email - unknown error");
}
