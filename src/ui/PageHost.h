// What a page asks of the window it sits in: the store it writes to, the running flag, Start/Stop and
// Hide. Pages see nothing else of the window or the engine.
#pragma once

class CSettingsStore;

class IPageHost {
public:
    virtual ~IPageHost() = default;

    // The running instance's section; a page writes a value the moment its control changes, and the
    // engine reads the store again when monitoring is next started.
    virtual CSettingsStore& Store() = 0;
    virtual bool Running() const = 0;
    virtual void ToggleRunning() = 0;
    virtual void HideToTray() = 0;
};
