#include "publish/FtpPublisher.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>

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

int FailConnection(IPublishContext& ctx, const std::string& text, FailureKind kind = FailureKind::Transient) {
    return Fail(ctx, kind,
                "ERR: Error publishing new address via FTP - " +
                    WithoutPassword(FlattenErrorText(text), ctx.Settings().Password));
}

bool FailStep(IPublishContext& ctx, const std::string& text) {
    Fail(ctx, FailureKind::Reported, "ERR: " + WithoutPassword(text, ctx.Settings().Password));
    return false;
}

bool FailStep(IPublishContext& ctx, const CFtpConnection& ftp) { return FailStep(ctx, LastErrorText(ftp)); }

bool HoldsLineEnd(const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

// What no server can change: a wrong value in the settings. Empty when there is none.
std::string SettingsProblem(const CSettingsRecord& s, const std::optional<FtpSecurity>& security) {
    if (!security) return "FTPSecurity \"" + s.FTPSecurity + "\" is none of auto, explicit, implicit, sftp and none";
    // A line end would end the command and start another on the server.
    if (HoldsLineEnd(s.User)) return "The user name holds a line end or NUL character";
    if (HoldsLineEnd(s.Password)) return "The password holds a line end or NUL character";
    if (HoldsLineEnd(s.Upload)) return "The upload folder holds a line end or NUL character";
    if (HoldsLineEnd(RemoteFileName(s.Template))) return "The template's file name holds a line end or NUL character";
    if (*security == FtpSecurity::Sftp && !s.FTPKeyFile.empty()) {
        FILE* key = std::fopen(s.FTPKeyFile.c_str(), "rb");
        if (!key) return "Cannot read the key file " + s.FTPKeyFile + ": " + std::strerror(errno);
        std::fclose(key);
    }
    return {};
}

std::string HostKeyChanged(IPublishContext& ctx, const CHostKeyMismatch& e) {
    std::string instance = InstanceFromSection(ctx.Store().Section());
    return std::string(e.what()) + ". If the server's key was replaced on purpose, accept the new one with: " +
           "relaymarkd --set FTPHostKey=" + e.Offered() + (instance.empty() ? "" : " " + instance);
}

// The uploaded file takes the page's place. Many servers refuse to rename onto an existing name, and a
// refusal does not say why: then the page steps aside first, and comes back when the second try fails
// too, so that the site is never left without its page.
bool ReplacePage(IPublishContext& ctx, CFtpConnection& ftp, const std::string& temporaryName,
                 const std::string& remoteName) {
    if (ftp.Rename(temporaryName, remoteName)) return true;
    std::string refusal = LastErrorText(ftp);
    std::string aside = remoteName + ".old";
    ftp.Remove(aside);  // left by an earlier run that was cut short
    if (!ftp.Rename(remoteName, aside)) return FailStep(ctx, refusal);
    if (!ftp.Rename(temporaryName, remoteName)) {
        std::string second = LastErrorText(ftp);
        if (!ftp.Rename(aside, remoteName))
            return FailStep(ctx, second + "; the old page stays as " + aside + ": " + LastErrorText(ftp));
        return FailStep(ctx, second);
    }
    ftp.Remove(aside);
    return true;
}

}  // namespace

std::string LastErrorText(const CFtpConnection& ftp) {
    const std::string& text = ftp.LastError();
    // Server replies may run over several lines; a progress line holds one.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return "Undefined error";
    return FlattenErrorText(text);
}

uint16_t FtpServerPort(int32_t port, FtpSecurity security) {
    bool usual = port == 21 && (security == FtpSecurity::Implicit || security == FtpSecurity::Sftp);
    return usual ? 0 : static_cast<uint16_t>(port);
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

bool UploadTemplate(IPublishContext& ctx, CFtpConnection& ftp) {
    const CSettingsRecord& s = ctx.Settings();

    // Empty: the login folder, where the server put us; "/" would be the server's root.
    std::string directory = s.Upload;
    if (!directory.empty() && directory.back() != '/') {
        directory += '/';
        // Only the first run after an edit writes; the record keeps the old text until it is reloaded.
        if (ctx.Store().ReadText(SettingKey::Upload) != directory) ctx.Store().Write(SettingKey::Upload, directory);
    }

    if (!directory.empty()) {
        ctx.ReportProgress("Setting transfer directory to %s", directory.c_str());
        if (!ftp.SetCurrentDirectory(directory)) return FailStep(ctx, ftp);
    }

    if (!UpdateTemplate(ctx)) return false;

    ctx.ReportProgress("Uploading Template File");
    std::string remoteName = RemoteFileName(s.Template);
    std::string temporaryName = TemporaryFileName(remoteName);

    ftp.Remove(temporaryName);
    if (!ftp.PutFile(ctx.UploadWorkFile(), temporaryName)) return FailStep(ctx, ftp);
    return ReplacePage(ctx, ftp, temporaryName, remoteName);
}

int PublishFtp(IPublishContext& ctx) {
    const CSettingsRecord& s = ctx.Settings();
    ctx.ReportProgress("Publishing IP Address via FTP");
    ctx.ReportProgress("Connecting to %s", s.FTPSite.c_str());

    std::optional<FtpSecurity> security = ParseFtpSecurity(s.FTPSecurity);
    // A restart cannot mend a setting: reported without touching the restart budget.
    std::string problem = SettingsProblem(s, security);
    if (!problem.empty()) return FailConnection(ctx, problem, FailureKind::Refused);
    CInternetSession* session = ctx.Session();
    if (!session) return FailConnection(ctx, "No internet session available");
    // Cutting an out-of-range port down to 16 bits would send the login to some other service.
    if (s.Port < 0 || s.Port > 65535) return FailConnection(ctx, "Invalid port number " + std::to_string(s.Port));

    CFtpOptions options;
    options.passive = s.PASV != 0;
    options.security = *security;
    options.keyFile = s.FTPKeyFile;
    options.hostKey = ctx.State().FTPHostKey;
    std::unique_ptr<CFtpConnection> ftp;
    try {
        ftp = session->GetFtpConnection(s.FTPSite, s.User, s.Password, FtpServerPort(s.Port, *security), options);
    } catch (const CHostKeyMismatch& e) {
        return FailConnection(ctx, HostKeyChanged(ctx, e), FailureKind::Refused);
    } catch (const CInternetException& e) {
        return FailConnection(ctx, ErrorText(e));
    } catch (const std::exception& e) {
        return FailConnection(ctx, e.what());
    }
    if (!ftp) return FailConnection(ctx, "Unknown");
    // Trusted on first use: the engine writes it when the pass ends.
    if (*security == FtpSecurity::Sftp && ctx.State().FTPHostKey.empty()) ctx.State().FTPHostKey = ftp->HostKey();

    bool uploaded = false;
    try {
        uploaded = UploadTemplate(ctx, *ftp);
    } catch (const std::exception& e) {
        // Running out of memory on a huge page and the like: a failed page step, not a failed login.
        FailStep(ctx, FlattenErrorText(e.what()));
    }

    ctx.ReportProgress("Closing FTP Connection to %s", s.FTPSite.c_str());
    ftp->Close();
    ftp.reset();
    if (!uploaded) return 0;
    ctx.ReportProgress("Publishing IP Address via FTP - Done");
    return 1;
}
