// Tells the person at the terminal where to look: the live-view page URL and its QR code drawn
// with half blocks (in colour on a terminal), or why the receiver service did not start.
#pragma once

#include <string>

#include "station/service_texts.h"

void printLiveViewHint(const ServiceSuccessView& view);
void printServiceFailure(int status);
// "relay view: <URL>" when the station feeds Janus servers (url not empty).
void printRelayViewHint(const std::string& url);
