#include "platform/ringtoneshelf/ringtoneshelf.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/base/fd.h"
#include "platform/base/paths.h"

namespace tessel::ringtoneshelf {

namespace {

std::string oneLine(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return text;
}

template <class T>
bool parseNumber(const std::string& field, T& out) {
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), out);
    return ec == std::errc() && end == field.data() + field.size();
}

} // namespace

std::filesystem::path playedToneAlertsPath() { return paths::resolve("var/mobile/Library/RingtoneShelf/played.log"); }

prim::Result<void> playToneAlert(const ToneAlertConfiguration& configuration, const std::string& player) {
    const auto path = playedToneAlertsPath();
    if (!paths::ensureDirectory(path.parent_path()))
        return prim::Error::make("com.corvex.ringtoneshelf", 1, "cannot create " + path.parent_path().string());
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // Fields: microseconds since 1970, pid, type, player, topic (last: it may hold tabs no more).
    std::string line = std::to_string(micros) + "\t" + std::to_string(::getpid()) + "\t" +
                       std::to_string(configuration.type) + "\t" + oneLine(player) + "\t" +
                       oneLine(configuration.topic) + "\n";
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!fd) return prim::Error::make("com.corvex.ringtoneshelf", errno, std::strerror(errno));
    // One write with O_APPEND: records of several players never interleave.
    if (::write(fd.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        return prim::Error::make("com.corvex.ringtoneshelf", errno, std::strerror(errno));
    return {};
}

std::vector<PlayedToneAlert> copyPlayedToneAlerts() {
    std::vector<PlayedToneAlert> out;
    std::ifstream in(playedToneAlertsPath());
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        size_t start = 0;
        for (int i = 0; i < 4; ++i) {
            const size_t tab = line.find('\t', start);
            if (tab == std::string::npos) break;
            fields.push_back(line.substr(start, tab - start));
            start = tab + 1;
        }
        if (fields.size() != 4) continue;
        fields.push_back(line.substr(start));
        long long micros = 0;
        int pid = 0;
        int64_t type = 0;
        if (!parseNumber(fields[0], micros) || !parseNumber(fields[1], pid) || !parseNumber(fields[2], type)) continue;
        PlayedToneAlert t;
        t.when = std::chrono::system_clock::time_point(std::chrono::microseconds(micros));
        t.pid = pid;
        t.configuration.type = type;
        t.player = fields[3];
        t.configuration.topic = fields[4];
        out.push_back(std::move(t));
    }
    return out;
}

} // namespace tessel::ringtoneshelf
