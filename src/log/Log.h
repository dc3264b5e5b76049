// The activity log: one process-wide file, a line appended per call, rotated to its "OLD.LOG" copy
// once it has grown beyond its size limit. The file is created 0600, never through a link.
#pragma once

#include <cstdint>
#include <string>

enum LogLevel { LogInfo = 0, LogWarning = 1, LogError = 2, LogDebug = 3 };

// Enables the module; the file is not touched until the first line.
void InitLog(uint32_t sizeLimitKilobytes, const std::string& fileName);

// "[Sun, 06 Dec 2026 15:09:53] INFO: entry" and CR LF. The entry is flattened into one line and its
// control characters shown as "?" (CleanOutputText); "&nbsp;" is dropped.
std::string FormatLogLine(const std::string& entry, LogLevel level);

// Formats and appends one line; the data is on disk when it returns. Debug lines are never written.
// The entry is text, never a format.
void WriteLog(const std::string& entry, LogLevel level);

// The rotated copy's name: everything up to and including the file name's last "." and "OLD.LOG".
// Empty when the file name has no "." (no older generation is kept then).
std::string RotatedLogName(const std::string& fileName);

// Back to the disabled state; for tests only.
void ResetLogForTesting();
