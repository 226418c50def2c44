// Texts of the casting errors shown in the control bar's status line.
#pragma once

// The text for an error code, including the code; for a code outside the table the unknown-error
// text (and a diagnostic line).
const char* GetErrorMsg(int errorCode);

constexpr const char* kUnknownErrorText = "未知错误,请尝试重启!";
