// The e-mail method: a short plain-text notification with the new address, sent through the user's
// SMTP server.
#pragma once

#include <string>

#include "mail/SmtpClient.h"

class IPublishContext;
class CSmtpMessage;

// The conversation as the engine sees it: errors always, each command and reply under verbose logging.
// Login answers reach it masked.
class CNotifySmtpClient : public CSmtpClient {
public:
    explicit CNotifySmtpClient(IPublishContext& ctx) : m_ctx(ctx) {}
    int OnError(int code, const std::string& text) override;
    void OnReply(const char* command, int code, const std::string& text) override;

private:
    IPublishContext& m_ctx;
};

// The notification as it goes out: subject, sender, the recipient and one text/plain part.
void BuildNotification(const IPublishContext& ctx, CSmtpMessage& message);

// 1 when the server accepted the message, else 0 after reporting and the restart rule.
int PublishEmail(IPublishContext& ctx);
