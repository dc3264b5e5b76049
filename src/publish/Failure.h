// One failure policy for the refresh and the publishers: what a failure is, how it is reported and
// whether it counts against the restart budget, decided in one place.
#pragma once

#include <string>

class IPublishContext;

enum class FailureKind {
    // May pass by itself (no connection, a time-out, an answer that makes no sense): reported, and counted
    // by the restart rule.
    Transient,
    // The server refused these settings, or asked us to wait: reported and held; a restart cannot help.
    Refused,
    // Reported only: a step after a good connection, or a failure whose caller applies a rule of its own.
    Reported,
};

// Reports the line, sets the tray to the polling-error state and applies the rule the kind asks for.
// Returns 0, the publishers' failure result, so that a failing step can end with `return Fail(...)`.
int Fail(IPublishContext& ctx, FailureKind kind, const std::string& line);

// The restart budget that failed refreshes and publishers share. With "Reboot" set each failure takes one
// from the budget; a failure with none left asks for the restart, and the budget stays at 0 so that the next
// failure asks again if the user cancelled.
class CRestartRule {
public:
    static constexpr int kBudget = 3;
    enum class Step { None, Retry, Restart };

    // One failure. For a Retry, retryNumber gets 1, 2 or 3 (4 minus the budget before the failure).
    Step CountFailure(bool reboot, int* retryNumber = nullptr);
    void Reset() { m_budget = kBudget; }
    int Budget() const { return m_budget; }
    void SetBudget(int budget) { m_budget = budget; }

private:
    int m_budget = kBudget;
};
