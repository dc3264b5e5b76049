// The e-mail method: a short plain-text notification with the new address, sent through the user's
// SMTP server to each address of "EmailTo", over TLS as "EmailSecurity" asks.
#pragma once

#include <string>
#include <vector>

#include "mail/SmtpClient.h"

class IPublishContext;
class CSmtpMessage;

// The conversation as the engine sees it: errors and refused recipients always, each command and reply
// under verbose logging. Login answers reach it masked.
class CNotifySmtpClient : public CSmtpClient {
public:
    explicit CNotifySmtpClient(IPublishContext& ctx) : m_ctx(ctx) {}
    int OnWarning(int code, const std::string& text) override;
    int OnError(int code, const std::string& text) override;
    void OnReply(const char* command, int code, const std::string& text) override;

private:
    IPublishContext& m_ctx;
};

// The addresses of an "EmailTo" text: split at commas and semicolons, blanks around each removed. An
// empty element stays in the list (as ""), so that it can be reported.
std::vector<std::string> SplitAddressList(const std::string& text);

// The notification as it goes out: subject, sender, every recipient in "To", a Message-ID and one
// text/plain part.
void BuildNotification(const IPublishContext& ctx, CSmtpMessage& message);

// 1 when the server accepted the message, else 0 after reporting and the restart rule.
int PublishEmail(IPublishContext& ctx);
