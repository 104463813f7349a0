// The database tests' helpers (private lock folder, fresh databases, the
// network server, the scripted user) serve the shell's tests as they are.
#include "database/support_fbtest.cpp"
