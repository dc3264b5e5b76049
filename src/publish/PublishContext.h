// What a publisher sees of the engine: the settings, the address to announce, the progress sink, the
// tray and the restart rule. Publishers never see the window.
#pragma once

#include <atomic>
#include <cstdarg>
#include <string>

#include "publish/TrayState.h"
#include "settings/Settings.h"

class CInternetSession;

class IPublishContext {
public:
    virtual ~IPublishContext() = default;

    virtual const CSettingsRecord& Settings() const = 0;
    // The running instance's section of the settings store, for the rare write-back of a setting.
    virtual CSettingsStore& Store() = 0;
    // The engine state of this pass; what a publisher changes is written when the pass ends.
    virtual CEngineState& State() = 0;
    virtual std::string CurrentAddress() const = 0;
    // The IPv6 address to announce beside it; empty while IPv6 is off or none has been found.
    virtual std::string CurrentAddress6() const { return {}; }
    // Null when the session could not be made; the publisher then fails in its ordinary way.
    virtual CInternetSession* Session() = 0;
    // Where the page is rendered before the upload.
    virtual std::string UploadWorkFile() const = 0;
    virtual bool IsVerboseLogging() const = 0;
    // Set while the program is stopping: conversations in progress give up at once. Null: never.
    virtual const std::atomic<bool>* StopFlag() const { return nullptr; }

    // The progress sink: a progress line, and the log while logging is on. Never pass outside text as
    // the format.
    virtual void ReportProgress(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
    virtual void SetTrayState(TrayState state) = 0;
    // One failure: with "Reboot" set, a retry line and one less in the budget, or the restart countdown.
    virtual void ApplyRestartRule() = 0;
};
