#pragma once
// The computer's internet connection state. Linux has no dial-up service the
// program could drive: the network counts as always there, and dialing or
// hanging up succeeds without doing anything.

bool PlatformIsOnline();
bool PlatformAutoDial();
bool PlatformAutoDialHangup();
