// The trace file: one line per library call, written through at once so that
// a process ending with exit(1) loses nothing. Busy queue polls are gathered
// into one summary line instead of a line each, with the longest pause
// between two of them: a program that polls without pause and still shows
// one was not given the processor.
#pragma once

#include <cstdint>

// Opens the trace named by GW_SIM_TRACE; without it every call is a no-op.
// False when the variable is set and the file cannot be created.
bool TraceStart();
// Writes the pending poll summary and an end line.
void TraceEnd();

// One line: the time, then the printf-style text. Writes the pending poll
// summary first, so the lines stay in call order.
void TraceLine(uint64_t timeUs, const char* format, ...)
    __attribute__((format(gnu_printf, 2, 3)));

// Counts one successful CheckRxQueue without writing a line.
void TracePoll(uint64_t timeUs, uint32_t call, uint32_t bytesWaiting);
// Writes the pending poll summary when its last poll is `idleUs` old: a
// program that stopped polling (at a box, hung, starved) leaves its run on
// disk for whoever reads the trace while it still runs.
void TraceIdlePolls(uint64_t nowUs, uint64_t idleUs);

// Formats bytes as lowercase hex without separators into `text`, which must
// hold 2 * count + 1 characters; returns `text`.
const char* HexBytes(const uint8_t* bytes, uint32_t count, char* text);

// The line of each library call, one place for the live unit and a replay.
// Handles are written as their low 32 bits; byte fields show at most
// kTraceBytesShown bytes (device strings whole).
constexpr uint32_t kTraceBytesShown = 64;
void TraceCountDevices(uint64_t timeUs, uint32_t call, uint32_t status, uint32_t count);
void TraceGetDeviceString(uint64_t timeUs, uint32_t call, uint32_t index, uint32_t selector,
                          uint32_t status, const uint8_t* data, uint32_t dataBytes);
void TraceOpenDevice(uint64_t timeUs, uint32_t call, uint32_t index, uint32_t status,
                     uint32_t handle);
void TraceCloseDevice(uint64_t timeUs, uint32_t call, uint32_t handle, uint32_t status);
void TraceReadDevice(uint64_t timeUs, uint32_t call, uint32_t handle, uint32_t wanted,
                     uint32_t status, uint32_t got, uint32_t left, const uint8_t* data);
// A write that failed: only its status and packet.
void TraceFailedWrite(uint64_t timeUs, uint32_t call, uint32_t handle, uint32_t length,
                      uint32_t status, const uint8_t* packet);
// A write the unit took: what it named the packet, its reply (none when
// `replyBytes` is 0) and when that becomes readable, and why the unit did
// not carry it out (`note`, or nullptr).
void TraceWrite(uint64_t timeUs, uint32_t call, uint32_t handle, uint32_t length, uint32_t status,
                const char* command, const uint8_t* reply, uint32_t replyBytes, uint64_t readyUs,
                const char* note, const uint8_t* packet);
void TraceFlushDevice(uint64_t timeUs, uint32_t call, uint32_t handle, uint32_t flushSend,
                      uint32_t flushReceive, uint32_t status, uint32_t dropped);
// A successful check joins the run of polls; a failed one has its own line.
void TraceCheckRxQueue(uint64_t timeUs, uint32_t call, uint32_t handle, uint32_t status,
                       uint32_t bytesWaiting);
