// A window that records what the engine asks of it, in order, from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/MainWindow.h"

// Every callback appends a kind and text pair under one mutex and then wakes any waiter. Readers
// get copies, so tests can inspect events while the engine thread keeps adding.
class CRecordingWindow : public IMainWindow {
public:
    struct Event {
        std::string kind;  // tray, address, address6, progress, update, runstate, countdown, finished
        std::string text;
    };

    // The tray state is stored as its number, to match std::to_string(TrayPollingError) in the
    // tests.
    void SetTrayState(TrayState state) override { Add("tray", std::to_string(state)); }
    void SetAddressLine(const std::string& text) override { Add("address", text); }
    void SetAddressLine6(const std::string& text) override { Add("address6", text); }
    void AddProgressLine(const std::string& text) override { Add("progress", text); }
    void ShowUpdatePage(const std::string& version, const std::string& url) override {
        // The version and URL are joined with '|' into one text.
        Add("update", version + "|" + url);
    }
    void ApplyRunState(bool running) override { Add("runstate", running ? "1" : "0"); }
    void RunRestartCountdown() override {
        Add("countdown", "");
        // The hook runs after the event is recorded, outside the lock, on the caller's thread.
        if (onCountdown) onCountdown();
    }
    void MonitorFinished() override { Add("finished", ""); }

    std::vector<Event> Events() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_events;
    }
    std::vector<std::string> Of(const std::string& kind) const {
        std::vector<std::string> out;
        for (const Event& e : Events())
            if (e.kind == kind) out.push_back(e.text);
        return out;
    }
    std::vector<std::string> Progress() const { return Of("progress"); }
    int Count(const std::string& kind) const { return static_cast<int>(Of(kind).size()); }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_events.clear();
    }
    // The lock is released while the condition runs because conditions call Count, which locks
    // m_lock again through Events; std::mutex is not recursive. The result is false if the timeout
    // passes with the condition still false.
    bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_cv.wait_for(lock, timeout, [&] {
            lock.unlock();
            bool done = condition();
            lock.lock();
            return done;
        });
    }

    std::function<void()> onCountdown;

private:
    void Add(const char* kind, std::string text) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_events.push_back({kind, std::move(text)});
        }
        // Waiters are notified after the lock is released, so a woken waiter can take it at once.
        m_cv.notify_all();
    }

    // The mutex is mutable so that const readers such as Events can lock it.
    mutable std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<Event> m_events;
};
