#pragma once

// A TCP port on loopback that nobody listens on now, 0 when none could be found. Another program
// may take it before the caller binds it; the caller then tries another.
int freePort();
