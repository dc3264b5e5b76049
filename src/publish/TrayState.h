// The notification-area icon's states. Publishers set them through their context; the window shows them.
#pragma once

// A fixed underlying type, so that a state number from outside this list is a defined value that a window
// can fall back from, not undefined behaviour.
enum TrayState : int { TrayLoading = 0, TrayOffline = 1, TrayRunning = 2, TrayRemoved = 3, TrayPollingError = 4 };
