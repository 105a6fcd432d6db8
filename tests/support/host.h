// Reaching the Linux host from a test under Wine: running its commands (ffmpeg,
// ffprobe, python3) and mapping its paths to Windows ones.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace host {
// Host path -> Windows path through Wine's Z: drive.
std::wstring WinPath(const std::string& hostPath);
// The build folder (host path) and a scratch folder under it for this test program.
std::string BuildDir();
std::string ScratchDir();
// Runs a command with /bin/sh on the host and waits; returns its exit status (-1 when it could not run).
int Run(const std::string& shellCommand);
// Runs a command and returns what it printed on standard output.
bool Capture(const std::string& shellCommand, std::string* out);
// Single-quotes a word for the shell.
std::string Quote(const std::string& s);
// Reads or writes a whole file by host path.
bool ReadFile(const std::string& hostPath, std::vector<uint8_t>* data);
bool WriteFile(const std::string& hostPath, const std::vector<uint8_t>& data);
// Runs a Windows program of the build folder (e.g. "tools/player.exe") in this
// prefix and waits; *out, when given, gets what it printed on both streams.
// Returns its exit code, -1 when it could not start.
int RunBuilt(const std::string& program, const std::wstring& arguments, std::string* out = nullptr);
}  // namespace host
