// Logging and the fatal exit.
#pragma once

#include <cstdarg>

// Receives one formatted line without its line end.
typedef void (*log_sink_fn)(const char* line);

// Process-wide: set once by start-up, never unset.
extern log_sink_fn log_sink;
// Process-wide: the file that log_to_file appends to; set before the sink is installed.
extern char* log_path;

// Creates the lock that serialises log file writes. Start-up calls it before any thread exists.
void log_init(void);

// Formats into 2048 bytes (longer text is cut to 2047) and hands the line to log_sink, or writes
// it with a line feed to stderr while no sink is set. Callable from any thread.
void log_msg(const char* fmt, ...) __attribute__((format(gnu_printf, 1, 2)));

// Writes "FATAL: " and the message to stderr and ends the process with exit code 2.
[[noreturn]] void die(const char* fmt, ...) __attribute__((format(gnu_printf, 1, 2)));

// The sink start-up installs: appends "HH:MM:SS.mmm line\r\n" (local time) to log_path,
// opening and closing the file for every line; a line whose open fails is dropped.
void log_to_file(const char* line);
