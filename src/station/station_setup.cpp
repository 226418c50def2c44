/*
 * Runs the setup that comes before the station starts. It loads the settings file, prints each
 * problem, and hands the settings, application ID and export address onward. It then registers an
 * update starter only when an update host is set.
 */
#include "station/station_setup.h"

#include "base/console_print.h"
#include "station/receiver_service.h"
#include "station/station_settings.h"

void setUpStation(UpdateUser user) {
    std::vector<std::string> problems;
    const StationSettings settings = loadStationSettings(kStationSettingsFile, &problems);
    for (const std::string& problem : problems) consolePrint("%s", problem.c_str());
    applyStationSettings(settings);
    setServiceApplicationId(settings.appId);
    setServiceExportAddress(settings.exportAddress);

    // With no update host the starter is cleared, so the service has no update check to start.
    if (settings.updateHost.empty()) {
        setUpdateCheckStarter(nullptr);
        return;
    }
    UpdateAgentConfig config = defaultUpdateAgentConfig(settings.updateHost, settings.updateKey);
    config.ask = std::move(user.ask);
    config.quit = std::move(user.quit);
    // The lambda holds config by value, with the moved ask and quit callbacks inside it; each call
    // passes a copy to a new update thread.
    setUpdateCheckStarter([config] { startUpdateThread(config); });
}
