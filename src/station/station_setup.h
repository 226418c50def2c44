// What the window and the headless station do first: read lumacast.ini (printing what cannot be
// used), hand the settings to the network code, the renderer, the page writer and the receiver
// service.
#pragma once

void setUpStation();
