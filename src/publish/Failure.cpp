/*
 * Fail reports the line and marks the tray for every kind, but only a Transient failure reaches
 * the restart rule.
 */
#include "publish/Failure.h"

#include "publish/PublishContext.h"

int Fail(IPublishContext& ctx, FailureKind kind, const std::string& line) {
    ctx.ReportProgress("%s", line.c_str());
    ctx.SetTrayState(TrayPollingError);
    if (kind == FailureKind::Transient) ctx.ApplyRestartRule();
    return 0;
}

CRestartRule::Step CRestartRule::CountFailure(bool reboot, int* retryNumber) {
    if (!reboot) return Step::None;
    if (m_budget <= 0) return Step::Restart;
    // A budget of 3 gives retry 1, then 2 gives retry 2, then 1 gives retry 3. At 0 the budget
    // stays put.
    if (retryNumber) *retryNumber = kBudget + 1 - m_budget;
    --m_budget;
    return Step::Retry;
}
