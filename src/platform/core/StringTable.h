// The string table: the library's own texts (ids 25017–25034) and the texts
// this project supplies for the host's ids. Read-only after start-up.
#pragma once

#include "platform/core/Types.h"

// The text of an id, or null when the table has none. Thread-safe.
const char* FindResourceString(UINT nID);

// Well-known ids.
inline constexpr UINT IDS_TOOL_FADE = 25017;
inline constexpr UINT IDS_TOOL_NORMALIZE = 25018;
inline constexpr UINT IDS_ERROR_OPENING_RESULT = 25027;
inline constexpr UINT IDS_TOO_LITTLE_RIGHT = 25028;
inline constexpr UINT IDS_TOO_LITTLE_LEFT = 25029;
inline constexpr UINT IDS_PRESET_OTHER_RATE = 25031;
inline constexpr UINT IDS_TOO_MANY_FFT_POINTS = 25032;
inline constexpr UINT IDS_TOOL_ECHO = 25033;
inline constexpr UINT IDS_TOOL_SHIFT_PITCH = 25034;

inline constexpr UINT IDS_HOST_OUT_OF_MEMORY = 20001;
inline constexpr UINT IDS_HOST_CLOSE_FAILED = 20006;
inline constexpr UINT IDS_HOST_WRITE_FAILED = 20007;
inline constexpr UINT IDS_HOST_CHANNEL_MEMORY = 20010;
inline constexpr UINT IDS_HOST_PROGRESS_TITLE = 20011;
inline constexpr UINT IDS_HOST_INPUT_TOO_SHORT = 20012;
inline constexpr UINT IDS_HOST_PROCESSING = 20013;
inline constexpr UINT IDS_HOST_DEHUM = 20014;
inline constexpr UINT IDS_HOST_DEHUM_TEXT = 20015;  // format: frequency, harmonics, bandwidth, suffix
inline constexpr UINT IDS_HOST_LINEAR_PHASE = 20016;
inline constexpr UINT IDS_HOST_FFT_TOO_LONG = 20025;
inline constexpr UINT IDS_HOST_VARIANCE_FAILED = 20050;
