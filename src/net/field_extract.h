// Picking values out of HTTP and SOAP/JSON answer texts by plain substring search.
//
// The output buffers are cleared by the caller; a value is only copied when it is shorter than
// the buffer, so the caller's cleared buffer always stays terminated. None of the functions
// writes a terminator of its own.
#pragma once

// Value of the header field `name` (including ": ") up to the next "\r\n". Returns the header
// length (the offset just after the first "\r\n\r\n" of the text, or the value's line end plus 4
// when the text has no blank line), or -1.
int getHeadValue(const char* text, const char* name, char* out, int outSize);

// Text between `startMarker` and the next `endMarker` after it. Returns 0 or -1.
int getXmlValue(const char* text, const char* startMarker, const char* endMarker, char* out, int outSize);

// Text after `key` (which includes the opening quote of a text value) up to the next double quote.
// Returns 0 or -1.
int getJsonValue(const char* text, const char* key, char* out, int outSize);
