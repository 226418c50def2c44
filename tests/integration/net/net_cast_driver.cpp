// Drives cast slots from commands on standard input, one per line, for the casting integration
// test (which runs it inside a network namespace):
//   export REMOTE_IP        find the export address towards REMOTE_IP and keep it
//   export-lan              the same in LAN mode (towards a public address; nothing is sent)
//   netname                 the network name of the kept export address
//   press SLOT CODE...      press slot SLOT (1..5) with the code box text CODE (may be empty)
// Each command answers one line on standard error ("export ..." or "slot ..."), so the diagnostics
// of the network code on standard output do not mix with them.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "net/cast_slot.h"
#include "net/export_address.h"
#include "net/net_settings.h"
#include "net/network_name.h"

int main() {
    setNetSettings(NetSettings{});  // LAN mode: no cloud API host
    std::vector<std::unique_ptr<CastSlot>> slots;
    for (int i = 1; i <= 5; ++i) slots.push_back(std::make_unique<CastSlot>(i));

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command == "export" || command == "export-lan") {
            std::string remote;
            in >> remote;
            const char* address = getExportIP(command == "export" ? remote.c_str() : nullptr);
            setExportIP(address);
            std::fprintf(stderr, "%s %s\n", command.c_str(), address ? address : "-");
        } else if (command == "netname") {
            char name[64] = {};
            getNetName(name, sizeof(name));
            std::fprintf(stderr, "netname %s\n", name);
        } else if (command == "press") {
            int number = 0;
            in >> number;
            std::string code;
            std::getline(in >> std::ws, code);
            if (number < 1 || number > 5) {
                std::fprintf(stderr, "slot bad-number\n");
                continue;
            }
            CastSlot& slot = *slots[static_cast<size_t>(number - 1)];
            const auto start = std::chrono::steady_clock::now();
            const CastPressOutcome outcome = slot.press(code.c_str());
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::fprintf(stderr, "slot %d casting=%d error=%d seconds=%.2f button=%s remote=%s:%d text=%s\n",
                         number, outcome.casting ? 1 : 0, outcome.errorCode, seconds, slot.buttonText(),
                         slot.remoteAddress(), slot.remotePort(), outcome.statusText.c_str());
        }
        std::fflush(stderr);
    }
    return 0;
}
