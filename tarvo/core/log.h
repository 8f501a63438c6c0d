// The engine log, "Log.txt" in the directory current at start-up.
#pragma once

int StartLog();
// Appends text (CP932); always -1, so a caller can log and fail in one step.
int WriteLog(const char* text);
int WriteLogText(const char* text);
int WriteLogFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
int IndentLog();
int UnindentLog();
int LogNetworkError(const char* format, ...) __attribute__((format(printf, 1, 2)));
int LogSystemInfo();
