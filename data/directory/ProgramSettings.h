#pragma once

#include <chrono>

// What the administrator sets for every PC's program in one file: ~/.config/kelvo/kelvo.conf
// for one user, else /etc/xdg/kelvo/kelvo.conf for the whole PC (an INI file).
namespace ProgramSettings {

// How long a server session may stay unused before the program ends it (opening it again at
// the next read or write): [server] idle-seconds, 60 by default; 0 keeps sessions open.
std::chrono::seconds sessionQuietPeriod();
constexpr std::chrono::seconds DefaultSessionQuietPeriod{60};

} // namespace ProgramSettings
