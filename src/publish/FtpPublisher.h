// The FTP method: logs in to the user's server (FTP, FTPS or SFTP), renders the page and puts it into the
// upload directory under a temporary name that is then renamed, so visitors never see a half-written page
// and the site is never left without one.
#pragma once

#include <cstdint>
#include <string>

class CFtpConnection;
enum class FtpSecurity;
class IPublishContext;

// 1 when the page is on the server; 0 after reporting why it is not (the connection, the login or any
// page step failed).
int PublishFtp(IPublishContext& ctx);

// Directory, render, upload under the temporary name, replace the page. Reports its own failures; true
// when the page is in place.
bool UploadTemplate(IPublishContext& ctx, CFtpConnection& ftp);

// The server's or the client's message for the connection's last failure; "Undefined error" without one.
std::string LastErrorText(const CFtpConnection& ftp);

// The port to connect to (0: the mode's usual one): a Port still at FTP's 21 means 990 for implicit TLS
// and 22 for SFTP. port must lie in 0..65535.
uint16_t FtpServerPort(int32_t port, FtpSecurity security);

// The template's file name: everything after the last "/" or "\".
std::string RemoteFileName(const std::string& templatePath);
// The name the page is uploaded under before the rename: the extension becomes ".tmp" ("index.htm" ->
// "index.tmp", "status" -> "status.tmp"). A name that already ends in ".tmp" gets ".upload" appended
// instead, so the rename never removes the page it just put there.
std::string TemporaryFileName(const std::string& remoteName);
