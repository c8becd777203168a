#pragma once

// Name of the command-line tool that creates, imports and migrates directories; messages that
// send the user to it name it.
inline constexpr char DataToolName[] = "kelvo-data";
