// The application's action callback: how the renderer tells the application about transport,
// rendering and general-control commands.
#pragma once

#include <optional>
#include <string>

enum KAVOActionCode {
    DMR_ACTION_AVT_PAUSE = 7,
    DMR_ACTION_AVT_PLAY = 8,
    DMR_ACTION_AVT_SEEK = 10,
    DMR_ACTION_AVT_SETAVTRANSPORTURI = 11,
    DMR_ACTION_AVT_STOP = 13,
    DMR_ACTION_RCS_GETMUTE = 20,
    DMR_ACTION_RCS_SETMUTE = 21,
    DMR_ACTION_RCS_GETVOLUME = 22,
    DMR_ACTION_RCS_SETVOLUME = 23,
    DMR_ACTION_GCS_SETGENERALACTION = 24,
    DMR_ACTION_CMS_SETAUTHORIZATION = 28,
};

// One name/value pair. Values are texts except the two length values of
// DMR_ACTION_AVT_SETAVTRANSPORTURI, which are integers (isNumber set, text null).
struct KAVOActionArg {
    const char* name;
    const char* text;
    int number;
    bool isNumber;
};

// Called on the UPnP worker thread that handles the request. args[0] is always "dmcip" with the
// controller address; count includes it. The reply text is used by SetGeneralAction only.
using KAVOActionCallback = std::optional<std::string> (*)(int code, int count, const KAVOActionArg* args);
