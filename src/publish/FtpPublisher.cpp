#include "publish/FtpPublisher.h"

#include <cstdint>
#include <exception>
#include <memory>

#include "platform/Internet.h"
#include "platform/Text.h"
#include "publish/Failure.h"
#include "publish/PublishContext.h"
#include "publish/Template.h"

namespace {

// An error text must never carry the password on to the progress list or the log.
std::string WithoutPassword(std::string text, const std::string& password) {
    if (password.empty()) return text;
    for (size_t p = text.find(password); p != std::string::npos; p = text.find(password, p + 8))
        text.replace(p, password.size(), "********");
    return text;
}

int FailConnection(IPublishContext& ctx, const std::string& text) {
    return Fail(ctx, FailureKind::Transient,
                "ERR: Error publishing new address via FTP - " +
                    WithoutPassword(FlattenErrorText(text), ctx.Settings().Password));
}

void FailStep(IPublishContext& ctx, const CFtpConnection& ftp) {
    Fail(ctx, FailureKind::Reported, "ERR: " + WithoutPassword(LastErrorText(ftp), ctx.Settings().Password));
}

}  // namespace

std::string LastErrorText(const CFtpConnection& ftp) {
    const std::string& text = ftp.LastError();
    // Server replies may run over several lines; a progress line holds one.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return "Undefined error";
    return FlattenErrorText(text);
}

std::string RemoteFileName(const std::string& templatePath) {
    size_t slash = templatePath.find_last_of("/\\");
    return slash == std::string::npos ? templatePath : templatePath.substr(slash + 1);
}

std::string TemporaryFileName(const std::string& remoteName) {
    size_t dot = remoteName.rfind('.');
    std::string temporary = (dot == std::string::npos ? remoteName : remoteName.substr(0, dot)) + ".tmp";
    // Servers on case-blind file systems take "x.TMP" and "x.tmp" for the same file.
    if (EqualNoCase(temporary, remoteName)) temporary = remoteName + ".upload";
    return temporary;
}

void UploadTemplate(IPublishContext& ctx, CFtpConnection& ftp) {
    const CSettingsRecord& s = ctx.Settings();

    std::string directory = s.Upload;
    if (directory.empty() || directory.back() != '/') {
        directory += '/';
        // Only the first run after an edit writes; the record keeps the old text until it is reloaded.
        if (ctx.Store().ReadText(SettingKey::Upload) != directory) ctx.Store().Write(SettingKey::Upload, directory);
    }

    ctx.ReportProgress("Setting transfer directory to %s", directory.c_str());
    if (!ftp.SetCurrentDirectory(directory)) {
        FailStep(ctx, ftp);
        return;
    }

    if (!UpdateTemplate(ctx)) return;

    ctx.ReportProgress("Uploading Template File");
    std::string remoteName = RemoteFileName(s.Template);
    std::string temporaryName = TemporaryFileName(remoteName);

    ftp.Remove(temporaryName);
    if (!ftp.PutFile(ctx.UploadWorkFile(), temporaryName)) {
        FailStep(ctx, ftp);
        return;
    }
    ftp.Remove(remoteName);
    if (!ftp.Rename(temporaryName, remoteName)) FailStep(ctx, ftp);
}

int PublishFtp(IPublishContext& ctx) {
    const CSettingsRecord& s = ctx.Settings();
    ctx.ReportProgress("Publishing IP Address via FTP");
    ctx.ReportProgress("Connecting to %s", s.FTPSite.c_str());

    CInternetSession* session = ctx.Session();
    if (!session) return FailConnection(ctx, "No internet session available");
    // Cutting an out-of-range port down to 16 bits would send the login to some other service.
    if (s.Port < 0 || s.Port > 65535) return FailConnection(ctx, "Invalid port number " + std::to_string(s.Port));

    std::unique_ptr<CFtpConnection> ftp;
    try {
        ftp = session->GetFtpConnection(s.FTPSite, s.User, s.Password, static_cast<uint16_t>(s.Port), s.PASV != 0);
    } catch (const CInternetException& e) {
        return FailConnection(ctx, ErrorText(e));
    } catch (const std::exception& e) {
        return FailConnection(ctx, e.what());
    }
    if (!ftp) return FailConnection(ctx, "Unknown");

    try {
        UploadTemplate(ctx, *ftp);
    } catch (const std::exception& e) {
        // Running out of memory on a huge page and the like: a failed page step, not a failed login.
        Fail(ctx, FailureKind::Reported, "ERR: " + FlattenErrorText(e.what()));
    }

    ctx.ReportProgress("Closing FTP Connection to %s", s.FTPSite.c_str());
    ftp->Close();
    ftp.reset();
    ctx.ReportProgress("Publishing IP Address via FTP - Done");
    return 1;
}
