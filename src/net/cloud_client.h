// Cloud API client: the service login that yields the bearer token, and the lookup of six-digit
// screen codes. Both are single HTTP/1.1 exchanges over plain TCP.
#pragma once

#include <string>

constexpr int kBearerTokenSize = 1024;

// Logs in with the account and password of netSettings(). 0 with the bearer token stored; -1 when
// the answer lacks success or token; -3 when the host cannot be resolved or reached.
int getServerAuth(const char* host, int port);

// Resolves a screen code through the cloud. The port (0 or more) with the address written into
// out (truncated to outSize - 1); -1 for a missing argument, a code that is not plain letters and
// digits, or a failed answer; -3 when the host cannot be resolved or reached.
int getIPPortByScreenCode(const char* host, int port, const char* code, char* out, int outSize);

// The process-wide bearer token ("accessToken" of the last successful login; empty before).
std::string bearerToken();
void setBearerToken(const char* token);

// Diagnostic copy of an answer text with the access token, the bearer token and the cloud password
// replaced by "***".
std::string maskedForLog(const char* text);
