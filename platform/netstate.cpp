/*
 * Each query reports success without checking or changing any connection.
 */
#include "platform/netstate.h"

bool PlatformIsOnline() { return true; }
bool PlatformAutoDial() { return true; }
bool PlatformAutoDialHangup() { return true; }
