#include "publish/FtpPublisher.h"

#include <cstdint>
#include <exception>
#include <memory>

#include "platform/Internet.h"
#include "publish/PublishContext.h"
#include "publish/Template.h"

namespace {

constexpr size_t kMaxErrorMessage = 1024;

bool EqualsNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// An error text must never carry the password on to the progress list or the log.
std::string WithoutPassword(std::string text, const std::string& password) {
    if (password.empty()) return text;
    for (size_t p = text.find(password); p != std::string::npos; p = text.find(password, p + 8))
        text.replace(p, password.size(), "********");
    return text;
}

void ReportConnectionFailure(IPublishContext& ctx, const std::string& text) {
    std::string line = WithoutPassword(FlattenErrorText(text), ctx.Settings().Password);
    ctx.ReportProgress("ERR: Error publishing new address via FTP - %s", line.c_str());
    ctx.SetTrayState(TrayPollingError);
    ctx.ApplyRestartRule();
}

void ReportStepFailure(IPublishContext& ctx, const CFtpConnection& ftp) {
    std::string text = WithoutPassword(LastErrorText(ftp), ctx.Settings().Password);
    ctx.ReportProgress("ERR: %s", text.c_str());
    ctx.SetTrayState(TrayPollingError);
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
    if (EqualsNoCase(temporary, remoteName)) temporary = remoteName + ".upload";
    return temporary;
}

void UploadTemplate(IPublishContext& ctx, CFtpConnection& ftp) {
    const CSettingsRecord& s = ctx.Settings();

    std::string directory = s.Upload;
    if (directory.empty() || directory.back() != '/') {
        directory += '/';
        // Only the first run after an edit writes; the record keeps the old text until it is reloaded.
        if (ctx.Store().ReadText("Upload", "") != directory) ctx.Store().WriteText("Upload", directory);
    }

    ctx.ReportProgress("Setting transfer directory to %s", directory.c_str());
    if (!ftp.SetCurrentDirectory(directory)) {
        ReportStepFailure(ctx, ftp);
        return;
    }

    if (!UpdateTemplate(ctx)) return;

    ctx.ReportProgress("Uploading Template File");
    std::string remoteName = RemoteFileName(s.Template);
    std::string temporaryName = TemporaryFileName(remoteName);

    ftp.Remove(temporaryName);
    if (!ftp.PutFile(ctx.UploadWorkFile(), temporaryName)) {
        ReportStepFailure(ctx, ftp);
        return;
    }
    ftp.Remove(remoteName);
    if (!ftp.Rename(temporaryName, remoteName)) ReportStepFailure(ctx, ftp);
}

int PublishFtp(IPublishContext& ctx) {
    const CSettingsRecord& s = ctx.Settings();
    ctx.ReportProgress("Publishing IP Address via FTP");
    ctx.ReportProgress("Connecting to %s", s.FTPSite.c_str());

    CInternetSession* session = ctx.Session();
    if (!session) {
        ReportConnectionFailure(ctx, "No internet session available");
        return 0;
    }
    // Cutting an out-of-range port down to 16 bits would send the login to some other service.
    if (s.Port < 0 || s.Port > 65535) {
        ReportConnectionFailure(ctx, "Invalid port number " + std::to_string(s.Port));
        return 0;
    }

    std::unique_ptr<CFtpConnection> ftp;
    try {
        ftp = session->GetFtpConnection(s.FTPSite, s.User, s.Password, static_cast<uint16_t>(s.Port), s.PASV != 0);
    } catch (const CInternetException& e) {
        std::string text;
        if (!e.GetErrorMessage(text, kMaxErrorMessage)) text = "Unknown";
        ReportConnectionFailure(ctx, text);
        return 0;
    } catch (const std::exception& e) {
        ReportConnectionFailure(ctx, e.what());
        return 0;
    }
    if (!ftp) {
        ReportConnectionFailure(ctx, "Unknown");
        return 0;
    }

    try {
        UploadTemplate(ctx, *ftp);
    } catch (const std::exception& e) {
        // Running out of memory on a huge page and the like: a failed page step, not a failed login.
        ctx.ReportProgress("ERR: %s", FlattenErrorText(e.what()).c_str());
        ctx.SetTrayState(TrayPollingError);
    }

    ctx.ReportProgress("Closing FTP Connection to %s", s.FTPSite.c_str());
    ftp->Close();
    ftp.reset();
    ctx.ReportProgress("Publishing IP Address via FTP - Done");
    return 1;
}
