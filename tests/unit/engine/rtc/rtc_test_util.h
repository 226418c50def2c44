// Helpers shared by the transport's unit tests.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

inline std::string readFixture(const std::string& name) {
    std::ifstream in(std::string(RTC_FIXTURE_DIR) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
