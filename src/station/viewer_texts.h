// What the person reads about viewers, free of any window so that the window, the headless run and
// the engine host share it: the console lines, the count and a viewer's browser in a few words.
#pragma once

#include <cstddef>
#include <string>

// "viewer 10.213.88.2 joined (1 watching)", "... left (0 watching)".
std::string viewerJoinedLine(const std::string& address, size_t watching);
std::string viewerLeftLine(const std::string& address, size_t watching);
// "viewer 10.213.88.2 refused (not trusted)"; why in the parentheses.
std::string viewerRefusedLine(const std::string& address, const std::string& why);

// The status line while viewers watch: "2 人正在观看".
std::string viewerCountText(size_t watching);

// The browser and system a User-Agent names, for a person: "Chrome 124 · Android",
// "Safari 17 · iPhone", "Firefox 121 · Windows"; "未知浏览器" for an empty or unknown one.
std::string browserText(const std::string& userAgent);
