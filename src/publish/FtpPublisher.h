// The FTP method: logs in to the user's server, renders the page and puts it into the upload directory
// under a temporary name that is then renamed, so visitors never see a half-written page.
#pragma once

#include <string>

class CFtpConnection;
class IPublishContext;

// 1 unless the connection or the login failed; a failed page step is reported but does not hold back
// the publishers after this one.
int PublishFtp(IPublishContext& ctx);

// Directory, render, upload under the temporary name, rename. Reports its own failures.
void UploadTemplate(IPublishContext& ctx, CFtpConnection& ftp);

// The server's or the client's message for the connection's last failure; "Undefined error" without one.
std::string LastErrorText(const CFtpConnection& ftp);

// The template's file name: everything after the last "/" or "\".
std::string RemoteFileName(const std::string& templatePath);
// The name the page is uploaded under before the rename: the extension becomes ".tmp" ("index.htm" ->
// "index.tmp", "status" -> "status.tmp"). A name that already ends in ".tmp" gets ".upload" appended
// instead, so the rename never removes the page it just put there.
std::string TemporaryFileName(const std::string& remoteName);
