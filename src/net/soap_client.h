// SOAP 1.1 control requests to a remote screen's renderer: GetAuthorization, SetAuthorization,
// SetAVTransportURI and Stop. Each call is one HTTP exchange over a fresh connection; the control
// paths are fixed, no description document is fetched.
#pragma once

constexpr int kSoapBufferSize = 2048;
constexpr int kSoapTokenSize = 40;

// Result of a call whose answer is a refusal: a status other than 2xx, a SOAP fault, or no answer.
constexpr int kSoapRefused = -2;

enum class SoapCall { GetAuthorization, SetAuthorization, SetAVTransportURI, Stop };

// Header and body of a request into out (at most kSoapBufferSize - 1 characters; header and body
// at most 1023 each). `first` is the token (SetAuthorization) or the URI (SetAVTransportURI),
// `second` the metadata; they are XML-escaped. Returns the length of the text.
int composeSoapRequest(SoapCall call, const char* ip, int port, const char* first, const char* second,
                       char* out, int outSize);

// `<`, `>`, `&` and `"` as XML entities; the result is truncated to outSize - 1 characters but
// never inside an entity.
void xmlEscape(const char* text, char* out, int outSize);

// 0 after the exchange with the remote's token (possibly empty) in token (truncated to
// tokenSize - 1); -1 when the address or buffer is missing or the connection fails.
int soapGetAuthorization(const char* ip, int port, char* token, int tokenSize);

// 0 when the remote accepted; kSoapRefused when it refused; -1 when an argument is missing or the
// connection fails.
int soapSetAuthorization(const char* ip, int port, const char* token);
int soapSetAVTransportURI(const char* ip, int port, const char* uri, const char* metadata);
int soapStop(const char* ip, int port);
